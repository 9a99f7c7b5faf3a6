#pragma once
// The script that every page of the UI server gets before its own scripts:
// it defines `window.hub.api`, one function per method of the page contract
// (page_methods.h) and no other. Each function posts the call through the
// window host's bridge and returns a promise of the decoded reply; a failed
// call rejects with an Error carrying the failure's message.
#include <string>

namespace corvanta::ui {

std::string page_api_script();

} // namespace corvanta::ui

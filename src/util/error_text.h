#pragma once
// The text of a caught error, for log lines that report errors handed over as
// std::exception_ptr: what() of a standard exception, "unknown error" for
// anything else thrown. Any thread.
#include <exception>
#include <string>

namespace corvanta::util {

std::string error_text(const std::exception_ptr& error);

} // namespace corvanta::util

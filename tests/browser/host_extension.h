#pragma once
// Extensions of corvanta_browser_host. A page's browser tests often need more
// of the hub than the shared host gives (views of their own, a real service in
// place of a recording fake, ops of their own). Each such page keeps that in a
// file of its own beside browser_host.cpp that registers one extension at
// static initialisation:
//
//   namespace { const bool registered = register_host_extension({.name = "rooms", .setup = ..., .op = ...}); }
//
// Every *.cpp of this folder is built into the host.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/value.h"
#include "web/application.h"

namespace corvanta::events {
class EventBus;
}
namespace corvanta::devices {
class DeviceManager;
}
namespace corvanta::ui {
struct PageServices;
class PageApi;
namespace testing {
class FakePageServices;
}
} // namespace corvanta::ui

namespace corvanta::browser_host {

// What an extension may use and change while the host is set up.
struct HostEnv {
    events::EventBus& bus;
    devices::DeviceManager& devices;
    // The page-method groups, before the page API object is made: an
    // extension may put a real group in place of the recording fake.
    ui::PageServices& services;
    // The recording fakes behind the groups nobody replaced.
    ui::testing::FakePageServices& fakes;
    // The UI server's views by route name, before the server starts.
    web::ViewMap& views;
};

struct HostExtension {
    std::string name;
    // Runs once, in registration order, before the page API and the UI server exist.
    std::function<void(HostEnv&)> setup;
    // Runs once the page API object exists.
    std::function<void(const std::shared_ptr<ui::PageApi>&)> started;
    // Runs on every "fixture" op after the shared devices were installed.
    std::function<void(const util::Value& request)> fixture;
    // Handles an op the shared host does not know: the reply text, or nothing
    // when the op is not this extension's. Throwing fails the op.
    std::function<std::optional<std::string>(const std::string& op, const util::Value& request)> op;
};

bool register_host_extension(HostExtension extension);

} // namespace corvanta::browser_host

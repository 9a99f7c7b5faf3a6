/*
 * Finds the window module beside the running executable, resolves its factory once per process and
 * lets that factory build each host. The resolved pointer is the only state kept between calls,
 * and a mutex guards it.
 */
#include "platform/window_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace corvanta::platform {

namespace {

using Factory = void (*)(WindowHostOptions*, std::shared_ptr<WindowHost>*);

std::filesystem::path program_folder()
{
    std::error_code error;
    // The link names the executable itself, so the result depends neither on the working directory
    // nor on how the program was started.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("Cannot find the program's folder: " + error.message());
    return program.parent_path();
}

Factory load_factory()
{
    const auto path = program_folder() / WINDOW_MODULE_NAME;
    // Never unloaded: hosts and their threads run code of the module.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        // dlerror may return null, and building a std::string from null is undefined; the path
        // stands in then.
        const char* reason = ::dlerror();
        throw std::runtime_error("Cannot load the window module: " + std::string(reason ? reason : path.string()));
    }
    void* symbol = ::dlsym(module, WINDOW_MODULE_FACTORY);
    if (!symbol)
        throw std::runtime_error("The window module " + path.string() + " has no window host factory");
    return reinterpret_cast<Factory>(symbol);
}

} // namespace

std::shared_ptr<WindowHost> load_desktop_window_host(WindowHostOptions options)
{
    static std::mutex mutex;
    static Factory factory = nullptr;
    Factory make = nullptr;
    {
        // The lock covers only the loading, so building one host does not hold up another. When
        // loading throws, the pointer stays null and the next call tries again.
        std::lock_guard lock(mutex);
        if (!factory)
            factory = load_factory();
        make = factory;
    }
    std::shared_ptr<WindowHost> host;
    // `options` is this call's own copy, so the factory may move from it. An exception of the
    // factory passes through to the caller.
    make(&options, &host);
    if (!host)
        throw std::runtime_error("The window module made no window host");
    return host;
}

} // namespace corvanta::platform

#pragma once
// How the process ends. Threads may still be running at the end (C++ has no
// daemon threads), so static destructors must not run: exit_process runs the
// registered flush hooks, flushes stdout and stderr, then calls std::_Exit.
#include <functional>

namespace corvanta::util {

// Registers a hook that exit_process runs before ending the process (for
// example flushing the logs). Hooks run on the exiting thread in reverse order
// of registration (the latest first, like atexit); an exception from a hook is
// swallowed. Thread-safe. Hooks cannot be removed: a hook must stay callable
// until the process ends.
void register_exit_flush(std::function<void()> hook);

// Runs the flush hooks, flushes stdout/stderr and ends the process with `code`
// through std::_Exit. Callable from any thread. When another thread is already
// exiting, the caller blocks until the process ends; when called again from a
// hook on the exiting thread, the remaining hooks are skipped.
[[noreturn]] void exit_process(int code);

} // namespace corvanta::util

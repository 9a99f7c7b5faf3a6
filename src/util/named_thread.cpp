#include "util/named_thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "util/manual_reset_event.h"

namespace corvanta::util {

// One run of the thread. Shared by the owner and the running thread, so a run
// that was let go still has its state after the owner is gone.
struct NamedThread::Run {
    std::string name;
    StopSource stop;
    ManualResetEvent done;
    std::mutex thread_mutex; // guards `thread`
    std::thread thread;

    // Joins when the body has returned (only the thread's last few steps are
    // left then), otherwise detaches. Either way the std::thread is released.
    void release()
    {
        std::lock_guard lock(thread_mutex);
        if (!thread.joinable())
            return;
        if (done.is_set() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();
    }
};

namespace {

thread_local std::string t_thread_name;

void report_exception(const std::string& name, const char* what)
{
    std::string line = "Exception in thread " + name + ": " + what + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

NamedThread::NamedThread(std::string name, Body body)
{
    start(std::move(name), std::move(body));
}

NamedThread::~NamedThread()
{
    if (m_run) {
        m_run->stop.request_stop();
        m_run->release();
    }
}

void NamedThread::start(std::string name, Body body)
{
    auto run = std::make_shared<Run>();
    run->name = std::move(name);

    std::shared_ptr<Run> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::move(m_run);
        m_run = run;
    }
    if (previous) {
        previous->stop.request_stop();
        previous->release();
    }

    std::lock_guard thread_lock(run->thread_mutex);
    try {
        run->thread = std::thread([run, body = std::move(body)]() mutable {
            if (!run->name.empty())
                set_current_thread_name(run->name);
            {
                // The body and whatever it captured are gone before `done` is
                // set, so a successful join means all of it has been released.
                Body local = std::move(body);
                try {
                    if (local)
                        local(run->stop.token());
                } catch (const std::exception& e) {
                    report_exception(run->name, e.what());
                } catch (...) {
                    report_exception(run->name, "unknown exception");
                }
            }
            run->done.set();
        });
    } catch (...) {
        run->done.set();
        throw;
    }
}

void NamedThread::request_stop()
{
    if (auto run = current())
        run->stop.request_stop();
}

bool NamedThread::join_for_ns(std::chrono::nanoseconds timeout)
{
    auto run = current();
    if (!run)
        return true;
    {
        std::lock_guard lock(run->thread_mutex);
        if (run->thread.joinable() && run->thread.get_id() == std::this_thread::get_id()) {
            run->thread.detach();
            return false;
        }
    }
    if (!run->done.wait_for(timeout)) {
        run->release(); // let it go: the owner may be destroyed now
        return false;
    }
    run->release();
    return true;
}

bool NamedThread::is_alive() const
{
    auto run = current();
    return run && !run->done.is_set();
}

std::string NamedThread::name() const
{
    auto run = current();
    return run ? run->name : std::string();
}

StopToken NamedThread::stop_token() const
{
    auto run = current();
    return run ? run->stop.token() : StopToken();
}

std::shared_ptr<NamedThread::Run> NamedThread::current() const
{
    std::lock_guard lock(m_mutex);
    return m_run;
}

std::string os_thread_name(std::string_view full_name)
{
    constexpr std::size_t MAX_BYTES = 15; // the kernel's limit without the terminating NUL
    if (full_name.size() <= MAX_BYTES)
        return std::string(full_name);
    std::size_t cut = MAX_BYTES;
    // Back up to the start of the sequence that would be split.
    while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(full_name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name)
{
    t_thread_name = std::string(full_name);
    const std::string os_name = os_thread_name(full_name);
    pthread_setname_np(pthread_self(), os_name.c_str());
}

const std::string& current_thread_name()
{
    return t_thread_name;
}

} // namespace corvanta::util

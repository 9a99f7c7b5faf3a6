#pragma once
// Audio outputs for tests: a fake that plays into memory and records every
// device, and a probe that wraps a real output to see its buffers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_output.h"

namespace corvanta::testing {

// Records each device it opens: its format, whether it was started and
// closed, and the first frames the device pulled when started (pulled at once
// on the starting thread, so a test can tell which sound and which position a
// device began with). open() can be made to fail, or to wait until released.
class FakeAudioOutput final : public platform::AudioOutput {
public:
    static constexpr std::size_t FIRST_FRAMES = 4;

    struct DeviceRecord {
        platform::AudioFormat format;
        std::vector<std::int16_t> first_frames;
        bool started = false;
        bool closed = false;
    };

    std::unique_ptr<platform::AudioDevice> open(const platform::AudioFormat& format,
                                                platform::SampleSource source) override
    {
        std::unique_lock lock(m_state->mutex);
        ++m_state->opens_waiting;
        m_state->changed.notify_all();
        m_state->changed.wait(lock, [&] { return !m_state->holding; });
        --m_state->opens_waiting;
        if (!m_state->failure.empty())
            throw platform::AudioOutputError(m_state->failure);
        m_state->devices.push_back({format, {}, false, false});
        ++m_state->open_now;
        m_state->max_open = std::max(m_state->max_open, m_state->open_now);
        return std::make_unique<Device>(m_state, m_state->devices.size() - 1, format, std::move(source));
    }

    // Every later open() throws AudioOutputError(`message`); "" lets them succeed.
    void fail_opens_with(std::string message)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->failure = std::move(message);
    }
    // Makes open() wait until release_opens().
    void hold_opens()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holding = true;
    }
    void release_opens()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->holding = false;
        m_state->changed.notify_all();
    }
    // Waits until `count` calls wait in a held open().
    bool wait_for_held_opens(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return m_state->opens_waiting >= count; });
    }
    // Waits until `count` devices have been started.
    bool wait_for_starts(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return started_locked() >= count; });
    }

    std::vector<DeviceRecord> devices() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->devices;
    }
    std::size_t open_now() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->open_now;
    }
    // The most devices that were open at one time.
    std::size_t max_open() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->max_open;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<DeviceRecord> devices;
        std::string failure;
        bool holding = false;
        std::size_t opens_waiting = 0;
        std::size_t open_now = 0;
        std::size_t max_open = 0;
    };

    class Device final : public platform::AudioDevice {
    public:
        Device(std::shared_ptr<State> state, std::size_t index, platform::AudioFormat format,
               platform::SampleSource source)
            : m_state(std::move(state))
            , m_index(index)
            , m_format(format)
            , m_source(std::move(source))
        {
        }
        ~Device() override { close(); }

        void start() override
        {
            std::vector<std::int16_t> frames(FIRST_FRAMES * static_cast<std::size_t>(m_format.channels));
            const std::size_t got = m_source(frames.data(), FIRST_FRAMES);
            frames.resize(got * static_cast<std::size_t>(m_format.channels));
            std::lock_guard lock(m_state->mutex);
            auto& record = m_state->devices[m_index];
            record.first_frames = std::move(frames);
            record.started = true;
            m_state->changed.notify_all();
        }
        void close() noexcept override
        {
            std::lock_guard lock(m_state->mutex);
            auto& record = m_state->devices[m_index];
            if (record.closed)
                return;
            record.closed = true;
            --m_state->open_now;
            m_state->changed.notify_all();
        }

    private:
        std::shared_ptr<State> m_state;
        std::size_t m_index;
        platform::AudioFormat m_format;
        platform::SampleSource m_source;
    };

    std::size_t started_locked() const
    {
        std::size_t n = 0;
        for (const auto& d : m_state->devices)
            n += d.started ? 1 : 0;
        return n;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Wraps a real output and notes when a device first pulls samples and how
// many frames its devices pulled in all.
class ProbedAudioOutput final : public platform::AudioOutput {
public:
    explicit ProbedAudioOutput(std::shared_ptr<platform::AudioOutput> inner)
        : m_inner(std::move(inner))
    {
    }

    std::unique_ptr<platform::AudioDevice> open(const platform::AudioFormat& format,
                                                platform::SampleSource source) override
    {
        return m_inner->open(format, [probe = m_probe, source = std::move(source)](std::int16_t* out, std::size_t n) {
            const std::size_t got = source(out, n);
            std::lock_guard lock(probe->mutex);
            if (!probe->first_pull)
                probe->first_pull = std::chrono::steady_clock::now();
            probe->frames += got;
            probe->changed.notify_all();
            return got;
        });
    }

    // Waits for the first pull after the last reset(); its time, or none.
    std::optional<std::chrono::steady_clock::time_point> wait_first_pull(std::chrono::seconds timeout)
    {
        std::unique_lock lock(m_probe->mutex);
        m_probe->changed.wait_for(lock, timeout, [&] { return m_probe->first_pull.has_value(); });
        return m_probe->first_pull;
    }
    std::size_t frames_pulled() const
    {
        std::lock_guard lock(m_probe->mutex);
        return m_probe->frames;
    }
    void reset()
    {
        std::lock_guard lock(m_probe->mutex);
        m_probe->first_pull.reset();
        m_probe->frames = 0;
    }

private:
    struct Probe {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::chrono::steady_clock::time_point> first_pull;
        std::size_t frames = 0;
    };
    std::shared_ptr<platform::AudioOutput> m_inner;
    std::shared_ptr<Probe> m_probe = std::make_shared<Probe>();
};

} // namespace corvanta::testing

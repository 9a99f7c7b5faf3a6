#pragma once
// Where a listener keeps request bodies while they arrive and until their
// request ends.
//
// SpoolFile: a large body goes to a file of its own in the listener's spool
// folder as it arrives, so that memory holds a slice of it at most. The file
// is removed when the SpoolFile goes (the request answered, refused or cut
// off, or the listener dropped at shutdown); what a crash leaves behind is
// removed by clear_spool_folder when the listener starts again.
//
// BodyBudget: the bytes of bodies in flight at once on one listener. A
// request reserves its body's bytes before they are read (as they arrive for
// a chunked body); the reservation is given back when the body goes. The
// listener counts only bodies too large for memory here.
//
// Threads: a SpoolFile is written by the listener's network thread only,
// then read from any thread. A BodyBudget may be used from any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "web/request_body.h"

namespace corvanta::web {

class SpoolFile final : public BodySource {
public:
    // Creates an empty file in `folder` (created when missing). Throws std::system_error.
    explicit SpoolFile(const std::filesystem::path& folder);
    ~SpoolFile() override;
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Appends `bytes`. Throws std::system_error (a full disk, say).
    void append(std::string_view bytes);

    std::uint64_t size() const override { return m_size; }
    std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) const override;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Removes every file that an earlier run left in `folder`; never throws.
void clear_spool_folder(const std::filesystem::path& folder);

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
public:
    // Bytes held until destroyed.
    class Reservation {
    public:
        explicit Reservation(std::shared_ptr<BodyBudget> budget)
            : m_budget(std::move(budget))
        {
        }
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        // Holds `bytes` more; false (nothing held) when the budget has no room.
        bool grow(std::uint64_t bytes);
        std::uint64_t held() const { return m_held; }

    private:
        std::shared_ptr<BodyBudget> m_budget;
        std::uint64_t m_held = 0;
    };

    explicit BodyBudget(std::uint64_t capacity)
        : m_capacity(capacity)
    {
    }

    // A reservation of nothing yet.
    std::shared_ptr<Reservation> open() { return std::make_shared<Reservation>(shared_from_this()); }
    std::uint64_t in_flight() const { return m_used.load(); }

private:
    bool take(std::uint64_t bytes);
    void give(std::uint64_t bytes) { m_used -= bytes; }

    const std::uint64_t m_capacity;
    std::atomic<std::uint64_t> m_used{0};
};

} // namespace corvanta::web

// Whom a full listener closes for a new connection, and when it answers
// "come back later" instead.
#include <gtest/gtest.h>

#include <vector>

#include "web/connection_admission.h"

using namespace corvanta::web;
using namespace std::chrono_literals;

namespace {

// A fixed point in time, so ages in the table depend only on the offsets given and not on when the
// test runs.
const auto T0 = std::chrono::steady_clock::time_point{} + 1h;

// A smaller opened_s means an older connection. Fields not set here keep their defaults, under
// which a WRITING slot counts as moving: one case below closes a newer head while such a slot
// stays.
ConnectionView slot(Phase phase, int opened_s, double rate, const char* address, bool waiting_input = false)
{
    return {phase, T0 + std::chrono::seconds(opened_s), rate, address, waiting_input};
}

// A connection writing its answer, whose socket last took a byte `idle` ago.
ConnectionView writer(int opened_s, std::chrono::milliseconds idle, const char* address)
{
    ConnectionView view = slot(Phase::WRITING, opened_s, 0, address);
    view.since_progress = idle;
    return view;
}

// A connection sending its body at `rate` over the recent window.
ConnectionView body(int opened_s, double rate, bool keeps_rate, const char* address)
{
    ConnectionView view = slot(Phase::BODY, opened_s, rate, address);
    // Given apart from the rate, so a case can describe a sender that is slow but still within its
    // grace.
    view.keeps_rate = keeps_rate;
    return view;
}

} // namespace

// Each row lists the open connections, the address of the newcomer and the limits, then the
// expected decision. Rows that expect an eviction mostly place the victim away from index 0, so a
// default index would not pass by luck.
TEST(ConnectionAdmission, table)
{
    constexpr auto A = "10.0.0.1";
    constexpr auto B = "10.0.0.2";
    constexpr auto C = "10.0.0.3";
    struct Case {
        const char* what;
        std::vector<ConnectionView> open;
        const char* address;
        // The total number of connections, then the cap per address. A cap of 0 means no cap: the
        // first case accepts an address under {2, 0}.
        AdmissionLimits limits;
        Admission::Kind kind;
        // Index into `open`, compared only for EVICT; the 0 in ACCEPT and BUSY rows is a filler.
        std::size_t victim;
    };
    // Opened at 3, 1 and 2 seconds, so the oldest is in the middle and the choice must go by age,
    // not by position.
    const std::vector<ConnectionView> full_of_a_heads = {
        slot(Phase::HEAD, 3, 0, A), slot(Phase::HEAD, 1, 0, A), slot(Phase::HEAD, 2, 0, A)};
    // The rows fix an order of giving way: stalled writers, lingering connections, heads, then
    // bodies below the rate. A writer idle for 900 ms stays while one idle for 1500 ms goes. The
    // cap applies even with room left: under {8, 2} an address holding two slots must close its
    // own or is told BUSY. When the listener is full, the address with the most connections is
    // tried first: with A holding two, its head from second 5 goes although B's dates from second
    // 0.
    const Case cases[] = {
        {"room left", {slot(Phase::HEAD, 0, 0, A)}, B, {2, 0}, Admission::ACCEPT, 0},
        {"full: the oldest head goes", full_of_a_heads, B, {3, 0}, Admission::EVICT, 1},
        {"a lingering answered one goes before any head",
            {slot(Phase::HEAD, 0, 0, A), slot(Phase::CLOSING, 5, 0, A), slot(Phase::BODY, 1, 10, A)}, B, {3, 0},
            Admission::EVICT, 1},
        {"the slowest body sender below the rate goes when no head is left",
            {body(0, 5000, false, A), body(1, 10, false, A), slot(Phase::WAITING, 2, 0, A)}, B, {3, 0},
            Admission::EVICT, 1},
        {"a body within its grace or at the rate stays, however slow",
            {body(0, 10, true, A), body(1, 5000, false, A), body(2, 0, true, A)}, B, {3, 0}, Admission::EVICT, 1},
        {"a stalled writer goes before a lingering one and a head",
            {slot(Phase::HEAD, 0, 0, A), slot(Phase::CLOSING, 1, 0, A), writer(2, 1500ms, A)}, B, {3, 0},
            Admission::EVICT, 2},
        {"the writer stalled longest goes first",
            {writer(0, 2000ms, A), writer(1, 9000ms, A), writer(2, 1000ms, A)}, B, {3, 0}, Admission::EVICT, 1},
        {"a moving writer, a waiting request and a body at the rate never go",
            {writer(0, 900ms, A), slot(Phase::WAITING, 1, 0, A), body(2, 64 * 1024, true, A)}, B, {3, 0},
            Admission::BUSY, 0},
        {"an address at its cap displaces its own stalled writer",
            {writer(0, 5000ms, B), writer(1, 900ms, A), writer(2, 3000ms, A)}, A, {8, 2}, Admission::EVICT, 2},
        {"a head whose bytes wait unread is under way",
            {slot(Phase::HEAD, 0, 0, A, true), slot(Phase::HEAD, 1, 0, A), slot(Phase::WRITING, 2, 0, A)}, B, {3, 0},
            Admission::EVICT, 1},
        {"requests complete or being answered are never closed",
            {slot(Phase::WAITING, 0, 0, A), slot(Phase::WRITING, 1, 1, A), slot(Phase::HEAD, 2, 0, A, true)}, B, {3, 0},
            Admission::BUSY, 0},
        {"an address at its cap displaces its own",
            {slot(Phase::HEAD, 0, 0, B), slot(Phase::HEAD, 1, 0, A), slot(Phase::HEAD, 2, 0, A)}, A, {8, 2},
            Admission::EVICT, 1},
        {"an address at its cap never displaces another's",
            {slot(Phase::HEAD, 0, 0, B), slot(Phase::WAITING, 1, 0, A), slot(Phase::WRITING, 2, 0, A)}, A, {8, 2},
            Admission::BUSY, 0},
        {"another address is taken while one is at its cap",
            {slot(Phase::WAITING, 1, 0, A), slot(Phase::WAITING, 2, 0, A)}, B, {8, 2}, Admission::ACCEPT, 0},
        {"full: the crowding address gives way first",
            {slot(Phase::HEAD, 0, 0, B), slot(Phase::HEAD, 5, 0, A), slot(Phase::HEAD, 6, 0, A), slot(Phase::HEAD, 4, 0, C)},
            C, {4, 3}, Admission::EVICT, 1},
        {"full: others give way when the crowding address has nobody to close",
            {slot(Phase::HEAD, 0, 0, B), slot(Phase::WAITING, 5, 0, A), slot(Phase::WAITING, 6, 0, A)}, C, {3, 3},
            Admission::EVICT, 0},
    };
    for (const auto& c : cases) {
        // Indices refer to c.open in the order given, so inserting a connection into a row can
        // shift its expected victim.
        const Admission admission = admit(c.open, c.address, c.limits);
        EXPECT_EQ(admission.kind, c.kind) << c.what;
        if (c.kind == Admission::EVICT) {
            EXPECT_EQ(admission.victim, c.victim) << c.what;
        }
    }
}

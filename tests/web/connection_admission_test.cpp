// Whom a full listener closes for a new connection, and when it answers
// "come back later" instead.
#include <gtest/gtest.h>

#include <vector>

#include "web/connection_admission.h"

using namespace corvanta::web;
using namespace std::chrono_literals;

namespace {

const auto T0 = std::chrono::steady_clock::time_point{} + 1h;

ConnectionView slot(Phase phase, int opened_s, double rate, const char* address, bool waiting_input = false)
{
    return {phase, T0 + std::chrono::seconds(opened_s), rate, address, waiting_input};
}

} // namespace

TEST(ConnectionAdmission, table)
{
    constexpr auto A = "10.0.0.1";
    constexpr auto B = "10.0.0.2";
    constexpr auto C = "10.0.0.3";
    struct Case {
        const char* what;
        std::vector<ConnectionView> open;
        const char* address;
        AdmissionLimits limits;
        Admission::Kind kind;
        std::size_t victim;
    };
    const std::vector<ConnectionView> full_of_a_heads = {
        slot(Phase::HEAD, 3, 0, A), slot(Phase::HEAD, 1, 0, A), slot(Phase::HEAD, 2, 0, A)};
    const Case cases[] = {
        {"room left", {slot(Phase::HEAD, 0, 0, A)}, B, {2, 0}, Admission::ACCEPT, 0},
        {"full: the oldest head goes", full_of_a_heads, B, {3, 0}, Admission::EVICT, 1},
        {"a lingering answered one goes before any head",
            {slot(Phase::HEAD, 0, 0, A), slot(Phase::CLOSING, 5, 0, A), slot(Phase::BODY, 1, 10, A)}, B, {3, 0},
            Admission::EVICT, 1},
        {"the slowest body sender goes when no head is left",
            {slot(Phase::BODY, 0, 5000, A), slot(Phase::BODY, 1, 10, A), slot(Phase::WAITING, 2, 0, A)}, B, {3, 0},
            Admission::EVICT, 1},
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
        const Admission admission = admit(c.open, c.address, c.limits);
        EXPECT_EQ(admission.kind, c.kind) << c.what;
        if (c.kind == Admission::EVICT)
            EXPECT_EQ(admission.victim, c.victim) << c.what;
    }
}

/*
 * Mints, checks and restores the single pairing code and counts redeem attempts per client
 * address. A code leaves through create_pairing_code, comes back through redeem_pairing_code and
 * is cleared there when it matches; restore_code reinstates it when the phone could not be stored.
 * These three take m_mutex themselves, while prune relies on its caller holding it.
 */
#include "lan/pairing.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/rand.h>

namespace corvanta::lan {

namespace {

// Rejection sampling over 32-bit draws keeps the million values equally likely.
std::uint32_t secure_code_number()
{
    constexpr std::uint32_t RANGE = 1000000;
    // LIMIT is 4294000000, a multiple of RANGE, so each of the million values has exactly 4294
    // draws behind it. A draw of 4294000000 or more would favour the low values and is drawn
    // again.
    constexpr std::uint32_t LIMIT = UINT32_MAX - (UINT32_MAX % RANGE);
    for (;;) {
        std::uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("the secure random source failed");
        if (value < LIMIT)
            return value % RANGE;
    }
}

} // namespace

bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // volatile keeps the compiler from ending the loop at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

PairingState::PairingState(const core::Clock& clock, CodeSource draw)
    : m_clock(clock)
    , m_draw(draw ? std::move(draw) : CodeSource(secure_code_number))
{
}

std::string PairingState::create_pairing_code()
{
    std::lock_guard lock(m_mutex);
    if (!m_active_code) {
        char digits[8];
        // The padding keeps leading zeros: a draw of 42 becomes "000042".
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(m_draw() % 1000000));
        m_active_code = digits;
    }
    return *m_active_code;
}

void PairingState::prune(core::MonotonicTime now)
{
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        auto& readings = it->second;
        while (!readings.empty() && now - readings.front() >= RATE_WINDOW)
            readings.pop_front();
        it = readings.empty() ? m_attempts.erase(it) : std::next(it);
    }
}

PairingState::Judgement PairingState::redeem_pairing_code(std::string_view code, const std::string& client_ip)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_clock.monotonic_now();
    // Pruning comes before the count, so a reading exactly 60 seconds old no longer takes one of
    // the 20 places.
    prune(now);
    auto& readings = m_attempts[client_ip];
    if (readings.size() >= RATE_LIMIT)
        return {false, "rate_limited"};
    // Recorded before the comparison, so a correct code uses up an attempt too.
    readings.push_back(now);
    if (!m_active_code || !constant_time_equal(code, *m_active_code))
        return {false, "invalid_code"};
    m_active_code.reset();
    return {true, {}};
}

void PairingState::restore_code(const std::string& code)
{
    std::lock_guard lock(m_mutex);
    if (!m_active_code)
        m_active_code = code;
}

std::shared_ptr<PairingState> PairingState::process()
{
    // Never destroyed: listener threads may still reach it at process end.
    static auto* const state = new std::shared_ptr<PairingState>(
        std::make_shared<PairingState>(core::SystemClock::instance()));
    return *state;
}

} // namespace corvanta::lan

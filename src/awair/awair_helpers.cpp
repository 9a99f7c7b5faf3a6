/*
 * Holds the pure rules that turn raw Awair values into what the device code stores and compares,
 * with one remembered result, that of the display self-test.
 */
#include "awair/awair_helpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "devices/awair_items.h"
#include "util/unicode.h"

namespace corvanta::awair {

int normalize_led_brightness(int raw)
{
    if (raw <= 100)
        return raw;
    auto percent = static_cast<long>(std::lround(static_cast<double>(raw) * 100.0 / 255.0));
    return static_cast<int>(std::clamp(percent, 0L, 100L));
}

bool awair_display_is_on(const std::optional<std::string>& led_mode, int brightness)
{
    // An empty mode is treated like a missing one, so brightness decides.
    std::string mode = led_mode && !led_mode->empty() ? util::to_lower(*led_mode) : "manual";
    if (mode == "auto" || mode == "sleep")
        return true;
    return brightness > 0;
}

void check_display_rule()
{
    // The result is stored rather than thrown inside call_once, so after a failed test each later
    // call throws as well without running it again.
    static std::once_flag once;
    static bool passed = false;
    std::call_once(once, [] {
        passed = awair_display_is_on("AUTO", 0) && awair_display_is_on("sleep", 0)
            && !awair_display_is_on("MANUAL", 0) && awair_display_is_on("manual", 50);
    });
    if (!passed)
        throw std::logic_error("Awair display rule self-test failed");
}

std::string mac_suffix(std::string_view mac)
{
    std::string digits;
    for (char c : mac)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Digits are cut from the front: AA:BB:CC:12:34:5F becomes aabbcc12345f and then 12345f.
    if (digits.size() > 6)
        digits.erase(0, digits.size() - 6);
    return digits;
}

std::string local_host(std::string_view device_type, std::string_view mac)
{
    return devices::awair_local_host(device_type, mac_suffix(mac));
}

} // namespace corvanta::awair

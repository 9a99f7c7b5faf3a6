#pragma once
// The small rules of the Awair integration: display brightness as a
// percentage, whether a display counts as on, the MAC suffix that keys a
// monitor on the LAN and the host name a monitor announces. Free functions
// without state or log lines; callable from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::awair {

// A monitor reports LED brightness from 0 to 255, the cloud and the dashboard
// use percentages. Values up to 100 are taken as percentages already and come
// back unchanged (negative ones too); larger ones are scaled from 0..255,
// rounded and clamped to 100 (101 → 40, 128 → 50, 255 → 100).
int normalize_led_brightness(int raw);

// "auto" and "sleep" (any letter case) are always on; any other mode, and no
// mode at all (taken as "manual"), is on exactly when brightness > 0.
bool awair_display_is_on(const std::optional<std::string>& led_mode, int brightness);

// Checks awair_display_is_on against the four cases the display logic relies
// on; throws std::logic_error when one fails. Runs once per process, before
// the first Awair client is made.
void check_display_rule();

// The last six hexadecimal digits of `mac` in lower case (fewer when it holds
// fewer); every other character is dropped.
std::string mac_suffix(std::string_view mac);

// The monitor's LAN host name without ".local": the device type with
// "-element" shortened to "-elem", "-", mac_suffix(mac).
std::string local_host(std::string_view device_type, std::string_view mac);

} // namespace corvanta::awair

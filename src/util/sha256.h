#pragma once
// SHA-256 digests written as 64 lower-case hex digits.
#include <string>
#include <string_view>

namespace corvanta::util {

std::string sha256_hex(std::string_view bytes);

} // namespace corvanta::util

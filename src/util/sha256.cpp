/*
 * Hashes a byte string with one OpenSSL EVP call and returns the digest as hex, throwing
 * std::runtime_error when that call does not report success.
 */
#include "util/sha256.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

#include "util/hex.h"

namespace corvanta::util {

std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    return to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

} // namespace corvanta::util

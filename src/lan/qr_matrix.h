#pragma once
// The pairing QR code as a plain module matrix for the settings page, which
// draws it (and its quiet zone) itself.
#include <stdexcept>
#include <string_view>

#include "util/value.h"

namespace corvanta::lan {

// The text is longer than the largest symbol holds at level M.
class QrTooLongError : public std::length_error {
public:
    using std::length_error::length_error;
};

// The QR code of `text` (all its bytes as data) at error-correction level M:
// the smallest symbol that holds it (Micro QR included), the level raised to
// Q or H when the data still fits the same size. Rows top first, modules left
// first, 1 dark and 0 light, no quiet zone. The same text always gives the
// same matrix. Throws QrTooLongError.
util::Value encode_qr_matrix_rows(std::string_view text);

} // namespace corvanta::lan

/*
 * Encodes text as the smallest QR symbol and copies its modules into rows of 0 and 1.
 * encode_symbol climbs through the Micro sizes, falls back to full QR, then tries stronger
 * correction at the same size.
 */
#include "lan/qr_matrix.h"

#include <memory>

#include <qrencode.h>

namespace corvanta::lan {

namespace {

// Symbols come from libqrencode's allocator and must go back through QRcode_free, not delete.
struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

const unsigned char* bytes_of(std::string_view text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

QrPtr encode_full(std::string_view text, int version, QRecLevel level)
{
    return QrPtr(QRcode_encodeData(static_cast<int>(text.size()), bytes_of(text), version, level));
}

QrPtr encode_micro(std::string_view text, int version, QRecLevel level)
{
    return QrPtr(QRcode_encodeDataMQR(static_cast<int>(text.size()), bytes_of(text), version, level));
}

// The smallest symbol at level M, then the highest level of the same size.
QrPtr encode_symbol(std::string_view text)
{
    // Micro QR: M2 to M4 know level M; only M4 knows Q; none knows H.
    for (int version = 2; version <= 4; ++version) {
        // A null result means the text does not fit this version, so the loop tries the next one.
        if (auto micro = encode_micro(text, version, QR_ECLEVEL_M)) {
            if (version == 4)
                if (auto raised = encode_micro(text, version, QR_ECLEVEL_Q))
                    return raised;
            return micro;
        }
    }
    // Version 0 lets the library choose the smallest version that fits.
    auto code = encode_full(text, 0, QR_ECLEVEL_M);
    if (!code)
        throw QrTooLongError("the text does not fit a QR code at level M");
    for (const auto level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        // The library may move to a larger version when the level needs more room, so widths are
        // compared: 25 modules against 21 means version 2 instead of 1, and that result is
        // dropped.
        if (auto raised = encode_full(text, code->version, level); raised && raised->width == code->width)
            return raised;
    }
    return code;
}

} // namespace

util::Value encode_qr_matrix_rows(std::string_view text)
{
    const QrPtr code = encode_symbol(text);
    util::Value rows = util::Value::array();
    for (int y = 0; y < code->width; ++y) {
        util::Value row = util::Value::array();
        for (int x = 0; x < code->width; ++x)
            row.push_back(code->data[y * code->width + x] & 1);
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace corvanta::lan

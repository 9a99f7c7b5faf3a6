#include "media/file_content.h"

namespace corvanta::media {

namespace {

bool starts_with_at(std::string_view content, std::size_t offset, std::string_view magic)
{
    return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

unsigned char byte_at(std::string_view content, std::size_t index)
{
    return static_cast<unsigned char>(content[index]);
}

// An MPEG audio frame header (MP3) or an ADTS header (AAC): 11 or 12 sync bits.
// The layer bits 00 are reserved in MPEG audio and mark ADTS, so both pass.
bool mpeg_sync(std::string_view content)
{
    if (content.size() < 4 || byte_at(content, 0) != 0xFF || (byte_at(content, 1) & 0xE0) != 0xE0)
        return false;
    // Version 01 is reserved, and a bitrate index of 1111 is invalid in MPEG audio.
    const bool adts = (byte_at(content, 1) & 0xF6) == 0xF0;
    if (adts)
        return true;
    return (byte_at(content, 1) & 0x18) != 0x08 && (byte_at(content, 1) & 0x06) != 0 && (byte_at(content, 2) & 0xF0) != 0xF0;
}

bool sound_content(std::string_view content)
{
    return ((starts_with_at(content, 0, "RIFF") || starts_with_at(content, 0, "RF64"))
               && starts_with_at(content, 8, "WAVE"))
        || starts_with_at(content, 0, "ID3") || starts_with_at(content, 0, "OggS") || starts_with_at(content, 0, "fLaC")
        || starts_with_at(content, 4, "ftyp") || starts_with_at(content, 0, "ADIF") || mpeg_sync(content);
}

bool picture_content(std::string_view content)
{
    return starts_with_at(content, 0, "\x89PNG\r\n\x1a\n") || starts_with_at(content, 0, "\xFF\xD8\xFF")
        || starts_with_at(content, 0, "GIF87a") || starts_with_at(content, 0, "GIF89a");
}

} // namespace

bool content_fits(MediaKind kind, std::string_view content)
{
    return kind == MediaKind::Audio ? sound_content(content) : picture_content(content);
}

} // namespace corvanta::media

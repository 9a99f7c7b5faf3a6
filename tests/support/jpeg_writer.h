#pragma once
// Writes small JPEG files with libjpeg for the decoding and upload tests:
// baseline, libjpeg's usual progression, or one scan per coefficient.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace corvanta::testing {

enum class JpegScans {
    Baseline,
    Progressive,       // libjpeg's usual script: ten scans
    OnePerCoefficient, // the DC scan, then each AC coefficient of each component alone: 190 scans
};

// A JPEG of one grey level or colour, written by libjpeg, with a comment
// segment holding `comment` when it is not empty.
inline std::string jpeg_of(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
    JpegScans scans = JpegScans::Baseline, const std::string& comment = {})
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    std::vector<jpeg_scan_info> script;
    if (scans == JpegScans::Progressive)
        jpeg_simple_progression(&cinfo);
    if (scans == JpegScans::OnePerCoefficient) {
        script.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
        for (int component = 0; component < 3; ++component)
            for (int k = 1; k < DCTSIZE2; ++k)
                script.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!comment.empty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
            static_cast<unsigned>(comment.size()));
    std::vector<std::uint8_t> row;
    for (int x = 0; x < width; ++x)
        row.insert(row.end(), {r, g, b});
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

} // namespace corvanta::testing

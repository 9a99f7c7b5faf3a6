#pragma once
// Value types of the colour model: CIE xy pairs, a light's xy mapping and
// 8-bit sRGB triples. Plain values; any thread.
#include <optional>

namespace corvanta::color {

// A CIE 1931 chromaticity pair.
struct Xy {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Xy&) const = default;
};

// A light's present colour point as the bridge reports it: each coordinate
// may be missing. Both missing is the empty mapping.
struct XyMapping {
    std::optional<double> x{};
    std::optional<double> y{};
    bool operator==(const XyMapping&) const = default;
};

// An 8-bit sRGB colour, each channel 0 to 255.
struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

} // namespace corvanta::color

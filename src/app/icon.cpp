#include "app/icon.h"

#include <algorithm>
#include <cmath>

namespace qv::app {
namespace {

constexpr int kSize = 32;
constexpr double kCornerRadius = 7.0;
constexpr double kDiscRadius = 8.0;  // 16 pixels across

// Signed distance from a point to the rounded square's edge (negative inside).
double square_distance(double x, double y) {
    const double half = kSize / 2.0;
    const double qx = std::abs(x - half) - (half - kCornerRadius);
    const double qy = std::abs(y - half) - (half - kCornerRadius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - kCornerRadius;
}

// Coverage of a pixel by a shape whose edge is softened over one pixel.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

}  // namespace

platform::Icon default_window_icon() {
    platform::Icon icon;
    icon.width = kSize;
    icon.height = kSize;
    icon.rgba.resize(kSize * kSize * 4);
    const double square[3] = {0x23, 0x27, 0x33};
    const double disc[3] = {0x9f, 0xd1, 0xa0};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            const double a = coverage(square_distance(cx, cy));
            const double d = coverage(std::hypot(cx - kSize / 2.0, cy - kSize / 2.0) - kDiscRadius);
            auto* p = &icon.rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(std::lround(square[c] * (1 - d) + disc[c] * d));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * std::max(a, d)));
        }
    }
    return icon;
}

}  // namespace qv::app

// Prints the X screen as a binary PPM on standard output, read with one
// GetImage of the root window: what the screen shows, shaped windows as
// shaped. (xwd reads every window's box on its own where a screen has
// several visuals, which paints over what a shaped window leaves out.)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <vector>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("screen_shot: cannot open the display\n", stderr);
        return 1;
    }
    const int screen = DefaultScreen(display);
    const unsigned width = static_cast<unsigned>(DisplayWidth(display, screen));
    const unsigned height = static_cast<unsigned>(DisplayHeight(display, screen));
    XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) {
        std::fputs("screen_shot: GetImage failed\n", stderr);
        return 1;
    }
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (!mask) return 0u;
        unsigned shift = 0;
        while (!(mask & 1ul)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<unsigned>(((pixel >> shift) & mask) * 255ul / mask);
    };
    std::printf("P6\n%u %u\n255\n", width, height);
    std::vector<unsigned char> row(width * 3);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            row[x * 3] = static_cast<unsigned char>(channel(p, image->red_mask));
            row[x * 3 + 1] = static_cast<unsigned char>(channel(p, image->green_mask));
            row[x * 3 + 2] = static_cast<unsigned char>(channel(p, image->blue_mask));
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}

/*
 * Finds out which OpenGL renderer GDK gets by making a throwaway context and reading its name, and
 * tells from such a name whether drawing is done in software. The probe runs once and its answer
 * is kept, an empty one included.
 */
#include "platform/gtk/gl_probe.h"

#include <epoxy/gl.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>

namespace qv::platform::gtk {
namespace {

std::optional<std::string> probe() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    // A small window that is never shown, only to make a context on.
    GdkWindowAttr attr{};
    attr.width = 1;
    attr.height = 1;
    attr.wclass = GDK_INPUT_OUTPUT;
    attr.window_type = GDK_WINDOW_TOPLEVEL;
    GdkWindow* window = gdk_window_new(nullptr, &attr, 0);
    if (!window) return std::nullopt;
    std::optional<std::string> renderer;
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(window, &error);
    // Realizing is skipped when creation failed, so `error` is set at most once; it is only
    // cleared, as any failure just means no name.
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        // Needs the current context, and the text is copied before that context is released.
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    if (context) g_object_unref(context);
    gdk_window_destroy(window);
    return renderer;
}

}  // namespace

// The default display must be open before the first call, or the empty answer stays for good.
std::optional<std::string> gl_renderer() {
    static const std::optional<std::string> renderer = probe();
    return renderer;
}

// Looks for known names anywhere in the text, ignoring case, so "Mesa LLVMpipe" matches
// "llvmpipe". An empty or unknown name counts as hardware.
bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* word : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace qv::platform::gtk

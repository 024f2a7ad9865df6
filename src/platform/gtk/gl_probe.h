// Which OpenGL renderer the display offers, to decide whether the web view
// should composite with it. On a software renderer (Mesa's llvmpipe under
// Xvfb, in a virtual machine without 3D, over remote X) GL compositing costs
// the web process several times what WebKit's own non-GL painting does: a
// blinking terminal cursor alone kept about a fifth of a core busy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform::gtk {

// The GL_RENDERER text of a context made on the default display, or nothing
// when no GL context can be made. Asked once per process; main thread only.
std::optional<std::string> gl_renderer();

// True for the renderers that draw on the CPU.
bool is_software_renderer(std::string_view renderer);

}  // namespace qv::platform::gtk

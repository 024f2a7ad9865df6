// libFuzzer target: whatever a page sends (event payloads and command
// arguments) must never crash the back end, and placement must stay defined
// for any bounds that decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/permissions.h"
#include "lib/commands.h"
#include "lib/folder_picker.h"
#include "core/json_decode.h"
#include "lib/placement.h"
#include "platform/fake/fake_shell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    static qv::platform::FakeShell& shell = *[] {
        auto* made = new qv::platform::FakeShell;
        auto& s = *made;
        s.monitors = {{"a", {0, 0, 3024, 1964}, {0, 50, 3024, 1914}, 2.0},
                      {"b", {-1920, -300, 1920, 1080}, {-1920, -300, 1920, 1050}, 1.0}};
        qv::platform::WindowSpec spec;
        spec.label = "main";
        spec.width = 34;
        spec.height = 58;
        s.create_window(spec, nullptr);
        return made;
    }();
    static qv::App app(shell);

    switch (selector % 5) {
    case 0: {
        (void)qv::json_decode::parse_strict(text);
        // The same text as one of the user's own files, written back.
        const auto file = qv::json_decode::parse_user_file(text);
        if (file.ok()) (void)qv::json_decode::dump_user_file(file.value, file.bom);
        break;
    }
    case 1:
        qv::on_set_panel_bounds(app, text);
        shell.run_posted();
        shell.take_emitted();
        shell.calls.clear();
        break;
    case 2:
        (void)qv::parse_expand_rows(text);
        break;
    case 3:
        // URIs come from the folder dialog, which a page can steer by typing.
        if (auto path = qv::folder_picker::path_from_uri(text)) (void)qv::folder_picker::chosen_payload(path);
        break;
    default: {
        static const char* names[] = {"hooks_status", "install_hooks", "set_seat_name", "avatar_generate_local",
                                      "opener:open_url", "opener:open_path"};
        qv::commands::Bodies bodies;
        bodies.home = "/nonexistent";
        bodies.open = [](const std::string&) { return true; };
        bodies.set_seat_name = [](const std::string&, const std::string&) { return std::optional<std::string>{}; };
        (void)qv::commands::dispatch(bodies, {"main", "quillvane://localhost/index.html", true},
                                     names[(selector / 5) % 6], text);
        break;
    }
    }
    return 0;
}

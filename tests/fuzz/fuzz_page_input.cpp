// libFuzzer target: whatever a page sends (event payloads and command
// arguments) must never crash the back end, and placement must stay defined
// for any bounds that decode.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/files.h"
#include "board/synthesis.h"
#include "config/permissions.h"
#include "app/commands.h"
#include "app/copy_text.h"
#include "pty/folder_picker.h"
#include "core/json_decode.h"
#include "app/placement.h"
#include "app/app.h"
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
    static qv::app::App app(shell);

    // The first byte picks the road: a decoder, an event's listener, or (the
    // last road) one of the commands, by (selector / 7) % 6.
    switch (selector % 7) {
    case 0: {
        (void)qv::json_decode::parse_strict(text);
        // The board's records, and its readers of TODO.md lines and agent answers.
        (void)qv::board::decode_load(text);
        (void)qv::board::decode_save(text);
        (void)qv::board::decode_synthesize(text);
        (void)qv::board::parse_draft(text);
        (void)qv::board::answer_title(text, "draft");
        (void)qv::board::answer_take(text);
        // The same text as one of the user's own files, written back.
        const auto file = qv::json_decode::parse_user_file(text);
        if (file.ok()) (void)qv::json_decode::dump_user_file(file.value, file.bom);
        break;
    }
    case 1:
        qv::app::on_set_panel_bounds(app, text);
        shell.run_posted();
        shell.take_emitted();
        shell.calls.clear();
        break;
    case 2:
        (void)qv::app::parse_expand_rows(text);
        break;
    case 3:
        // URIs come from the folder dialog, which a page can steer by typing.
        if (auto path = qv::pty::path_from_uri(text)) (void)qv::pty::chosen_payload(path);
        break;
    case 4:
        // What the page draws; the window is cut to it.
        qv::app::on_panel_shape(app, text);
        shell.run_posted();
        shell.calls.clear();
        break;
    case 5:
        // A terminal's selection for the clipboard or the primary selection.
        qv::app::on_copy_text(app, text);
        shell.run_posted();
        break;
    default: {
        static const char* names[] = {"hooks_status", "install_hooks", "set_seat_name", "avatar_generate_local",
                                      "opener:open_url", "opener:open_path"};
        static const qv::app::Opener opener{[](const std::string&) { return true; }, "/nonexistent"};
        // A door's command that decodes its arguments the way doors do.
        static const bool registered = [] {
            app.registrar.command("set_seat_name", [](const qv::platform::Caller&, const nlohmann::json& args) {
                std::string dir, name;
                qv::json_decode::Fields f(args);
                f.required("dir", dir).required("name", name);
                if (!f.ok()) return qv::core::arg_error("set_seat_name", f.failed_key());
                return qv::platform::CommandResult{true, "null"};
            });
            return true;
        }();
        (void)registered;
        (void)qv::app::dispatch(app.registrar, opener, {"main", "quillvane://localhost/index.html", true},
                                     names[(selector / 7) % 6], text);
        break;
    }
    }
    return 0;
}

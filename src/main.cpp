// Process entry: builds the application on the GTK window shell and runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/app_config.h"
#include "config/permissions.h"
#include "app/app.h"
#include "app/commands.h"
#include "app/remote.h"
#include "app/setup.h"
#include "core/data_dir.h"
#include "core/thread.h"
#include "platform/gtk/gtk_shell.h"

namespace qv::app {
namespace {

[[noreturn]] void panic(const std::string& message) {
    std::fprintf(stderr, "quillvane: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(core::kFatalExitStatus);
}

}  // namespace

void run(int argc, char** argv) {
    bool automation = false;
    bool devtools = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) automation = true;
        if (std::strcmp(argv[i], "--devtools") == 0) devtools = true;
    }

    const auto home = core::home();

    const config::AppConfig cfg = config::create_on_config_thread(config::make_app_config);

    platform::GtkShellOptions options;
    options.automation = automation;
    options.devtools = devtools;
    options.data_dir = core::data_dir().string();
    options.allow_navigation = [](std::string_view url) { return config::origin_admitted(url); };
    // Never destroyed: quitting ends the process while background threads
    // may still hold references to the application.
    auto* shell = platform::make_gtk_shell(&argc, &argv, std::move(options)).release();
    auto* app = new App(*shell);

    shell->set_gate([](const platform::Caller& caller) { return config::admitted(caller); });
    auto* opener = new app::Opener();
    opener->home = home ? home->string() : std::string();
    opener->open = [shell](const std::string& target) { return shell->open(target); };
    // Commands arrive only once the event loop runs, after every door has
    // registered its commands in the set-up step.
    shell->set_command_handler([app, opener](const platform::Caller& caller, const std::string& command,
                                             const std::string& args, platform::Reply reply) {
        reply(app::dispatch(app->registrar, *opener, caller, command, args));
    });

    SetupOptions setup_options;
    setup_options.remote_url = app::remote_page_url();
    setup_options.remote_reachable = [url = setup_options.remote_url] { return app::remote_reachable(url); };
    setup_options.version = cfg.version;
    setup_options.panel_owner = static_cast<long>(::getpid());

    std::string error;
    if (!shell->run([&](std::string* err) { return setup(*app, setup_options, err); }, &error))
        panic("error while running the application: " + error);
    // The event loop ended: leave without running static destructors while
    // background threads may still be at work.
    std::fflush(nullptr);
    std::_Exit(0);
}


[[noreturn]] void main(int argc, char** argv) { run(argc, argv); }
}  // namespace qv::app

int main(int argc, char** argv) { qv::app::main(argc, argv); }

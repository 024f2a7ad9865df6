#include "tracker/log_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/fd.h"
#include "core/thread.h"

namespace qv::tracker {
namespace {

// On the log: bytes appended (also through a symlink, which inotify follows),
// a writer done, the file gone from under its name.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
// On its folder, for the log's name: another file put in its place, or the
// log removed and made again.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

struct LogWatch::State {
    std::filesystem::path log;
    std::string name;
    std::function<void()> changed;
    core::UniqueFd inotify;
    core::UniqueFd stop;  // eventfd: written once to end the thread
    int file_watch = -1;
    std::thread thread;

    // (Re)points the file watch at whatever file the log's name holds now.
    void watch_file() {
        const int wd = ::inotify_add_watch(inotify.get(), log.c_str(), kFileEvents);
        // A missing log is fine: the folder tells when it appears.
        file_watch = wd;
    }

    void run() {
        alignas(inotify_event) char buf[16 * 1024];
        for (;;) {
            pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool wake = false;
            bool rewatch = false;
            for (;;) {
                const ssize_t n = ::read(inotify.get(), buf, sizeof buf);
                if (n <= 0) break;
                for (char* p = buf; p < buf + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    p += sizeof(inotify_event) + e->len;
                    if (e->wd == file_watch) {
                        wake = true;
                        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) rewatch = true;
                    } else if (e->len > 0 && name == e->name) {
                        wake = true;
                        if (e->mask & (IN_CREATE | IN_MOVED_TO)) rewatch = true;
                    }
                    if (e->mask & IN_Q_OVERFLOW) wake = rewatch = true;
                }
            }
            if (rewatch) watch_file();
            if (wake && changed) changed();
        }
    }
};

std::unique_ptr<LogWatch> LogWatch::start(const std::filesystem::path& log, std::function<void()> changed) {
    auto state = std::make_shared<State>();
    state->log = log;
    state->name = log.filename().string();
    state->changed = std::move(changed);
    state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    state->stop.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    const std::filesystem::path folder = log.parent_path().empty() ? std::filesystem::path(".") : log.parent_path();
    if (!state->inotify || !state->stop ||
        ::inotify_add_watch(state->inotify.get(), folder.c_str(), kFolderEvents | IN_ONLYDIR) < 0) {
        std::fprintf(stderr, "quillvane: cannot watch %s (%s); the event log is polled only\n", folder.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    state->watch_file();
    std::unique_ptr<LogWatch> watch(new LogWatch());
    // The thread holds the state too, so a watch destroyed from its own
    // callback leaves the thread a state to finish with. Without a thread the
    // poll alone finds the changes.
    auto thread = core::try_start_thread([s = state] { s->run(); });
    if (!thread) {
        std::fputs("quillvane: cannot start the event log watch; the event log is polled only\n", stderr);
        return nullptr;
    }
    state->thread = std::move(*thread);
    watch->state_ = std::move(state);
    return watch;
}

LogWatch::~LogWatch() {
    if (!state_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(state_->stop.get(), &one, sizeof one);
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id()) {
            state_->thread.detach();
        } else {
            state_->thread.join();
        }
    }
}

}  // namespace qv::tracker

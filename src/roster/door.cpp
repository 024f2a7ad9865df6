/*
 * Answers the page's roster events. attach() registers four listeners: two go through Scans, which
 * scans on worker threads, and two check their argument and open it directly. A scan request
 * passes from its decoder to request(), which joins, queues or starts a scan, then to work() and
 * answer(), which emits the result or calls back. The pending and queued folders and the worker
 * count share one mutex, which is released before scanning and answering.
 */
#include "roster/door.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json_decode.h"
#include "core/thread.h"
#include "roster/open.h"
#include "roster/scan.h"

namespace qv::roster {
namespace {

using json_decode::Fields;

// One required text member of a request object.
std::optional<std::string> required_text(std::string_view payload, const char* key) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    std::string out;
    Fields f(*value);
    f.required(key, out);
    if (!f.ok()) return std::nullopt;
    return out;
}

struct SourceRequest {
    std::string path;
    std::string folder;
};

// A request without a path is refused, while a missing folder only means a roster without a
// project.
std::optional<SourceRequest> decode_source(std::string_view payload) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return std::nullopt;
    SourceRequest r;
    std::optional<std::string> folder;
    Fields f(*value);
    f.required("path", r.path).optional("folder", folder);
    if (!f.ok()) return std::nullopt;
    r.folder = folder.value_or("");
    return r;
}

// An undecodable request scans the empty folder.
std::string decode_scan_folder(std::string_view payload) {
    auto value = json_decode::parse_strict(payload);
    if (!value) return {};
    std::optional<std::string> folder;
    Fields f(*value);
    f.optional("folder", folder);
    if (!f.ok()) return {};
    return folder.value_or("");
}

// Scans on worker threads, at most kMaxActive at once (a page that asks for
// many folders queues them instead of starting a thread each). Requests for a
// folder whose scan is running or queued wait for that scan's result.
class Scans : public std::enable_shared_from_this<Scans> {
public:
    // The items of the folder, or why there are none to give.
    using Done = std::function<void(const std::vector<core::Capability>& items, const std::string& error)>;
    static constexpr int kMaxActive = 4;

    Scans(DoorOptions options, core::Outlet& outlet) : options_(std::move(options)), outlet_(outlet) {}

    // Answers "skills-list": one "skills-list-result" per scan, however
    // many requests joined it.
    void list(const std::string& folder) { request(folder, true, nullptr); }
    // `done` normally runs on the worker that finished the scan; if no thread could be started, it
    // can run on the caller's own, before this returns.
    void then(const std::string& folder, Done done) { request(folder, false, std::move(done)); }

    bool open(std::string_view text) const { return outlet_.open(text); }

private:
    // What a folder's scan owes: one emitted answer if a request came from list(), plus the
    // callbacks in the order they joined.
    struct Waiters {
        bool emit = false;
        std::vector<Done> done;
    };

    void request(const std::string& folder, bool emit, Done done) {
        {
            std::lock_guard lock(mu_);
            // A pending_ entry marks the folder as running or queued, so only the request that
            // creates it may queue or start a scan.
            auto [it, fresh] = pending_.try_emplace(folder);
            // Sticky: when a list request joins a scan that an opener started, the result is still
            // emitted.
            it->second.emit = it->second.emit || emit;
            if (done) it->second.done.push_back(std::move(done));
            if (!fresh) return;
            // With four folders active, a fifth waits here and keeps its pending_ entry, which
            // later requests for it join.
            if (active_ >= kMaxActive) {
                queued_.push_back(folder);
                return;
            }
            // Taken before the lock is released, so that requests on other threads cannot push the
            // count past the limit.
            ++active_;
        }
        // The thread is detached, so its own reference must keep this object alive until work()
        // returns.
        auto self = shared_from_this();
        if (auto t = options_.start_thread([self, folder] { self->work(folder); })) {
            t->detach();
            return;
        }
        // No thread: the scan is not run here, on the thread that delivers
        // page events; its waiters hear why instead.
        std::fprintf(stderr, "quillvane: skills-list: no thread for the scan of \"%s\"\n", folder.c_str());
        Waiters waiters;
        {
            // Gives the slot back and takes the entry out, including callers that joined since the
            // first lock; a later request for the folder then tries afresh.
            std::lock_guard lock(mu_);
            --active_;
            if (auto it = pending_.find(folder); it != pending_.end()) {
                waiters = std::move(it->second);
                pending_.erase(it);
            }
        }
        answer(folder, waiters, {}, "the roster could not be scanned: no thread for the scan");
    }

    // Scans the folder, answers its waiters, then takes queued folders.
    void work(std::string folder) {
        for (;;) {
            std::vector<core::Capability> items;
            std::string error;
            try {
                items = options_.scan(folder);
            } catch (const std::exception& e) {
                // Out of memory in the middle of a scan, say: the waiters
                // hear why, and the folder can be asked for again.
                items.clear();
                error = std::string("the roster could not be scanned: ") + e.what();
                std::fprintf(stderr, "quillvane: skills-list: the scan of \"%s\" failed: %s\n", folder.c_str(),
                             e.what());
            }
            Waiters waiters;
            std::optional<std::string> next;
            {
                std::lock_guard lock(mu_);
                // Removing the entry closes the list of waiters: a request that comes after this
                // starts or queues a new scan.
                if (auto it = pending_.find(folder); it != pending_.end()) {
                    waiters = std::move(it->second);
                    pending_.erase(it);
                }
                // The worker keeps its slot while folders are queued. Looking at the queue and
                // giving up the slot happen under one lock; otherwise a folder queued between the
                // two could be left with no worker to take it.
                if (!queued_.empty()) {
                    next = std::move(queued_.front());
                    queued_.pop_front();
                } else {
                    --active_;
                }
            }
            answer(folder, waiters, items, error);
            if (!next) return;
            folder = std::move(*next);
        }
    }

    // Called without the mutex, since a callback that asked for another scan would lock it again.
    // An empty `error` means success, even when the roster is empty.
    void answer(const std::string& folder, Waiters& waiters, const std::vector<core::Capability>& items,
                const std::string& error) {
        if (waiters.emit)
            outlet_.emit("skills-list-result",
                         error.empty() ? list_result_payload(folder, items) : list_error_payload(folder, error));
        for (auto& d : waiters.done) d(items, error);
    }

    DoorOptions options_;
    core::Outlet& outlet_;
    // Guards pending_, queued_ and active_.
    std::mutex mu_;
    std::map<std::string, Waiters, std::less<>> pending_;  // running or queued
    // Oldest first; a folder stands here at most once, since joining requests do not add it.
    std::deque<std::string> queued_;
    int active_ = 0;
};

}  // namespace

std::string list_result_payload(std::string_view folder, const std::vector<core::Capability>& skills) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["folder"] = std::string(folder);
    out["skills"] = to_json(skills);
    return json_decode::dump(out);
}

std::string list_error_payload(std::string_view folder, std::string_view error) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["folder"] = std::string(folder);
    out["error"] = std::string(error);
    return json_decode::dump(out);
}

void attach(core::Registrar& r) { attach(r, DoorOptions{}); }

void attach(core::Registrar& r, DoorOptions options) {
    // Both functions are filled in before the move, because Scans calls them without testing for
    // empty.
    if (!options.scan) options.scan = [](std::string_view folder) { return scan_all(folder); };
    if (!options.start_thread) options.start_thread = core::try_start_thread;
    auto scans = std::make_shared<Scans>(std::move(options), r.outlet());
    r.own<std::shared_ptr<Scans>>(scans);

    r.listen("skills-list", [scans](const std::string& payload) { scans->list(decode_scan_folder(payload)); });

    r.listen("open-capability-source", [scans](const std::string& payload) {
        auto req = decode_source(payload);
        if (!req) return;
        // The path is copied because the callback outlives this listener call. Until the scan is
        // answered, pending_ holds a callback that holds `scans`; taking the waiters out ends that
        // cycle.
        scans->then(req->folder, [scans, path = req->path](const std::vector<core::Capability>& items, const std::string& error) {
            if (!error.empty()) {
                std::fprintf(stderr, "quillvane: open-capability-source: nothing opened: %s\n", error.c_str());
                return;
            }
            if (auto target = known_source(path, items)) scans->open(*target);
        });
    });

    r.listen("open-harness-root", [scans](const std::string& payload) {
        auto harness = required_text(payload, "harness");
        if (!harness) return;
        // No scan is needed: the name selects one of three fixed folders.
        if (auto root = harness_root(*harness)) scans->open(root->native());
    });

    r.listen("open-marketplace", [scans](const std::string& payload) {
        auto url = required_text(payload, "url");
        if (!url) return;
        if (marketplace_url_allowed(*url)) scans->open(*url);
    });
}

}  // namespace qv::roster

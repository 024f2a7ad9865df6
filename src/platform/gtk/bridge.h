// The page-native bridge and the main-thread queue.
//
// Page -> back end: the bridge script posts [token, kind, name, json] to the
// script message handler (the with-reply variant, so every call gets an
// answer). The token lives only in the closure of the script injected into
// the top frame; a message without it comes from a sub-frame (WebKit gives
// the handler to every frame) and is marked as such for the gate. Events go,
// in arrival order, to one bridge thread that runs the back end's listeners;
// commands each run on a thread of their own and answer on the main thread.
//
// Back end -> page: emit() appends to the outgoing queue from any thread; the
// main loop drains it into a single script call per batch (a bounded number
// of calls in flight, so a busy page gets bigger batches instead of a deeper
// backlog). Events of no stream go out in emit order; a terminal session's
// events (emit_stream) keep their own order while sessions take turns and
// small events pass bulk output (outgoing_queue.h). An event emitted with a `taken` callback gets it back once the
// call that carried it has finished in every web view, or once that call is
// given up (web process gone, delivery stale, no page): a session's reader
// waits on these, so every path ends by running them. The same events, in the
// same order, reach the back end's own listeners on the bridge thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <webkit2/webkit2.h>

#include "platform/gtk/outgoing_queue.h"
#include "platform/gtk/script_text.h"
#include "platform/shell.h"

namespace qv::platform::gtk {

// Closures run on the GTK main thread in posting order.
// Safe to destroy with closures still pending: they then run against the
// queue's own state, which the scheduled drain keeps alive.
class MainQueue {
public:
    void post(std::function<void()> fn);

private:
    struct State {
        std::mutex mu;
        std::deque<std::function<void()>> queue;
        bool scheduled = false;
    };
    static gboolean drain(gpointer state);
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    // Starts the bridge thread (a system that refuses it ends the process the
    // way core::start_thread does). The token comes from the kernel's CSPRNG.
    static std::shared_ptr<Bridge> create();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge();

    // --- any thread ---
    void post(std::function<void()> fn) { main_.post(std::move(fn)); }
    void emit(std::string_view event, std::string payload_json);
    void emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken);
    // As emit_tracked, without checking the text again (see BuiltJson).
    void emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken);
    // As emit_built, for an event of one stream (see OutgoingQueue).
    void emit_stream(std::string_view event, std::string_view stream, BuiltJson payload, std::function<void()> taken);
    void listen(std::string_view event, Listener listener);
    void set_command_handler(CommandHandler handler);
    void set_gate(Gate gate);
    // Ends the bridge thread (pending page events are dropped).
    void stop();

    // --- main thread ---
    // Registers the message handler and the bridge script on `manager`, which
    // belongs to `view` of window `label`. Call before the view loads.
    void attach(const std::string& label, WebKitWebView* view, WebKitUserContentManager* manager);
    // The view's web process went away: pending deliveries will never finish
    // (their `taken` callbacks run now).
    void view_reset(WebKitWebView* view);

    const std::string& token() const { return token_; }

private:
    Bridge() = default;

    struct Attachment;
    struct PendingReply;
    struct Delivery;
    // One script call carrying a batch, until every view has finished it.
    struct Flight {
        std::vector<std::function<void()>> taken;
        int views_left = 0;
        std::chrono::steady_clock::time_point since;
    };
    struct InboundEvent {
        std::string name;
        std::shared_ptr<const std::string> payload;
    };

    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data);
    void handle_message(const Attachment& from, JSCValue* value, WebKitScriptMessageReply* reply);
    bool admitted(const Caller& caller);
    void run_command(Caller caller, std::string command, std::string args,
                     std::shared_ptr<PendingReply> pending);

    void schedule_flush_locked();
    static gboolean flush_cb(gpointer self);
    void flush();
    static void evaluated(GObject* source, GAsyncResult* result, gpointer data);
    void delivered(const std::shared_ptr<Flight>& flight);
    // Main thread, no lock held: retires a flight and runs its callbacks.
    void land(const std::shared_ptr<Flight>& flight);
    static gboolean stale_cb(gpointer self);
    void check_stale();

    void enqueue(std::string_view event, std::string_view stream, std::string payload_json,
                 std::function<void()> taken);
    void push_inbound_locked(InboundEvent event);
    void bridge_thread();
    bool has_listener(const std::string& name);

    std::string token_;
    MainQueue main_;

    std::mutex hooks_mu_;
    std::shared_ptr<const CommandHandler> command_handler_;
    std::shared_ptr<const Gate> gate_;

    std::mutex listeners_mu_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<const Listener>>> listeners_;

    // Back end -> page.
    std::mutex out_mu_;
    OutgoingQueue outgoing_;
    bool flush_scheduled_ = false;
    int in_flight_ = 0;  // script calls not finished yet (counts flights)
    // Main thread only.
    std::vector<WebKitWebView*> views_;
    std::vector<std::shared_ptr<Flight>> flights_;
    bool stale_check_scheduled_ = false;

    // Bridge thread.
    std::mutex in_mu_;
    std::condition_variable in_cv_;
    std::deque<InboundEvent> inbound_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::platform::gtk

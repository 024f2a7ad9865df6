#include "platform/gtk/bridge.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/thread.h"

namespace qv::platform::gtk {
namespace {

// A batch larger than this is split over several script calls. The page
// parses a delivery script of a few hundred KiB far faster per byte than one
// of several MiB (measured in this web view: about twice the terminal
// throughput), and smaller calls keep the next one close behind. Smaller caps
// were measured with twenty sessions (19 printing against one alone, medians
// of pairs in launches alternating the caps): 32, 64 and 128 KiB cut the 19
// sessions' output more than one session's (0.68-0.72 of one against 0.81),
// 64 KiB with four calls under way too (0.63 against 0.94), 128 KiB with four
// gained nothing (0.94 against 0.94, lower rates); 512 KiB gained nothing
// (0.85) and doubled the wait of an echo behind the bulk output.
constexpr std::size_t kMaxBatchBytes = 256u << 10;
// A delivery that has not finished after this long is treated as lost.
constexpr auto kStaleDelivery = std::chrono::seconds(10);
constexpr guint kStaleCheckMs = 1000;
// Script calls under way at once: the next batch is already on its way while
// the page runs the current one.
constexpr int kMaxInFlight = 2;

constexpr const char* kRefused = "refused: this page may not talk to quillvane";

std::string random_token() {
    unsigned char bytes[24];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof bytes) {
        FILE* f = std::fopen("/dev/urandom", "rb");
        if (f) {
            got = std::fread(bytes, 1, sizeof bytes, f);
            std::fclose(f);
        }
    }
    if (got < sizeof bytes) {
        // Without a secret the bridge could not tell frames apart.
        std::fputs("quillvane: no random source for the bridge token\n", stderr);
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0xF]);
    }
    return token;
}

bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Reads element `index` of a JS array as text; false when it is not a string.
bool string_at(JSCValue* array, guint index, std::string* out) {
    JSCValue* item = jsc_value_object_get_property_at_index(array, index);
    if (!item) return false;
    const bool ok = jsc_value_is_string(item);
    if (ok) {
        GBytes* bytes = jsc_value_to_string_as_bytes(item);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        out->assign(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    g_object_unref(item);
    return ok;
}

void reply_value(WebKitScriptMessageReply* reply, JSCContext* context, const std::string* json) {
    JSCValue* value = json ? jsc_value_new_string(context, json->c_str()) : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace

// One script call in flight to one web view.
struct Bridge::Delivery {
    std::weak_ptr<Bridge> bridge;
    WebKitWebView* view;
    std::shared_ptr<Flight> flight;
};

namespace {

template <typename T>
void delete_weak(gpointer p) {
    delete static_cast<std::weak_ptr<T>*>(p);
}

}  // namespace

// --- MainQueue ----------------------------------------------------------------

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(state_->mu);
    state_->queue.push_back(std::move(fn));
    if (state_->scheduled) return;
    state_->scheduled = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, &MainQueue::drain, new std::shared_ptr<State>(state_),
        [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
}

gboolean MainQueue::drain(gpointer p) {
    State& state = **static_cast<std::shared_ptr<State>*>(p);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(state.mu);
        batch.swap(state.queue);
        state.scheduled = false;  // closures posted from here on get a new drain
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillvane: posted task failed: %s\n", e.what());
        } catch (...) {
            std::fputs("quillvane: posted task failed\n", stderr);
        }
    }
    return G_SOURCE_REMOVE;
}

// --- Bridge: set-up -------------------------------------------------------------

struct Bridge::Attachment {
    std::weak_ptr<Bridge> bridge;
    std::string label;
    WebKitWebView* view;
};

// One pending command answer. Whoever drops the last copy of the Reply without
// calling it still answers the page (with an error), so no promise hangs.
struct Bridge::PendingReply {
    std::shared_ptr<Bridge> bridge;
    WebKitScriptMessageReply* reply;  // owned reference
    JSCContext* context;              // owned reference
    std::atomic<bool> answered{false};

    PendingReply(std::shared_ptr<Bridge> b, WebKitScriptMessageReply* r, JSCContext* c)
        : bridge(std::move(b)), reply(webkit_script_message_reply_ref(r)),
          context(static_cast<JSCContext*>(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (!answered.load()) answer({false, "the command ended without an answer"});
    }

    void answer(CommandResult result) {
        if (answered.exchange(true)) return;
        if (result.ok && !is_json_text(result.value)) {
            std::fputs("quillvane: a command answered with text that is not JSON\n", stderr);
            result = {false, "the command's result is not JSON"};
        }
        bridge->post([r = reply, c = context, result = std::move(result)] {
            if (result.ok) {
                reply_value(r, c, &result.value);
            } else {
                reply_error(r, result.value);
            }
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
};

std::shared_ptr<Bridge> Bridge::create() {
    std::shared_ptr<Bridge> bridge(new Bridge());
    bridge->token_ = random_token();
    bridge->thread_ = core::start_thread([raw = bridge.get()] { raw->bridge_thread(); });
    return bridge;
}

Bridge::~Bridge() {
    stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void Bridge::stop() {
    {
        std::lock_guard lock(in_mu_);
        stopping_ = true;
        inbound_.clear();
    }
    in_cv_.notify_all();
}

void Bridge::set_command_handler(CommandHandler handler) {
    auto shared = handler ? std::make_shared<const CommandHandler>(std::move(handler)) : nullptr;
    std::lock_guard lock(hooks_mu_);
    command_handler_ = std::move(shared);
}

void Bridge::set_gate(Gate gate) {
    auto shared = gate ? std::make_shared<const Gate>(std::move(gate)) : nullptr;
    std::lock_guard lock(hooks_mu_);
    gate_ = std::move(shared);
}

void Bridge::listen(std::string_view event, Listener listener) {
    if (!listener) return;
    auto shared = std::make_shared<const Listener>(std::move(listener));
    std::lock_guard lock(listeners_mu_);
    listeners_[std::string(event)].push_back(std::move(shared));
}

bool Bridge::has_listener(const std::string& name) {
    std::lock_guard lock(listeners_mu_);
    return listeners_.find(name) != listeners_.end();
}

void Bridge::attach(const std::string& label, WebKitWebView* view, WebKitUserContentManager* manager) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
    const std::string detailed = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect_data(
        manager, detailed.c_str(), G_CALLBACK(&Bridge::on_message),
        new Attachment{weak_from_this(), label, view},
        [](gpointer p, GClosure*) { delete static_cast<Attachment*>(p); }, GConnectFlags(0));

    const std::string source = bridge_script(token_);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    views_.push_back(view);
}

// --- Page -> back end -------------------------------------------------------------

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
    const auto* from = static_cast<const Attachment*>(data);
    auto bridge = from->bridge.lock();
    if (!bridge) {
        reply_error(reply, "quillvane is shutting down");
        return TRUE;
    }
    try {
        bridge->handle_message(*from, value, reply);
    } catch (const std::exception& e) {
        // Nothing a page sends may take the process down.
        std::fprintf(stderr, "quillvane: bridge message failed: %s\n", e.what());
        reply_error(reply, "internal error");
    }
    return TRUE;
}

bool Bridge::admitted(const Caller& caller) {
    std::shared_ptr<const Gate> gate;
    {
        std::lock_guard lock(hooks_mu_);
        gate = gate_;
    }
    if (!gate) return false;  // nothing is admitted before the back end says how
    try {
        return (*gate)(caller);
    } catch (const std::exception& e) {
        // Refused: admission that cannot be decided admits nothing.
        std::fprintf(stderr, "quillvane: a page message was refused: its admission failed: %s\n", e.what());
        return false;
    } catch (...) {
        std::fputs("quillvane: a page message was refused: its admission failed\n", stderr);
        return false;
    }
}

void Bridge::handle_message(const Attachment& from, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string token, kind, name, json;
    if (!jsc_value_is_array(value) || !string_at(value, 0, &token) || !string_at(value, 1, &kind) ||
        !string_at(value, 2, &name) || !string_at(value, 3, &json)) {
        reply_error(reply, "malformed bridge message");
        return;
    }
    Caller caller;
    caller.window = from.label;
    const char* uri = webkit_web_view_get_uri(from.view);
    caller.url = uri ? uri : "";
    caller.top_frame = same_secret(token, token_);

    if (kind == "emit") {
        if (!admitted(caller)) {
            reply_error(reply, kRefused);
            return;
        }
        if (!is_json_text(json)) {
            reply_error(reply, "event payload is not JSON");
            return;
        }
        {
            std::lock_guard lock(in_mu_);
            if (!stopping_) {
                inbound_.push_back({std::move(name), std::make_shared<const std::string>(std::move(json))});
            }
        }
        in_cv_.notify_one();
        reply_value(reply, jsc_value_get_context(value), nullptr);
        return;
    }
    if (kind == "invoke") {
        if (!admitted(caller)) {
            reply_error(reply, kRefused);
            return;
        }
        if (!is_json_text(json)) {
            reply_error(reply, "command arguments are not JSON");
            return;
        }
        auto pending = std::make_shared<PendingReply>(shared_from_this(), reply, jsc_value_get_context(value));
        run_command(std::move(caller), std::move(name), std::move(json), std::move(pending));
        return;
    }
    reply_error(reply, "malformed bridge message");
}

void Bridge::run_command(Caller caller, std::string command, std::string args,
                         std::shared_ptr<PendingReply> pending) {
    std::shared_ptr<const CommandHandler> handler;
    {
        std::lock_guard lock(hooks_mu_);
        handler = command_handler_;
    }
    if (!handler) {
        pending->answer({false, "unknown command: " + command});
        return;
    }
    auto work = [handler, caller = std::move(caller), command = std::move(command),
                 args = std::move(args), pending]() mutable {
        Reply reply = [pending](CommandResult result) { pending->answer(std::move(result)); };
        try {
            (*handler)(caller, command, args, std::move(reply));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillvane: command \"%s\" failed: %s\n", command.c_str(), e.what());
            pending->answer({false, std::string("command failed: ") + e.what()});
        } catch (...) {
            std::fprintf(stderr, "quillvane: command \"%s\" failed: an exception that is not a std::exception\n",
                         command.c_str());
            pending->answer({false, "command failed"});
        }
    };
    if (auto t = core::try_start_thread(std::move(work))) {
        t->detach();
        return;
    }
    std::fprintf(stderr, "quillvane: command \"%s\": no thread to run it on\n", command.c_str());
    pending->answer({false, "cannot start the command: no thread to run it on"});
}

// --- Back end -> page and back-end listeners --------------------------------------

void Bridge::emit(std::string_view event, std::string payload_json) {
    emit_tracked(event, std::move(payload_json), nullptr);
}

void Bridge::emit_tracked(std::string_view event, std::string payload_json, std::function<void()> taken) {
    if (!is_json_text(payload_json)) {
        std::fprintf(stderr, "quillvane: event \"%.*s\" has a payload that is not JSON; sending null\n",
                     static_cast<int>(std::min<std::size_t>(event.size(), 80)), event.data());
        payload_json = "null";
    }
    enqueue(event, {}, std::move(payload_json), std::move(taken));
}

void Bridge::emit_built(std::string_view event, BuiltJson payload, std::function<void()> taken) {
    enqueue(event, {}, std::move(payload.text), std::move(taken));
}

void Bridge::emit_stream(std::string_view event, std::string_view stream, BuiltJson payload,
                         std::function<void()> taken) {
    enqueue(event, stream, std::move(payload.text), std::move(taken));
}

void Bridge::enqueue(std::string_view event, std::string_view stream, std::string payload_json,
                     std::function<void()> taken) {
    auto payload = std::make_shared<const std::string>(std::move(payload_json));
    std::string name(event);
    const bool heard = has_listener(name);
    std::lock_guard lock(out_mu_);
    // The back end's own listeners hear every event in emit order.
    if (heard) push_inbound_locked({name, payload});
    outgoing_.push({{std::move(name), std::move(payload)}, std::move(taken), std::string(stream)});
    schedule_flush_locked();
}

void Bridge::push_inbound_locked(InboundEvent event) {
    {
        std::lock_guard lock(in_mu_);
        if (stopping_) return;
        inbound_.push_back(std::move(event));
    }
    in_cv_.notify_one();
}

void Bridge::schedule_flush_locked() {
    if (flush_scheduled_ || outgoing_.empty() || in_flight_ >= kMaxInFlight) return;
    flush_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &Bridge::flush_cb, new std::weak_ptr<Bridge>(weak_from_this()),
                    &delete_weak<Bridge>);
}

gboolean Bridge::flush_cb(gpointer p) {
    if (auto bridge = static_cast<std::weak_ptr<Bridge>*>(p)->lock()) bridge->flush();
    return G_SOURCE_REMOVE;
}

void Bridge::flush() {
    std::vector<OutgoingQueue::Item> batch;
    {
        std::lock_guard lock(out_mu_);
        flush_scheduled_ = false;
        if (in_flight_ >= kMaxInFlight) return;  // a finished call schedules the next one
        batch = outgoing_.take_batch(kMaxBatchBytes);
        if (batch.empty()) return;
        // Without a page the batch is dropped (it asks again once loaded).
        if (!views_.empty()) ++in_flight_;
    }
    auto flight = std::make_shared<Flight>();
    std::vector<OutgoingEvent> events;
    events.reserve(batch.size());
    for (auto& q : batch) {
        events.push_back(std::move(q.event));
        if (q.taken) flight->taken.push_back(std::move(q.taken));
    }
    batch.clear();
    if (views_.empty()) {
        events.clear();
        for (auto& taken : flight->taken) taken();
        return;
    }
    std::string script = delivery_script(events);
    events.clear();  // the payloads live on in the script text only
    flight->views_left = static_cast<int>(views_.size());
    flight->since = std::chrono::steady_clock::now();
    flights_.push_back(flight);
    for (WebKitWebView* view : views_) {
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, &Bridge::evaluated,
                                            new Delivery{weak_from_this(), view, flight});
    }
    if (!stale_check_scheduled_) {
        stale_check_scheduled_ = true;
        g_timeout_add_full(G_PRIORITY_DEFAULT, kStaleCheckMs, &Bridge::stale_cb,
                           new std::weak_ptr<Bridge>(weak_from_this()), &delete_weak<Bridge>);
    }
    // Room for another call: what was queued meanwhile goes out at once.
    std::lock_guard lock(out_mu_);
    schedule_flush_locked();
}

void Bridge::evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> ctx(static_cast<Delivery*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    // A failure here means the page was gone or had no bridge: the events are
    // dropped, as for a page that has not loaded yet.
    g_clear_error(&error);
    if (auto bridge = ctx->bridge.lock()) bridge->delivered(ctx->flight);
}

void Bridge::delivered(const std::shared_ptr<Flight>& flight) {
    if (--flight->views_left <= 0) land(flight);
}

void Bridge::land(const std::shared_ptr<Flight>& flight) {
    auto it = std::find(flights_.begin(), flights_.end(), flight);
    if (it == flights_.end()) return;  // given up on already
    flights_.erase(it);
    std::vector<std::function<void()>> taken;
    taken.swap(flight->taken);
    {
        std::lock_guard lock(out_mu_);
        if (in_flight_ > 0) --in_flight_;
        schedule_flush_locked();
    }
    // No lock held: a callback may emit again.
    for (auto& fn : taken) {
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillvane: an event's taken callback failed: %s\n", e.what());
        } catch (...) {
            std::fputs("quillvane: an event's taken callback failed\n", stderr);
        }
    }
}

void Bridge::view_reset(WebKitWebView*) {
    // Every call in flight went to the process that ended (with several
    // views, the others' share is given up too: nothing may wait for ever).
    const auto lost = flights_;
    for (const auto& flight : lost) land(flight);
    std::lock_guard lock(out_mu_);
    in_flight_ = 0;
    schedule_flush_locked();
}

gboolean Bridge::stale_cb(gpointer p) {
    auto bridge = static_cast<std::weak_ptr<Bridge>*>(p)->lock();
    if (!bridge) return G_SOURCE_REMOVE;
    bridge->check_stale();
    if (!bridge->flights_.empty()) return G_SOURCE_CONTINUE;
    bridge->stale_check_scheduled_ = false;
    return G_SOURCE_REMOVE;
}

void Bridge::check_stale() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Flight>> lost;
    for (const auto& flight : flights_)
        if (now - flight->since >= kStaleDelivery) lost.push_back(flight);
    // Lost (the web process hung or died mid-call): move on.
    for (const auto& flight : lost) land(flight);
}

void Bridge::bridge_thread() {
    for (;;) {
        InboundEvent event;
        {
            std::unique_lock lock(in_mu_);
            in_cv_.wait(lock, [&] { return stopping_ || !inbound_.empty(); });
            if (stopping_) return;
            event = std::move(inbound_.front());
            inbound_.pop_front();
        }
        std::vector<std::shared_ptr<const Listener>> heard;
        {
            std::lock_guard lock(listeners_mu_);
            auto it = listeners_.find(event.name);
            if (it != listeners_.end()) heard = it->second;
        }
        for (const auto& listener : heard) {
            try {
                (*listener)(*event.payload);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "quillvane: listener for \"%s\" failed: %s\n", event.name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "quillvane: listener for \"%s\" failed\n", event.name.c_str());
            }
        }
    }
}

}  // namespace qv::platform::gtk

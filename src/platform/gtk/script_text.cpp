/*
 * Builds the script text that links the page and the back end, and checks or quotes the JSON that
 * goes into it. The bridge script is a fixed template with two placeholders filled in; once run in
 * the top frame it defines a delivery function and the page's API object. Delivery scripts then
 * call that function by the same shared name, so the bridge has to run first. Names are quoted
 * here on the way out, while payloads are copied as they are and must already be JSON. The only
 * shared state is a counter of JSON checks.
 */
#include "platform/gtk/script_text.h"

#include <atomic>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace qv::platform::gtk {
namespace {

// Each call posts [token, kind, name, text], with the arguments already turned into JSON text. An
// emit also reaches the page's own listeners, in a later microtask and with a parsed copy, so they
// never share the caller's object. Dispatch walks a snapshot of the set, so a callback may
// unlisten while it runs, and one that throws does not stop the rest. The own-property test at the
// top makes a second run do nothing.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__QUILLVANE__")) return;
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.quillvane;
  if (!handler || typeof handler.postMessage !== "function") return;
  // Captured now, before any page script runs, so that later changes to
  // these objects cannot see the token.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const P = Promise;
  const listeners = new Map();

  const errorText = (e) =>
    e !== null && typeof e === "object" && "message" in e ? String(e.message) : String(e);
  const encode = (value, fallback) => {
    if (value === undefined) return fallback;
    const text = stringify(value);
    return text === undefined ? fallback : text;
  };
  const dispatch = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry.callback({ event: name, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };
  const send = (kind, name, text) =>
    P.resolve(post([token, kind, name, text])).then(
      (reply) => reply,
      (e) => { throw errorText(e); });

  const api = {
    listen(event, callback) {
      if (typeof callback !== "function") return P.reject("listen: the callback is not a function");
      let name;
      try { name = String(event); } catch (e) { return P.reject(errorText(e)); }
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = { callback };
      set.add(entry);
      let removed = false;
      return P.resolve(function unlisten() {
        if (removed) return;
        removed = true;
        const current = listeners.get(name);
        if (current) {
          current.delete(entry);
          if (current.size === 0) listeners.delete(name);
        }
      });
    },
    emit(event, payload) {
      let name, text;
      try {
        name = String(event);
        text = encode(payload, "null");
      } catch (e) {
        return P.reject(errorText(e));
      }
      if (listeners.has(name)) {
        const copy = parse(text);
        P.resolve().then(() => dispatch(name, copy));
      }
      return send("emit", name, text).then(() => undefined);
    },
    invoke(command, args) {
      let name, text;
      try {
        name = String(command);
        text = encode(args, "{}");
      } catch (e) {
        return P.reject(errorText(e));
      }
      return send("invoke", name, text).then((reply) =>
        typeof reply === "string" ? parse(reply) : null);
    },
  };

  const deliver = (batch) => {
    for (let i = 0; i < batch.length; i++) dispatch(batch[i][0], batch[i][1]);
  };
  Object.defineProperty(window, "@DELIVER@", { value: deliver });
  Object.defineProperty(window, "__QUILLVANE__", { value: Object.freeze(api) });
})();
)JS";

// `from` must not be empty, since an empty match would be found forever. The search resumes after
// the inserted text, so a replacement that contains the pattern is not expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Relaxed order is enough: the count guards no other data.
std::atomic<std::uint64_t> g_json_checks{0};

}  // namespace

bool is_json_text(std::string_view text) {
    g_json_checks.fetch_add(1, std::memory_order_relaxed);
    // accept() reports malformed or empty text as false instead of throwing.
    return nlohmann::json::accept(text.begin(), text.end());
}

std::uint64_t json_text_checks() { return g_json_checks.load(std::memory_order_relaxed); }

void append_json_string(std::string& out, std::string_view s) {
    // Invalid UTF-8 becomes U+FFFD rather than an exception. JSON text is
    // valid JavaScript (U+2028 and U+2029 included) in every engine we run.
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string(std::string_view s) {
    std::string out;
    // Two extra bytes for the quotes; escapes may still make the string grow.
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

std::string bridge_script(std::string_view token) {
    std::string text(kBridgeTemplate);
    // The token lands unescaped between double quotes, so it must hold no quote, backslash or line
    // break.
    replace_all(text, "@TOKEN@", token);
    replace_all(text, "@DELIVER@", kDeliverFunction);
    return text;
}

std::string delivery_script(const std::vector<OutgoingEvent>& events) {
    // An estimate to save reallocations, not a limit: one event "exit" with payload 0 reserves 74
    // + 4 + 8 + 1 = 87 bytes for 36 written.
    std::size_t size = kDeliverFunction.size() * 2 + 32;
    for (const auto& e : events) size += e.name.size() + 8 + (e.payload ? e.payload->size() : 4);
    std::string out;
    out.reserve(size);
    // Exactly "name([...]);": JavaScriptCore runs a script of this JSONP
    // shape through its JSON parser instead of the full JavaScript parser.
    out += kDeliverFunction;
    out += "([";
    bool first = true;
    for (const auto& e : events) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        append_json_string(out, e.name);
        out.push_back(',');
        // Copied without a check, so one malformed payload can spoil the script for the whole
        // batch. A null pointer is sent as JSON null.
        out += e.payload ? std::string_view(*e.payload) : std::string_view("null");
        out.push_back(']');
    }
    // With no events the call carries an empty array, and the page's loop does nothing.
    out += "]);";
    return out;
}

}  // namespace qv::platform::gtk

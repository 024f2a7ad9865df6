#include "platform/gtk/script_text.h"

#include <cstdint>

namespace qv::platform::gtk {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF are
// invalid).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* code_point) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
        *code_point = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *code_point = cp;
    return len;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Validator {
public:
    Validator(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

    bool run() {
        skip_ws();
        if (!value()) return false;
        skip_ws();
        return i_ == s_.size();
    }

private:
    // Iterative over containers so that deep nesting cannot exhaust the stack.
    bool value() {
        std::string stack;  // '[' or '{' per open container
        for (;;) {
            skip_ws();
            if (i_ >= s_.size()) return false;
            const char c = s_[i_];
            if (c == '[' || c == '{') {
                if (static_cast<int>(stack.size()) >= max_depth_) return false;
                ++i_;
                stack.push_back(c);
                skip_ws();
                if (i_ < s_.size() && s_[i_] == (c == '[' ? ']' : '}')) {
                    ++i_;
                    stack.pop_back();
                } else {
                    if (c == '{') {
                        if (!member_name()) return false;
                    }
                    continue;  // parse the first element / member value
                }
            } else if (!scalar()) {
                return false;
            }
            // After a complete value: close containers or move to the next item.
            for (;;) {
                if (stack.empty()) return true;
                skip_ws();
                if (i_ >= s_.size()) return false;
                const char open = stack.back();
                const char d = s_[i_];
                if (d == ',') {
                    ++i_;
                    if (open == '{' && !member_name()) return false;
                    break;
                }
                if (d == (open == '[' ? ']' : '}')) {
                    ++i_;
                    stack.pop_back();
                    continue;
                }
                return false;
            }
        }
    }

    bool member_name() {
        skip_ws();
        if (!string()) return false;
        skip_ws();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        return true;
    }

    bool scalar() {
        const char c = s_[i_];
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool number() {
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '0') {
            ++i_;
        } else if (s_[i_] >= '1' && s_[i_] <= '9') {
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        } else {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
            while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
        }
        return true;
    }

    bool string() {
        if (i_ >= s_.size() || s_[i_] != '"') return false;
        ++i_;
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                ++i_;
                if (i_ >= s_.size()) return false;
                const char e = s_[i_];
                if (e == 'u') {
                    if (i_ + 4 >= s_.size()) return false;
                    for (std::size_t k = 1; k <= 4; ++k) {
                        if (!is_hex(s_[i_ + k])) return false;
                    }
                    i_ += 5;
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                    e != 'r' && e != 't') {
                    return false;
                }
                ++i_;
                continue;
            }
            if (c < 0x80) {
                ++i_;
                continue;
            }
            std::uint32_t cp = 0;
            const std::size_t len = utf8_sequence(s_, i_, &cp);
            if (len == 0) return false;
            i_ += len;
        }
        return false;
    }

    void skip_ws() {
        while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int max_depth_;
};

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

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

bool is_json_text(std::string_view text, int max_depth) {
    return Validator(text, max_depth).run();
}

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::uint32_t cp = 0;
            const std::size_t len = utf8_sequence(s, i, &cp);
            if (len == 0) {
                out += "\\ufffd";
                ++i;
            } else if (cp == 0x2028 || cp == 0x2029) {
                out += cp == 0x2028 ? "\\u2028" : "\\u2029";
                i += len;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

std::string json_string(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    append_json_string(out, s);
    return out;
}

std::string bridge_script(std::string_view token) {
    std::string text(kBridgeTemplate);
    replace_all(text, "@TOKEN@", token);
    replace_all(text, "@DELIVER@", kDeliverFunction);
    return text;
}

std::string delivery_script(const std::vector<OutgoingEvent>& events) {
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
        out += e.payload ? std::string_view(*e.payload) : std::string_view("null");
        out.push_back(']');
    }
    out += "]);";
    return out;
}

}  // namespace qv::platform::gtk

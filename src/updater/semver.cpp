/*
 * Parses semantic versions strictly and puts them in order. parse_version cuts the text from the
 * right, build first, then pre-release, and passes each piece through split and the character
 * checks; one bad piece makes the whole result nullopt. compare goes from major down to build and
 * stops at the first difference. Both identifier lists end up in compare_identifiers, but
 * compare_pre stands in front for pre-release, because an empty list ranks highest there and
 * lowest for build.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace qv::updater {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Besides non-digits this refuses a leading zero and a value past 64 bits: "0" gives 0, while "01"
// and "18446744073709551616" give nullopt.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The parts are views into the caller's text and last only as long as it does. An empty s gives
// one empty part, which is how "1.2.3-" reaches identifier_chars and is refused.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

template <class T>
int cmp3(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Dot-separated identifiers: numeric ones by value (then fewer leading
// zeros first, which only build metadata can have: 1 < 01 < 001), numeric
// before alphanumeric, others by bytes, then the shorter list first.
int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool an = all_digits(a[i]);
        const bool bn = all_digits(b[i]);
        int c = 0;
        if (an && bn) {
            // The digits are compared as text, so their number has no limit: with leading zeros
            // gone the longer one is larger (9 < 10), and equal lengths go by bytes (10 < 12). For
            // "00" find_first_not_of gives npos, which min turns into the size, leaving an empty
            // string that ranks as zero.
            const auto av = std::string_view(a[i]).substr(std::min(a[i].find_first_not_of('0'), a[i].size()));
            const auto bv = std::string_view(b[i]).substr(std::min(b[i].find_first_not_of('0'), b[i].size()));
            c = cmp3(av.size(), bv.size());
            if (c == 0) c = cmp3(av, bv);
            if (c == 0) c = cmp3(a[i].size(), b[i].size());  // 1 < 01 < 001
        } else if (an != bn) {
            c = an ? -1 : 1;
        } else {
            c = cmp3(a[i], b[i]);
        }
        if (c != 0) return c;
    }
    return cmp3(a.size(), b.size());
}

// A version without pre-release identifiers ranks above one with them.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    return compare_identifiers(a, b);
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The '+' is looked for first because build identifiers may hold '-': in "1.0.0+a-b", cutting
    // at the dash first would make "b" a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    const auto nums = split(core, '.');
    if (nums.size() != 3) return std::nullopt;
    auto major = number(nums[0]);
    auto minor = number(nums[1]);
    auto patch = number(nums[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    if (has_pre) {
        for (auto id : split(pre, '.')) {
            if (!identifier_chars(id)) return std::nullopt;
            if (all_digits(id) && !number(id)) return std::nullopt;  // leading zero or too large
            v.pre.emplace_back(id);
        }
    }
    if (has_build) {
        for (auto id : split(build, '.')) {
            if (!identifier_chars(id)) return std::nullopt;
            v.build.emplace_back(id);
        }
    }
    return v;
}

int compare(const Version& a, const Version& b) {
    if (int c = cmp3(a.major, b.major)) return c;
    if (int c = cmp3(a.minor, b.minor)) return c;
    if (int c = cmp3(a.patch, b.patch)) return c;
    if (int c = compare_pre(a.pre, b.pre)) return c;
    return compare_identifiers(a.build, b.build);
}

}  // namespace qv::updater

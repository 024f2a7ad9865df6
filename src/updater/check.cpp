/*
 * Finds out whether the manifest offers a newer release, and fetches that release's archive, with
 * failures returned as text. check() tests the key and the endpoint, gets the manifest and hands
 * its body to read_manifest(), which builds the UpdateRecord of an Offer. download() takes such a
 * record later and releases the bytes only after their signature matched. The functions share no
 * state beyond the settings and the record, so download() parses the key and signature anew.
 */
#include "updater/check.h"

#include "core/json_decode.h"
#include "updater/http.h"
#include "updater/minisign.h"
#include "updater/semver.h"

namespace qv::updater {
namespace {

// Every update request shares the settings' limits and agent.
http::Request request_for(const Settings& settings, const std::string& url, const char* accept,
                          decltype(http::Request::max_bytes) max_bytes, std::chrono::milliseconds deadline,
                          const std::atomic<bool>* cancel) {
    http::Request request;
    request.url = url;
    request.accept = accept;
    request.user_agent = settings.user_agent;
    request.allow_http = settings.allow_http;
    request.max_bytes = max_bytes;
    request.stall_seconds = settings.stall_seconds;
    request.max_redirects = settings.max_redirects;
    request.deadline = deadline;
    // Only the pointer is kept, so the flag must live until http::get() returns.
    request.cancel = cancel;
    return request;
}

struct Entry {
    std::string url;
    std::string signature;
};

// Has three outcomes: the entry, nothing with *error untouched when the key is absent, and nothing
// with *error set when the entry is malformed. The caller tells the last two apart by the text, so
// *error must be empty on entry.
std::optional<Entry> entry_at(const json_decode::json& platforms, const std::string& key, std::string* error) {
    auto it = platforms.find(key);
    if (it == platforms.end()) return std::nullopt;
    Entry e;
    json_decode::Fields f(*it);
    f.required("url", e.url).required("signature", e.signature);
    if (!f.ok()) {
        *error = "the manifest's entry \"" + key + "\" has no usable \"" + f.failed_key() + "\"";
        return std::nullopt;
    }
    return e;
}

}  // namespace

CheckResult read_manifest(std::string_view text, const Settings& settings) {
    auto value = json_decode::parse_strict(text);
    if (!value || !value->is_object()) return Failure{"the manifest is not a JSON object"};
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    json_decode::json platforms;
    json_decode::Fields f(*value);
    f.required("version", version).optional("notes", notes).optional("pub_date", pub_date).required("platforms", platforms);
    if (!f.ok()) return Failure{"the manifest has no usable \"" + f.failed_key() + "\""};
    if (!platforms.is_object()) return Failure{"the manifest's \"platforms\" is not an object"};

    const auto offered = parse_version(version);
    if (!offered) return Failure{"the manifest's version \"" + version + "\" is not a semantic version"};
    const auto running = parse_version(settings.current_version);
    if (!running) return Failure{"the running version \"" + settings.current_version + "\" is not a semantic version"};
    // Running 1.4.0, an offered 1.4.0 or 1.3.9 stops here and 1.5.0 goes on. The platform entries
    // are looked at only after this, so a bad entry in a manifest that is not newer does no harm.
    if (compare(*offered, *running) <= 0) return UpToDate{};

    std::string error;
    std::optional<Entry> entry;
    std::string key;
    // With target "linux-x86_64" and bundle type "deb", "linux-x86_64-deb" is tried first and
    // "linux-x86_64" only if that key is absent. A malformed specific entry fails the check
    // instead of falling back to the general one.
    if (!settings.bundle_type.empty()) {
        key = settings.target + "-" + settings.bundle_type;
        entry = entry_at(platforms, key, &error);
        if (!error.empty()) return Failure{error};
    }
    if (!entry) {
        key = settings.target;
        entry = entry_at(platforms, key, &error);
        if (!error.empty()) return Failure{error};
    }
    if (!entry) return Failure{"the manifest offers nothing for " + settings.target};
    // A signature that cannot even be read fails the check before anything is downloaded.
    if (!minisign::parse_signature(entry->signature, &error)) return Failure{error};

    UpdateRecord record;
    record.current_version = settings.current_version;
    record.version = version;
    // The key that matched, so it may carry the bundle type and differ from settings.target.
    record.target = key;
    record.url = entry->url;
    record.signature = entry->signature;
    return Offer{std::move(record)};
}

CheckResult check(const Settings& settings, const std::atomic<bool>* cancel) {
    std::string error;
    // Without a key nothing could ever be verified: do not even ask.
    if (!minisign::parse_public_key(settings.pubkey, &error)) return Failure{error};
    if (!http::scheme_allowed(settings.endpoint, settings.allow_http))
        return Failure{"the update endpoint must be an https URL: " + settings.endpoint};

    auto response = http::get(request_for(settings, settings.endpoint, "application/json",
                                          settings.max_manifest_bytes, settings.manifest_deadline, cancel));
    if (!response.done) return Failure{response.error};
    // Must come before the range test: 204 is within 200 to 299, and its empty body would then
    // fail as a manifest.
    if (response.status == 204) return UpToDate{};
    if (response.status < 200 || response.status > 299)
        return Failure{"the manifest request failed with status: " + std::to_string(response.status) +
                       (response.reason.empty() ? "" : " " + response.reason)};
    // The view borrows the response's body, which stays alive until read_manifest() has returned
    // its own copies.
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    return read_manifest(text, settings);
}

Downloaded download(const Settings& settings, const UpdateRecord& record, const std::atomic<bool>* cancel) {
    Downloaded out;
    // Key and signature are parsed before the request, so a malformed one costs no archive
    // transfer. Each early return leaves out.bytes empty and the reason in out.error.
    auto key = minisign::parse_public_key(settings.pubkey, &out.error);
    if (!key) return out;
    auto sig = minisign::parse_signature(record.signature, &out.error);
    if (!sig) return out;

    auto response = http::get(request_for(settings, record.url, "application/octet-stream",
                                          settings.max_archive_bytes, settings.archive_deadline, cancel));
    if (!response.done) {
        out.error = response.error;
        return out;
    }
    if (response.status < 200 || response.status > 299) {
        out.error = "Download request failed with status: " + std::to_string(response.status) +
                    (response.reason.empty() ? "" : " " + response.reason);
        return out;
    }
    // Verification needs the whole body, so it is held in memory first. The move into out.bytes
    // has to stay behind this line, because callers take present bytes as verified.
    if (!minisign::verify(*key, *sig, response.body, &out.error)) return out;
    out.bytes = std::move(response.body);
    return out;
}

}  // namespace qv::updater

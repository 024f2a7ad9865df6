/*
 * Runs one blocking GET through libcurl and gathers the answer in memory. get() refuses a wrong
 * scheme, sets up the handle and performs the transfer, during which the callbacks fill the
 * Response or abort through a Transfer on get()'s own stack. Afterwards it turns curl's result
 * code into an error text. An HTTP status such as 404 still counts as done, so callers must look
 * at the status themselves.
 */
#include "updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace qv::updater::http {
namespace {

void init_curl() {
    // curl's global set-up must happen once before any handle is made; call_once makes threads
    // that arrive together wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(const std::string& s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

struct Transfer {
    const Request* request;
    Response* response;
    // Set by on_body before it aborts, because curl itself reports that abort only as a write
    // error.
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    auto& body = t->response->body;
    // A limit of 0 means none. With a limit of 1000 and 900 bytes held, 100 more are taken and 101
    // abort. This also covers answers that announce no length.
    if (t->request->max_bytes && body.size() + n > t->request->max_bytes) {
        t->too_large = true;
        return 0;  // aborts the transfer
    }
    body.insert(body.end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

// Keeps the reason text of the last status line (redirects have their own).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    // "HTTP/1.1 404 Not Found" has its second space after 404, which leaves "Not Found". A status
    // line without a reason gives an empty text, which also clears the one from an earlier
    // redirect.
    if (line.starts_with("HTTP/")) {
        std::string reason;
        const auto first = line.find(' ');
        if (first != std::string_view::npos) {
            const auto second = line.find(' ', first + 1);
            if (second != std::string_view::npos) {
                reason = std::string(line.substr(second + 1));
                while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
            }
        }
        t->response->reason = std::move(reason);
    }
    // Any other count would make curl abort, so lines of no interest are reported as taken too.
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto* cancel = t->request->cancel;
    // Nonzero makes curl stop with CURLE_ABORTED_BY_CALLBACK. The flag is seen only when curl
    // calls in, so a cancel can take a moment.
    return cancel && cancel->load() ? 1 : 0;
}

}  // namespace

bool scheme_allowed(const std::string& url, bool allow_http) {
    return starts_with_nocase(url, "https://") || (allow_http && starts_with_nocase(url, "http://"));
}

Response get(const Request& request) {
    Response response;
    if (!scheme_allowed(request.url, request.allow_http)) {
        response.error = request.allow_http ? "only http and https URLs can be fetched: " + request.url
                                            : "only https URLs can be fetched: " + request.url;
        return response;
    }
    init_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        response.error = "cannot start an HTTP request";
        return response;
    }
    const std::string accept = "Accept: " + request.accept;
    // curl does not copy the list, so it must stay alive until the transfer is over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept.c_str()),
                                                                        &curl_slist_free_all);
    Transfer transfer{&request, &response};
    const char* protocols = request.allow_http ? "http,https" : "https";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // scheme_allowed() sees only the first URL; this keeps an https request from being redirected
    // to plain http when that is not allowed.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy, also none from the environment
    // Keeps curl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Without this curl never calls on_progress, and a cancel would go unnoticed.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (request.max_bytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    if (request.stall_seconds > 0) {
        // Less than one byte per second for stall_seconds ends the transfer. Connecting gets the
        // same time.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stall_seconds);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.stall_seconds);
    }
    if (request.deadline.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    // Starts empty so that, after a failure, an empty text shows curl wrote no details and the
    // general text for the code is used.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);

    const auto started = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    // curl gives one code for all its timeouts, so the time taken tells them apart. With a 30 s
    // deadline and a 20 s stall limit, ending after 30 s or after 5 s is put down to the deadline,
    // and after 20 s to a stall.
    const auto took = std::chrono::steady_clock::now() - started;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    if (rc == CURLE_OK) {
        response.done = true;
        return response;
    }
    // Drops a partial body so that it cannot be mistaken for a whole answer.
    response.body.clear();
    if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        response.error = "the answer from " + request.url + " is larger than " + std::to_string(request.max_bytes) +
                         " bytes";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        response.error = "the request to " + request.url + " was cancelled";
    } else if (rc == CURLE_OPERATION_TIMEDOUT && request.deadline.count() > 0 &&
               (took >= request.deadline || request.stall_seconds <= 0 ||
                took < std::chrono::seconds(request.stall_seconds))) {
        // Sooner than a stall can be told, or at the deadline: the deadline.
        response.error = "the request to " + request.url + " did not finish within " +
                         std::to_string(request.deadline.count()) + " ms";
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        response.error = "the request to " + request.url + " stalled";
    } else {
        response.error = std::string(message[0] ? message : curl_easy_strerror(rc)) + " (" + request.url + ")";
    }
    return response;
}

}  // namespace qv::updater::http

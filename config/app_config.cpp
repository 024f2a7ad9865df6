/*
 * Copies the compiled-in settings into one record, checks that they are usable, and can do so on a
 * thread with a large stack of its own. create_on_config_thread lends the thread a job on its own
 * stack and joins it before reading the result. A failure in the builder crosses back as text and
 * ends the process there, so the caller gets a complete record or does not continue.
 */
#include "config/app_config.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <regex>
#include <stdexcept>

#include "build_config.h"
#include "core/thread.h"

namespace qv::config {

AppConfig make_app_config() {
    AppConfig c;
    c.product_name = std::string(kProductName);
    c.version = std::string(kVersion);
    c.identifier = std::string(kIdentifier);
    c.web_host = std::string(kWebHost);
    c.update_endpoint = std::string(kUpdateEndpoint);
    c.update_pubkey = std::string(kUpdatePubkey);
    c.update_allow_http = kUpdateAllowHttp;

    // Passes 1.2.3 and 1.2.3-rc.1+b5, but not v1.2.3 or 1.02.3, as a number may not begin with a
    // zero.
    static const std::regex semver(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
    if (!std::regex_match(c.version, semver)) throw std::runtime_error("version is not a semantic version: " + c.version);
    static const std::regex host(R"(^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$)");
    // Empty: the build names no web host.
    if (!c.web_host.empty() && !std::regex_match(c.web_host, host))
        throw std::runtime_error("web host is not a host name: " + c.web_host);
    // Empty: the build checks for no update.
    const bool none = c.update_endpoint.empty();
    const bool https = c.update_endpoint.starts_with("https://");
    // Plain http needs the build's own flag; without it only the https form or an empty endpoint
    // passes.
    const bool http = c.update_allow_http && c.update_endpoint.starts_with("http://");
    if (!none && !https && !http) throw std::runtime_error("update endpoint is not an https URL: " + c.update_endpoint);
    return c;
}

namespace {

struct ThreadJob {
    const std::function<AppConfig()>* make;
    AppConfig result;
    std::string failure;
    bool failed = false;
};

void* config_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    // An exception that left the thread's start function would end the process without the
    // message, so each one is turned into text here.
    try {
        job->result = (*job->make)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

AppConfig create_on_config_thread(const std::function<AppConfig()>& make) {
    ThreadJob job{&make, {}, {}, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, config_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fputs("quillvane: unable to create thread with 8MiB stack\n", stderr);
        std::fflush(stderr);
        // _Exit runs no exit handlers and flushes no streams, hence the flush before it.
        std::_Exit(core::kFatalExitStatus);
    }
    pthread_setname_np(thread, "app-context");
    // job lives on this stack frame, so the thread must be finished before the function goes on;
    // after the join its fields can be read without a lock.
    pthread_join(thread, nullptr);
    if (job.failed) {
        std::fprintf(stderr, "quillvane: the generated application context panicked during its creation: %s\n",
                     job.failure.c_str());
        std::fflush(stderr);
        std::_Exit(core::kFatalExitStatus);
    }
    return job.result;
}

}  // namespace qv::config

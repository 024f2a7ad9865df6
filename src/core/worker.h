// One background thread that runs a feature's slow jobs (file reads in
// folders the program does not own, git, scans) one at a time, in the order
// they came, so the thread that delivers page events never waits for them and
// one blocked feature never holds up another's answers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv::core {

class SerialWorker {
public:
    // `name` says whose jobs these are when one fails.
    explicit SerialWorker(std::string name);
    // Jobs still queued run before it goes.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);
    // The same for a job that answers one request: a failure names it (the
    // page event or command it serves) along with its cause.
    void post(std::string what, std::function<void()> job);
    // Waits until every job posted so far has run (tests, shutdown).
    void drain();

private:
    void loop();

    std::string name_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::condition_variable idle_;
    struct Job {
        std::string what;
        std::function<void()> run;
    };
    std::deque<Job> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace qv::core

/*
 * Runs queued jobs on one thread. post appends under mu_ and wakes loop through cv_; loop takes
 * one job at a time and runs it with the lock released, so posting does not wait for a job to
 * finish. jobs_ and running_ together say whether work is left, and drain waits on idle_ until
 * neither does.
 */
#include "core/worker.h"

#include <cstdio>
#include <exception>

#include "core/thread.h"

namespace qv::core {

SerialWorker::SerialWorker(std::string name) : name_(std::move(name)), thread_(start_thread([this] { loop(); })) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
}

void SerialWorker::post(std::function<void()> job) { post(std::string(), std::move(job)); }

void SerialWorker::post(std::string what, std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        jobs_.push_back({std::move(what), std::move(job)});
    }
    cv_.notify_one();
}

// Must not be called from a job: running_ stays true while that job runs, so the wait would never
// end.
void SerialWorker::drain() {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void SerialWorker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            // The finished job was destroyed at the end of the last turn, so what it captured is
            // gone before drain returns.
            running_ = false;
            if (jobs_.empty()) idle_.notify_all();
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // stopping_ alone does not end the loop; it returns only once the queue is empty, so
            // the destructor's join waits for the queued jobs.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        // A job that fails unexpectedly is logged with its cause; the next
        // still runs.
        const std::string what = job.what.empty() ? name_ + " job" : name_ + " job \"" + job.what + "\"";
        try {
            job.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillvane: %s failed: %s\n", what.c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "quillvane: %s failed: an exception that is not a std::exception\n",
                         what.c_str());
        }
    }
}

}  // namespace qv::core

// The calls of a batch: each line's command as an asynchronous client
// call, at most --jobs of them in flight, started in input order from one
// thread of the engine's own. With a backend that answers later, no thread
// waits for a request; with a blocking one, calls run one at a time on
// that thread while the caller goes on drawing and printing.
#ifndef LVMETA_TOOL_BATCH_ENGINE_H
#define LVMETA_TOOL_BATCH_ENGINE_H

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch_progress.h"
#include "batch_reader.h"
#include "calls.h"

class call_engine {
public:
    // Calls on clients of source with the batch's options o; online (may
    // be null) tells of retries and rate limits.
    call_engine(const options &o, const client_source &source, const online_backend *online);
    ~call_engine();  // stops, as stop() does
    call_engine(const call_engine &) = delete;
    call_engine &operator=(const call_engine &) = delete;

    // Takes a line: its call is started when its turn comes; a line
    // without a call is finished at once. j must stay until released.
    void submit(line_job &j);

    // Waits until j is finished, calling tick (under no lock) about ten
    // times a second with the progress to show.
    template <class Tick>
    void wait(const line_job &j, Tick tick) {
        for (;;) {
            progress p;
            {
                std::unique_lock<std::mutex> lk(mu_);
                awaited_ = &j;
                cv_.notify_all();
                if (!j.finished) cv_.wait_for(lk, std::chrono::milliseconds(100));
                if (j.finished) {
                    awaited_ = nullptr;
                    return;
                }
                p = counters_;
            }
            p.retries = retries();
            p.waiting_for = limit_waited_for(j);
            tick(p);
        }
    }

    // Runs the lines of reader as calls, keeping up to `window` lines read
    // ahead, and hands each one, once finished, to done (in input order,
    // under no lock) before releasing it; tick is wait's. Returns at the end
    // of the input, or stopped (see stop) once done returns false.
    template <class Tick, class Done>
    void run_in_order(line_reader &reader, const options &o, size_t window, Tick tick, Done done) {
        std::deque<std::unique_ptr<line_job>> queue;  // read and not yet handed over
        bool input_done = false;
        for (;;) {
            while (!input_done && queue.size() < window) {
                std::unique_ptr<line_job> j = next_job(reader, o);
                if (!j) {
                    input_done = true;
                    break;
                }
                submit(*j);
                queue.push_back(std::move(j));
            }
            if (queue.empty()) return;
            line_job &j = *queue.front();
            wait(j, tick);
            bool go_on = done(j);
            release(j);
            queue.pop_front();
            if (!go_on) {
                stop();  // before the lines still in flight go
                return;
            }
        }
    }

    // What the calls have done so far, for the progress bar.
    progress counters();

    // A printed line's answer no longer counts against the budget.
    void release(const line_job &j);

    // Starts nothing more, asks the backend to drop the requests in flight,
    // and returns once every call started has ended.
    void stop();

private:
    long retries() const;
    std::string limit_waited_for(const line_job &j) const;
    void start_loop();
    void start(line_job &j);
    lvmeta_client *client_for(line_job &j);
    static void call_done(void *user, lvmeta_result *r);
    static void tracked_start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call);
    static void tracked_cancel(void *ctx, lvmeta_call *call);

    const options &o_;
    client_source source_;
    const online_backend *online_;
    lvmeta_backend inner_{};    // the run's backend, when it has one
    lvmeta_backend tracked_{};  // it, noting each line's request in flight
    // Clients by language, made on the starting thread and kept to the end.
    std::map<std::string, lvmeta_client *> clients_;

    std::mutex mu_;  // guards the jobs' ends and everything below
    std::condition_variable cv_;
    std::deque<line_job *> to_start_;
    std::deque<line_job *> in_flight_;
    size_t held_bytes_ = 0;
    const line_job *awaited_ = nullptr;  // the line the output waits for
    bool stopping_ = false;
    progress counters_;
    std::thread starter_;
};

#endif

// The batch's engine in-process, on a backend that answers later from a
// thread of its own, as the network module's does: results in input order
// whatever order the answers come in, at most --jobs calls in flight, a
// handful of threads, and the calls in flight dropped when the run stops.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch_engine.h"
#include "batch_reader.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Answers each OMDb request "?i=ttN..." with the title "Title of ttN" once
// it is due: after delay_ms(N), or at once when cancelled.
struct later_backend {
    std::mutex mu;
    std::condition_variable cv;
    struct pending {
        lvmeta_call *call;
        std::string id;
        clock_type::time_point due;
        bool cancelled;
    };
    std::vector<pending> queue;
    int in_flight = 0, most_in_flight = 0, started = 0, cancels = 0;
    bool quit = false;
    long (*delay_ms)(int n);
    lvmeta_backend record{sizeof record, this, start, cancel};
    std::thread thread;

    explicit later_backend(long (*delay)(int)) : delay_ms(delay), thread([this] { loop(); }) {}
    ~later_backend() {
        {
            std::lock_guard<std::mutex> lk(mu);
            quit = true;
        }
        cv.notify_all();
        thread.join();
    }

    static void start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
        auto *b = static_cast<later_backend *>(ctx);
        std::string url = request->url;
        size_t at = url.find("i=");
        std::string id = at == std::string::npos ? "" : url.substr(at + 2, url.find('&', at) - at - 2);
        long ms = b->delay_ms(atoi(id.c_str() + 2));
        std::lock_guard<std::mutex> lk(b->mu);
        b->queue.push_back({call, id, clock_type::now() + std::chrono::milliseconds(ms), false});
        ++b->started;
        b->most_in_flight = std::max(b->most_in_flight, ++b->in_flight);
        b->cv.notify_all();
    }

    static void cancel(void *ctx, lvmeta_call *call) {
        auto *b = static_cast<later_backend *>(ctx);
        std::lock_guard<std::mutex> lk(b->mu);
        for (pending &p : b->queue)
            if (p.call == call && !p.cancelled) {
                p.cancelled = true;
                p.due = clock_type::now();
                ++b->cancels;
            }
        b->cv.notify_all();
    }

    void loop() {
        std::unique_lock<std::mutex> lk(mu);
        for (;;) {
            if (quit && queue.empty()) return;
            auto next = std::min_element(queue.begin(), queue.end(),
                                         [](const pending &a, const pending &b) { return a.due < b.due; });
            if (next == queue.end()) {
                cv.wait(lk);
                continue;
            }
            if (next->due > clock_type::now() && !quit) {
                clock_type::time_point due = next->due;  // the queue may grow while waiting
                cv.wait_until(lk, due);
                continue;
            }
            pending p = *next;
            queue.erase(next);
            // Answered from here on: the completion may start the next call.
            --in_flight;
            lk.unlock();
            std::string body = "{\"Response\":\"True\",\"Title\":\"Title of " + p.id + "\",\"imdbID\":\"" + p.id +
                               "\",\"Type\":\"movie\",\"Year\":\"2001\"}";
            lvmeta_http_answer a{};
            if (p.cancelled) {
                a.error = "cancelled";
            } else {
                a.status = 200;
                a.body = body.data();
                a.body_len = body.size();
            }
            lvmeta_call_complete(p.call, &a);
            lk.lock();
        }
    }
};

// Threads of this process now.
int thread_count() {
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// A batch file of n lines "omdb id tt<1000000 + i>", run with `jobs` calls
// in flight on clients of `backend`.
struct omdb_batch {
    options o;
    client_source source;
    std::string text;
    FILE *in = nullptr;

    omdb_batch(later_backend &backend, int jobs, int n) {
        o.jobs = jobs;
        source.omdb_key = "k";
        source.backend = &backend.record;
        for (int i = 0; i < n; ++i) text += "omdb id tt" + std::to_string(1000000 + i) + "\n";
        in = fmemopen(text.data(), text.size(), "r");
    }
    ~omdb_batch() {
        if (in) fclose(in);
    }
    omdb_batch(const omdb_batch &) = delete;
    omdb_batch &operator=(const omdb_batch &) = delete;
};

TEST(BatchEngine, CallsInFlightOnAFewThreadsEachLineItsOwnResultInOrder) {
    // Later lines are answered sooner: answers come in reverse, in waves,
    // each long enough after its start for all 64 to be in flight.
    later_backend backend([](int n) { return 190L - n % 10 * 10; });
    int threads_before = thread_count();
    omdb_batch batch(backend, 64, 300);
    ASSERT_TRUE(batch.in);
    const options &o = batch.o;
    line_reader reader(batch.in);
    int most_threads = 0;
    {
        call_engine engine(o, batch.source, nullptr);
        int printed = 0;
        auto note_threads = [&](const progress &) { most_threads = std::max(most_threads, thread_count()); };
        engine.run_in_order(reader, o, 8u * o.jobs, note_threads, [&](const line_job &j) {
            most_threads = std::max(most_threads, thread_count());
            EXPECT_TRUE(j.result) << j.error;
            if (!j.result) return false;
            EXPECT_EQ(lvmeta_result_code(j.result), LVMETA_OK) << lvmeta_result_error(j.result);
            EXPECT_EQ(std::string(lvmeta_row_title(j.result, 0)), "Title of tt" + std::to_string(1000000 + printed))
                << "line " << j.number;
            ++printed;
            return true;
        });
        EXPECT_EQ(printed, 300);
        EXPECT_EQ(engine.counters().answered, 300u);
    }
    EXPECT_EQ(backend.started, 300);
    EXPECT_EQ(backend.most_in_flight, 64) << "calls in flight at --jobs 64";
    // This thread, the backend's and the engine's one.
    EXPECT_LE(most_threads - threads_before, 1) << most_threads << " threads, " << threads_before << " before";
}

TEST(BatchEngine, StoppingDropsTheCallsInFlight) {
    // Nothing is answered but what is cancelled (or after a minute).
    later_backend backend([](int) { return 60000L; });
    omdb_batch batch(backend, 4, 50);
    ASSERT_TRUE(batch.in);
    const options &o = batch.o;
    line_reader reader(batch.in);
    std::vector<std::unique_ptr<line_job>> jobs;
    {
        call_engine engine(o, batch.source, nullptr);
        for (int i = 0; i < 50; ++i) {
            jobs.push_back(next_job(reader, o));
            ASSERT_TRUE(jobs.back());
            engine.submit(*jobs.back());
        }
        for (int waited = 0; waited < 500; ++waited) {
            {
                std::lock_guard<std::mutex> lk(backend.mu);
                if (backend.in_flight == 4) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine.stop();
        EXPECT_EQ(backend.cancels, 4);
        {
            std::lock_guard<std::mutex> lk(backend.mu);
            EXPECT_EQ(backend.in_flight, 0) << "stop returned with calls in flight";
            EXPECT_EQ(backend.started, 4) << "calls started after the stop";
        }
        int ended = 0;
        for (const auto &j : jobs)
            if (j->result) {
                ++ended;
                EXPECT_EQ(lvmeta_result_code(j->result), LVMETA_ERR_TRANSPORT);
            }
        EXPECT_EQ(ended, 4);
    }
}

}  // namespace

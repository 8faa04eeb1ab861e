// A TMDb of a few titles as a backend record: searches match every word of
// the query in a title or original title (case, accents and punctuation
// aside, as TMDb's do), narrowed by year; details, seasons and /find answer
// from the same table. It counts what it is asked. It answers inside
// start, or, made asynchronous, later from a thread of its own and out of
// order, and can hold its answers back at a given count, or stall the
// requests of a path until told to answer them.
#ifndef LVMETA_CATALOGUE_BACKEND_H
#define LVMETA_CATALOGUE_BACKEND_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lvmeta_client.h"

struct catalogue_title {
    int id;
    bool tv;
    const char *title;
    const char *original;  // null: the title
    int year;
    double popularity;
    const char *imdb = nullptr;
};

struct catalogue_episode {
    int show, season, number;
    const char *name;
};

class catalogue_backend {
public:
    catalogue_backend(std::vector<catalogue_title> titles, std::vector<catalogue_episode> episodes = {});
    ~catalogue_backend();
    catalogue_backend(const catalogue_backend &) = delete;
    catalogue_backend &operator=(const catalogue_backend &) = delete;

    // From now on, answers come from the backend's own thread: the newest
    // request first once `gather` are waiting, or when none came for a
    // moment; with inline_every > 0, every so many requests are answered
    // inside start all the same (a cache hit, say). Every request is
    // answered before the backend is gone.
    void make_async(int gather, int inline_every = 0);
    // Answers no more than `count` requests in all until release(); true
    // once that many were answered (within 10 s).
    void hold_after(int count);
    bool wait_held();
    void release();
    // Made asynchronous: the n-th request is answered no sooner than
    // (n % steps) * step_ms after it came.
    void delay(int step_ms, int steps);
    // Requests whose path starts with prefix are kept unanswered until
    // answer_stalled() (on the caller's thread) or the backend is gone.
    void stall(const std::string &prefix);
    // True once `count` requests are stalled (within 10 s).
    bool wait_stalled(int count);
    void answer_stalled();
    // Requests the client asked to cancel.
    int cancels() const;
    // Most requests waiting for their answer at one time, and the threads
    // that handed requests over.
    int peak_waiting() const;
    std::set<std::thread::id> callers() const;
    std::thread::id completer() const { return thread_.get_id(); }

    // A backend record for lvmeta_client_options.backend.
    const lvmeta_backend *record() const { return &record_; }

    // Requests whose path starts with prefix ("" for all), and every URL.
    int count(const std::string &prefix = "") const;
    std::vector<std::string> urls() const;
    // A status to answer every request with, instead of the catalogue.
    void fail_with(long status) { fail_status_ = status; }

private:
    static void start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call);
    static void cancel(void *ctx, lvmeta_call *call);
    std::string answer(const std::string &path, const std::map<std::string, std::string> &query,
                       long *status) const;

    std::vector<catalogue_title> titles_;
    std::vector<catalogue_episode> episodes_;
    lvmeta_backend record_{};
    long fail_status_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> urls_;

    struct waiting {
        lvmeta_call *call;
        long status;
        std::string body;
        std::chrono::steady_clock::time_point due{};
    };
    void complete_later();
    std::string stall_prefix_;
    bool stalling_ = false;
    std::vector<waiting> stalled_;
    int cancels_ = 0;
    int delay_step_ms_ = 0;
    int delay_steps_ = 1;
    std::condition_variable cv_;
    std::vector<waiting> waiting_;
    bool async_ = false;
    int gather_ = 0;
    int inline_every_ = 0;
    int answered_ = 0;
    int hold_at_ = -1;  // -1: no hold
    int peak_ = 0;
    bool stop_ = false;
    std::set<std::thread::id> callers_;
    std::thread thread_;
};

#endif

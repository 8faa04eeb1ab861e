// Starting a batch's calls in input order within --jobs and a budget of
// answer bytes, taking their results as they end, on whatever thread.
#include "batch_engine.h"

#include "lvmeta.h"

namespace {

// Answer bytes kept and not yet printed past which no new call starts,
// unless it is the one the output waits for.
constexpr size_t k_answer_budget = 32u << 20;
// Languages that get a client kept for the whole run; a line of another
// language has a client of its own.
constexpr size_t k_kept_clients = 16;

// The line whose call the starting thread is making: a backend's start()
// runs inside it.
thread_local line_job *t_starting = nullptr;

}  // namespace

call_engine::call_engine(const options &o, const client_source &source, const online_backend *online)
    : o_(o), source_(source), online_(online) {
    if (source.backend) {
        inner_ = *source.backend;
        tracked_ = {sizeof tracked_, this, tracked_start, tracked_cancel};
        source_.backend = &tracked_;
    }
    starter_ = std::thread([this] { start_loop(); });
}

call_engine::~call_engine() {
    stop();
    for (auto &c : clients_) lvmeta_client_free(c.second);
}

void call_engine::submit(line_job &j) {
    j.engine = this;
    std::lock_guard<std::mutex> lk(mu_);
    if (!j.c || !j.error.empty()) {
        j.finished = true;
        return;
    }
    to_start_.push_back(&j);
    cv_.notify_all();
}

void call_engine::start_loop() {
    const size_t jobs = static_cast<size_t>(o_.jobs);
    for (;;) {
        line_job *j;
        {
            std::unique_lock<std::mutex> lk(mu_);
            cv_.wait(lk, [&] {
                return stopping_ || (!to_start_.empty() && in_flight_.size() < jobs &&
                                     (held_bytes_ < k_answer_budget || to_start_.front() == awaited_));
            });
            if (stopping_) return;
            j = to_start_.front();
            to_start_.pop_front();
            in_flight_.push_back(j);
        }
        start(*j);
    }
}

void call_engine::start(line_job &j) {
    lvmeta_client *client = client_for(j);
    int rc = LVMETA_ERR_INVALID_ARG;
    if (client) {
        clear_request_report();
        t_starting = &j;
        rc = j.c->start(client, j.o, call_done, &j);
        t_starting = nullptr;
    }
    if (rc == LVMETA_OK) return;
    // No call, and so no result: the line fails on what it has.
    if (j.error.empty()) j.error = "out of memory";
    if (client) j.error_status = EXIT_INTERNAL;
    std::lock_guard<std::mutex> lk(mu_);
    for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it)
        if (*it == &j) {
            in_flight_.erase(it);
            break;
        }
    j.finished = true;
    cv_.notify_all();
}

lvmeta_client *call_engine::client_for(line_job &j) {
    std::string language = j.o.lang ? j.o.lang : "";
    auto kept = clients_.find(language);
    if (kept != clients_.end()) return j.client = kept->second;
    std::string error;
    int status = EXIT_ARGUMENT;
    lvmeta_client *c = make_client(source_, o_, j.o.lang, &error, &status);
    if (!c) {
        j.error = error;
        j.error_status = status;
        return nullptr;
    }
    if (clients_.size() < k_kept_clients) clients_.emplace(language, c);
    else j.own_client = c;
    return j.client = c;
}

void call_engine::call_done(void *user, lvmeta_result *r) {
    line_job *j = static_cast<line_job *>(user);
    call_engine *e = j->engine;
    // How the request was answered is told on the thread completing it.
    request_report report = last_request_report();
    size_t bytes = 0;
    lvmeta_result_body(r, &bytes);
    std::lock_guard<std::mutex> lk(e->mu_);
    j->result = r;
    j->report = std::move(report);
    j->bytes = bytes;
    j->call = nullptr;
    e->held_bytes_ += bytes;
    for (auto it = e->in_flight_.begin(); it != e->in_flight_.end(); ++it)
        if (*it == j) {
            e->in_flight_.erase(it);
            break;
        }
    ++e->counters_.answered;
    std::chrono::duration<double> t = std::chrono::steady_clock::now().time_since_epoch();
    if (e->counters_.first_answer < 0) e->counters_.first_answer = t.count();
    e->counters_.last_answer = t.count();
    j->finished = true;
    e->cv_.notify_all();
}

void call_engine::tracked_start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    call_engine *e = static_cast<call_engine *>(ctx);
    // A later request of the same call (a show's seasons) comes with the
    // same lvmeta_call, already noted.
    if (line_job *j = t_starting) {
        std::lock_guard<std::mutex> lk(e->mu_);
        j->call = call;
    }
    e->inner_.start(e->inner_.ctx, request, call);
}

void call_engine::tracked_cancel(void *ctx, lvmeta_call *call) {
    call_engine *e = static_cast<call_engine *>(ctx);
    if (e->inner_.cancel) e->inner_.cancel(e->inner_.ctx, call);
}

progress call_engine::counters() {
    progress p;
    {
        std::lock_guard<std::mutex> lk(mu_);
        p = counters_;
    }
    p.retries = retries();
    return p;
}

long call_engine::retries() const { return online_ ? online_->retries() : 0; }

std::string call_engine::limit_waited_for(const line_job &j) const {
    if (!online_ || !j.c || !online_->waiting_for_limit()) return "";
    std::string limit = online_->limit_text(service_of(*j.c).host);
    if (limit.empty()) return "";
    std::string title = service_title(*j.c);
    return title + (title.back() == 's' ? "' " : "'s ") + limit + " limit";
}

void call_engine::release(const line_job &j) {
    std::lock_guard<std::mutex> lk(mu_);
    held_bytes_ -= j.bytes;
}

void call_engine::stop() {
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
        to_start_.clear();
    }
    cv_.notify_all();
    if (starter_.joinable()) starter_.join();
    // The backend is asked outside the lock: a cancel may complete the
    // call on the spot, and its result takes the lock.
    std::vector<lvmeta_call *> calls;
    {
        std::lock_guard<std::mutex> lk(mu_);
        for (line_job *j : in_flight_)
            if (j->call) calls.push_back(j->call);
    }
    if (inner_.cancel)
        for (lvmeta_call *call : calls) inner_.cancel(inner_.ctx, call);
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return in_flight_.empty(); });
}

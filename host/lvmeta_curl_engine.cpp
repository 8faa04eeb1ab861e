// The engine: one thread per backend drives every request in flight on one
// libcurl multi handle. A request passes, in order, through the response
// cache, its turn under the host's rate limit, a free slot of its server,
// the transfer, the redirects it leads to and the retries a busy answer or
// a failed connection earns; every wait is a timer of the engine, never a
// sleeping thread. The backend record's start() and the blocking record's
// http_get only queue a request; completions come from the engine thread.
#include <errno.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>

#include "lvmeta_curl_internal.h"

namespace {

// Longest sleep of the engine with nothing to wake it: a bound, not a
// heartbeat (every event wakes it at once).
constexpr int k_max_poll_ms = 1000;

// How many servers' full pools of connections the multi handle keeps.
constexpr long k_servers_kept = 8;

enum class stage { queued, turn, slot, transfer, retry_wait };

constexpr char k_cancelled[] = "request cancelled";
constexpr char k_closing[] = "backend closed with the request in flight";

}  // namespace

struct lvcurl_job {
    lvcurl_job *next_submitted;
    lvcurl_job *prev, *next;      // the engine's active list
    lvcurl_job *next_waiting;     // a server's queue

    lvmeta_call *call;
    lvcurl_waiter *waiter;
    uint64_t serial;              // when it was submitted

    char *url;                    // the service's URL, as asked
    char *sent_to;                // after overrides: what the cache keys on
    const lvmeta_service_info *service;
    const char *host;             // into url
    size_t host_len;
    curl_slist *headers;          // the request's own and the cache's validators
    long total_ms;
    int64_t deadline_ms;

    stage at;
    int64_t wake_ms;              // -1: no timer
    int attempt;
    int hops;
    bool connection_retried;
    char *logical;                // this hop's URL, before overrides
    char *physical;               // and after
    lvcurl_server *server;
    CURL *h;
    lvcurl_sink got;
    char errbuf[CURL_ERROR_SIZE];

    // This attempt's outcome, and the one that stands.
    lvcurl_answer a;
    lvcurl_failure f;
    lvcurl_hop how;
    int best_rc;
    lvcurl_answer best;
    lvcurl_failure best_f;

    lvcache_lookup kept;
};

namespace {

lvcurl_job *job_new() {
    void *mem = calloc(1, sizeof(lvcurl_job));
    if (!mem) return nullptr;
    lvcurl_job *j = new (mem) lvcurl_job{};
    j->wake_ms = -1;
    return j;
}

void job_free(lvcurl_job *j) {
    free(j->url);
    free(j->sent_to);
    free(j->logical);
    free(j->physical);
    curl_slist_free_all(j->headers);
    lvcurl_sink_free(&j->got);
    lvcurl_answer_free(&j->a);
    lvcurl_answer_free(&j->best);
    lvcache_lookup_free(&j->kept);
    j->~lvcurl_job();
    free(j);
}

bool valid_header(const lvmeta_header &h) {
    if (!h.name || !h.value || !h.name[0]) return false;
    for (const char *p = h.name; *p; ++p)
        if (*p <= 0x20 || *p >= 0x7f || *p == ':') return false;
    for (const char *p = h.value; *p; ++p)
        if ((static_cast<unsigned char>(*p) < 0x20 && *p != '\t') || *p == 0x7f) return false;
    return true;
}

bool append_header(curl_slist **list, const char *name, const char *value) {
    char *line = lvcurl_printf("%s: %s", name, value);
    curl_slist *grown = line ? curl_slist_append(*list, line) : nullptr;
    free(line);
    if (!grown) return false;
    *list = grown;
    return true;
}

// ---- completion ----

// What a request ends with, handed to whoever waits for it.
struct outcome {
    const char *error;            // non-NULL: no answer
    long status;
    char *body;                   // heap, NUL-terminated; taken by a waiter
    size_t body_len;
    const lvmeta_header *headers;
    int header_count;
};

void deliver(lvmeta_curl *c, lvcurl_job *j, outcome *o) {
    if (j->call) {
        lvmeta_http_answer ans{};
        ans.error = o->error;
        ans.status = o->status;
        ans.body = o->body;
        ans.body_len = o->body_len;
        ans.headers = o->headers;
        ans.header_count = o->header_count;
        lvmeta_call_complete(j->call, &ans);
        return;
    }
    lvcurl_waiter *w = j->waiter;
    char *error = o->error ? strdup(o->error) : nullptr;
    pthread_mutex_lock(&c->engine.mu);
    w->rc = o->error ? -1 : 0;
    w->status = o->status;
    if (!o->error) {
        w->body = o->body;
        o->body = nullptr;
    }
    w->error = error;
    w->done = true;
    pthread_cond_signal(&w->done_cv);
    pthread_mutex_unlock(&c->engine.mu);
}

// Tells the host's request_done how j ended: at once for a call of the
// backend record, and from the waiting thread for a blocking request, so
// that a host may note it in that thread's own state.
void report_done(const lvmeta_curl *c, lvcurl_job *j, int from, long failed_status,
                 const char *failure) {
    if (!c->request_done) return;
    char *shown = lvcache_masked_url(j->sent_to);
    lvmeta_curl_request_report r{};
    r.url = shown ? shown : "";
    r.answered_from = from;
    r.kept_since_s = from == LVMETA_CURL_FROM_NETWORK ? 0 : j->kept.stored_at_s;
    r.failed_status = failed_status;
    r.failure = failure;
    if (!j->waiter) {
        c->request_done(c->request_done_ctx, &r);
        free(shown);
        return;
    }
    lvcurl_waiter *w = j->waiter;
    w->report = r;
    w->report_url = shown;
    w->report_failure = failure ? strdup(failure) : nullptr;
    w->report.url = shown ? shown : "";
    w->report.failure = w->report_failure;
    w->reported = true;
}

// Hands back what the cache keeps for j: its status, body and validators.
void deliver_kept(lvmeta_curl *c, lvcurl_job *j) {
    lvmeta_header hs[2];
    int n = 0;
    if (j->kept.etag) hs[n++] = {"ETag", j->kept.etag};
    if (j->kept.last_modified) hs[n++] = {"Last-Modified", j->kept.last_modified};
    outcome o{nullptr, j->kept.status, j->kept.body, j->kept.body_len, hs, n};
    j->kept.body = nullptr;
    deliver(c, j, &o);
    free(o.body);
}

void deliver_failure(lvmeta_curl *c, lvcurl_job *j, const char *text) {
    outcome o{text, 0, nullptr, 0, nullptr, 0};
    deliver(c, j, &o);
}

void unlink_active(lvmeta_curl *c, lvcurl_job *j) {
    if (j->prev) j->prev->next = j->next;
    else c->engine.active = j->next;
    if (j->next) j->next->prev = j->prev;
    j->prev = j->next = nullptr;
}

void start_waiting(lvmeta_curl *c, lvcurl_server *s);

// Takes j out of whatever it waits in: the multi handle, a server's queue,
// the limiter's count.
void detach(lvmeta_curl *c, lvcurl_job *j) {
    if (j->at == stage::transfer && j->h) {
        curl_multi_remove_handle(c->engine.multi, j->h);
        curl_easy_setopt(j->h, CURLOPT_PRIVATE, nullptr);
        lvcurl_server *s = j->server;
        // A server with jobs waiting stays; one without may go with the
        // handle.
        bool has_waiting = s->wait_head != nullptr;
        lvcurl_handle_give(c, s, j->h, false);
        j->h = nullptr;
        j->server = nullptr;
        if (has_waiting && !c->engine.closing) start_waiting(c, s);
    } else if (j->at == stage::slot && j->server) {
        lvcurl_server *s = j->server;
        for (lvcurl_job **p = &s->wait_head; *p; p = &(*p)->next_waiting) {
            if (*p != j) continue;
            *p = j->next_waiting;
            if (s->wait_tail == j) {
                s->wait_tail = nullptr;
                for (lvcurl_job *k = s->wait_head; k; k = k->next_waiting) s->wait_tail = k;
            }
            break;
        }
        j->next_waiting = nullptr;
        j->server = nullptr;
        lvcurl_server_release(c, s);
    } else if (j->at == stage::turn) {
        --c->limiter_waiting;
    }
    j->server = nullptr;
    j->wake_ms = -1;
}

// Ends j without an answer (cancelled, or the backend is going away).
void drop_job(lvmeta_curl *c, lvcurl_job *j, const char *why) {
    detach(c, j);
    unlink_active(c, j);
    report_done(c, j, LVMETA_CURL_FROM_NETWORK, 0, nullptr);
    deliver_failure(c, j, why);
    job_free(j);
}

// Ends j with what its attempts left: the cache stores the answer, or
// hands back the kept one for a 304 or in place of a failure.
void finish_job(lvmeta_curl *c, lvcurl_job *j) {
    detach(c, j);
    unlink_active(c, j);
    if (j->best_rc == 1)
        j->best_f.fail("timed out after %ld ms waiting for the rate limit", j->total_ms);
    bool ok = j->best_rc == 0;
    const lvcurl_headers &h = j->best.headers;
    lvcache_answer seen{ok, j->best.status, j->best.body, j->best.body_len,
                        {h.cache_control, h.expires, h.date, h.age, h.etag, h.last_modified}};
    int use = lvcache_finish(c->cache, &j->kept, &seen, c->cache_stale_if_error);
    if (use != LVCACHE_USE_NETWORK) {
        bool stale = use == LVCACHE_USE_STALE;
        report_done(c, j, stale ? LVMETA_CURL_STALE : LVMETA_CURL_REVALIDATED,
                    stale && ok ? j->best.status : 0, stale && !ok ? j->best_f.shown() : nullptr);
        deliver_kept(c, j);
    } else {
        report_done(c, j, LVMETA_CURL_FROM_NETWORK, 0, nullptr);
        if (!ok) {
            deliver_failure(c, j, j->best_f.shown());
        } else {
            outcome o{nullptr, j->best.status, j->best.body, j->best.body_len, j->best.all.items,
                      j->best.all.n};
            j->best.body = nullptr;
            deliver(c, j, &o);
            free(o.body);
        }
    }
    job_free(j);
}

// ---- the request path ----

void start_hop(lvmeta_curl *c, lvcurl_job *j);
void attempt_end(lvmeta_curl *c, lvcurl_job *j, int rc);

// Waits for host's next turn (no bound when bounded is false, else up to
// the deadline), then goes on with the hop. False when the turn would come
// past the deadline; nothing waits then.
bool take_turn(lvmeta_curl *c, lvcurl_job *j, bool bounded) {
    int64_t not_after = bounded ? j->deadline_ms : -1;
    int64_t at = lvcurl_limits_admit(&c->limits, j->host, j->host_len, not_after);
    if (at < 0) return false;
    // Read after the admission, which reads the clock itself: a turn that
    // came at once is no wait, however long taking the limiter's lock took.
    int64_t now = lvcurl_now_ms();
    if (!bounded) j->deadline_ms = at + j->total_ms;
    if (at > now) {
        c->limiter_wait_ms += uint64_t(at - now);
        ++c->limiter_waiting;
        j->at = stage::turn;
        j->wake_ms = at;
        return true;
    }
    start_hop(c, j);
    return true;
}

// A hop that could not start: its attempt ends with f's text.
void hop_failed(lvmeta_curl *c, lvcurl_job *j) { attempt_end(c, j, -1); }

void launch(lvmeta_curl *c, lvcurl_job *j) {
    lvcurl_server *s = j->server;
    long left = long(j->deadline_ms - lvcurl_now_ms());
    if (left < 1) left = 1;
    CURL *h = lvcurl_handle_take(c, s);
    if (!h) {
        j->f.fail_oom();
        j->server = nullptr;
        hop_failed(c, j);
        return;
    }
    j->errbuf[0] = '\0';
    lvcurl_sink_free(&j->got);
    CURLcode e = CURLE_OK;
    auto set = [&e](CURLcode r) {
        if (e == CURLE_OK) e = r;
    };
    set(curl_easy_setopt(h, CURLOPT_URL, j->physical));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, left < c->connect_ms ? left : c->connect_ms));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, j->headers));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, j->errbuf));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, lvcurl_on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &j->got));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, lvcurl_on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &j->got));
    set(curl_easy_setopt(h, CURLOPT_PRIVATE, j));
    CURLMcode m = e == CURLE_OK ? curl_multi_add_handle(c->engine.multi, h) : CURLM_OK;
    if (e != CURLE_OK || m != CURLM_OK) {
        lvcurl_handle_give(c, s, h, false);
        j->server = nullptr;
        if (e == CURLE_OUT_OF_MEMORY || m == CURLM_OUT_OF_MEMORY) j->f.fail_oom();
        else j->f.fail("%s", "could not start the transfer");
        hop_failed(c, j);
        return;
    }
    ++c->requests;
    j->h = h;
    j->at = stage::transfer;
    j->wake_ms = -1;
}

void start_hop(lvmeta_curl *c, lvcurl_job *j) {
    j->at = stage::slot;
    j->wake_ms = -1;
    if (j->deadline_ms - lvcurl_now_ms() <= 0) {
        j->f.fail("timed out after %ld ms", j->total_ms);
        hop_failed(c, j);
        return;
    }
    free(j->physical);
    j->physical = lvcurl_map_url(c, j->logical);
    if (!j->physical) {
        j->f.fail_oom();
        hop_failed(c, j);
        return;
    }
    lvcurl_pool_prune(c);
    bool bad_url = false;
    lvcurl_server *s = lvcurl_server_for(c, j->physical, &bad_url);
    if (!s) {
        if (bad_url) j->f.fail("%s", "request URL names no server");
        else j->f.fail_oom();
        hop_failed(c, j);
        return;
    }
    j->server = s;
    if (s->in_use < c->max_host_connections && !s->wait_head) {
        launch(c, j);
        return;
    }
    // Its server runs all it may: wait for a slot, until the deadline.
    j->next_waiting = nullptr;
    if (s->wait_tail) s->wait_tail->next_waiting = j;
    else s->wait_head = j;
    s->wait_tail = j;
    j->wake_ms = j->deadline_ms;
}

// Starts the jobs waiting for s while it has room.
void start_waiting(lvmeta_curl *c, lvcurl_server *s) {
    while (s->wait_head && s->in_use < c->max_host_connections) {
        lvcurl_job *j = s->wait_head;
        s->wait_head = j->next_waiting;
        if (!s->wait_head) s->wait_tail = nullptr;
        j->next_waiting = nullptr;
        // launch may forget s once j fails and s has nothing left.
        bool last = !s->wait_head;
        launch(c, j);
        if (last) return;
    }
}

// A transfer of j ended with r: its answer or failure, then the redirect
// it leads to, else the end of the attempt.
void transfer_done(lvmeta_curl *c, lvcurl_job *j, CURLcode r) {
    CURL *h = j->h;
    lvcurl_server *s = j->server;
    // The connection's socket is known only while the handle holds it.
    curl_socket_t fd = CURL_SOCKET_BAD;
    if (r == CURLE_OK && curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &fd) == CURLE_OK &&
        fd != CURL_SOCKET_BAD)
        lvcurl_socket_idle(c, fd);
    curl_multi_remove_handle(c->engine.multi, h);
    j->h = nullptr;
    j->server = nullptr;
    long opened = 0;
    curl_off_t tls_us = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened);
    curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tls_us);
    c->connections += uint64_t(opened);
    if (opened > 0 && tls_us > 0) ++c->tls_handshakes;
    int rc = 0;
    lvcurl_answer_free(&j->a);
    j->how = lvcurl_hop();
    if (r != CURLE_OK) {
        const char *const urls[2] = {j->logical, j->physical};
        j->how.r = r;
        j->how.before_any_byte = j->got.header_bytes == 0 && j->got.n == 0;
        long verify_result = 0;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        rc = lvcurl_transfer_failure(r, j->got, j->errbuf, verify_result, urls, &j->f);
    } else {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &j->a.status);
        if (!lvcurl_capture_headers(h, &j->a)) {
            rc = j->f.fail_oom();
        } else {
            j->a.body = j->got.p;
            j->a.body_len = j->got.n;
            j->got = lvcurl_sink{};
        }
    }
    // The handle outlives this transfer: let go of what points into j.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_PRIVATE, nullptr);
    bool has_waiting = s->wait_head != nullptr;
    lvcurl_handle_give(c, s, h, r != CURLE_OUT_OF_MEMORY);
    if (has_waiting) start_waiting(c, s);

    if (rc != 0) {
        attempt_end(c, j, -1);
        return;
    }
    if (!lvcurl_is_redirect_status(j->a.status)) {
        attempt_end(c, j, 0);
        return;
    }
    char *next = nullptr;
    lvcurl_redirect how = lvcurl_redirect_target(j->a.headers.location, j->logical, &next);
    if (how == lvcurl_redirect::none) {
        attempt_end(c, j, 0);
        return;
    }
    if (how != lvcurl_redirect::follow) {
        attempt_end(c, j, lvcurl_redirect_failure(how, &j->f));
        return;
    }
    if (j->hops == LVMETA_CURL_MAX_REDIRECTS) {
        free(next);
        attempt_end(c, j, j->f.fail("more than %d redirects", LVMETA_CURL_MAX_REDIRECTS));
        return;
    }
    ++j->hops;
    free(j->logical);
    j->logical = next;
    if (!take_turn(c, j, true)) attempt_end(c, j, 1);
}

// An attempt ended: 0 with an answer, -1 with a failure, 1 when a hop's
// turn would have come past the deadline. A retry that got no answer
// leaves the last answer standing; otherwise the latest outcome stands.
// Then a busy answer or a failed connection may earn another attempt.
void attempt_end(lvmeta_curl *c, lvcurl_job *j, int rc) {
    j->at = stage::retry_wait;
    j->wake_ms = -1;
    if (j->attempt > 1 && (rc == 1 || (rc != 0 && j->best_rc == 0))) {
        finish_job(c, j);
        return;
    }
    lvcurl_answer_free(&j->best);
    j->best = j->a;
    j->a = lvcurl_answer{};
    j->best_f.take(&j->f);
    j->best_rc = rc;
    if (rc == 1) j->how = lvcurl_hop();
    if (j->attempt >= c->max_attempts) {
        finish_job(c, j);
        return;
    }
    int64_t wait;
    int next = j->attempt + 1;
    if (rc == 0 && lvcurl_busy_answer(j->service, j->best.status)) {
        wait = lvcurl_retry_after_ms(j->best.headers.retry_after);
        if (wait < 0) wait = lvcurl_backoff_ms(c->retry_base_ms, next, &c->seed);
    } else if (rc < 0 && !j->connection_retried && lvcurl_connection_failure(j->how)) {
        j->connection_retried = true;
        wait = lvcurl_backoff_ms(c->retry_base_ms, next, &c->seed);
    } else {
        finish_job(c, j);
        return;
    }
    int64_t now = lvcurl_now_ms();
    if (wait > c->max_retry_wait_ms || now + wait >= j->deadline_ms) {
        finish_job(c, j);
        return;
    }
    j->wake_ms = now + wait;
}

// The retry wait of j is over: its next attempt, on its turn.
void retry(lvmeta_curl *c, lvcurl_job *j) {
    j->wake_ms = -1;
    ++j->attempt;
    j->hops = 0;
    char *again = strdup(j->url);
    if (!again) {
        j->f.fail_oom();
        attempt_end(c, j, -1);
        return;
    }
    free(j->logical);
    j->logical = again;
    // The last outcome stands unless another request goes out.
    int64_t at = lvcurl_limits_admit(&c->limits, j->host, j->host_len, j->deadline_ms);
    if (at < 0) {
        --j->attempt;
        finish_job(c, j);
        return;
    }
    ++c->retries;
    int64_t now = lvcurl_now_ms();
    if (at > now) {
        c->limiter_wait_ms += uint64_t(at - now);
        ++c->limiter_waiting;
        j->at = stage::turn;
        j->wake_ms = at;
        return;
    }
    start_hop(c, j);
}

void timer_fired(lvmeta_curl *c, lvcurl_job *j) {
    switch (j->at) {
        case stage::turn:
            --c->limiter_waiting;
            start_hop(c, j);
            return;
        case stage::slot:
            detach(c, j);
            j->f.fail("timed out after %ld ms waiting for a free connection", j->total_ms);
            attempt_end(c, j, -1);
            return;
        case stage::retry_wait: retry(c, j); return;
        default: j->wake_ms = -1; return;
    }
}

// A job taken up: answered by the cache when it holds a fresh answer, else
// on its way to its first turn, which is waited for without bound (the
// total timeout runs from there).
void begin_job(lvmeta_curl *c, lvcurl_job *j) {
    j->prev = nullptr;
    j->next = c->engine.active;
    if (j->next) j->next->prev = j;
    c->engine.active = j;
    if (lvcache_begin_at(c->cache, j->url, j->sent_to, c->cache_revalidate, &j->kept) ==
        LVCACHE_FRESH) {
        unlink_active(c, j);
        report_done(c, j, LVMETA_CURL_FROM_CACHE, 0, nullptr);
        deliver_kept(c, j);
        job_free(j);
        return;
    }
    bool ok = (!j->kept.etag || append_header(&j->headers, "If-None-Match", j->kept.etag)) &&
              (!j->kept.last_modified ||
               append_header(&j->headers, "If-Modified-Since", j->kept.last_modified));
    j->attempt = 1;
    j->logical = strdup(j->url);
    if (!ok || !j->logical) {
        j->f.fail_oom();
        j->best_f.take(&j->f);
        j->best_rc = -1;
        finish_job(c, j);
        return;
    }
    take_turn(c, j, false);
}

// ---- the engine thread ----

struct taken {
    lvcurl_job *jobs;
    lvcurl_cancel_request *cancels;
    size_t ncancels;
    bool stopping;
};

taken take_pending(lvmeta_curl *c) {
    lvcurl_engine &e = c->engine;
    pthread_mutex_lock(&e.mu);
    taken t{e.submitted, e.cancels, e.ncancels, e.stopping};
    e.submitted = nullptr;
    e.cancels = nullptr;
    e.ncancels = e.cancels_cap = 0;
    pthread_mutex_unlock(&e.mu);
    // Oldest first.
    lvcurl_job *in_order = nullptr;
    while (t.jobs) {
        lvcurl_job *j = t.jobs;
        t.jobs = j->next_submitted;
        j->next_submitted = in_order;
        in_order = j;
    }
    t.jobs = in_order;
    return t;
}


void *engine_main(void *arg) {
    lvmeta_curl *c = static_cast<lvmeta_curl *>(arg);
    lvcurl_engine &e = c->engine;
    for (;;) {
        taken t = take_pending(c);
        for (lvcurl_job *j = t.jobs, *next; j; j = next) {
            next = j->next_submitted;
            j->next_submitted = nullptr;
            begin_job(c, j);
        }
        for (size_t i = 0; i < t.ncancels; ++i)
            for (lvcurl_job *j = e.active; j; j = j->next)
                if (j->call == t.cancels[i].call && j->serial < t.cancels[i].serial) {
                    drop_job(c, j, k_cancelled);
                    break;
                }
        free(t.cancels);
        if (t.stopping) {
            e.closing = true;
            while (e.active) drop_job(c, e.active, k_closing);
            // A completion may have submitted more; those end the same way.
            pthread_mutex_lock(&e.mu);
            bool more = e.submitted != nullptr || e.ncancels > 0;
            pthread_mutex_unlock(&e.mu);
            if (!more) break;
            continue;
        }

        int64_t now = lvcurl_now_ms();
        for (lvcurl_job *j = e.active, *next; j; j = next) {
            next = j->next;
            if (j->wake_ms >= 0 && j->wake_ms <= now) timer_fired(c, j);
        }
        int running = 0;
        curl_multi_perform(e.multi, &running);
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(e.multi, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            lvcurl_job *j = nullptr;
            curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &j);
            CURLcode r = m->data.result;
            if (j) transfer_done(c, j, r);
        }

        int64_t wake = -1;
        for (lvcurl_job *j = e.active; j; j = j->next)
            if (j->wake_ms >= 0 && (wake < 0 || j->wake_ms < wake)) wake = j->wake_ms;
        now = lvcurl_now_ms();
        int timeout = k_max_poll_ms;
        if (wake >= 0 && wake - now < k_max_poll_ms) timeout = wake <= now ? 0 : int(wake - now);
        curl_multi_poll(e.multi, nullptr, 0, timeout, nullptr);
    }
    return nullptr;
}

// Starts the engine thread unless it runs; the engine's lock is held.
bool ensure_started_locked(lvmeta_curl *c) {
    lvcurl_engine &e = c->engine;
    if (e.stopping) return false;
    if (e.started) return true;
    if (!e.multi) {
        e.multi = curl_multi_init();
        // libcurl keeps four idle connections per easy handle in the multi
        // handle by default, so a moment with few transfers would close
        // connections the pool still counts on: keep room for the full
        // pool of several servers instead.
        if (e.multi)
            curl_multi_setopt(e.multi, CURLMOPT_MAXCONNECTS,
                              long(c->max_host_connections) * k_servers_kept);
    }
    if (e.multi && pthread_create(&e.thread, nullptr, engine_main, c) == 0) {
        e.started = true;
        return true;
    }
    // A later request tries again: the failure may pass (memory, threads).
    return false;
}

}  // namespace

bool lvcurl_capture_headers(CURL *h, lvcurl_answer *a) {
    static constexpr struct {
        const char *name;
        char *lvcurl_headers::*field;
    } decided_by[] = {
        {"Cache-Control", &lvcurl_headers::cache_control},
        {"Expires", &lvcurl_headers::expires},
        {"Age", &lvcurl_headers::age},
        {"ETag", &lvcurl_headers::etag},
        {"Last-Modified", &lvcurl_headers::last_modified},
        {"Date", &lvcurl_headers::date},
        {"Retry-After", &lvcurl_headers::retry_after},
        {"Location", &lvcurl_headers::location},
    };
    // Every header of the last answer, in one block: the array, then the
    // texts.
    size_t count = 0, bytes = 0;
    for (curl_header *p = nullptr; (p = curl_easy_nextheader(h, CURLH_HEADER, -1, p));) {
        ++count;
        bytes += strlen(p->name) + strlen(p->value) + 2;
    }
    if (count) {
        char *block = static_cast<char *>(malloc(count * sizeof(lvmeta_header) + bytes));
        if (!block) return false;
        auto *items = reinterpret_cast<lvmeta_header *>(block);
        char *text = block + count * sizeof(lvmeta_header);
        int n = 0;
        curl_header *p = nullptr;
        while ((p = curl_easy_nextheader(h, CURLH_HEADER, -1, p)) && size_t(n) < count) {
            size_t nl = strlen(p->name) + 1, vl = strlen(p->value) + 1;
            memcpy(text, p->name, nl);
            memcpy(text + nl, p->value, vl);
            items[n++] = {text, text + nl};
            text += nl + vl;
        }
        a->all = lvcurl_header_list{items, n};
    }
    for (const auto &k : decided_by) {
        struct curl_header *first = nullptr;
        if (curl_easy_header(h, k.name, 0, CURLH_HEADER, -1, &first) != CURLHE_OK) continue;
        size_t len = 0;
        for (size_t i = 0; i < first->amount; ++i) {
            struct curl_header *e = nullptr;
            if (curl_easy_header(h, k.name, i, CURLH_HEADER, -1, &e) == CURLHE_OK)
                len += strlen(e->value) + 2;
        }
        char *text = static_cast<char *>(malloc(len + 1));
        if (!text) return false;
        text[0] = '\0';
        for (size_t i = 0; i < first->amount; ++i) {
            struct curl_header *e = nullptr;
            if (curl_easy_header(h, k.name, i, CURLH_HEADER, -1, &e) != CURLHE_OK) continue;
            if (text[0]) strcat(text, ", ");
            strcat(text, e->value);
        }
        a->headers.*k.field = text;
    }
    return true;
}

void lvcurl_headers_free(lvcurl_headers *h) {
    char **fields[] = {&h->cache_control, &h->expires, &h->age,         &h->etag,
                       &h->last_modified, &h->date,    &h->retry_after, &h->location};
    for (char **p : fields) {
        free(*p);
        *p = nullptr;
    }
}

void lvcurl_answer_free(lvcurl_answer *a) {
    free(a->body);
    free(a->all.items);
    lvcurl_headers_free(&a->headers);
    *a = lvcurl_answer{};
}

bool lvcurl_engine_init(lvcurl_engine *e) {
    *e = lvcurl_engine{};
    if (pthread_mutex_init(&e->mu, nullptr) != 0) return false;
    return true;
}

void lvcurl_engine_close(lvmeta_curl *c) {
    lvcurl_engine &e = c->engine;
    pthread_mutex_lock(&e.mu);
    bool started = e.started;
    e.stopping = true;
    pthread_mutex_unlock(&e.mu);
    if (started) {
        curl_multi_wakeup(e.multi);
        pthread_join(e.thread, nullptr);
    }
    // Handles first: they use the multi and the share.
    lvcurl_pool_close(c);
    if (e.multi) curl_multi_cleanup(e.multi);
    free(e.sockets);
    free(e.cancels);
    pthread_mutex_destroy(&e.mu);
}

bool lvcurl_on_engine_thread(lvmeta_curl *c) {
    lvcurl_engine &e = c->engine;
    pthread_mutex_lock(&e.mu);
    bool on = e.started && pthread_equal(e.thread, pthread_self());
    pthread_mutex_unlock(&e.mu);
    return on;
}

int lvcurl_submit(lvmeta_curl *c, const lvcurl_submission *s, lvcurl_failure *f) {
    if (strncasecmp(s->url, "https://", 8) != 0) return f->fail("%s", "request URL is not https");
    for (int i = 0; i < s->header_count; ++i)
        if (!valid_header(s->headers[i])) return f->fail("%s", "request header malformed");
    lvcurl_job *j = job_new();
    if (!j) return f->fail_oom();
    j->call = s->call;
    j->waiter = s->waiter;
    j->url = strdup(s->url);
    // The response cache's key is where the request really goes, so that a
    // test server's answers stay its own.
    j->sent_to = j->url ? lvcurl_map_url(c, j->url) : nullptr;
    bool ok = j->url && j->sent_to;
    for (int i = 0; ok && i < s->header_count; ++i)
        ok = append_header(&j->headers, s->headers[i].name, s->headers[i].value);
    if (!ok) {
        job_free(j);
        return f->fail_oom();
    }
    j->service = s->service ? s->service : lvcache_service_of(j->url);
    j->host = lvcurl_url_host(j->url, &j->host_len);
    j->total_ms = c->total_ms;
    if (s->timeout_ms > 0 && s->timeout_ms < j->total_ms) j->total_ms = s->timeout_ms;

    lvcurl_engine &e = c->engine;
    pthread_mutex_lock(&e.mu);
    bool running = ensure_started_locked(c);
    if (running) {
        j->serial = ++e.serial;
        j->next_submitted = e.submitted;
        e.submitted = j;
    }
    bool closed = e.stopping;
    pthread_mutex_unlock(&e.mu);
    if (!running) {
        job_free(j);
        return f->fail("%s", closed ? k_closing : "could not start the transfer engine");
    }
    curl_multi_wakeup(e.multi);
    return 0;
}

void lvcurl_cancel(lvmeta_curl *c, lvmeta_call *call) {
    lvcurl_engine &e = c->engine;
    pthread_mutex_lock(&e.mu);
    bool queued = e.started && !e.stopping;
    if (queued && e.ncancels == e.cancels_cap) {
        size_t cap = e.cancels_cap ? e.cancels_cap * 2 : 8;
        auto *grown = static_cast<lvcurl_cancel_request *>(
            realloc(e.cancels, cap * sizeof(lvcurl_cancel_request)));
        if (grown) {
            e.cancels = grown;
            e.cancels_cap = cap;
        } else {
            queued = false;  // the call still ends, by its own deadline
        }
    }
    if (queued) e.cancels[e.ncancels++] = lvcurl_cancel_request{call, ++e.serial};
    pthread_mutex_unlock(&e.mu);
    if (queued) curl_multi_wakeup(e.multi);
}

// What the curl backend's source files share: the backend record, the
// engine that drives every request, the handle pool, the rate limits, the
// retry timing and the redirect and failure rules. Nothing here needs the C++ runtime library,
// so that the archive links into a C host.
#ifndef LVMETA_CURL_INTERNAL_H
#define LVMETA_CURL_INTERNAL_H

#include <curl/curl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <stdarg.h>
#include <stdlib.h>

#include <atomic>

#include "lvmeta_cache.h"
#include "lvmeta_client.h"
#include "lvmeta_curl_io.h"

// Room for the longest origin lvcurl_origin writes.
#define LVCURL_ORIGIN_MAX 320

#define LVCURL_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// ---- Time ----

// Milliseconds of the monotonic clock, and of the wall clock (for dates).
int64_t lvcurl_now_ms();
int64_t lvcurl_wall_ms();

// ---- One request and its answer ----

// The response headers that retries and a response cache decide by: heap
// texts, NULL when the answer had none (repeated headers are joined with
// ", "). location is read for redirects only.
struct lvcurl_headers {
    char *cache_control;
    char *expires;
    char *age;
    char *etag;
    char *last_modified;
    char *date;
    char *retry_after;
    char *location;
};
void lvcurl_headers_free(lvcurl_headers *h);

// Every header of an answer as the host is handed it: one heap block that
// holds the array and its texts (NULL when there is none).
struct lvcurl_header_list {
    lvmeta_header *items;
    int n;
};

// The final answer of a request: status, decoded body (NULL when empty)
// and headers. Owns its texts.
struct lvcurl_answer {
    long status;
    char *body;
    size_t body_len;
    lvcurl_headers headers;
    lvcurl_header_list all;
};
void lvcurl_answer_free(lvcurl_answer *a);

// Copies the headers of the last answer h received into *a; false when
// memory runs out.
bool lvcurl_capture_headers(CURL *h, lvcurl_answer *a);

// Formatted heap text; NULL when memory runs out.
LVCURL_PRINTF(1, 2) char *lvcurl_printf(const char *fmt, ...);
LVCURL_PRINTF(1, 0) char *lvcurl_vprintf(const char *fmt, va_list ap);

// The failure text of a request in the making: the latest one wins, and
// "out of memory" needs no memory of its own. fail() always returns -1.
struct lvcurl_failure {
    char *text = nullptr;
    bool oom = false;

    lvcurl_failure() = default;
    lvcurl_failure(const lvcurl_failure &) = delete;
    lvcurl_failure &operator=(const lvcurl_failure &) = delete;
    ~lvcurl_failure() { free(text); }
    LVCURL_PRINTF(2, 3) int fail(const char *fmt, ...);
    int fail_oom() { return fail("%s", "out of memory"); }
    // Takes over other's text, leaving it empty.
    void take(lvcurl_failure *other);
    // The text to show: "out of memory" when none could be made.
    const char *shown() const { return text ? text : oom ? "out of memory" : "unknown failure"; }
};

// ---- Retries, redirects and failure texts (lvmeta_curl_retry.cpp) ----

// How one transfer went.
struct lvcurl_hop {
    CURLcode r = CURLE_OK;
    bool before_any_byte = false;  // failed before a byte of the answer arrived
};

// What one transfer received: the decoded body (refused beyond
// LVMETA_CURL_MAX_BODY bytes) and how many bytes of header arrived.
struct lvcurl_sink {
    char *p;
    size_t n;
    size_t cap;
    size_t header_bytes;
    bool too_large;
    bool oom;
};
void lvcurl_sink_free(lvcurl_sink *s);
size_t lvcurl_on_write(char *data, size_t size, size_t nmemb, void *arg);
size_t lvcurl_on_header(char *data, size_t size, size_t nmemb, void *arg);

// The failure text of a transfer that curl ended with r, into *f; the
// urls (the request's own and where it went) are kept out of it.
int lvcurl_transfer_failure(CURLcode r, const lvcurl_sink &got, const char *errbuf,
                            long verify_result, const char *const urls[2], lvcurl_failure *f);

enum class lvcurl_redirect { none, follow, refused, invalid, oom };
bool lvcurl_is_redirect_status(long code);
// Resolves the Location of a redirect answer against base, the URL the
// request asked for (not the one an override sent it to). On follow,
// *target is the absolute URL on base's host and port to ask next (heap).
lvcurl_redirect lvcurl_redirect_target(const char *location, const char *base, char **target);
int lvcurl_redirect_failure(lvcurl_redirect r, lvcurl_failure *f);

// Whether status asks to come back later: one of service's busy statuses,
// or 429 and 503 for a server no service describes.
bool lvcurl_busy_answer(const lvmeta_service_info *service, long status);
// Whether a failed transfer may be tried once more: the connection failed
// before any byte of the answer.
bool lvcurl_connection_failure(const lvcurl_hop &how);


// ---- Rate limits and retry timing (lvmeta_curl_limit.cpp) ----

// At most max requests in any period of per_ms, as a ring of the last max
// admission times.
struct lvcurl_limit {
    char *host;
    int max;                      // 0: no limit
    int64_t per_ms;
    int64_t *slots;
    int next;                     // where the next admission goes; the oldest when full
    int used;
};

struct lvcurl_limits {
    pthread_mutex_t mu;
    lvcurl_limit *list;
    size_t n;
};

bool lvcurl_limits_init(lvcurl_limits *l);
void lvcurl_limits_close(lvcurl_limits *l);
int lvcurl_limits_set(lvcurl_limits *l, const char *host, size_t host_len, int max, long per_ms);
// The limit of host into *max and *per_ms, 0 and 0 when it has none.
void lvcurl_limits_get(lvcurl_limits *l, const char *host, size_t host_len, int *max,
                       int64_t *per_ms);
// Reserves the next turn of host under its limit and returns the monotonic
// time it starts (now when there is no limit), or -1 without reserving when
// that would be after not_after_ms (no bound when negative).
int64_t lvcurl_limits_admit(lvcurl_limits *l, const char *host, size_t host_len,
                            int64_t not_after_ms);

// The wait a Retry-After value asks for, in ms (0 for a date in the past),
// or -1 when it is neither a number of seconds nor an HTTP date.
int64_t lvcurl_retry_after_ms(const char *value);
// The backoff before attempt n (2, 3, ...): base doubled per attempt, with
// jitter of a quarter either way drawn from *seed.
int64_t lvcurl_backoff_ms(long base_ms, int attempt, std::atomic<uint64_t> *seed);

// ---- The engine (lvmeta_curl_engine.cpp) ----

// One request from its submission to its completion; lives on the engine
// thread once submitted.
struct lvcurl_job;

// Where a blocking request waits for its job (lvmeta_curl_io's record).
struct lvcurl_waiter {
    pthread_cond_t done_cv;
    bool done;
    int rc;                       // 0: an answer; -1: a failure
    long status;
    char *body;
    char *error;
    // How it ended, for request_done, told by the waiting thread.
    bool reported;
    lvmeta_curl_request_report report;
    char *report_url;
    char *report_failure;
};

// The servers the engine sends to, and the sockets of their connections.
// Touched by the engine thread only, so they need no lock.
struct lvcurl_server;
struct lvcurl_socket {
    curl_socket_t fd;
    char server[LVCURL_ORIGIN_MAX];
    int64_t idle_since_ms;        // 0 while a transfer may use it
};

struct lvcurl_cancel_request {
    lvmeta_call *call;
    uint64_t serial;
};

struct lvcurl_engine {
    pthread_mutex_t mu;           // guards the members up to the thread's own
    bool started;
    bool stopping;
    lvcurl_job *submitted;        // newest first
    // Calls asked to be dropped, each with the serial number it was asked
    // at: it applies to a job submitted before it only, since a completed
    // call's memory may come back as a new call's.
    lvcurl_cancel_request *cancels;
    size_t ncancels, cancels_cap;
    uint64_t serial;              // of the last submission or cancel
    pthread_t thread;

    // The engine thread's own.
    CURLM *multi;
    bool closing;                 // every job is being dropped
    lvcurl_job *active;           // every job taken up, a doubly linked list
    lvcurl_server *servers;
    lvcurl_socket *sockets;
    size_t nsockets, sockets_cap;
};

bool lvcurl_engine_init(lvcurl_engine *e);
// Completes every request still in flight with a transport failure, joins
// the thread and releases the engine.
void lvcurl_engine_close(lvmeta_curl *c);

// What a submission asks: a GET of url with the request's headers, for a
// call of the backend record or a blocking waiter.
struct lvcurl_submission {
    const char *url;
    const lvmeta_header *headers;
    int header_count;
    int timeout_ms;               // 0: the backend's total timeout
    const lvmeta_service_info *service;  // NULL: found from url's host
    lvmeta_call *call;
    lvcurl_waiter *waiter;
};
// Hands a request to the engine, starting it on first use. Never blocks on
// the network. Returns 0, or -1 with *f set when it could not be queued
// (nothing was queued then).
int lvcurl_submit(lvmeta_curl *c, const lvcurl_submission *s, lvcurl_failure *f);
// Whether the calling thread is c's engine thread, which must never wait
// for a request of its own.
bool lvcurl_on_engine_thread(lvmeta_curl *c);
// Asks the engine to drop call's request; it completes it with a failure.
void lvcurl_cancel(lvmeta_curl *c, lvmeta_call *call);

// ---- The handle pool (lvmeta_curl_pool.cpp) ----

// Easy handles made once with the backend's fixed settings and kept per
// server; a server has at most max_host_connections transfers at once,
// the rest wait in its queue.
struct lvcurl_server {
    char key[LVCURL_ORIGIN_MAX];
    size_t key_len;
    int in_use;                   // transfers running
    CURL **idle;                  // room for max_host_connections
    int64_t *idle_since_ms;
    int nidle;
    lvcurl_job *wait_head, *wait_tail;
    lvmeta_curl *owner;
    lvcurl_server *next;
};

// The server of url (a URL after overrides), added when new; NULL with
// *bad_url set when url names none, or NULL when memory runs out.
lvcurl_server *lvcurl_server_for(lvmeta_curl *c, const char *url, bool *bad_url);
// Forgets s once it has no transfer, idle handle or waiting job left.
void lvcurl_server_release(lvmeta_curl *c, lvcurl_server *s);
// A handle for s, idle or new; NULL when memory runs out.
CURL *lvcurl_handle_take(lvmeta_curl *c, lvcurl_server *s);
// Gives h back to s; keep false closes it instead. Forgets s once it has
// nothing left.
void lvcurl_handle_give(lvmeta_curl *c, lvcurl_server *s, CURL *h, bool keep);
// Closes idle handles and connections past idle_ms.
void lvcurl_pool_prune(lvmeta_curl *c);
// Closes every handle; none may be in use.
void lvcurl_pool_close(lvmeta_curl *c);
// How many servers the pool knows; read only while no request runs.
size_t lvcurl_pool_servers(const lvmeta_curl *c);
// Sockets of the connections, told by libcurl.
curl_socket_t lvcurl_open_socket(void *ctx, curlsocktype purpose, struct curl_sockaddr *addr);
int lvcurl_close_socket(void *ctx, curl_socket_t fd);
// The connection fd of a transfer to s has gone idle.
void lvcurl_socket_idle(lvmeta_curl *c, curl_socket_t fd);

// ---- The backend ----

struct override_rule {
    char *from;
    size_t from_len;
    char *to;
};

struct lvmeta_curl {
    tamrex_io io;
    lvmeta_backend backend;

    // Settings, fixed by lvmeta_curl_new.
    long connect_ms;
    long total_ms;
    int max_host_connections;
    long idle_ms;
    int max_attempts;
    long retry_base_ms;
    long max_retry_wait_ms;
    char *user_agent;
    char *ca_file;
    char *ca_dir;
    char *ca_pem;

    override_rule *rules;
    size_t nrules;

    // What the handles share: DNS answers. TLS sessions stay with their
    // handle: this libcurl reads a shared session outside the share's lock.
    CURLSH *share;
    pthread_mutex_t share_locks[CURL_LOCK_DATA_LAST];

    lvcurl_limits limits;
    lvcurl_engine engine;

    lvcache *cache;               // NULL: no response cache
    bool cache_stale_if_error;
    bool cache_revalidate;
    void (*request_done)(void *, const lvmeta_curl_request_report *);
    void *request_done_ctx;

    std::atomic<uint64_t> requests;
    std::atomic<uint64_t> connections;
    std::atomic<uint64_t> tls_handshakes;
    std::atomic<uint64_t> retries;
    std::atomic<uint64_t> limiter_wait_ms;
    std::atomic<uint64_t> limiter_waiting;
    std::atomic<uint64_t> seed;
};

// ---- Helpers the tests reach directly ----

// The URL a request for url is sent to: the first matching override applied,
// or a plain copy. New heap text; NULL when memory runs out.
char *lvcurl_map_url(const lvmeta_curl *c, const char *url);

// A copy of msg in which every word that could be a piece of a URL is
// replaced by "[...]": a word holding '/', '?', '&', '=', '@' or '#', or one
// that contains a query value (4 characters or more) of any of the n urls.
// New heap text; NULL when memory runs out.
char *lvcurl_scrub(const char *msg, const char *const *urls, size_t n);


// The origin of an absolute http or https URL, normalised: "scheme://host"
// with scheme and host in lower case, then ":port" unless it is the
// scheme's default, without user information. Written into out (cap bytes,
// NUL-terminated); returns its length, or 0 when url has no such origin or
// it does not fit (a host name is at most 253 characters).
size_t lvcurl_origin(const char *url, char *out, size_t cap);

// The host of an absolute URL (between "://" and the port, path, query or
// fragment), as a pointer into url and a length; length 0 when none.
const char *lvcurl_url_host(const char *url, size_t *len);

#endif

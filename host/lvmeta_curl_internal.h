// What the curl backend's source files share: the backend record, the
// request and answer of the one request path, the handle pool, the rate
// limits and the retry timing. Nothing here needs the C++ runtime library,
// so that the archive links into a C host.
#ifndef LVMETA_CURL_INTERNAL_H
#define LVMETA_CURL_INTERNAL_H

#include <curl/curl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "lvmeta_cache.h"
#include "lvmeta_curl_io.h"

// ---- Time ----

// Milliseconds of the monotonic clock, and of the wall clock (for dates).
int64_t lvcurl_now_ms();
int64_t lvcurl_wall_ms();
// Sleeps until the monotonic time t_ms.
void lvcurl_sleep_until(int64_t t_ms);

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

// A GET as the request path performs it. The conditional headers are sent
// when not NULL (a response cache revalidating what it holds).
struct lvcurl_request {
    const char *url;              // the library's URL, before overrides
    const char *if_none_match;
    const char *if_modified_since;
};

// The final answer of a request: status, decoded body (NULL when empty)
// and headers. Owns its texts.
struct lvcurl_answer {
    long status;
    char *body;
    size_t body_len;
    lvcurl_headers headers;
};
void lvcurl_answer_free(lvcurl_answer *a);

// Performs rq with rate limits, retries and redirects. Returns 0 with *a
// filled when an answer arrived, or -1 with a failure text in *out_err
// (when out_err is not NULL and memory allows).
int lvcurl_perform(lvmeta_curl *c, const lvcurl_request *rq, lvcurl_answer *a, char **out_err);

// ---- Handle pool (lvmeta_curl_pool.cpp) ----

struct lvcurl_idle {
    CURL *h;
    int64_t since_ms;             // when it was given back
};

// The handles of one server ("scheme://host:port" of the URL they fetch).
struct lvcurl_server {
    char *key;
    size_t key_len;
    int handles;                  // in existence: idle and in use
    lvcurl_idle *idle;            // oldest first; room for max_host_connections
    int nidle;
};

struct lvcurl_pool {
    pthread_mutex_t mu;
    pthread_cond_t returned;      // a handle was given back (monotonic clock)
    lvcurl_server *servers;
    size_t nservers;
};

bool lvcurl_pool_init(lvcurl_pool *p);
// Closes every handle; none may be in use.
void lvcurl_pool_close(lvcurl_pool *p);

enum class lvcurl_take { ok, timed_out, oom, bad_url };
// A handle for the server of url (a URL after overrides), made with the
// backend's fixed settings when the server has fewer than
// max_host_connections; else waits for one until the monotonic deadline.
lvcurl_take lvcurl_pool_take(lvmeta_curl *c, const char *url, int64_t deadline_ms, CURL **out);
// Gives h back to the server of url; keep false closes it instead.
void lvcurl_pool_give(lvmeta_curl *c, const char *url, CURL *h, bool keep);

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

// ---- The backend ----

struct override_rule {
    char *from;
    size_t from_len;
    char *to;
};

struct lvmeta_curl {
    tamrex_io io;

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

    lvcurl_pool pool;
    lvcurl_limits limits;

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

// Room for the longest origin lvcurl_origin writes.
#define LVCURL_ORIGIN_MAX 320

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

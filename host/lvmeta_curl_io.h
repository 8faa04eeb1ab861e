/* lvmeta_curl_io.h - a libcurl I/O backend for hosts of the metadata library.
 *
 * Hands out two records over one engine: a backend record for clients
 * (lvmeta_curl_backend, lvmeta_client.h) whose start() only queues, and a
 * blocking tamrex_io record (tamrex_io.h) whose http_get queues the request
 * the same way and waits for it, ready for lvmeta_set_io():
 *
 *     lvmeta_curl_options o;
 *     lvmeta_curl_options_init(&o);
 *     o.ca_file = "/data/local/cacert.pem";      (optional)
 *     lvmeta_curl *c = lvmeta_curl_new(&o);
 *     if (c) lvmeta_set_io(lvmeta_curl_io(c));
 *     ...
 *     lvmeta_set_io(NULL);     (once no request runs any more)
 *     lvmeta_curl_free(c);
 *
 * or, for clients (docs/clients.md), o.backend = lvmeta_curl_backend(c) in
 * their lvmeta_client_options; one backend may serve both at once.
 *
 * What a request does:
 *  - One engine thread per backend, started on its first request, drives
 *    every transfer in flight on one libcurl multi handle. Waits for a
 *    turn under a rate limit, before a retry and for a free connection are
 *    timers of that thread; no thread sleeps per request. Completions,
 *    cache_notify and the backend record's request_done run on it.
 *  - Connections are kept and reused. Each server gets a small pool of curl
 *    easy handles, at most max_host_connections of them, so that no more
 *    connections than that are open to one server. A server is the scheme,
 *    host and port a request goes to (after overrides), compared without
 *    regard to case, with the default port left out and without any user
 *    name, so that no spelling of one server opens more. A request takes an
 *    idle handle of its server (or waits for one) and gives it back
 *    afterwards; a server left without handles is forgotten.
 *    Each handle resumes its own TLS sessions; DNS answers are shared by
 *    all handles of the backend, and the CA store read from ca_file,
 *    ca_dir or libcurl's default store is parsed once per backend and kept
 *    for every later connection (ca_pem text is parsed per connection).
 *    HTTP/2 is used when the server offers it. Handles and connections idle
 *    for longer than idle_timeout_ms are closed the next time the backend
 *    is used, and
 *    lvmeta_curl_free closes everything. Any number of threads may call
 *    http_get at once. libcurl's global initialisation runs once, on the
 *    first lvmeta_curl_new(); it is never undone.
 *  - Request URLs must be https. Certificates and host names are always
 *    verified, against ca_file, ca_dir and ca_pem when given, else against
 *    libcurl's default store. An override (lvmeta_curl_add_override) may
 *    send an https base to another server, http or https, for tests and
 *    proxies.
 *  - Requests to a service are spaced by its rate limit (see
 *    lvmeta_curl_set_rate_limit): the one its descriptor states
 *    (lvmeta_service: 40 per second for api.themoviedb.org, 20 per minute
 *    for itunes.apple.com) unless changed. The limit belongs to
 *    the host name of the request URL, before any override. A request waits
 *    for its turn before its total timeout starts.
 *  - A busy answer, one of the busy statuses of the request's service
 *    (its descriptor's: 429 and 503, and 403 from iTunes, its way of saying
 *    "too many"; 429 and 503 from a server no descriptor speaks for), is
 *    asked again, up to max_attempts attempts in all, after
 *    the wait its Retry-After names (seconds or an HTTP date) or else an
 *    exponential backoff with jitter from retry_base_ms. When the wait would
 *    be longer than max_retry_wait_ms or would end past the total timeout,
 *    that answer is handed back as it is; so is it when the retry gets no
 *    answer. A connection that fails before any byte of the answer arrived
 *    is tried once more, within the same bounds; a certificate that does not
 *    verify, a timeout and an answer cut short are not.
 *  - The connect timeout and the total timeout hold for the whole request,
 *    redirects and retries included.
 *  - Answers may arrive compressed in any encoding libcurl decodes. Up to
 *    LVMETA_CURL_MAX_REDIRECTS redirects are followed, each only to an https
 *    URL on the same host and port (relative targets are resolved against
 *    the request's own URL, the target is written on the request's own
 *    scheme, host and port whatever spelling Location used, and overrides
 *    apply to each target). Answers
 *    longer than LVMETA_CURL_MAX_BODY bytes once decoded are refused.
 *  - http_get returns 0 when an HTTP answer arrived, whatever its status,
 *    with the status through http_code and the body as a NUL-terminated
 *    text (NULL for an empty body). It returns -1 for a transport failure
 *    (no answer, refused redirect, oversized answer, memory exhausted) with
 *    a describing text when memory allows. No text ever holds a request URL.
 *    A certificate that cannot be verified says why: expired, not valid
 *    yet, made out to another host, or not signed by a trusted CA (and then
 *    which option to set); response headers past libcurl's bound are
 *    reported as such.
 *  - With cache_file set, answers are kept in that SQLite file across runs
 *    and processes. A fresh one answers without a request (and without a
 *    turn of the rate limit); a stale one is revalidated with its ETag or
 *    Last-Modified, and a 304 hands back the kept body with its status
 *    (200). Kept are 2xx answers with a body, not marked no-store; the key
 *    is the URL without api_key and apikey, so no key reaches the file.
 *    Freshness comes from Cache-Control max-age / no-cache, Expires and Age,
 *    else from the default lifetimes of the service's descriptor
 *    (lvmeta_service_lifetime; 24 hours for another server); never beyond
 *    180 days. With cache_stale_if_error, a stale answer stands in for a
 *    request that got no answer, a 429, a 5xx or a busy status of its
 *    service, for at most cache_stale_max_s past its freshness. The key
 *    is taken from the URL after overrides, so that answers of a test
 *    server never stand for the service's. The file stays under
 *    cache_max_bytes by evicting the least recently used answers. A file
 *    that is damaged, locked, read-only or full never fails a request: it
 *    is set aside and made anew (only a cache file), or passed by, and
 *    cache_notify is told. The file is made 0600; one that another user
 *    owns or may write is not used (LVMETA_CURL_CACHE_REFUSED). The details
 *    are in lvmeta_cache.h.
 *  - request_done, when set, is told how each request ended: the URL it
 *    went to and whether a kept answer (fresh, revalidated or stale) or the
 *    network answered; for http_get on the thread that called it, before
 *    it returns.
 *  - Texts come from malloc(); the record's free_buf releases them (free()
 *    would do as well). http_post is NULL.
 *  - libcurl reads the usual proxy variables of the environment.
 */
#ifndef LVMETA_CURL_IO_H
#define LVMETA_CURL_IO_H

#include <stddef.h>
#include <stdint.h>

#include "lvmeta_client.h"
#include "tamrex_io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest answer body accepted, in bytes (16 MiB). */
#define LVMETA_CURL_MAX_BODY (16L * 1024 * 1024)
/* Longest period of a rate limit, in milliseconds (31 days). */
#define LVMETA_CURL_MAX_RATE_PERIOD_MS (31L * 24 * 3600 * 1000)
/* Most redirects followed for one request. */
#define LVMETA_CURL_MAX_REDIRECTS 3
/* Defaults used for fields of lvmeta_curl_options left at 0. */
#define LVMETA_CURL_DEFAULT_TIMEOUT_MS 10000L
#define LVMETA_CURL_DEFAULT_HOST_CONNECTIONS 8
#define LVMETA_CURL_DEFAULT_IDLE_TIMEOUT_MS 60000L
#define LVMETA_CURL_DEFAULT_ATTEMPTS 3
#define LVMETA_CURL_DEFAULT_RETRY_BASE_MS 500L
#define LVMETA_CURL_DEFAULT_MAX_RETRY_WAIT_MS 10000L

/* Result codes of lvmeta_curl_add_override and lvmeta_curl_set_rate_limit. */
#define LVMETA_CURL_OK            0
#define LVMETA_CURL_ERR_INVALID (-1) /* NULL argument or malformed value */
#define LVMETA_CURL_ERR_OOM     (-2) /* memory ran out */

/* How a request ended, told to request_done (below). */
typedef struct lvmeta_curl_request_report lvmeta_curl_request_report;

/* Settings of a backend. Fill it with lvmeta_curl_options_init and set what
 * differs; every field left at 0 (or NULL, or an empty text) takes its
 * default. The backend copies what it needs, texts included: the struct and
 * its texts may go once lvmeta_curl_new has returned.
 *
 * The struct grows at its end in later releases. size tells the backend how
 * much of it the host knows: lvmeta_curl_options_init sets it to the size
 * the host was compiled with. A zero-initialised struct (size 0) is read as
 * exactly the fields of this release, so fields added later are read only
 * from a host that sets size. */
typedef struct lvmeta_curl_options {
    size_t size;
    /* Longest wait for a connection to be set up, in milliseconds. */
    long connect_timeout_ms;
    /* Longest time one request may take, redirects and retries included. */
    long total_timeout_ms;
    /* User-Agent header; NULL: "libtamrex-lumivue-metadata-client/VERSION". */
    const char *user_agent;
    /* Trust: a PEM bundle file, a folder of hashed certificates (as
     * c_rehash makes them), and PEM text in memory. Any may be combined;
     * none set means libcurl's default store. */
    const char *ca_file;
    const char *ca_dir;
    const char *ca_pem;
    /* Most connections open to one server at a time (default 8). */
    int max_host_connections;
    /* A connection unused for this long is closed (default 60 s). */
    long idle_timeout_ms;
    /* Most attempts of one request, the first included (default 3; 1 turns
     * retries off). */
    int max_attempts;
    /* First backoff wait when an answer names no Retry-After (default
     * 500 ms, doubling with each attempt, with jitter). */
    long retry_base_ms;
    /* Longest wait before a retry (default 10 s); an answer asking for a
     * longer one is handed back. */
    long max_retry_wait_ms;
    /* Response cache: the SQLite file answers are kept in (created when
     * missing; its folder must exist). NULL: no cache. */
    const char *cache_file;
    /* Most bytes of answers the file keeps (default 256 MiB). */
    long long cache_max_bytes;
    /* Nonzero: a stale kept answer stands in for a failed request. */
    int cache_stale_if_error;
    /* Nonzero: every kept answer is revalidated before it is used. */
    int cache_revalidate;
    /* Told, from the engine thread, when a stale answer stood in
     * (event LVMETA_CURL_CACHE_STALE, text: the URL without its key) and
     * when the file could not be used (the other events, text: what
     * happened to which file). May be NULL. */
    void (*cache_notify)(void *ctx, int event, const char *text);
    void *cache_notify_ctx;
    /* Longest time past its freshness that a kept answer may stand in for a
     * failed request, in seconds (default 7 days; cache_stale_if_error 0
     * turns standing in off). */
    long long cache_stale_max_s;
    /* Told as each request ends (see lvmeta_curl_request_report): on the
     * thread that called http_get, or on the engine thread for a call of
     * the backend record. May be NULL. */
    void (*request_done)(void *ctx, const lvmeta_curl_request_report *report);
    void *request_done_ctx;
} lvmeta_curl_options;

/* How a request was answered (request_done). */
#define LVMETA_CURL_FROM_NETWORK 0 /* the network's answer, or its failure */
#define LVMETA_CURL_FROM_CACHE   1 /* a fresh kept answer; nothing was sent */
#define LVMETA_CURL_REVALIDATED  2 /* a 304 confirmed the kept answer */
#define LVMETA_CURL_STALE        3 /* the request failed; a stale kept answer stood in */

/* What request_done is told. Valid during the call only; members are added
 * at the end in later releases. */
struct lvmeta_curl_request_report {
    /* Where the request went (after overrides), or, for a fresh kept
     * answer, would have gone; every api_key and apikey value reads "***". */
    const char *url;
    int answered_from;        /* LVMETA_CURL_FROM_* */
    /* A kept answer's time of storing or last confirmation, in seconds
     * since the epoch; 0 when the network answered. */
    long long kept_since_s;
    /* LVMETA_CURL_STALE: the status of the failed answer, 0 when no answer
     * arrived; then failure is the transport's text (never a URL), else
     * NULL. */
    long failed_status;
    const char *failure;
};

/* Events of cache_notify. */
#define LVMETA_CURL_CACHE_STALE      1 /* a stale answer stood in for a failure */
#define LVMETA_CURL_CACHE_RECOVERED  2 /* a damaged file was moved aside, made anew */
#define LVMETA_CURL_CACHE_BYPASSED   3 /* the file cannot be used for now */
#define LVMETA_CURL_CACHE_NOT_STORED 4 /* answers cannot be stored (disk full, read-only) */
#define LVMETA_CURL_CACHE_REFUSED    5 /* another user owns or may write the file: not used */

/* What a backend has done since lvmeta_curl_new; read with
 * lvmeta_curl_get_counters. Members are added at the end in later
 * releases. */
typedef struct lvmeta_curl_counters {
    /* HTTP requests sent: every attempt and every redirect hop. */
    uint64_t requests;
    /* Connections opened (the rest were reused). */
    uint64_t connections;
    /* TLS handshakes made, each on a new connection. */
    uint64_t tls_handshakes;
    /* Attempts that repeated a request after a busy answer or a failed
     * connection. */
    uint64_t retries;
    /* Time requests spent waiting for their turn under a rate limit, in
     * milliseconds, summed over all requests. */
    uint64_t limiter_wait_ms;
    /* The response cache: answers given from it with no request, requests
     * that went out (nothing kept, or stale), 304s that refreshed a kept
     * answer, answers stored, answers evicted for the size cap, stale
     * answers that stood in for a failure, failed cache operations (none
     * failed a request) and damaged files moved aside. */
    uint64_t cache_hits;
    uint64_t cache_misses;
    uint64_t cache_revalidations;
    uint64_t cache_stores;
    uint64_t cache_evictions;
    uint64_t cache_stale_served;
    uint64_t cache_errors;
    uint64_t cache_recoveries;
    /* Requests waiting for their turn under a rate limit at this moment (a
     * level, not a count: it falls as they go out). */
    uint64_t limiter_waiting;
} lvmeta_curl_counters;

/* A backend: its settings, its overrides, its pool and the record it hands
 * out. */
typedef struct lvmeta_curl lvmeta_curl;

/* Zeroes *opts and sets its size; NULL is ignored. */
void lvmeta_curl_options_init(lvmeta_curl_options *opts);

/* Creates a backend (NULL opts means all defaults). Returns NULL when a
 * number is negative, when user_agent holds a control character, when
 * opts->size does not reach past total_timeout_ms or covers fields this
 * build does not know that are not zero, when memory runs out or when
 * libcurl cannot be initialised. Release it with lvmeta_curl_free. */
lvmeta_curl *lvmeta_curl_new(const lvmeta_curl_options *opts);

/* Completes every call of the backend record still in flight with a
 * transport failure ("backend closed with the request in flight"), waits
 * for the engine thread, closes every connection and releases the backend
 * and its records; NULL is ignored. Uninstall the blocking record and let
 * every http_get return first; never call it from a completion or a hook,
 * which run on the engine thread. */
void lvmeta_curl_free(lvmeta_curl *c);

/* Adds a base-URL override "FROM=TO" (copied), such as
 * "https://api.themoviedb.org=http://127.0.0.1:8080". A request URL that
 * starts with FROM, followed by its end or by '/', '?' or '#', is sent to TO
 * with the rest of the URL appended; the scheme, host and port are compared
 * as the pool compares servers (case, default port, user name), so that
 * "https://x@API.themoviedb.org:443/3" still matches. FROM must be an https base and TO an
 * http or https one; neither may be empty past its scheme. Overrides are
 * tried in the order they were added and the first match wins. Add them
 * before requests start: the list is not guarded against concurrent use.
 * Returns LVMETA_CURL_OK, LVMETA_CURL_ERR_INVALID (NULL c or mapping, or a
 * mapping of another form) or LVMETA_CURL_ERR_OOM; a failed call adds
 * nothing. */
int lvmeta_curl_add_override(lvmeta_curl *c, const char *mapping);

/* Sets the rate limit of requests to host (a host name such as
 * "api.themoviedb.org", matched without regard to case against the request
 * URL before overrides): at most max_requests requests in any period of
 * per_ms milliseconds, spaced by a fiftieth of the period more so that
 * jitter on the way does not land a request inside the server's window.
 * max_requests 0 removes the limit. Replaces the
 * default or an earlier call for that host; may be called at any time.
 * Returns LVMETA_CURL_OK, LVMETA_CURL_ERR_INVALID (NULL or empty host,
 * max_requests negative or above 100000, per_ms below 1 or above
 * LVMETA_CURL_MAX_RATE_PERIOD_MS with a limit) or LVMETA_CURL_ERR_OOM,
 * after which the earlier limit holds. */
int lvmeta_curl_set_rate_limit(lvmeta_curl *c, const char *host, int max_requests, long per_ms);

/* The rate limit in force for host (matched as lvmeta_curl_set_rate_limit
 * matches it) into *max_requests and *per_ms, both 0 when it has none.
 * Returns LVMETA_CURL_OK, or LVMETA_CURL_ERR_INVALID for a NULL argument.
 * Safe while requests run. */
int lvmeta_curl_get_rate_limit(const lvmeta_curl *c, const char *host, int *max_requests,
                               long *per_ms);

/* Copies the backend's counters into *out, at most size bytes of them (pass
 * sizeof *out), and returns the number of bytes written: 0 when c or out is
 * NULL. Safe while requests run; each member is read whole. */
size_t lvmeta_curl_get_counters(const lvmeta_curl *c, lvmeta_curl_counters *out, size_t size);

/* The record to install with lvmeta_set_io(); its ctx is c. Owned by c and
 * valid until lvmeta_curl_free(c); NULL when c is NULL. */
const tamrex_io *lvmeta_curl_io(lvmeta_curl *c);

/* The backend record (lvmeta_client.h) to pass as a client's
 * options.backend; its ctx is c. Owned by c and valid until
 * lvmeta_curl_free(c); NULL when c is NULL.
 *
 * start() only queues the request and returns at once: one engine thread
 * per backend, started on the first request of either record, drives every
 * transfer in flight, and completes each call exactly once, from that
 * thread. The request's headers are sent as given (one holding a control
 * character fails the call), its timeout_ms shortens total_timeout_ms, and
 * its service (or, when NULL, the service whose host the URL names) says
 * which statuses are busy answers. The answer carries every header of the
 * final response; a kept answer carries its ETag and Last-Modified. A
 * request that cannot be queued (not https, not GET, memory exhausted) is
 * completed inside start(). cancel() drops the request wherever it is and
 * completes it with a transport failure ("request cancelled"); one already
 * completed is left alone. Completions, hooks and the host's done callbacks
 * run on the engine thread: a blocking request there would wait for itself,
 * so http_get refuses it (-1), and a blocking client call there waits out
 * its client's timeout. lvmeta_curl_free completes every call still in
 * flight with a transport failure and then waits for the engine. */
const lvmeta_backend *lvmeta_curl_backend(lvmeta_curl *c);

#ifdef __cplusplus
}
#endif

#endif /* LVMETA_CURL_IO_H */

// The libcurl backend's setup: its settings and their defaults, the
// overrides of service bases, the rate limits it starts with, its counters
// and the two records it hands out (the backend record, and the blocking
// record of the flat interface, a thin layer over the same engine).
#include "lvmeta_curl_io.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>

#include "lvmeta_curl_internal.h"

#ifndef LVMETA_VERSION
#error "the build defines LVMETA_VERSION"
#endif

namespace {

// A host that sets no user agent, or an empty one, sends this text; lvmeta_curl_new makes the
// choice.
constexpr char k_user_agent[] = "libtamrex-lumivue-metadata-client/" LVMETA_VERSION;
// An array rather than a pointer, so that sizeof yields its length: lvcurl_scrub counts on sizeof
// k_scrubbed - 1 being the 5 characters of the marker.
constexpr char k_scrubbed[] = "[...]";
// A zero size stands for the options of the first release that had a size
// field; hosts built against it keep working when fields are added. Freeze
// this value once a release is out.
constexpr size_t k_first_options_size = sizeof(lvmeta_curl_options);

// unique_ptr deleter that hands the object to a release function.
template <class T, void (*release)(T *)>
struct releaser {
    void operator()(T *p) const { release(p); }
};
// The releaser template needs a function taking exactly a char *, which free() itself is not.
void free_text(char *p) { free(p); }
using heap_text = std::unique_ptr<char, releaser<char, free_text>>;

bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// libcurl's global setup runs once per process, whichever backend is made first. The result is
// kept, so a failed setup makes each later lvmeta_curl_new fail too, without another try.
pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
CURLcode g_init_result = CURLE_FAILED_INIT;

void global_init() { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); }

static_assert(LVMETA_CURL_CACHE_STALE == LVCACHE_EVENT_STALE &&
                  LVMETA_CURL_CACHE_RECOVERED == LVCACHE_EVENT_RECOVERED &&
                  LVMETA_CURL_CACHE_BYPASSED == LVCACHE_EVENT_BYPASSED &&
                  LVMETA_CURL_CACHE_NOT_STORED == LVCACHE_EVENT_NOT_STORED &&
                  LVMETA_CURL_CACHE_REFUSED == LVCACHE_EVENT_REFUSED,
              "the cache's events are handed to the host as they are");

// The services whose stated rate limits a backend starts with.
constexpr int k_limited_services[] = {LVMETA_SERVICE_TMDB, LVMETA_SERVICE_OMDB,
                                      LVMETA_SERVICE_ITUNES};

// Bodies and error texts handed out by curl_http_get are malloc memory, so the host gives them
// back through plain free.
void curl_free_buf(void *, void *ptr) { free(ptr); }

// The blocking record: the request goes to the engine like any other, and
// this thread waits for its completion.
int curl_http_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
    lvmeta_curl *c = static_cast<lvmeta_curl *>(ctx);
    lvcurl_failure f;
    // Ends the request with -1 and passes one heap text to the host. A given text wins, then the
    // one in why, then a copy of "out of memory"; if even that copy fails, *out_err becomes NULL.
    // Whatever *out_err held before is freed, so it must be NULL or heap memory on entry.
    auto hand_over = [&](lvcurl_failure &why, char *text) {
        if (out_err) {
            free(*out_err);
            if (!text) text = why.text ? why.text : why.oom ? strdup("out of memory") : nullptr;
            // Ownership moves to the host here; without clearing it, the destructor of
            // lvcurl_failure would free the same text again.
            if (text == why.text) why.text = nullptr;
            *out_err = text;
        } else {
            free(text);
        }
        return -1;
    };
    if (!c || !url || !out_body || !http_code) {
        f.fail("%s", "invalid request arguments");
        return hand_over(f, nullptr);
    }
    // A hook or completion that waited here would wait for itself.
    if (lvcurl_on_engine_thread(c)) {
        f.fail("%s", "blocking request from the backend's own thread refused");
        return hand_over(f, nullptr);
    }
    // The waiter lives on this stack frame and the engine gets its address, so after a successful
    // submission this function must not return before done is set.
    lvcurl_waiter w{};
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        f.fail_oom();
        return hand_over(f, nullptr);
    }
    bool cv = pthread_cond_init(&w.done_cv, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!cv) {
        f.fail_oom();
        return hand_over(f, nullptr);
    }
    // No headers, the backend's total timeout (0), the service looked up from the URL's host, and
    // a waiter in place of a call.
    lvcurl_submission s{url, nullptr, 0, 0, nullptr, nullptr, &w};
    if (lvcurl_submit(c, &s, &f) != 0) {
        pthread_cond_destroy(&w.done_cv);
        return hand_over(f, nullptr);
    }
    // done is tested under the engine's mutex, so a completion cannot slip in between the test and
    // the wait; the loop also covers wakeups without a cause.
    pthread_mutex_lock(&c->engine.mu);
    while (!w.done) pthread_cond_wait(&w.done_cv, &c->engine.mu);
    pthread_mutex_unlock(&c->engine.mu);
    pthread_cond_destroy(&w.done_cv);
    // The hook runs on the requesting thread with the engine's mutex already released, so it does
    // not hold up the engine. The report's heap texts are freed just after it returns, so a hook
    // that wants to keep them must copy them.
    if (w.reported && c->request_done) c->request_done(c->request_done_ctx, &w.report);
    free(w.report_url);
    free(w.report_failure);
    // On failure w.error passes to the host, while *out_body and *http_code stay as the caller
    // left them.
    if (w.rc != 0) return hand_over(f, w.error);
    *http_code = w.status;
    *out_body = w.body;
    return 0;
}

// The backend record: start() only queues; the engine completes the call.
void curl_start(void *ctx, const lvmeta_http_request *rq, lvmeta_call *call) {
    lvmeta_curl *c = static_cast<lvmeta_curl *>(ctx);
    lvcurl_failure f;
    // A missing method counts as GET; the comparison is case-sensitive, so "get" is refused.
    if (!rq || !rq->url || (rq->method && strcmp(rq->method, "GET") != 0)) {
        f.fail("%s", rq && rq->url ? "only GET requests are supported"
                                   : "invalid request arguments");
    } else {
        int count = rq->header_count < 0 ? 0 : rq->header_count;
        lvcurl_submission s{rq->url,     rq->headers, count, rq->timeout_ms,
                            rq->service, call,        nullptr};
        // From here on the call belongs to the engine, which completes it; touching or completing
        // it here as well would end it twice.
        if (lvcurl_submit(c, &s, &f) == 0) return;
    }
    // Nothing was queued: the call ends here.
    lvmeta_http_answer a{};
    // The text still belongs to f, which outlives the completion below. This completion runs on
    // the caller's thread, before curl_start returns.
    a.error = f.shown();
    lvmeta_call_complete(call, &a);
}

// Only asks for the drop: the call still ends through its normal completion, with a failure.
void curl_cancel(void *ctx, lvmeta_call *call) {
    lvcurl_cancel(static_cast<lvmeta_curl *>(ctx), call);
}

// True when a query value of url of 4 characters or more occurs in the word.
bool holds_query_value(const char *word, size_t n, const char *url) {
    const char *q = url ? strchr(url, '?') : nullptr;
    while (q) {
        const char *v = strchr(q, '=');
        if (!v) break;
        ++v;
        size_t len = strcspn(v, "&#");
        if (len >= 4 && memmem(word, n, v, len)) return true;
        q = strchr(v, '&');
    }
    return false;
}

// libcurl names the kind of shared data, and each kind has its own mutex. The requested access
// mode is ignored, so readers exclude each other too. arg is the backend set with
// CURLSHOPT_USERDATA.
void share_lock(CURL *, curl_lock_data data, curl_lock_access, void *arg) {
    pthread_mutex_lock(&static_cast<lvmeta_curl *>(arg)->share_locks[data]);
}

void share_unlock(CURL *, curl_lock_data data, void *arg) {
    pthread_mutex_unlock(&static_cast<lvmeta_curl *>(arg)->share_locks[data]);
}

// Reads what the host passed, as much of it as its size says; false when
// the size is too small or names non-zero fields this build does not know.
bool read_options(const lvmeta_curl_options *in, lvmeta_curl_options *out) {
    memset(out, 0, sizeof *out);
    if (!in) return true;
    size_t n = in->size ? in->size : k_first_options_size;
    // The smallest accepted size reaches to the end of total_timeout_ms; anything shorter cannot
    // be a real options structure.
    size_t oldest = offsetof(lvmeta_curl_options, total_timeout_ms) + sizeof in->total_timeout_ms;
    if (n < oldest) return false;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    for (size_t i = sizeof *out; i < n; ++i)
        if (bytes[i]) return false;
    memcpy(out, in, n < sizeof *out ? n : sizeof *out);
    return true;
}

// Guards the user agent, which becomes a header line: a line break in it would end that header
// early. Tabs and DEL are refused as well; NULL passes as not set.
bool has_control_char(const char *s) {
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
    return false;
}

// A copy of an optional text; an empty text counts as not set.
bool copy_setting(const char *in, char **out) {
    *out = in && in[0] ? strdup(in) : nullptr;
    // True when there was nothing to copy or the copy succeeded, so false means out of memory and
    // nothing else.
    return !in || !in[0] || *out;
}

// Releases the copied texts and the record itself.
void free_settings(lvmeta_curl *c) {
    free(c->user_agent);
    free(c->ca_file);
    free(c->ca_dir);
    free(c->ca_pem);
    // The record was built by placement new in calloc memory, so its destructor is called by hand
    // and the memory goes back with free; delete would not match.
    c->~lvmeta_curl();
    free(c);
}

// Zero stands for "not set", so a host cannot ask for a literal 0. Both arguments must have the
// same type, or the template does not resolve.
template <class T>
T or_default(T v, T fallback) {
    return v ? v : fallback;
}

}  // namespace

char *lvcurl_scrub(const char *msg, const char *const *urls, size_t n) {
    if (!msg) msg = "";
    size_t len = strlen(msg);
    // A word is replaced by a marker at most sizeof k_scrubbed - 1 times longer.
    char *out = static_cast<char *>(malloc(len * (sizeof k_scrubbed - 1) + 1));
    if (!out) return nullptr;
    char *o = out;
    const char *s = msg;
    while (*s) {
        size_t gap = strspn(s, " \t\r\n");
        memcpy(o, s, gap);
        o += gap;
        s += gap;
        size_t w = strcspn(s, " \t\r\n");
        // Only reached with no word left when msg ends in white space or the gap ran to its end.
        if (!w) break;
        bool hide = memchr(s, '/', w) || memchr(s, '?', w) || memchr(s, '&', w) ||
                    memchr(s, '=', w) || memchr(s, '@', w) || memchr(s, '#', w);
        // The punctuation test is tried first, and the urls are searched only for words that
        // passed it. This catches a bare key quoted without the URL around it.
        for (size_t i = 0; i < n && !hide; ++i) hide = holds_query_value(s, w, urls[i]);
        if (hide) {
            memcpy(o, k_scrubbed, sizeof k_scrubbed - 1);
            o += sizeof k_scrubbed - 1;
        } else {
            memcpy(o, s, w);
            o += w;
        }
        s += w;
    }
    *o = '\0';
    return out;
}

// Where the part of an absolute URL after its authority starts.
const char *after_authority(const char *url) {
    const char *sep = strstr(url, "://");
    return sep ? sep + 3 + strcspn(sep + 3, "/?#") : url + strlen(url);
}

// Rules are tried in the order they were added and the first match wins. The result is the rule's
// target followed by what is left of url after the matched path, so a user name in url does not
// carry over. A NULL c, or a url without a valid origin, gives the plain copy.
char *lvcurl_map_url(const lvmeta_curl *c, const char *url) {
    // Origins are compared normalised, so that a redirect target spelt
    // another way (case, default port, user name) still meets its override.
    char origin[LVCURL_ORIGIN_MAX], from_origin[LVCURL_ORIGIN_MAX];
    size_t origin_len = lvcurl_origin(url, origin, sizeof origin);
    const char *rest = after_authority(url);
    for (size_t i = 0; c && origin_len && i < c->nrules; ++i) {
        const override_rule &r = c->rules[i];
        size_t from_len = lvcurl_origin(r.from, from_origin, sizeof from_origin);
        if (from_len != origin_len || memcmp(origin, from_origin, origin_len) != 0) continue;
        const char *from_path = after_authority(r.from);
        size_t path_len = strlen(from_path);
        if (strncmp(rest, from_path, path_len) != 0) continue;
        char next = rest[path_len];
        // The path must match up to a segment boundary: a rule for "/3" takes "/3/movie" and
        // "/3?x" but not "/30". A rule path ending in '/' already stops at a boundary, and one
        // without a path matches everything on its origin.
        if ((path_len && from_path[path_len - 1] == '/') || next == '\0' || next == '/' ||
            next == '?' || next == '#')
            return lvcurl_printf("%s%s", r.to, rest + path_len);
    }
    return strdup(url);
}

size_t lvcurl_origin(const char *url, char *out, size_t cap) {
    const char *sep = url ? strstr(url, "://") : nullptr;
    if (!sep || cap == 0) return 0;
    size_t scheme_len = size_t(sep - url);
    long default_port;
    if (scheme_len == 5 && strncasecmp(url, "https", 5) == 0) default_port = 443;
    else if (scheme_len == 4 && strncasecmp(url, "http", 4) == 0) default_port = 80;
    else return 0;
    size_t host_len = 0;
    const char *host = lvcurl_url_host(url, &host_len);
    if (!host_len || host_len > 253 + 2) return 0;
    const char *after = host + host_len;
    long port = default_port;
    if (*after == ':') {
        const char *digits = after + 1;
        size_t n = strspn(digits, "0123456789");
        if (digits[n] && !strchr("/?#", digits[n])) return 0;
        if (n) {
            port = 0;
            for (size_t i = 0; i < n; ++i) {
                port = port * 10 + (digits[i] - '0');
                // Checked after each digit, so port never exceeds 655359 in between and a long run
                // of digits cannot overflow it.
                if (port > 65535) return 0;
            }
        }
    } else if (*after && !strchr("/?#", *after)) {
        return 0;
    }
    char port_text[24] = "";
    if (port != default_port) snprintf(port_text, sizeof port_text, ":%ld", port);
    int n = snprintf(out, cap, "%.*s://%.*s%s", int(scheme_len), url, int(host_len), host, port_text);
    // snprintf returns the length it needed, so a result at or above cap was cut short; a
    // truncated origin must not be compared with others.
    if (n < 0 || size_t(n) >= cap) return 0;
    for (int i = 0; i < n; ++i) out[i] = char(tolower(static_cast<unsigned char>(out[i])));
    return size_t(n);
}

const char *lvcurl_url_host(const char *url, size_t *len) {
    const char *sep = strstr(url, "://");
    *len = 0;
    if (!sep) return url;
    const char *auth = sep + 3;
    size_t auth_len = strcspn(auth, "/?#");
    const char *at = static_cast<const char *>(memrchr(auth, '@', auth_len));
    const char *host = at ? at + 1 : auth;
    size_t rest = auth_len - size_t(host - auth);
    // A bracketed IPv6 address contains colons, so it is measured to its ']' instead of the first
    // ':'. "[::1]:8080" gives "[::1]", brackets included.
    if (rest && host[0] == '[') {
        const char *close = static_cast<const char *>(memchr(host, ']', rest));
        *len = close ? size_t(close - host) + 1 : rest;
    } else {
        *len = strcspn(host, ":/?#");
        if (*len > rest) *len = rest;
    }
    return host;
}

// Records the size of the structure the host was built with, which read_options goes by; the zeros
// left in the other fields select the defaults.
void lvmeta_curl_options_init(lvmeta_curl_options *opts) {
    if (!opts) return;
    memset(opts, 0, sizeof *opts);
    opts->size = sizeof *opts;
}

lvmeta_curl *lvmeta_curl_new(const lvmeta_curl_options *opts) {
    lvmeta_curl_options o;
    if (!read_options(opts, &o)) return nullptr;
    if (o.connect_timeout_ms < 0 || o.total_timeout_ms < 0 || o.max_host_connections < 0 ||
        o.idle_timeout_ms < 0 || o.max_attempts < 0 || o.retry_base_ms < 0 ||
        o.max_retry_wait_ms < 0 || o.cache_max_bytes < 0 || o.cache_stale_max_s < 0 ||
        has_control_char(o.user_agent))
        return nullptr;
    pthread_once(&g_init_once, global_init);
    if (g_init_result != CURLE_OK) return nullptr;
    void *mem = calloc(1, sizeof(lvmeta_curl));
    if (!mem) return nullptr;
    // The braces start all pointers and counters at zero, which both release paths rely on for
    // members that were not reached.
    lvmeta_curl *c = new (mem) lvmeta_curl{};
    c->connect_ms = or_default(o.connect_timeout_ms, LVMETA_CURL_DEFAULT_TIMEOUT_MS);
    c->total_ms = or_default(o.total_timeout_ms, LVMETA_CURL_DEFAULT_TIMEOUT_MS);
    c->max_host_connections = or_default(o.max_host_connections, LVMETA_CURL_DEFAULT_HOST_CONNECTIONS);
    c->idle_ms = or_default(o.idle_timeout_ms, LVMETA_CURL_DEFAULT_IDLE_TIMEOUT_MS);
    c->max_attempts = or_default(o.max_attempts, LVMETA_CURL_DEFAULT_ATTEMPTS);
    c->retry_base_ms = or_default(o.retry_base_ms, LVMETA_CURL_DEFAULT_RETRY_BASE_MS);
    c->max_retry_wait_ms = or_default(o.max_retry_wait_ms, LVMETA_CURL_DEFAULT_MAX_RETRY_WAIT_MS);
    // The clock alone would give two backends made in the same millisecond the same retry jitter;
    // the address tells them apart.
    c->seed = uint64_t(lvcurl_wall_ms()) ^ uint64_t(reinterpret_cast<uintptr_t>(c));
    c->io.ctx = c;
    c->io.http_get = curl_http_get;
    c->io.http_post = nullptr;
    c->io.free_buf = curl_free_buf;
    c->backend.struct_size = sizeof c->backend;
    c->backend.ctx = c;
    c->backend.start = curl_start;
    c->backend.cancel = curl_cancel;
    c->request_done = o.request_done;
    c->request_done_ctx = o.request_done_ctx;

    // Each step below is undone by lvmeta_curl_free, which checks how far
    // this got.
    bool ok = copy_setting(o.user_agent && o.user_agent[0] ? o.user_agent : k_user_agent, &c->user_agent) &&
              copy_setting(o.ca_file, &c->ca_file) && copy_setting(o.ca_dir, &c->ca_dir) &&
              copy_setting(o.ca_pem, &c->ca_pem) && c->user_agent;
    // Counts the mutexes that were really initialised, so that the failure path destroys exactly
    // those.
    int locks = 0;
    while (ok && locks < CURL_LOCK_DATA_LAST &&
           pthread_mutex_init(&c->share_locks[locks], nullptr) == 0)
        ++locks;
    ok = ok && locks == CURL_LOCK_DATA_LAST && (c->share = curl_share_init()) != nullptr;
    // Both lock functions and their argument have to be in place before handles use the share,
    // since the engine's thread is not the only possible user of libcurl's shared data.
    ok = ok && curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_USERDATA, c) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    // engine and limits remember which steps succeeded; the failure path closes only what these
    // flags cover.
    bool engine = ok && lvcurl_engine_init(&c->engine);
    bool limits = engine && lvcurl_limits_init(&c->limits);
    ok = limits;
    // Without a file name c->cache stays NULL and the backend runs without a response cache. A
    // file that was asked for but cannot be opened fails the whole setup.
    if (ok && o.cache_file && o.cache_file[0]) {
        lvcache_options co{};
        co.max_bytes = o.cache_max_bytes;
        co.stale_max_s = o.cache_stale_max_s;
        co.notify = o.cache_notify;
        co.notify_ctx = o.cache_notify_ctx;
        ok = (c->cache = lvcache_open(o.cache_file, &co)) != nullptr;
        c->cache_stale_if_error = o.cache_stale_if_error != 0;
        c->cache_revalidate = o.cache_revalidate != 0;
    }
    for (int id : k_limited_services) {
        const lvmeta_service_info *svc = lvmeta_service(id);
        if (!svc || svc->rate_requests <= 0) continue;
        // After an earlier failure the && keeps the remaining rounds from setting a limit,
        // possibly on limits that were never initialised.
        ok = ok && lvcurl_limits_set(&c->limits, svc->host, strlen(svc->host), svc->rate_requests,
                                     svc->rate_period_ms) == LVMETA_CURL_OK;
    }
    // No caller has seen c yet, so no request can be running and the cache may go before the
    // engine, unlike in lvmeta_curl_free.
    if (!ok) {
        lvcache_close(c->cache);
        if (limits) lvcurl_limits_close(&c->limits);
        if (engine) lvcurl_engine_close(c);
        if (c->share) curl_share_cleanup(c->share);
        while (locks > 0) pthread_mutex_destroy(&c->share_locks[--locks]);
        free_settings(c);
        return nullptr;
    }
    return c;
}

// Must not be called from a hook or completion on the engine's thread, since closing the engine
// joins that thread. No other thread may still be using c.
void lvmeta_curl_free(lvmeta_curl *c) {
    if (!c) return;
    // Requests still in flight end first, with a failure; then the
    // handles, which use the share.
    lvcurl_engine_close(c);
    lvcache_close(c->cache);
    // Cleaning up the share takes its lock through share_lock, so the mutexes must outlive it.
    curl_share_cleanup(c->share);
    for (pthread_mutex_t &m : c->share_locks) pthread_mutex_destroy(&m);
    lvcurl_limits_close(&c->limits);
    for (size_t i = 0; i < c->nrules; ++i) {
        free(c->rules[i].from);
        free(c->rules[i].to);
    }
    free(c->rules);
    free_settings(c);
}

int lvmeta_curl_add_override(lvmeta_curl *c, const char *mapping) {
    if (!c || !mapping) return LVMETA_CURL_ERR_INVALID;
    // The mapping splits at its first '=', so the target may contain further ones but the source
    // base cannot.
    const char *eq = strchr(mapping, '=');
    if (!eq) return LVMETA_CURL_ERR_INVALID;
    size_t from_len = size_t(eq - mapping);
    const char *to = eq + 1;
    bool from_ok = from_len > 8 && starts_with(mapping, "https://");
    bool to_ok = (starts_with(to, "https://") && to[8]) || (starts_with(to, "http://") && to[7]);
    if (!from_ok || !to_ok) return LVMETA_CURL_ERR_INVALID;

    heap_text from_copy(strndup(mapping, from_len));
    heap_text to_copy(strdup(to));
    // lvcurl_map_url reads this array without a lock and realloc may move it, so overrides belong
    // before the first request.
    override_rule *rules = static_cast<override_rule *>(
        realloc(c->rules, (c->nrules + 1) * sizeof *rules));
    // Stored before the other checks because realloc may already have released the old block. If a
    // copy failed, the array merely has a spare slot: nrules is unchanged and heap_text frees the
    // other copy.
    if (rules) c->rules = rules;
    if (!from_copy || !to_copy || !rules) return LVMETA_CURL_ERR_OOM;
    c->rules[c->nrules++] = override_rule{from_copy.release(), from_len, to_copy.release()};
    return LVMETA_CURL_OK;
}

// A max_requests of 0 means no limit, and per_ms is then not checked. The upper bound keeps the
// ring of admission times, 8 bytes each, at 800,000 bytes or less.
int lvmeta_curl_set_rate_limit(lvmeta_curl *c, const char *host, int max_requests, long per_ms) {
    if (!c || !host || !host[0] || max_requests < 0 || max_requests > 100000 ||
        (max_requests && (per_ms < 1 || per_ms > LVMETA_CURL_MAX_RATE_PERIOD_MS)))
        return LVMETA_CURL_ERR_INVALID;
    return lvcurl_limits_set(&c->limits, host, strlen(host), max_requests, per_ms);
}

int lvmeta_curl_get_rate_limit(const lvmeta_curl *c, const char *host, int *max_requests,
                               long *per_ms) {
    if (!c || !host || !max_requests || !per_ms) return LVMETA_CURL_ERR_INVALID;
    int64_t period = 0;
    // Reading the limit needs the limits' mutex, hence the cast away from const. A host without a
    // limit reports 0 and 0.
    lvcurl_limits_get(&const_cast<lvmeta_curl *>(c)->limits, host, strlen(host), max_requests,
                      &period);
    *per_ms = long(period);
    return LVMETA_CURL_OK;
}

// Copies as many leading bytes as the host's structure holds and returns that number, so a host
// built with fewer counters still works as long as new ones are added at the end. The counters are
// loaded one after another and may be slightly out of step while requests run.
size_t lvmeta_curl_get_counters(const lvmeta_curl *c, lvmeta_curl_counters *out, size_t size) {
    if (!c || !out) return 0;
    lvcache_counters kept;
    lvcache_counters_get(c->cache, &kept);
    // Filled by position, so the order here must follow the fields of lvmeta_curl_counters.
    lvmeta_curl_counters now{c->requests.load(),     c->connections.load(),
                             c->tls_handshakes.load(), c->retries.load(),
                             c->limiter_wait_ms.load(), kept.hits,
                             kept.misses,              kept.revalidations,
                             kept.stores,              kept.evictions,
                             kept.stale_served,        kept.errors,
                             kept.recoveries,          c->limiter_waiting.load()};
    size_t n = size < sizeof now ? size : sizeof now;
    memcpy(out, &now, n);
    return n;
}

// The record is part of c, so the pointer is valid until lvmeta_curl_free and is not freed by
// itself; the same holds for the backend record below.
const tamrex_io *lvmeta_curl_io(lvmeta_curl *c) { return c ? &c->io : nullptr; }

const lvmeta_backend *lvmeta_curl_backend(lvmeta_curl *c) { return c ? &c->backend : nullptr; }

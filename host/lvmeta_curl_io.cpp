// The libcurl backend: the record a host installs, its settings, and the one
// request path (rate limit, pooled handle, redirects followed by hand so that
// each target is checked and mapped through the overrides, retries of busy
// answers and failed connections), with error texts that never carry a
// request URL.
#include "lvmeta_curl_io.h"

#include <ctype.h>
#include <stdarg.h>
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

#define LVC_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

namespace {

constexpr char k_user_agent[] = "libtamrex-lumivue-metadata-client/" LVMETA_VERSION;
constexpr size_t k_max_body = LVMETA_CURL_MAX_BODY;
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
void free_text(char *p) { free(p); }
void free_curl_text(char *p) { curl_free(p); }
using heap_text = std::unique_ptr<char, releaser<char, free_text>>;
using curl_text = std::unique_ptr<char, releaser<char, free_curl_text>>;
using url_handle = std::unique_ptr<CURLU, releaser<CURLU, curl_url_cleanup>>;
using header_list = std::unique_ptr<curl_slist, releaser<curl_slist, curl_slist_free_all>>;

LVC_PRINTF(1, 0) char *text_vprintf(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    char *p = n < 0 ? nullptr : static_cast<char *>(malloc(size_t(n) + 1));
    if (p) vsnprintf(p, size_t(n) + 1, fmt, again);
    va_end(again);
    return p;
}

LVC_PRINTF(1, 2) char *text_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *p = text_vprintf(fmt, ap);
    va_end(ap);
    return p;
}

// The failure text of a request in the making: the latest one wins, and
// "out of memory" needs no memory of its own. fail() always returns -1.
struct failure {
    heap_text text;
    bool oom = false;

    LVC_PRINTF(2, 3) int fail(const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        text.reset(text_vprintf(fmt, ap));
        va_end(ap);
        oom = !text;
        return -1;
    }
    int fail_oom() { return fail("%s", "out of memory"); }
    // Hands the text to the caller's out_err and returns http_get's failure.
    int hand_over(char **out_err) {
        if (out_err) {
            free(*out_err);
            *out_err = text ? text.release() : oom ? strdup("out of memory") : nullptr;
        }
        return -1;
    }
};

bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool is_https(const char *url) { return strncasecmp(url, "https://", 8) == 0; }

bool host_is(const char *host, size_t len, const char *name) {
    return strlen(name) == len && strncasecmp(host, name, len) == 0;
}

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
CURLcode g_init_result = CURLE_FAILED_INIT;

void global_init() { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); }

static_assert(LVMETA_CURL_CACHE_STALE == LVCACHE_EVENT_STALE &&
                  LVMETA_CURL_CACHE_RECOVERED == LVCACHE_EVENT_RECOVERED &&
                  LVMETA_CURL_CACHE_BYPASSED == LVCACHE_EVENT_BYPASSED &&
                  LVMETA_CURL_CACHE_NOT_STORED == LVCACHE_EVENT_NOT_STORED &&
                  LVMETA_CURL_CACHE_REFUSED == LVCACHE_EVENT_REFUSED,
              "the cache's events are handed to the host as they are");

// The rate limits a backend starts with (requests per period of ms).
constexpr struct {
    const char *host;
    int max;
    long per_ms;
} k_default_limits[] = {
    {"api.themoviedb.org", 40, 1000},
    {"itunes.apple.com", 20, 60000},
};

// Answers that mean "too many requests, ask again later", by status and,
// where only one service means it so, by host.
constexpr struct {
    long status;
    const char *host;  // NULL: any host
} k_busy_answers[] = {
    {429, nullptr},
    {503, nullptr},
    {403, "itunes.apple.com"},
};

// Transfer failures before any byte of an answer that one more try may
// mend: the connection was refused, reset or closed under the request.
constexpr CURLcode k_connection_failures[] = {
    CURLE_COULDNT_CONNECT, CURLE_GOT_NOTHING, CURLE_SEND_ERROR, CURLE_RECV_ERROR};

// The response headers kept with an answer.
constexpr struct {
    const char *name;
    char *lvcurl_headers::*field;
} k_kept_headers[] = {
    {"Cache-Control", &lvcurl_headers::cache_control},
    {"Expires", &lvcurl_headers::expires},
    {"Age", &lvcurl_headers::age},
    {"ETag", &lvcurl_headers::etag},
    {"Last-Modified", &lvcurl_headers::last_modified},
    {"Date", &lvcurl_headers::date},
    {"Retry-After", &lvcurl_headers::retry_after},
    {"Location", &lvcurl_headers::location},
};

// What one transfer received: the decoded body (refused beyond k_max_body
// bytes) and how many bytes of header arrived.
struct sink {
    char *p = nullptr;
    size_t n = 0;
    size_t cap = 0;
    size_t header_bytes = 0;
    bool too_large = false;
    bool oom = false;

    ~sink() { free(p); }
};

size_t on_write(char *data, size_t size, size_t nmemb, void *arg) {
    sink *b = static_cast<sink *>(arg);
    size_t len = size * nmemb;
    if (len > k_max_body - b->n) {
        b->too_large = true;
        return 0;
    }
    if (b->n + len + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 16384;
        while (cap < b->n + len + 1) cap *= 2;
        if (cap > k_max_body + 1) cap = k_max_body + 1;
        char *p = static_cast<char *>(realloc(b->p, cap));
        if (!p) {
            b->oom = true;
            return 0;
        }
        b->p = p;
        b->cap = cap;
    }
    memcpy(b->p + b->n, data, len);
    b->n += len;
    b->p[b->n] = '\0';
    return len;
}

size_t on_header(char *, size_t size, size_t nmemb, void *arg) {
    static_cast<sink *>(arg)->header_bytes += size * nmemb;
    return size * nmemb;
}

// Copies the kept headers of the last answer h received into *out; false
// when memory runs out.
bool capture_headers(CURL *h, lvcurl_headers *out) {
    for (const auto &k : k_kept_headers) {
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
        out->*k.field = text;
    }
    return true;
}

// What a certificate that did not verify means, by the verifier's result
// (OpenSSL's X509_V_ERR_* numbers, which libcurl hands on as they are).
// libcurl checks the host name itself once the chain verified, and records
// 1 (or leaves 0) when the name is wrong; OpenSSL's own check says 62 or 64.
constexpr char k_other_host[] =
    " (the server's certificate names another host than the one asked for)";
constexpr char k_untrusted[] =
    " (the server's certificate is not signed by a trusted CA: set the ca_file, ca_dir or "
    "ca_pem option to the CA that signs it)";
constexpr struct {
    long verify_result;
    const char *hint;
} k_trust_hints[] = {
    {0, k_other_host},
    {1, k_other_host},
    {62, k_other_host},
    {64, k_other_host},
    {9, " (the server's certificate is not valid yet: check this machine's clock)"},
    {10, " (the server's certificate has expired)"},
    {18, " (the server's certificate is self-signed: set the ca_file, ca_dir or ca_pem option "
         "to it to trust it)"},
    {2, k_untrusted},
    {19, k_untrusted},
    {20, k_untrusted},
    {21, k_untrusted},
};

const char *trust_hint(CURLcode r, long verify_result) {
    if (r == CURLE_SSL_CACERT_BADFILE)
        return " (no CA certificates could be read: set the ca_file, ca_dir or ca_pem "
               "option, since this libcurl's default store is missing or unreadable)";
    if (r != CURLE_PEER_FAILED_VERIFICATION) return "";
    for (const auto &t : k_trust_hints)
        if (t.verify_result == verify_result) return t.hint;
    return " (the server's certificate did not verify)";
}

// libcurl's bound on a response header line (CURL_MAX_HTTP_HEADER).
constexpr size_t k_curl_header_bound = 100 * 1024;

// libcurl ends a transfer whose response headers pass its bound as out of
// memory, with no text, once the status line has come: an answer that got
// that far with our own buffers intact and no body byte yet ran into the
// bound, not out of memory.
bool header_too_large(CURLcode r, const sink &got) {
    return r == CURLE_OUT_OF_MEMORY && !got.oom && got.n == 0 && got.header_bytes > 0;
}

// The failure text of a transfer that curl ended with r.
int transfer_failure(CURLcode r, const sink &got, const char *errbuf, long verify_result,
                     const char *const urls[2], failure *f) {
    if (got.too_large || r == CURLE_FILESIZE_EXCEEDED)
        return f->fail("answer larger than %zu bytes refused", k_max_body);
    if (header_too_large(r, got))
        return f->fail("response header too large (more than %zu bytes) refused",
                       k_curl_header_bound);
    if (got.oom || r == CURLE_OUT_OF_MEMORY) return f->fail_oom();
    const char *why = curl_easy_strerror(r);
    heap_text detail(lvcurl_scrub(errbuf[0] ? errbuf : why, urls, 2));
    return f->fail("curl error %d: %s%s", int(r), detail ? detail.get() : why,
                   trust_hint(r, verify_result));
}

bool is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool same_part(CURLU *a, CURLU *b, CURLUPart part, unsigned flags, CURLUcode *uc) {
    char *x = nullptr, *y = nullptr;
    CURLUcode ea = curl_url_get(a, part, &x, flags);
    curl_text xa(x);
    CURLUcode eb = curl_url_get(b, part, &y, flags);
    curl_text yb(y);
    *uc = ea != CURLUE_OK ? ea : eb;
    return ea == CURLUE_OK && eb == CURLUE_OK && strcasecmp(x, y) == 0;
}

enum class redirect { none, follow, refused, invalid, oom };

// Resolves the Location of a redirect answer against base, the URL the
// request asked for (not the one an override sent it to). On follow,
// *target is the absolute https URL on base's host and port to ask next.
redirect redirect_target(const char *location, const char *base, heap_text *target) {
    if (!location || !location[0]) return redirect::none;
    url_handle from(curl_url()), to(curl_url());
    if (!from || !to) return redirect::oom;
    CURLUcode uc = curl_url_set(from.get(), CURLUPART_URL, base, 0);
    if (uc == CURLUE_OK) uc = curl_url_set(to.get(), CURLUPART_URL, base, 0);
    if (uc == CURLUE_OK) uc = curl_url_set(to.get(), CURLUPART_URL, location, 0);
    if (uc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (uc != CURLUE_OK) return redirect::invalid;

    bool same = same_part(from.get(), to.get(), CURLUPART_SCHEME, 0, &uc) &&
                same_part(from.get(), to.get(), CURLUPART_HOST, 0, &uc) &&
                same_part(from.get(), to.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &uc);
    if (uc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (!same) return redirect::refused;
    // The target is written on base's own origin, as the request spelt it:
    // a user name, an explicit default port or another case in Location
    // must neither dodge an override nor name a new server.
    char *path = nullptr, *query = nullptr;
    uc = curl_url_get(to.get(), CURLUPART_PATH, &path, 0);
    curl_text path_text(path);
    CURLUcode qc = curl_url_get(to.get(), CURLUPART_QUERY, &query, 0);
    curl_text query_text(query);
    if (uc == CURLUE_OUT_OF_MEMORY || qc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (uc != CURLUE_OK || (qc != CURLUE_OK && qc != CURLUE_NO_QUERY)) return redirect::invalid;
    const char *sep = strstr(base, "://");
    size_t origin_len = size_t(sep + 3 - base) + strcspn(sep + 3, "/?#");
    target->reset(text_printf("%.*s%s%s%s", int(origin_len), base, path, query ? "?" : "",
                              query ? query : ""));
    return *target ? redirect::follow : redirect::oom;
}

int redirect_failure(redirect r, failure *f) {
    switch (r) {
        case redirect::refused: return f->fail("%s", "redirect to another host refused");
        case redirect::invalid: return f->fail("%s", "redirect to an invalid URL");
        default: return f->fail_oom();
    }
}

// Waits for host's next turn; false (without waiting) when it comes after
// not_after_ms (no bound when negative). Sets *turn_ms to when it came.
bool take_turn(lvmeta_curl *c, const char *host, size_t host_len, int64_t not_after_ms,
               int64_t *turn_ms) {
    int64_t at = lvcurl_limits_admit(&c->limits, host, host_len, not_after_ms);
    if (at < 0) return false;
    // Read after the admission, which reads the clock itself: a turn that
    // came at once is no wait, however long taking the limiter's lock took.
    int64_t now = lvcurl_now_ms();
    if (at > now) {
        c->limiter_wait_ms += uint64_t(at - now);
        ++c->limiter_waiting;
        lvcurl_sleep_until(at);
        --c->limiter_waiting;
    }
    *turn_ms = at;
    return true;
}

// How one transfer went.
struct hop {
    CURLcode r = CURLE_OK;
    bool before_any_byte = false;  // failed before a byte of the answer arrived
};

// Sends one GET of physical on a pooled handle and reads the answer into
// *a. Returns 0, or -1 with the reason in *f.
int transfer(lvmeta_curl *c, const char *logical, const char *physical, int64_t deadline_ms,
             curl_slist *headers, lvcurl_answer *a, hop *how, failure *f) {
    long left = long(deadline_ms - lvcurl_now_ms());
    if (left <= 0) return f->fail("timed out after %ld ms", c->total_ms);
    CURL *h = nullptr;
    switch (lvcurl_pool_take(c, physical, deadline_ms, &h)) {
        case lvcurl_take::ok: break;
        case lvcurl_take::timed_out:
            return f->fail("timed out after %ld ms waiting for a free connection", c->total_ms);
        case lvcurl_take::oom: return f->fail_oom();
        case lvcurl_take::bad_url: return f->fail("%s", "request URL names no server");
    }
    left = long(deadline_ms - lvcurl_now_ms());
    if (left < 1) left = 1;
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    sink got;
    CURLcode e = CURLE_OK;
    auto set = [&e](CURLcode r) {
        if (e == CURLE_OK) e = r;
    };
    set(curl_easy_setopt(h, CURLOPT_URL, physical));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, left < c->connect_ms ? left : c->connect_ms));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &got));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &got));
    CURLcode r = e;
    if (r == CURLE_OK) {
        ++c->requests;
        r = curl_easy_perform(h);
        long opened = 0;
        curl_off_t tls_us = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &opened);
        curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &tls_us);
        c->connections += uint64_t(opened);
        if (opened > 0 && tls_us > 0) ++c->tls_handshakes;
    }
    int rc = 0;
    if (r != CURLE_OK) {
        const char *const urls[2] = {logical, physical};
        how->r = r;
        how->before_any_byte = got.header_bytes == 0 && got.n == 0;
        long verify_result = 0;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify_result);
        rc = transfer_failure(r, got, errbuf, verify_result, urls, f);
    } else {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a->status);
        if (!capture_headers(h, &a->headers)) {
            rc = f->fail_oom();
        } else {
            a->body = got.p;
            a->body_len = got.n;
            got.p = nullptr;
        }
    }
    // The handle outlives this frame: let go of what points into it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    lvcurl_pool_give(c, physical, h, r != CURLE_OUT_OF_MEMORY && e == CURLE_OK);
    return rc;
}

// One attempt: the request and the redirects it leads to, each hop on its
// turn of the host's limit (the first hop of the first attempt already has
// its turn). Returns 0 with *a filled, -1 with *f set, or 1 when a hop's
// turn would come past the deadline (no request sent for it).
int attempt_once(lvmeta_curl *c, const char *url, const char *host, size_t host_len,
                 bool have_turn, int64_t deadline_ms, curl_slist *headers, lvcurl_answer *a,
                 hop *how, failure *f) {
    heap_text logical(strdup(url));
    if (!logical) return f->fail_oom();
    for (int hops = 0;; ++hops) {
        int64_t turn = 0;
        if (!have_turn && !take_turn(c, host, host_len, deadline_ms, &turn)) return 1;
        have_turn = false;
        heap_text physical(lvcurl_map_url(c, logical.get()));
        if (!physical) return f->fail_oom();
        lvcurl_answer_free(a);
        *how = hop();
        if (transfer(c, logical.get(), physical.get(), deadline_ms, headers, a, how, f) != 0)
            return -1;
        if (!is_redirect_status(a->status)) return 0;
        heap_text next;
        redirect r = redirect_target(a->headers.location, logical.get(), &next);
        if (r == redirect::none) return 0;
        if (r != redirect::follow) return redirect_failure(r, f);
        if (hops == LVMETA_CURL_MAX_REDIRECTS)
            return f->fail("more than %d redirects", LVMETA_CURL_MAX_REDIRECTS);
        logical = std::move(next);
    }
}

bool busy_answer(long status, const char *host, size_t host_len) {
    for (const auto &b : k_busy_answers)
        if (b.status == status && (!b.host || host_is(host, host_len, b.host))) return true;
    return false;
}

bool connection_failure(const hop &how) {
    if (!how.before_any_byte) return false;
    for (CURLcode r : k_connection_failures)
        if (how.r == r) return true;
    return false;
}

// Builds the conditional request headers of rq; false when memory runs out.
bool conditional_headers(const lvcurl_request *rq, header_list *out) {
    const struct {
        const char *name;
        const char *value;
    } fields[] = {{"If-None-Match", rq->if_none_match}, {"If-Modified-Since", rq->if_modified_since}};
    for (const auto &h : fields) {
        if (!h.value) continue;
        heap_text line(text_printf("%s: %s", h.name, h.value));
        curl_slist *grown = line ? curl_slist_append(out->get(), line.get()) : nullptr;
        if (!grown) return false;
        out->release();
        out->reset(grown);
    }
    return true;
}

void curl_free_buf(void *, void *ptr) { free(ptr); }

// What the response cache holds for a request, released on every way out.
struct kept_answer {
    lvcache_lookup l{};
    ~kept_answer() { lvcache_lookup_free(&l); }
    // Hands the kept answer over as the request's own.
    int hand_back(char **out_body, long *http_code) {
        *http_code = l.status;
        *out_body = l.body;
        l.body = nullptr;
        return 0;
    }
};

// Tells the host's request_done how a request to sent_to ended.
void report_done(const lvmeta_curl *c, const char *sent_to, int from, const lvcache_lookup &l,
                 long failed_status, const char *failure) {
    if (!c->request_done) return;
    heap_text shown(lvcache_masked_url(sent_to));
    lvmeta_curl_request_report r{};
    r.url = shown ? shown.get() : "";
    r.answered_from = from;
    r.kept_since_s = from == LVMETA_CURL_FROM_NETWORK ? 0 : l.stored_at_s;
    r.failed_status = failed_status;
    r.failure = failure;
    c->request_done(c->request_done_ctx, &r);
}

int curl_http_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
    lvmeta_curl *c = static_cast<lvmeta_curl *>(ctx);
    failure f;
    if (!c || !url || !out_body || !http_code) {
        f.fail("%s", "invalid request arguments");
        return f.hand_over(out_err);
    }
    if (!is_https(url)) {
        f.fail("%s", "request URL is not https");
        return f.hand_over(out_err);
    }
    // The response cache answers from a fresh kept answer, or gives the
    // validators of a stale one to revalidate it with. Its key is where the
    // request really goes, so that a test server's answers stay its own.
    heap_text sent_to(lvcurl_map_url(c, url));
    if (!sent_to) {
        f.fail_oom();
        return f.hand_over(out_err);
    }
    kept_answer kept;
    if (lvcache_begin_at(c->cache, url, sent_to.get(), c->cache_revalidate, &kept.l) ==
        LVCACHE_FRESH) {
        report_done(c, sent_to.get(), LVMETA_CURL_FROM_CACHE, kept.l, 0, nullptr);
        return kept.hand_back(out_body, http_code);
    }
    lvcurl_request rq{url, kept.l.etag, kept.l.last_modified};
    lvcurl_answer a{};
    heap_text err;
    char *err_text = nullptr;
    int rc = lvcurl_perform(c, &rq, &a, &err_text);
    err.reset(err_text);
    // It then stores the answer, or hands back the kept one for a 304 or
    // in place of a failure.
    const lvcurl_headers &h = a.headers;
    lvcache_answer seen{rc == 0, a.status, a.body, a.body_len,
                        {h.cache_control, h.expires, h.date, h.age, h.etag, h.last_modified}};
    int use = lvcache_finish(c->cache, &kept.l, &seen, c->cache_stale_if_error);
    if (use == LVCACHE_USE_NETWORK && rc != 0) {
        report_done(c, sent_to.get(), LVMETA_CURL_FROM_NETWORK, kept.l, 0, nullptr);
        if (out_err) {
            free(*out_err);
            *out_err = err.release();
        }
        return -1;
    }
    if (use != LVCACHE_USE_NETWORK) {
        bool stale = use == LVCACHE_USE_STALE;
        report_done(c, sent_to.get(), stale ? LVMETA_CURL_STALE : LVMETA_CURL_REVALIDATED, kept.l,
                    stale && rc == 0 ? a.status : 0, stale && rc != 0 ? err.get() : nullptr);
        lvcurl_answer_free(&a);
        return kept.hand_back(out_body, http_code);
    }
    report_done(c, sent_to.get(), LVMETA_CURL_FROM_NETWORK, kept.l, 0, nullptr);
    *http_code = a.status;
    *out_body = a.body;
    a.body = nullptr;
    lvcurl_answer_free(&a);
    return 0;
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
    size_t oldest = offsetof(lvmeta_curl_options, total_timeout_ms) + sizeof in->total_timeout_ms;
    if (n < oldest) return false;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    for (size_t i = sizeof *out; i < n; ++i)
        if (bytes[i]) return false;
    memcpy(out, in, n < sizeof *out ? n : sizeof *out);
    return true;
}

bool has_control_char(const char *s) {
    for (; s && *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
    return false;
}

// A copy of an optional text; an empty text counts as not set.
bool copy_setting(const char *in, char **out) {
    *out = in && in[0] ? strdup(in) : nullptr;
    return !in || !in[0] || *out;
}

// Releases the copied texts and the record itself.
void free_settings(lvmeta_curl *c) {
    free(c->user_agent);
    free(c->ca_file);
    free(c->ca_dir);
    free(c->ca_pem);
    c->~lvmeta_curl();
    free(c);
}

template <class T>
T or_default(T v, T fallback) {
    return v ? v : fallback;
}

}  // namespace

void lvcurl_headers_free(lvcurl_headers *h) {
    for (const auto &k : k_kept_headers) {
        free(h->*k.field);
        h->*k.field = nullptr;
    }
}

void lvcurl_answer_free(lvcurl_answer *a) {
    free(a->body);
    lvcurl_headers_free(&a->headers);
    *a = lvcurl_answer{};
}

int lvcurl_perform(lvmeta_curl *c, const lvcurl_request *rq, lvcurl_answer *a, char **out_err) {
    failure f;
    *a = lvcurl_answer{};
    size_t host_len = 0;
    const char *host = lvcurl_url_host(rq->url, &host_len);
    header_list headers;
    if (!conditional_headers(rq, &headers)) {
        f.fail_oom();
        return f.hand_over(out_err);
    }
    // The first turn is waited for without bound; the total timeout runs
    // from there.
    int64_t start = 0;
    take_turn(c, host, host_len, -1, &start);
    int64_t deadline = start + c->total_ms;

    hop how;
    int rc = attempt_once(c, rq->url, host, host_len, true, deadline, headers.get(), a, &how, &f);
    bool connection_retried = false;
    for (int attempt = 2; attempt <= c->max_attempts; ++attempt) {
        int64_t wait;
        if (rc == 0 && busy_answer(a->status, host, host_len)) {
            wait = lvcurl_retry_after_ms(a->headers.retry_after);
            if (wait < 0) wait = lvcurl_backoff_ms(c->retry_base_ms, attempt, &c->seed);
        } else if (rc != 0 && !connection_retried && connection_failure(how)) {
            connection_retried = true;
            wait = lvcurl_backoff_ms(c->retry_base_ms, attempt, &c->seed);
        } else {
            break;
        }
        if (wait > c->max_retry_wait_ms || lvcurl_now_ms() + wait >= deadline) break;
        lvcurl_sleep_until(lvcurl_now_ms() + wait);
        // The last outcome stands unless another request goes out.
        int64_t turn = 0;
        if (!take_turn(c, host, host_len, deadline, &turn)) break;
        ++c->retries;
        lvcurl_answer next{};
        failure next_f;
        hop next_how;
        int next_rc = attempt_once(c, rq->url, host, host_len, true, deadline, headers.get(), &next,
                                   &next_how, &next_f);
        // A retry that got no answer leaves the last answer standing.
        if (next_rc == 1 || (next_rc != 0 && rc == 0)) {
            lvcurl_answer_free(&next);
            break;
        }
        lvcurl_answer_free(a);
        *a = next;
        f = std::move(next_f);
        how = next_how;
        rc = next_rc;
    }
    if (rc == 1) f.fail("timed out after %ld ms waiting for the rate limit", c->total_ms);
    if (rc != 0) {
        lvcurl_answer_free(a);
        return f.hand_over(out_err);
    }
    return 0;
}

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
        if (!w) break;
        bool hide = memchr(s, '/', w) || memchr(s, '?', w) || memchr(s, '&', w) ||
                    memchr(s, '=', w) || memchr(s, '@', w) || memchr(s, '#', w);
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
        if ((path_len && from_path[path_len - 1] == '/') || next == '\0' || next == '/' ||
            next == '?' || next == '#')
            return text_printf("%s%s", r.to, rest + path_len);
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
                if (port > 65535) return 0;
            }
        }
    } else if (*after && !strchr("/?#", *after)) {
        return 0;
    }
    char port_text[24] = "";
    if (port != default_port) snprintf(port_text, sizeof port_text, ":%ld", port);
    int n = snprintf(out, cap, "%.*s://%.*s%s", int(scheme_len), url, int(host_len), host, port_text);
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
    if (rest && host[0] == '[') {
        const char *close = static_cast<const char *>(memchr(host, ']', rest));
        *len = close ? size_t(close - host) + 1 : rest;
    } else {
        *len = strcspn(host, ":/?#");
        if (*len > rest) *len = rest;
    }
    return host;
}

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
    lvmeta_curl *c = new (mem) lvmeta_curl{};
    c->connect_ms = or_default(o.connect_timeout_ms, LVMETA_CURL_DEFAULT_TIMEOUT_MS);
    c->total_ms = or_default(o.total_timeout_ms, LVMETA_CURL_DEFAULT_TIMEOUT_MS);
    c->max_host_connections = or_default(o.max_host_connections, LVMETA_CURL_DEFAULT_HOST_CONNECTIONS);
    c->idle_ms = or_default(o.idle_timeout_ms, LVMETA_CURL_DEFAULT_IDLE_TIMEOUT_MS);
    c->max_attempts = or_default(o.max_attempts, LVMETA_CURL_DEFAULT_ATTEMPTS);
    c->retry_base_ms = or_default(o.retry_base_ms, LVMETA_CURL_DEFAULT_RETRY_BASE_MS);
    c->max_retry_wait_ms = or_default(o.max_retry_wait_ms, LVMETA_CURL_DEFAULT_MAX_RETRY_WAIT_MS);
    c->seed = uint64_t(lvcurl_wall_ms()) ^ uint64_t(reinterpret_cast<uintptr_t>(c));
    c->io.ctx = c;
    c->io.http_get = curl_http_get;
    c->io.http_post = nullptr;
    c->io.free_buf = curl_free_buf;
    c->request_done = o.request_done;
    c->request_done_ctx = o.request_done_ctx;

    // Each step below is undone by lvmeta_curl_free, which checks how far
    // this got.
    bool ok = copy_setting(o.user_agent && o.user_agent[0] ? o.user_agent : k_user_agent, &c->user_agent) &&
              copy_setting(o.ca_file, &c->ca_file) && copy_setting(o.ca_dir, &c->ca_dir) &&
              copy_setting(o.ca_pem, &c->ca_pem) && c->user_agent;
    int locks = 0;
    while (ok && locks < CURL_LOCK_DATA_LAST &&
           pthread_mutex_init(&c->share_locks[locks], nullptr) == 0)
        ++locks;
    ok = ok && locks == CURL_LOCK_DATA_LAST && (c->share = curl_share_init()) != nullptr;
    ok = ok && curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, share_lock) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, share_unlock) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_USERDATA, c) == CURLSHE_OK &&
         curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    bool pool = ok && lvcurl_pool_init(&c->pool);
    bool limits = pool && lvcurl_limits_init(&c->limits);
    ok = limits;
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
    for (const auto &l : k_default_limits)
        ok = ok && lvcurl_limits_set(&c->limits, l.host, strlen(l.host), l.max, l.per_ms) ==
                       LVMETA_CURL_OK;
    if (!ok) {
        lvcache_close(c->cache);
        if (limits) lvcurl_limits_close(&c->limits);
        if (pool) lvcurl_pool_close(&c->pool);
        if (c->share) curl_share_cleanup(c->share);
        while (locks > 0) pthread_mutex_destroy(&c->share_locks[--locks]);
        free_settings(c);
        return nullptr;
    }
    return c;
}

void lvmeta_curl_free(lvmeta_curl *c) {
    if (!c) return;
    lvcache_close(c->cache);
    // Handles first: they use the share.
    lvcurl_pool_close(&c->pool);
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
    const char *eq = strchr(mapping, '=');
    if (!eq) return LVMETA_CURL_ERR_INVALID;
    size_t from_len = size_t(eq - mapping);
    const char *to = eq + 1;
    bool from_ok = from_len > 8 && starts_with(mapping, "https://");
    bool to_ok = (starts_with(to, "https://") && to[8]) || (starts_with(to, "http://") && to[7]);
    if (!from_ok || !to_ok) return LVMETA_CURL_ERR_INVALID;

    heap_text from_copy(strndup(mapping, from_len));
    heap_text to_copy(strdup(to));
    override_rule *rules = static_cast<override_rule *>(
        realloc(c->rules, (c->nrules + 1) * sizeof *rules));
    if (rules) c->rules = rules;
    if (!from_copy || !to_copy || !rules) return LVMETA_CURL_ERR_OOM;
    c->rules[c->nrules++] = override_rule{from_copy.release(), from_len, to_copy.release()};
    return LVMETA_CURL_OK;
}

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
    lvcurl_limits_get(&const_cast<lvmeta_curl *>(c)->limits, host, strlen(host), max_requests,
                      &period);
    *per_ms = long(period);
    return LVMETA_CURL_OK;
}

size_t lvmeta_curl_get_counters(const lvmeta_curl *c, lvmeta_curl_counters *out, size_t size) {
    if (!c || !out) return 0;
    lvcache_counters kept;
    lvcache_counters_get(c->cache, &kept);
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

const tamrex_io *lvmeta_curl_io(lvmeta_curl *c) { return c ? &c->io : nullptr; }

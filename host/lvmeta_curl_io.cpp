// The libcurl backend: one easy handle per request, redirects followed by
// hand so that each target is checked for https and mapped through the
// overrides, and error texts that never carry a request URL.
#include "lvmeta_curl_io.h"

#include <curl/curl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>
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

// unique_ptr deleter that hands the object to a release function.
template <class T, void (*release)(T *)>
struct releaser {
    void operator()(T *p) const { release(p); }
};
void free_text(char *p) { free(p); }
void free_curl_text(char *p) { curl_free(p); }
using heap_text = std::unique_ptr<char, releaser<char, free_text>>;
using curl_text = std::unique_ptr<char, releaser<char, free_curl_text>>;
using easy_handle = std::unique_ptr<CURL, releaser<CURL, curl_easy_cleanup>>;
using url_handle = std::unique_ptr<CURLU, releaser<CURLU, curl_url_cleanup>>;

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

// Stores a transport failure text (when there is a place for it and memory
// allows) and returns the failure result of http_get.
LVC_PRINTF(2, 3) int fail(char **out_err, const char *fmt, ...) {
    if (out_err) {
        free(*out_err);
        va_list ap;
        va_start(ap, fmt);
        *out_err = text_vprintf(fmt, ap);
        va_end(ap);
    }
    return -1;
}

bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool is_https(const char *url) { return strncasecmp(url, "https://", 8) == 0; }

pthread_once_t g_init_once = PTHREAD_ONCE_INIT;
CURLcode g_init_result = CURLE_FAILED_INIT;

void global_init() { g_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); }

struct override_rule {
    char *from;
    size_t from_len;
    char *to;
};

// The decoded body of one answer, refused beyond k_max_body bytes.
struct body_sink {
    char *p = nullptr;
    size_t n = 0;
    size_t cap = 0;
    bool too_large = false;
    bool oom = false;

    ~body_sink() { free(p); }
    void reset() {
        free(p);
        p = nullptr;
        n = cap = 0;
        too_large = oom = false;
    }
    // Hands the text over; NULL for an empty body.
    char *release() {
        char *out = p;
        p = nullptr;
        return out;
    }
};

size_t on_write(char *data, size_t size, size_t nmemb, void *arg) {
    body_sink *b = static_cast<body_sink *>(arg);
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

// Options that stay the same for every hop of a request.
CURLcode set_common_options(CURL *h, body_sink *sink, char *errbuf) {
    CURLcode e = CURLE_OK;
    auto set = [&e](CURLcode r) {
        if (e == CURLE_OK) e = r;
    };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, k_user_agent));
    set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(k_max_body)));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, sink));
    return e;
}

bool is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

enum class redirect { none, follow, refused, invalid, oom };

// Reads the Location of a redirect answer and resolves it against base, the
// URL the request asked for (not the one an override sent it to). On follow,
// *target is the absolute https URL to ask next.
redirect redirect_target(CURL *h, const char *base, heap_text *target) {
    struct curl_header *loc = nullptr;
    if (curl_easy_header(h, "Location", 0, CURLH_HEADER, -1, &loc) != CURLHE_OK || !loc ||
        !loc->value || !loc->value[0])
        return redirect::none;
    url_handle u(curl_url());
    if (!u) return redirect::oom;
    CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, base, 0);
    if (uc == CURLUE_OK) uc = curl_url_set(u.get(), CURLUPART_URL, loc->value, 0);
    if (uc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (uc != CURLUE_OK) return redirect::invalid;

    char *raw = nullptr;
    uc = curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0);
    curl_text scheme(raw);
    if (uc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (uc != CURLUE_OK || strcmp(scheme.get(), "https") != 0) return redirect::refused;
    raw = nullptr;
    uc = curl_url_get(u.get(), CURLUPART_URL, &raw, 0);
    curl_text full(raw);
    if (uc == CURLUE_OUT_OF_MEMORY) return redirect::oom;
    if (uc != CURLUE_OK) return redirect::invalid;
    target->reset(strdup(full.get()));
    return *target ? redirect::follow : redirect::oom;
}

int redirect_failure(redirect r, char **out_err) {
    switch (r) {
        case redirect::refused: return fail(out_err, "%s", "redirect to a URL that is not https refused");
        case redirect::invalid: return fail(out_err, "%s", "redirect to an invalid URL");
        default: return fail(out_err, "%s", "out of memory");
    }
}

// The failure text of a transfer that curl ended with r.
int transfer_failure(CURLcode r, const body_sink &sink, const char *errbuf,
                     const char *const urls[2], char **out_err) {
    if (sink.too_large || r == CURLE_FILESIZE_EXCEEDED)
        return fail(out_err, "answer larger than %zu bytes refused", k_max_body);
    if (sink.oom || r == CURLE_OUT_OF_MEMORY) return fail(out_err, "%s", "out of memory");
    const char *why = curl_easy_strerror(r);
    heap_text detail(lvcurl_scrub(errbuf[0] ? errbuf : why, urls, 2));
    return fail(out_err, "curl error %d: %s", int(r), detail ? detail.get() : why);
}

long ms_left(std::chrono::steady_clock::time_point deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

}  // namespace

struct lvmeta_curl {
    tamrex_io io{};
    long connect_ms = LVMETA_CURL_DEFAULT_TIMEOUT_MS;
    long total_ms = LVMETA_CURL_DEFAULT_TIMEOUT_MS;
    override_rule *rules = nullptr;
    size_t nrules = 0;
};

namespace {

void curl_free_buf(void *, void *ptr) { free(ptr); }

int curl_http_get(void *ctx, const char *url, char **out_body, long *http_code,
                  char **out_err) {
    const lvmeta_curl *c = static_cast<const lvmeta_curl *>(ctx);
    if (!c || !url || !out_body || !http_code)
        return fail(out_err, "%s", "invalid request arguments");
    if (!is_https(url)) return fail(out_err, "%s", "request URL is not https");

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c->total_ms);
    heap_text logical(strdup(url));
    easy_handle h(curl_easy_init());
    if (!logical || !h) return fail(out_err, "%s", "out of memory");
    char errbuf[CURL_ERROR_SIZE];
    body_sink sink;
    if (set_common_options(h.get(), &sink, errbuf) != CURLE_OK)
        return fail(out_err, "%s", "out of memory");

    for (int hops = 0;; ++hops) {
        heap_text physical(lvcurl_map_url(c, logical.get()));
        if (!physical) return fail(out_err, "%s", "out of memory");
        long left = ms_left(deadline);
        if (left <= 0) return fail(out_err, "timed out after %ld ms", c->total_ms);
        if (curl_easy_setopt(h.get(), CURLOPT_URL, physical.get()) != CURLE_OK ||
            curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, left) != CURLE_OK ||
            curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS,
                             left < c->connect_ms ? left : c->connect_ms) != CURLE_OK)
            return fail(out_err, "%s", "out of memory");
        errbuf[0] = '\0';
        sink.reset();

        CURLcode r = curl_easy_perform(h.get());
        const char *const urls[2] = {logical.get(), physical.get()};
        if (r != CURLE_OK) return transfer_failure(r, sink, errbuf, urls, out_err);
        long code = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);

        if (is_redirect_status(code)) {
            heap_text next;
            redirect how = redirect_target(h.get(), logical.get(), &next);
            if (how == redirect::follow) {
                if (hops == LVMETA_CURL_MAX_REDIRECTS)
                    return fail(out_err, "more than %d redirects", LVMETA_CURL_MAX_REDIRECTS);
                logical = std::move(next);
                continue;
            }
            if (how != redirect::none) return redirect_failure(how, out_err);
        }
        *http_code = code;
        *out_body = sink.release();
        return 0;
    }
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

char *lvcurl_map_url(const lvmeta_curl *c, const char *url) {
    for (size_t i = 0; c && i < c->nrules; ++i) {
        const override_rule &r = c->rules[i];
        if (strncmp(url, r.from, r.from_len) != 0) continue;
        char next = url[r.from_len];
        if (r.from[r.from_len - 1] == '/' || next == '\0' || next == '/' || next == '?' ||
            next == '#')
            return text_printf("%s%s", r.to, url + r.from_len);
    }
    return strdup(url);
}

lvmeta_curl *lvmeta_curl_new(const lvmeta_curl_options *opts) {
    if (opts && (opts->connect_timeout_ms < 0 || opts->total_timeout_ms < 0)) return nullptr;
    pthread_once(&g_init_once, global_init);
    if (g_init_result != CURLE_OK) return nullptr;
    lvmeta_curl *c = new (std::nothrow) lvmeta_curl;
    if (!c) return nullptr;
    if (opts && opts->connect_timeout_ms) c->connect_ms = opts->connect_timeout_ms;
    if (opts && opts->total_timeout_ms) c->total_ms = opts->total_timeout_ms;
    c->io.ctx = c;
    c->io.http_get = curl_http_get;
    c->io.http_post = nullptr;
    c->io.free_buf = curl_free_buf;
    return c;
}

void lvmeta_curl_free(lvmeta_curl *c) {
    if (!c) return;
    for (size_t i = 0; i < c->nrules; ++i) {
        free(c->rules[i].from);
        free(c->rules[i].to);
    }
    free(c->rules);
    delete c;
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
    if (!from_copy || !to_copy || !rules) {
        if (rules) c->rules = rules;
        return LVMETA_CURL_ERR_OOM;
    }
    c->rules = rules;
    c->rules[c->nrules++] = override_rule{from_copy.release(), from_len, to_copy.release()};
    return LVMETA_CURL_OK;
}

const tamrex_io *lvmeta_curl_io(lvmeta_curl *c) { return c ? &c->io : nullptr; }

void lvmeta_curl_options_init(lvmeta_curl_options *opts) {
    if (!opts) return;
    memset(opts, 0, sizeof *opts);
    opts->size = sizeof *opts;
}

int lvmeta_curl_set_rate_limit(lvmeta_curl *c, const char *host, int max_requests, long per_ms) {
    if (!c || !host || !host[0] || max_requests < 0 || max_requests > 100000 ||
        (max_requests && per_ms < 1))
        return LVMETA_CURL_ERR_INVALID;
    return LVMETA_CURL_OK;
}

size_t lvmeta_curl_get_counters(const lvmeta_curl *c, lvmeta_curl_counters *out, size_t size) {
    if (!c || !out) return 0;
    lvmeta_curl_counters now{};
    size_t n = size < sizeof now ? size : sizeof now;
    memcpy(out, &now, n);
    return n;
}

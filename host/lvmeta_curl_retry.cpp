// What the request path decides after a transfer: whether an answer asks
// to come back later, whether a failed connection earns one more try,
// where a redirect may lead, and the failure texts, which never carry a
// request URL.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "lvmeta_curl_internal.h"

namespace {

constexpr size_t k_max_body = LVMETA_CURL_MAX_BODY;

void free_curl_text(char *p) { curl_free(p); }
template <class T, void (*release)(T *)>
struct releaser {
    void operator()(T *p) const { release(p); }
};
using curl_text = std::unique_ptr<char, releaser<char, free_curl_text>>;
using url_handle = std::unique_ptr<CURLU, releaser<CURLU, curl_url_cleanup>>;

// Statuses that mean "too many requests, ask again later" from a server
// that no service descriptor speaks for.
constexpr long k_generic_busy[] = {429, 503};

// Transfer failures before any byte of an answer that one more try may
// mend: the connection was refused, reset or closed under the request.
constexpr CURLcode k_connection_failures[] = {
    CURLE_COULDNT_CONNECT, CURLE_GOT_NOTHING, CURLE_SEND_ERROR, CURLE_RECV_ERROR};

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
bool header_too_large(CURLcode r, const lvcurl_sink &got) {
    return r == CURLE_OUT_OF_MEMORY && !got.oom && got.n == 0 && got.header_bytes > 0;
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

}  // namespace

char *lvcurl_vprintf(const char *fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    char *p = n < 0 ? nullptr : static_cast<char *>(malloc(size_t(n) + 1));
    if (p) vsnprintf(p, size_t(n) + 1, fmt, again);
    va_end(again);
    return p;
}

char *lvcurl_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *p = lvcurl_vprintf(fmt, ap);
    va_end(ap);
    return p;
}

int lvcurl_failure::fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *next = lvcurl_vprintf(fmt, ap);
    va_end(ap);
    free(text);
    text = next;
    oom = !text;
    return -1;
}

void lvcurl_failure::take(lvcurl_failure *other) {
    free(text);
    text = other->text;
    oom = other->oom;
    other->text = nullptr;
    other->oom = false;
}

void lvcurl_sink_free(lvcurl_sink *s) {
    free(s->p);
    *s = lvcurl_sink{};
}

size_t lvcurl_on_write(char *data, size_t size, size_t nmemb, void *arg) {
    lvcurl_sink *b = static_cast<lvcurl_sink *>(arg);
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

size_t lvcurl_on_header(char *, size_t size, size_t nmemb, void *arg) {
    static_cast<lvcurl_sink *>(arg)->header_bytes += size * nmemb;
    return size * nmemb;
}

int lvcurl_transfer_failure(CURLcode r, const lvcurl_sink &got, const char *errbuf,
                            long verify_result, const char *const urls[2], lvcurl_failure *f) {
    if (got.too_large || r == CURLE_FILESIZE_EXCEEDED)
        return f->fail("answer larger than %zu bytes refused", k_max_body);
    if (header_too_large(r, got))
        return f->fail("response header too large (more than %zu bytes) refused",
                       k_curl_header_bound);
    if (got.oom || r == CURLE_OUT_OF_MEMORY) return f->fail_oom();
    const char *why = curl_easy_strerror(r);
    char *detail = lvcurl_scrub(errbuf[0] ? errbuf : why, urls, 2);
    int rc = f->fail("curl error %d: %s%s", int(r), detail ? detail : why,
                     trust_hint(r, verify_result));
    free(detail);
    return rc;
}

bool lvcurl_is_redirect_status(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

lvcurl_redirect lvcurl_redirect_target(const char *location, const char *base, char **target) {
    *target = nullptr;
    if (!location || !location[0]) return lvcurl_redirect::none;
    url_handle from(curl_url()), to(curl_url());
    if (!from || !to) return lvcurl_redirect::oom;
    CURLUcode uc = curl_url_set(from.get(), CURLUPART_URL, base, 0);
    if (uc == CURLUE_OK) uc = curl_url_set(to.get(), CURLUPART_URL, base, 0);
    if (uc == CURLUE_OK) uc = curl_url_set(to.get(), CURLUPART_URL, location, 0);
    if (uc == CURLUE_OUT_OF_MEMORY) return lvcurl_redirect::oom;
    if (uc != CURLUE_OK) return lvcurl_redirect::invalid;

    bool same = same_part(from.get(), to.get(), CURLUPART_SCHEME, 0, &uc) &&
                same_part(from.get(), to.get(), CURLUPART_HOST, 0, &uc) &&
                same_part(from.get(), to.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &uc);
    if (uc == CURLUE_OUT_OF_MEMORY) return lvcurl_redirect::oom;
    if (!same) return lvcurl_redirect::refused;
    // The target is written on base's own origin, as the request spelt it:
    // a user name, an explicit default port or another case in Location
    // must neither dodge an override nor name a new server.
    char *path = nullptr, *query = nullptr;
    uc = curl_url_get(to.get(), CURLUPART_PATH, &path, 0);
    curl_text path_text(path);
    CURLUcode qc = curl_url_get(to.get(), CURLUPART_QUERY, &query, 0);
    curl_text query_text(query);
    if (uc == CURLUE_OUT_OF_MEMORY || qc == CURLUE_OUT_OF_MEMORY) return lvcurl_redirect::oom;
    if (uc != CURLUE_OK || (qc != CURLUE_OK && qc != CURLUE_NO_QUERY))
        return lvcurl_redirect::invalid;
    const char *sep = strstr(base, "://");
    size_t origin_len = size_t(sep + 3 - base) + strcspn(sep + 3, "/?#");
    *target = lvcurl_printf("%.*s%s%s%s", int(origin_len), base, path, query ? "?" : "",
                            query ? query : "");
    return *target ? lvcurl_redirect::follow : lvcurl_redirect::oom;
}

int lvcurl_redirect_failure(lvcurl_redirect r, lvcurl_failure *f) {
    switch (r) {
        case lvcurl_redirect::refused: return f->fail("%s", "redirect to another host refused");
        case lvcurl_redirect::invalid: return f->fail("%s", "redirect to an invalid URL");
        default: return f->fail_oom();
    }
}

bool lvcurl_busy_answer(const lvmeta_service_info *service, long status) {
    if (!service) {
        for (long b : k_generic_busy)
            if (b == status) return true;
        return false;
    }
    for (int i = 0; i < service->busy_status_count; ++i)
        if (service->busy_statuses[i] == status) return true;
    return false;
}

bool lvcurl_connection_failure(const lvcurl_hop &how) {
    if (!how.before_any_byte) return false;
    for (CURLcode r : k_connection_failures)
        if (how.r == r) return true;
    return false;
}


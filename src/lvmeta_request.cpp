// The one request path of every service: building the URL, the key and
// language, the GET through the installed backend, the status classes and
// the parse.
#include <string.h>

#include "lvmeta_internal.h"

// ---- the GET path ----------------------------------------------------------------

namespace {

// The texts a backend hands back for one request. They are released when
// the exchange ends, through the backend's free_buf (body first, then the
// error text, both even when null) or with free when it has none.
struct backend_texts {
    const tamrex_io *io;
    char *body = nullptr;
    long code = 0;
    char *err = nullptr;

    explicit backend_texts(const tamrex_io *backend) : io(backend) {}
    backend_texts(const backend_texts &) = delete;
    backend_texts &operator=(const backend_texts &) = delete;
    ~backend_texts() {
        if (io->free_buf) {
            io->free_buf(io->ctx, body);
            io->free_buf(io->ctx, err);
        } else {
            free(body);
            free(err);
        }
    }
};

// Keeps the backend's body in *b: at its exact size when *b is still
// unallocated, as answers of hundreds of kilobytes are kept until the next
// one; a buffer that holds text already grows as lv_buf_adds grows it. A
// body from malloc that the library is to free (no free_buf) is taken over
// as it is instead of copied, and so is a body of the built-in fake, which
// *b then shares with the fake's route.
int keep_body(lvbuf *b, backend_texts *answer) {
    bool fake = answer->io == lvmeta_fake_io();
    if (fake && b->cap == 0 && !b->shared && answer->body) {
        b->shared = lv_shared_of(answer->body);
        b->p = answer->body;
        b->n = b->shared->len;
        b->cap = b->n + 1;
        answer->body = nullptr;
        return 0;
    }
    size_t n = answer->body ? strlen(answer->body) : 0;
    if (b->cap != 0 || n == 0 || fake) return lv_buf_add(b, answer->body, n);
    if (!answer->io->free_buf) {
        b->p = answer->body;
        answer->body = nullptr;
    } else {
        b->p = static_cast<char *>(malloc(n + 1));
        if (!b->p) return -1;
        memcpy(b->p, answer->body, n + 1);
    }
    b->n = n;
    b->cap = n + 1;
    return 0;
}

}  // namespace

int lv_http_get(const char *url, lvbuf *body_out) {
    long status;
    return lv_http_get_status(url, body_out, &status);
}

int lv_http_get_status(const char *url, lvbuf *body_out, long *status_out) {
    *status_out = 0;
    if (!url || !body_out)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "internal: NULL url/body");

    const tamrex_io *io;
    {
        lv_lock lk;
        io = g_lv.backend.io;
    }
    // A record without http_get cannot serve a request: it counts as none.
    if (!io || !io->http_get) return lv_fail(LVMETA_ERR_NO_IO, "%s", lv_errstr(LVMETA_ERR_NO_IO));

    backend_texts answer(io);
    int rc = io->http_get(io->ctx, url, &answer.body, &answer.code, &answer.err);
    bool body_lost = rc == 0 && keep_body(body_out, &answer) != 0;

    char *redacted = lv_redact_url(url);
    char *old_url;
    {
        lv_lock lk;
        g_lv.report.http_code = answer.code;
        old_url = g_lv.exchange.last_url;
        g_lv.exchange.last_url = redacted;
    }
    free(old_url);

    *status_out = answer.code;
    // The backend's text may quote the URL it was given, key included: the
    // recorded text is masked like every other.
    if (rc != 0)
        return lv_fail(LVMETA_ERR_TRANSPORT, "transport: %s",
                       answer.err ? answer.err : "unknown IO failure");
    if (body_lost) return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing response body");
    return LVMETA_OK;
}

// ---- building the URL -------------------------------------------------------------

lv_request::lv_request(const lv_service &svc, const char *op) : svc_(svc), op_(op) {
    add(svc.base, strlen(svc.base));
}

void lv_request::add(const char *s, size_t n) {
    if (too_long_ || oom_ || n == 0) return;
    if (n > k_lv_url_max - url_.n) {
        too_long_ = true;
        return;
    }
    if (lv_buf_add(&url_, s, n) != 0) oom_ = true;
}

void lv_request::add_escaped(const char *s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Runs of unreserved bytes go in whole; every other byte as %XX.
    while (*s) {
        size_t run = 0;
        while (s[run] && lv_qchar_ok(static_cast<unsigned char>(s[run]))) ++run;
        add(s, run);
        s += run;
        if (!*s) break;
        unsigned char c = static_cast<unsigned char>(*s++);
        const char escaped[3] = {'%', hex[c >> 4], hex[c & 0x0F]};
        add(escaped, 3);
    }
}

lv_request &lv_request::path(const char *literal) {
    add(literal, strlen(literal));
    return *this;
}

lv_request &lv_request::segment(const char *text) {
    add_escaped(text);
    return *this;
}

namespace {

size_t decimal(long long number, char (&digits)[24]) {
    unsigned long long magnitude = number < 0 ? 0ull - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    return lv_decimal_text(magnitude, number < 0, digits);
}

}  // namespace

lv_request &lv_request::segment(long long number) {
    char digits[24];
    add(digits, decimal(number, digits));
    return *this;
}

void lv_request::add_param(const char *name, const char *value) {
    add(query_ ? "&" : "?", 1);
    query_ = true;
    add(name, strlen(name));
    add("=", 1);
    add_escaped(value);
}

lv_request &lv_request::param(const char *name, const char *value) {
    add_param(name, value);
    return *this;
}

lv_request &lv_request::param(const char *name, long long value) {
    char digits[24];
    decimal(value, digits);
    add_param(name, digits);
    return *this;
}

// ---- sending -------------------------------------------------------------------------

namespace {

// Ends a request that failed: its text is recorded, *rc takes its code.
yyjson_doc *refuse(int *rc, int code) {
    *rc = code;
    return nullptr;
}

}  // namespace

yyjson_doc *lv_request::send(int *rc) {
    // The key is tested before anything else, so that a host without one
    // learns that first, even with no backend installed. Key and language
    // are appended while the lock keeps them alive.
    bool key = true, bearer = false;
    if (svc_.key) {
        lv_lock lk;
        const char *stored = g_lv.config.*svc_.key;
        key = stored && *stored;
        bearer = svc_.bearer && g_lv.config.tmdb_bearer;
        if (key) {
            add_param(svc_.key_param, stored);
            if (svc_.language)
                add_param("language", g_lv.config.language ? g_lv.config.language : "en-US");
        }
    }
    if (!key && !bearer) return refuse(rc, lv_fail(LVMETA_ERR_NO_KEY, "%s", svc_.no_key));
    // Backends carry no request headers, so a token alone cannot be sent.
    if (!key)
        return refuse(rc, lv_fail(LVMETA_ERR_NO_KEY, "%s",
                             "bearer-only auth needs header support — set an api_key (v3) for now"));
    if (oom_) return refuse(rc, lv_fail(LVMETA_ERR_OOM, "oom building %s URL", svc_.name));
    if (too_long_) return refuse(rc, lv_fail(LVMETA_ERR_INVALID_ARG, "%s: request too long", op_));

    lvbuf body;
    long status;
    *rc = lv_http_get_status(url_.p, &body, &status);
    if (*rc != LVMETA_OK) return nullptr;

    // Parse before the body is handed over: once the lock is released the
    // state's copy may be replaced and freed by another thread's request.
    bool success_status = status >= 200 && status <= 299;
    yyjson_read_err parse_err{};
    lv_doc doc(success_status ? yyjson_read_opts(body.p ? body.p : const_cast<char *>(""), body.n,
                                                 0, nullptr, &parse_err)
                              : nullptr);
    {
        lv_lock lk;
        lv_buf_free(&g_lv.exchange.raw_json);
        g_lv.exchange.raw_json = body;
    }

    for (int i = 0; i < svc_.nrules; ++i)
        if (svc_.rules[i].status == status)
            return refuse(rc, lv_fail(svc_.rules[i].code, "%s", svc_.rules[i].message));
    if (!success_status)
        return refuse(rc, lv_fail(LVMETA_ERR_HTTP, "%s HTTP %ld", svc_.name, status));
    // A parse that ran out of memory may well have met a valid answer: say
    // what really failed.
    if (!doc && parse_err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION)
        return refuse(rc, lv_fail(LVMETA_ERR_OOM, "oom parsing %s response", svc_.name));
    if (!doc)
        return refuse(rc, lv_fail(LVMETA_ERR_BAD_JSON, "%s response is not valid JSON", svc_.name));
    if (svc_.object_root && !yyjson_is_obj(doc.root()))
        return refuse(rc, lv_fail(LVMETA_ERR_BAD_JSON, "%s: not an object", svc_.name));
    return doc.release();
}

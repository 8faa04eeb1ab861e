// The one request path of every operation, flat or on a client: building
// the URL, the key or token and the language, the request to the backend
// (a blocking tamrex_io record, or a backend record that may answer
// later), the status classes, the parse, the mapping and the delivery of
// the result.
#include <errno.h>
#include <strings.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <new>

#include "lv_call.h"
#include "lv_client.h"
#include "lv_flat.h"

namespace {

enum { k_idle = 0, k_pending = 1, k_completed = 2 };

}  // namespace

// ---- credentials -----------------------------------------------------------------

lv_creds *lv_creds_new(const char *tmdb_key, const char *tmdb_bearer, const char *omdb_key,
                       const char *language) {
    const char *texts[] = {tmdb_key, tmdb_bearer, omdb_key, language};
    size_t bytes = sizeof(lv_creds);
    for (const char *t : texts)
        if (t && *t) bytes += strlen(t) + 1;
    // One block: the record, then its texts.
    void *block = malloc(bytes);
    if (!block) return nullptr;
    lv_creds *c = new (block) lv_creds;
    c->refs.store(1, std::memory_order_relaxed);
    char *w = reinterpret_cast<char *>(c + 1);
    char **fields[] = {&c->tmdb_key, &c->tmdb_bearer, &c->omdb_key, &c->language};
    for (int i = 0; i < 4; ++i) {
        *fields[i] = nullptr;
        if (!texts[i] || !*texts[i]) continue;
        size_t n = strlen(texts[i]) + 1;
        memcpy(w, texts[i], n);
        *fields[i] = w;
        w += n;
    }
    return c;
}

void lv_creds_hold(lv_creds *c) {
    if (c) c->refs.fetch_add(1, std::memory_order_relaxed);
}

void lv_creds_release(lv_creds *c) {
    if (c && c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        c->~lv_creds();
        free(c);
    }
}

lv_secrets lv_creds_secrets(const lv_creds *c) {
    lv_secrets s;
    if (c) {
        s.add(c->tmdb_key);
        s.add(c->tmdb_bearer);
        s.add(c->omdb_key);
    }
    return s;
}

// ---- the call's record ----------------------------------------------------------------

namespace {

// Records of calls that went to a backend record are kept a while after
// their end, so that a second completion of one finds it marked completed
// instead of memory given back. The ring takes no lock: a record displaced
// from it is freed by whoever displaced it.
constexpr unsigned k_kept_records = 1024;
std::atomic<lvmeta_call *> g_kept[k_kept_records];
std::atomic<unsigned> g_kept_next{0};

void keep_or_free(lvmeta_call *call, bool keep) {
    pthread_mutex_destroy(&call->m);
    pthread_cond_destroy(&call->cv);
    if (!keep) {
        call->~lvmeta_call();
        free(call);
        return;
    }
    unsigned slot = g_kept_next.fetch_add(1, std::memory_order_relaxed) % k_kept_records;
    lvmeta_call *old = g_kept[slot].exchange(call, std::memory_order_acq_rel);
    if (old) {
        old->~lvmeta_call();
        free(old);
    }
}

// Releases what a call holds besides its result.
void release_members(lvmeta_call *call) {
    lv_buf_free(&call->url);
    free(call->authorization);
    free(call->args.text);
    free(call->args.langs);
    call->args.langs = nullptr;
    lv_creds_release(call->creds);
    lv_client_release(call->client);
    call->authorization = call->args.text = nullptr;
    call->creds = nullptr;
    call->client = nullptr;
}

void call_unref(lvmeta_call *call) {
    if (call->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    bool went_out = call->state.load(std::memory_order_acquire) != k_idle;
    // No one else holds the call now: its lock guards nothing any more.
    if (call->in_flight && call->in_flight != call) call_unref(call->in_flight);
    call->in_flight = nullptr;
    release_members(call);
    lvmeta_result_free(call->res);
    call->res = nullptr;
    keep_or_free(call, went_out);
}

lvmeta_call *call_new(const char *op) {
    void *block = malloc(sizeof(lvmeta_call));
    if (!block) return nullptr;
    lvmeta_call *call = new (block) lvmeta_call;
    call->op = op;
    call->res = lv_result_new();
    if (!call->res) {
        call->~lvmeta_call();
        free(call);
        return nullptr;
    }
    return call;
}

}  // namespace

void lv_call_flat_begin(lvmeta_call &call, const char *op, lvmeta_result *res) {
    call.op = op;
    call.res = res;
    call.flat = true;
    lv_lock lk;
    call.creds = g_lv.config.creds;
    lv_creds_hold(call.creds);
    call.io = g_lv.backend.io;
    call.timeout_ms = g_lv.backend.timeout_ms;
}

void lv_call_flat_end(lvmeta_call &call) {
    release_members(&call);
    call.res = nullptr;
}

lvmeta_call *lv_call_client(lvmeta_client *client, const char *op, lv_delivery delivery,
                            lvmeta_done done, void *user) {
    lvmeta_call *call = call_new(op);
    if (!call) return nullptr;
    call->delivery = delivery;
    call->done = done;
    call->user = user;
    if (client) {
        lv_client_hold(client);
        call->client = client;
        call->creds = client->creds;
        lv_creds_hold(call->creds);
        call->io = client->io;
        call->timeout_ms = client->timeout_ms;
    } else {
        lv_call_fail(*call, LVMETA_ERR_INVALID_ARG, "%s: client required", op);
    }
    return call;
}

// ---- failures and warnings ---------------------------------------------------------

namespace {

void record_failure(lvmeta_result *res, const lv_creds *creds, int code, const char *fmt,
                    va_list ap) LV_PRINTF(4, 0);

void record_failure(lvmeta_result *res, const lv_creds *creds, int code, const char *fmt,
                    va_list ap) {
    char text[1024];
    lv_format_masked(text, sizeof text, lv_creds_secrets(creds), fmt, ap);
    free(res->error);
    res->error = lv_strdup(text);
    res->rc = code;
}

int fail_result(lvmeta_result *res, const lv_creds *creds, int code, const char *fmt, ...)
    LV_PRINTF(4, 5);

int fail_result(lvmeta_result *res, const lv_creds *creds, int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record_failure(res, creds, code, fmt, ap);
    va_end(ap);
    return code;
}

}  // namespace

int lv_call_fail(lvmeta_call &call, int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record_failure(call.res, call.creds, code, fmt, ap);
    va_end(ap);
    return code;
}

void lv_call_warn(lvmeta_call &call, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    lv_format_masked(text, sizeof text, lv_creds_secrets(call.creds), fmt, ap);
    va_end(ap);
    lvmeta_result *res = call.res;
    if (res->nwarnings == res->capwarnings && !lv_grow(res->warnings, res->capwarnings, 8)) return;
    char *copy = lv_strdup(text);
    if (copy) res->warnings[res->nwarnings++] = copy;
}

// ---- building the URL -------------------------------------------------------------

namespace {

void add(lvmeta_call &call, const char *s, size_t n) {
    if (call.too_long || call.oom || n == 0) return;
    lvbuf &url = call.url;
    if (n > k_lv_url_max - url.n) {
        call.too_long = true;
        return;
    }
    // A URL's buffer is its own, never shared: a piece that fits goes in
    // as it is.
    if (url.p && n < url.cap - url.n) {
        memcpy(url.p + url.n, s, n);
        url.n += n;
        url.p[url.n] = '\0';
        return;
    }
    if (lv_buf_add(&url, s, n) != 0) call.oom = true;
}

void add_escaped(lvmeta_call &call, const char *s) {
    lv_percent_escape(s, lv_qchar_ok, [&](const char *piece, size_t n) { add(call, piece, n); });
}

}  // namespace

void lv_call_begin(lvmeta_call &call, const lv_service &svc) {
    call.svc = &svc;
    add(call, svc.info.base, strlen(svc.info.base));
}

void lv_call_path(lvmeta_call &call, const char *literal) { add(call, literal, strlen(literal)); }

void lv_call_segment(lvmeta_call &call, const char *text) { add_escaped(call, text); }

void lv_call_segment(lvmeta_call &call, long long number) {
    char digits[24];
    add(call, digits, lv_decimal_signed(number, digits));
}

void lv_call_param(lvmeta_call &call, const char *name, const char *value) {
    add(call, call.query ? "&" : "?", 1);
    call.query = true;
    add(call, name, strlen(name));
    add(call, "=", 1);
    add_escaped(call, value);
}

void lv_call_param_escaped(lvmeta_call &call, const char *name, const char *escaped) {
    add(call, call.query ? "&" : "?", 1);
    call.query = true;
    add(call, name, strlen(name));
    add(call, "=", 1);
    add(call, escaped, strlen(escaped));
}

void lv_call_param(lvmeta_call &call, const char *name, long long value) {
    char digits[24];
    lv_decimal_signed(value, digits);
    lv_call_param(call, name, digits);
}

// ---- delivery ----------------------------------------------------------------------

namespace {

// Hands the result to whoever waits for it, or to the host's callback.
void deliver(lvmeta_call &call) {
    if (call.delivery == lv_delivery::callback) {
        lvmeta_result *res = call.res;
        call.res = nullptr;
        call.done(call.user, res);
        return;
    }
    pthread_mutex_lock(&call.m);
    call.finished = true;
    pthread_cond_signal(&call.cv);
    pthread_mutex_unlock(&call.m);
}

}  // namespace

void lv_call_end(lvmeta_call &call, int code) {
    call.res->rc = code;
    deliver(call);
}

void lv_call_release(lvmeta_call *call) { call_unref(call); }

namespace {

// The deadline `ms` from now, on the clock the condition waits by.
timespec deadline_after(int ms) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

void lv_call_cancel(lvmeta_call *call) {
    // The request to drop: the one in flight, held while it is named.
    pthread_mutex_lock(&call->m);
    lvmeta_call *in_flight = call->in_flight;
    if (in_flight) in_flight->refs.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&call->m);
    if (!in_flight) return;
    if (call->client && call->client->has_backend && call->client->backend.cancel)
        call->client->backend.cancel(call->client->backend.ctx, in_flight);
    call_unref(in_flight);
}

lvmeta_result *lv_call_wait(lvmeta_call *call) {
    pthread_mutex_lock(&call->m);
    if (!call->finished) {
        timespec until = deadline_after(lv_wait_ms(call->timeout_ms));
        while (!call->finished)
            if (pthread_cond_timedwait(&call->cv, &call->m, &until) == ETIMEDOUT) break;
    }
    bool finished = call->finished;
    if (!finished) call->abandoned = true;
    pthread_mutex_unlock(&call->m);

    lvmeta_result *res;
    if (finished) {
        res = call->res;
        call->res = nullptr;
    } else {
        // The backend may still complete the call and write its result:
        // the caller gets a result of its own.
        lv_call_cancel(call);
        res = lv_result_new();
        if (res) fail_result(res, call->creds, LVMETA_ERR_TRANSPORT, LV_TIMED_OUT_FMT, lv_wait_ms(call->timeout_ms));
    }
    call_unref(call);
    return res;
}

// ---- the answer ------------------------------------------------------------------------

namespace {

// Headers of an answer that a client needs.
bool header_kept(const char *name) {
    static constexpr const char *k_kept[] = {"retry-after", "etag",          "last-modified",
                                             "cache-control", "date",        "age"};
    for (const char *k : k_kept)
        if (strcasecmp(name, k) == 0) return true;
    return strncasecmp(name, "x-ratelimit-", 12) == 0;
}

void keep_headers(lvmeta_result *res, const lvmeta_header *headers, int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (headers[i].name && headers[i].value && header_kept(headers[i].name)) ++kept;
    if (kept == 0) return;
    res->headers = static_cast<lv_header *>(calloc(static_cast<size_t>(kept), sizeof(lv_header)));
    if (!res->headers) return;
    for (int i = 0; i < count; ++i) {
        const lvmeta_header &h = headers[i];
        if (!h.name || !h.value || !header_kept(h.name)) continue;
        lv_header &to = res->headers[res->nheaders];
        to.name = lv_strdup(h.name);
        to.value = lv_strdup(h.value);
        if (!to.name || !to.value) {
            free(to.name);
            free(to.value);
            to = lv_header{};
            continue;
        }
        ++res->nheaders;
    }
}

// Keeps the service's own words of an error answer: each control
// character (C0, DEL, C1) as U+FFFD, cut at a character boundary. No
// message, or no memory for it, leaves none.
void keep_service_message(lvmeta_call &call) {
    lvmeta_result *res = call.res;
    if (!call.svc->message_member || !res->body.p) return;
    lv_doc doc(yyjson_read(res->body.p, res->body.n, 0));
    const char *message = lv_json_nonempty_str(doc.root(), call.svc->message_member);
    if (!message) return;
    size_t n = strlen(message);
    if (n > k_lv_message_max) n = lv_utf8_cut(message, k_lv_message_max);
    lvbuf out;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
        unsigned char c = static_cast<unsigned char>(message[i]);
        bool c1 = c == 0xC2 && i + 1 < n && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                  static_cast<unsigned char>(message[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            ok = lv_buf_add(&out, "\xEF\xBF\xBD", 3) == 0;
            i += c1;
        } else {
            ok = lv_buf_add(&out, message + i, 1) == 0;
        }
    }
    if (!ok) {
        lv_buf_free(&out);
        return;
    }
    res->service_message = out.p;
}

// A 404 of a details call: not found, in the service's own words.
int not_found(lvmeta_call &call) {
    const char *said = call.res->service_message;
    return lv_call_fail(call, LVMETA_ERR_NOT_FOUND, "%s: %s", call.svc->info.name, said ? said : "not found");
}

// Classifies, parses and maps an answer whose body the result holds, then
// delivers. Runs on the thread that answered.
void finish_answer(lvmeta_call &call) {
    lvmeta_result *res = call.res;
    const lv_service &svc = *call.svc;
    if (svc.raw) return lv_call_end(call, LVMETA_OK);
    long status = res->http_status;
    bool success_status = status >= 200 && status <= 299;
    yyjson_read_err parse_err{};
    lv_doc doc(success_status ? yyjson_read_opts(res->body.p ? res->body.p : const_cast<char *>(""),
                                                 res->body.n, 0, nullptr, &parse_err)
                              : nullptr);
    int rc = LVMETA_OK;
    if (!success_status) keep_service_message(call);
    if (status == 404 && call.not_found_message) rc = not_found(call);
    for (int i = 0; i < svc.nrules && rc == LVMETA_OK; ++i)
        if (svc.rules[i].status == status)
            rc = lv_call_fail(call, svc.rules[i].code, "%s", svc.rules[i].message);
    if (rc != LVMETA_OK) {
    } else if (!success_status) {
        rc = lv_call_fail(call, LVMETA_ERR_HTTP, "%s HTTP %ld", svc.info.name, status);
    } else if (!doc && parse_err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
        // A parse that ran out of memory may well have met a valid answer:
        // say what really failed.
        rc = lv_call_fail(call, LVMETA_ERR_OOM, "oom parsing %s response", svc.info.name);
    } else if (!doc) {
        rc = lv_call_fail(call, LVMETA_ERR_BAD_JSON, "%s response is not valid JSON", svc.info.name);
    } else if (svc.object_root && !yyjson_is_obj(doc.root())) {
        rc = lv_call_fail(call, LVMETA_ERR_BAD_JSON, "%s: not an object", svc.info.name);
    } else {
        yyjson_val *root = doc.root();
        // The rows borrow their texts from the document: it stays with them.
        res->rows.doc = doc.release();
        rc = call.map(call, root);
        if (rc == LVMETA_OK && call.next) {
            lv_follow next = call.next;
            call.next = nullptr;
            lv_call_again(call);
            next(call);
            return;
        }
    }
    lv_call_end(call, rc);
}

// Records the exchange of a backend call: status and URL. A client's
// result takes the URL as it was sent, masked once a host asks for it; the
// flat state gets it masked.
void record_exchange(lvmeta_call &call, long status) {
    lvmeta_result *res = call.res;
    res->exchanged = true;
    res->http_status = status;
    if (call.flat || !call.url.p || call.url.shared) {
        res->url = lv_redact_url(call.url.p, lv_creds_secrets(call.creds));
        return;
    }
    // What a request points to stays valid while the backend's start() runs,
    // which a callback freeing the result may outlast: only a waiting
    // caller, who frees it after start() returned, gets the URL itself.
    if (call.delivery == lv_delivery::wait) {
        res->raw_url = call.url.p;
        call.url = lvbuf{};
    } else {
        res->raw_url = lv_strdup(call.url.p);
    }
    if (!res->url_creds) {
        res->url_creds = call.creds;
        lv_creds_hold(res->url_creds);
    }
}

// The texts a blocking backend hands back for one request. They are
// released when the exchange ends, through the backend's free_buf (body
// first, then the error text, both even when null) or with free when it
// has none.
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

// Keeps a copy of s[0, n) in the empty buffer *b, at its exact size.
bool keep_copy(lvbuf *b, const char *s, size_t n) {
    if (n == SIZE_MAX) return false;
    b->p = static_cast<char *>(malloc(n + 1));
    if (!b->p) return false;
    memcpy(b->p, s, n);
    b->p[n] = '\0';
    b->n = n;
    b->cap = n + 1;
    return true;
}

// Keeps the backend's body in *b at its exact size, as answers of
// hundreds of kilobytes are kept until the next one. A body from malloc
// that the library is to free (no free_buf) is taken over as it is instead
// of copied, and so is a body of the built-in fake, which *b then shares
// with the fake's route. The body counts up to its first NUL.
int keep_body(lvbuf *b, backend_texts *answer) {
    if (!answer->body) return 0;
    if (answer->io == lvmeta_fake_io()) {
        // The fake's texts hold no NUL: their length is the body's.
        b->shared = lv_shared_of(answer->body);
        b->p = answer->body;
        b->n = b->shared->len;
        b->cap = b->n + 1;
        answer->body = nullptr;
        return 0;
    }
    size_t n = strlen(answer->body);
    if (n == 0) return 0;
    if (!answer->io->free_buf) {
        b->p = answer->body;
        answer->body = nullptr;
        b->n = n;
        b->cap = n + 1;
        return 0;
    }
    return keep_copy(b, answer->body, n) ? 0 : -1;
}

// A request through a blocking record: answered before this returns.
void send_blocking(lvmeta_call &call, const tamrex_io *io) {
    backend_texts answer(io);
    int rc = io->http_get(io->ctx, call.url.p ? call.url.p : "", &answer.body, &answer.code, &answer.err);
    bool body_lost = rc == 0 && keep_body(&call.res->body, &answer) != 0;
    record_exchange(call, answer.code);
    // The backend's text may quote the URL it was given, key included: the
    // recorded text is masked like every other.
    if (rc != 0) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_TRANSPORT, "transport: %s",
                                       answer.err ? answer.err : "unknown IO failure"));
        return;
    }
    if (body_lost) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing response body"));
        return;
    }
    call.res->body_kept = true;
    finish_answer(call);
}

// A request through a backend record: answered through
// lvmeta_call_complete, now or later.
void send_record(lvmeta_call &call, const lvmeta_backend &backend) {
    lvmeta_header headers[2];
    int nheaders = 0;
    headers[nheaders++] = {"Accept", "application/json"};
    if (call.authorization) headers[nheaders++] = {"Authorization", call.authorization};
    lvmeta_http_request request;
    request.method = "GET";
    request.url = call.url.p ? call.url.p : "";
    request.headers = headers;
    request.header_count = nheaders;
    request.timeout_ms = call.timeout_ms;
    request.service = &call.svc->info;
    // A later request of the call goes out with a record of its own: the
    // call's record stays completed, and refuses a second completion of
    // the request it went out with.
    lvmeta_call *token = &call;
    if (call.state.load(std::memory_order_acquire) != k_idle) {
        void *block = malloc(sizeof(lvmeta_call));
        if (!block) {
            lv_call_end(call, lv_call_fail(call, LVMETA_ERR_OOM, "oom sending %s", call.op));
            return;
        }
        token = new (block) lvmeta_call;
        token->op = call.op;
        token->owner = &call;
        // The call's hold, besides the backend's below.
        token->refs.store(2, std::memory_order_relaxed);
    }
    pthread_mutex_lock(&call.m);
    lvmeta_call *replaced = call.in_flight;
    call.in_flight = token;
    pthread_mutex_unlock(&call.m);
    if (replaced && replaced != &call) call_unref(replaced);
    // The backend's hold on the call, given back by the completion.
    if (token != &call) token->state.store(k_pending, std::memory_order_release);
    call.refs.fetch_add(1, std::memory_order_relaxed);
    if (token == &call) call.state.store(k_pending, std::memory_order_release);
    backend.start(backend.ctx, &request, token);
}

}  // namespace

int lvmeta_call_complete(lvmeta_call *token, const lvmeta_http_answer *answer) {
    if (!token || !answer) return LVMETA_ERR_INVALID_ARG;
    int expected = k_pending;
    if (!token->state.compare_exchange_strong(expected, k_completed, std::memory_order_acq_rel))
        return LVMETA_ERR_INVALID_ARG;
    lvmeta_call *call = token->owner ? token->owner : token;

    pthread_mutex_lock(&call->m);
    bool abandoned = call->abandoned;
    pthread_mutex_unlock(&call->m);
    if (!abandoned) {
        lvmeta_call &c = *call;
        record_exchange(c, answer->error ? 0 : answer->status);
        if (answer->error) {
            lv_call_end(c, lv_call_fail(c, LVMETA_ERR_TRANSPORT, "transport: %s", answer->error));
        } else {
            keep_headers(c.res, answer->headers, answer->header_count);
            // The body counts up to its first NUL, as a blocking record's.
            size_t n = answer->body ? strnlen(answer->body, answer->body_len) : 0;
            if (n && !keep_copy(&c.res->body, answer->body, n)) {
                lv_call_end(c, lv_call_fail(c, LVMETA_ERR_OOM, "%s", "oom storing response body"));
            } else {
                c.res->body_kept = true;
                finish_answer(c);
            }
        }
    }
    call_unref(call);
    if (token != call) call_unref(token);
    return LVMETA_OK;
}

// ---- sending ---------------------------------------------------------------------------

void lv_call_send(lvmeta_call &call, lv_mapper map) {
    const lv_service &svc = *call.svc;
    call.map = map;
    const lvmeta_backend *record =
        call.client && call.client->has_backend ? &call.client->backend : nullptr;
    const lv_creds *creds = call.creds;

    // The key is tested before anything else, so that a host without one
    // learns that first, even with no backend installed.
    if (svc.key != lv_key::none) {
        const char *key = !creds ? nullptr : svc.key == lv_key::tmdb ? creds->tmdb_key : creds->omdb_key;
        const char *bearer = svc.bearer && creds ? creds->tmdb_bearer : nullptr;
        // A token travels as a header, which only a backend record carries;
        // with one, the key stays out of the URL.
        bool use_bearer = bearer && record;
        if (!key && !bearer) {
            lv_call_end(call, lv_call_fail(call, LVMETA_ERR_NO_KEY, "%s", svc.no_key));
            return;
        }
        if (!key && !use_bearer) {
            lv_call_end(call, lv_call_fail(call, LVMETA_ERR_NO_KEY, "%s",
                                           "bearer-only auth needs header support — set an api_key (v3) for now"));
            return;
        }
        if (use_bearer) {
            size_t n = strlen(bearer);
            call.authorization = static_cast<char *>(malloc(n + 8));
            if (!call.authorization) call.oom = true;
            else memcpy(call.authorization, "Bearer ", 7), memcpy(call.authorization + 7, bearer, n + 1);
        } else {
            lv_call_param(call, svc.info.credential_params[0], key);
        }
        if (svc.language)
            lv_call_param(call, "language",
                          call.language ? call.language : creds->language ? creds->language : "en-US");
    }
    if (call.oom) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_OOM, "oom building %s URL", svc.info.name));
        return;
    }
    if (call.too_long) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s: request too long", call.op));
        return;
    }

    if (record) {
        send_record(call, *record);
        return;
    }
    const tamrex_io *io = call.io;
    // A record without http_get cannot serve a request: it counts as none.
    if (!io || !io->http_get) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_NO_IO, "%s", lv_errstr(LVMETA_ERR_NO_IO)));
        return;
    }
    send_blocking(call, io);
}

void lv_call_again(lvmeta_call &call) {
    lv_buf_free(&call.url);
    call.url = lvbuf{};
    call.query = call.too_long = call.oom = false;
    free(call.authorization);
    call.authorization = nullptr;
    lvmeta_result *res = call.res;
    free(res->url);
    free(res->raw_url);
    free(res->service_message);
    res->url = res->raw_url = res->service_message = nullptr;
    lv_buf_free(&res->body);
    res->body = lvbuf{};
    res->body_kept = res->exchanged = false;
    res->http_status = 0;
    for (int i = 0; i < res->nheaders; ++i) {
        free(res->headers[i].name);
        free(res->headers[i].value);
    }
    free(res->headers);
    res->headers = nullptr;
    res->nheaders = 0;
}

// ---- service descriptors -----------------------------------------------------------

const lvmeta_service_info *lvmeta_service(int id) {
    for (const lv_service *svc : {&k_lv_tmdb, &k_lv_omdb, &k_lv_itunes})
        if (svc->info.id == id) return &svc->info;
    return nullptr;
}

long lvmeta_service_lifetime(const lvmeta_service_info *service, const char *url) {
    if (!service || !url) return -1;
    // Only the path counts: a query value holding "/search" says nothing.
    size_t path_end = strcspn(url, "?#");
    for (int i = 0; i < service->lifetime_count; ++i) {
        const lvmeta_lifetime &l = service->lifetimes[i];
        if (!*l.path_part) return l.seconds;
        const char *at = strstr(url, l.path_part);
        if (at && static_cast<size_t>(at - url) < path_end) return l.seconds;
    }
    return -1;
}

// ---- a bare GET ----------------------------------------------------------------------

namespace {

constexpr lv_service raw_service() {
    lv_service s;
    s.info.name = "GET";
    s.info.base = "";
    s.raw = true;
    return s;
}

constexpr lv_service k_raw = raw_service();

int no_mapping(lvmeta_call &, yyjson_val *) { return LVMETA_OK; }

}  // namespace

int lv_http_get(const char *url, lvbuf *body_out) {
    if (!url || !body_out)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "internal: NULL url/body");
    lvmeta_result res;
    lvmeta_call call;
    lv_call_flat_begin(call, "http_get", &res);
    call.svc = &k_raw;
    // The URL is sent as it stands: the call borrows it instead of building
    // its own, and gives it back before it ends.
    call.url.p = const_cast<char *>(url);
    call.url.n = call.url.cap = strlen(url);
    lv_call_send(call, no_mapping);
    call.url = lvbuf{};
    lv_call_flat_end(call);
    if (res.body_kept) {
        res.body_kept = false;
        // An empty buffer takes the body as it is; another gets a copy.
        if (!body_out->p && !body_out->shared) {
            *body_out = res.body;
            res.body = lvbuf{};
        } else if (res.body.p && lv_buf_add(body_out, res.body.p, res.body.n) != 0) {
            fail_result(&res, nullptr, LVMETA_ERR_OOM, "%s", "oom storing response body");
        }
    }
    return lv_flat_install(&res);
}

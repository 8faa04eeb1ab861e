// The state record and its configuration setters, diagnostics getters and
// shutdown; backend selection and the one GET path; the result store; the
// fake backend's route table.
#include <stdint.h>
#include <string.h>

#include "lvmeta_internal.h"

lvstate g_lv;

// ---- configuration -----------------------------------------------------------

namespace {

// Replaces an owned text field with `value` (a new heap copy or null). The
// old text is released after the lock is dropped.
void replace_text(char *lvstate::*field, char *value) {
    char *old;
    {
        lv_lock lk;
        old = g_lv.*field;
        g_lv.*field = value;
    }
    free(old);
}

// The key and token setters: refuse an empty value, else store a copy. A
// copy that cannot be made leaves the field unset.
int set_secret(char *lvstate::*field, const char *value, const char *refusal) {
    if (!value || !*value) {
        lv_set_error("%s", refusal);
        return LVMETA_ERR_INVALID_ARG;
    }
    char *copy = lv_strdup(value);
    replace_text(field, copy);
    if (!copy) {
        lv_set_error("%s", "oom storing configuration");
        return LVMETA_ERR_OOM;
    }
    return LVMETA_OK;
}

}  // namespace

int lvmeta_tmdb_set_key(const char *api_key) {
    return set_secret(&lvstate::tmdb_key, api_key,
                      "tmdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_tmdb_set_bearer(const char *v4_token) {
    return set_secret(&lvstate::tmdb_bearer, v4_token, "bearer token must be non-empty");
}

int lvmeta_omdb_set_key(const char *api_key) {
    return set_secret(&lvstate::omdb_key, api_key,
                      "omdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_set_language(const char *lang) {
    char *copy = lv_strdup(lang && *lang ? lang : "en-US");
    replace_text(&lvstate::language, copy);
    if (!copy) {
        lv_set_error("%s", "oom storing configuration");
        return LVMETA_ERR_OOM;
    }
    return LVMETA_OK;
}

int lvmeta_set_timeout_ms(int ms) {
    if (ms < 0) {
        lv_set_error("%s", "timeout must be >= 0");
        return LVMETA_ERR_INVALID_ARG;
    }
    lv_lock lk;
    g_lv.timeout_ms = ms;
    return LVMETA_OK;
}

// ---- diagnostics -------------------------------------------------------------

long lvmeta_last_http_code(void) {
    lv_lock lk;
    return g_lv.http_code;
}

const char *lvmeta_last_url(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.last_url);
}

const char *lvmeta_last_error(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.last_error);
}

const char *lvmeta_result_json(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.raw_json.p);
}

int lvmeta_warning_count(void) {
    lv_lock lk;
    return g_lv.nwarn;
}

const char *lvmeta_warning(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.nwarn) return "";
    return g_lv.warn[i];
}

void lvmeta_shutdown(void) {
    lv_lock lk;
    for (int i = 0; i < g_lv.nres; ++i) lv_result_free(&g_lv.res[i]);
    free(g_lv.res);
    g_lv.res = nullptr;
    g_lv.nres = g_lv.capres = 0;

    static constexpr char *lvstate::*texts[] = {&lvstate::tmdb_key, &lvstate::tmdb_bearer,
                                                &lvstate::omdb_key, &lvstate::language,
                                                &lvstate::last_url, &lvstate::last_error};
    for (char *lvstate::*text : texts) {
        free(g_lv.*text);
        g_lv.*text = nullptr;
    }

    lv_buf_free(&g_lv.raw_json);
    free(g_lv.last_endpoint_json);
    g_lv.last_endpoint_json = nullptr;

    lv_seasons_clear();

    for (int i = 0; i < g_lv.nwarn; ++i) free(g_lv.warn[i]);
    free(g_lv.warn);
    g_lv.warn = nullptr;
    g_lv.nwarn = g_lv.capwarn = 0;

    fake_reset_locked();
}

// ---- backend selection and the GET path ------------------------------------------

void lvmeta_set_io(const tamrex_io *io) {
    lv_lock lk;
    g_lv.io = io;
    g_lv.io_mode = 0;
}

int lvmeta_use_curl(void) {
    lv_set_error("%s", "built without libcurl (LVMETA_NO_CURL) — no curl backend");
    return LVMETA_ERR_NO_IO;
}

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

// Copies the backend's body into *b: at its exact size when *b is still
// unallocated, as answers of hundreds of kilobytes are kept until the next
// one; a buffer that holds text already grows as lv_buf_adds grows it.
int keep_body(lvbuf *b, const char *body) {
    size_t n = body ? strlen(body) : 0;
    if (b->cap != 0 || n == 0) return lv_buf_add(b, body, n);
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return -1;
    memcpy(p, body, n + 1);
    b->p = p;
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
    if (!url || !body_out) {
        lv_set_error("%s", "internal: NULL url/body");
        return LVMETA_ERR_INVALID_ARG;
    }

    const tamrex_io *io;
    {
        lv_lock lk;
        if (g_lv.io_mode == 1 && !g_lv.io) g_lv.io = lvmeta_fake_io();
        io = g_lv.io;
    }
    // A record without http_get cannot serve a request: it counts as none.
    if (!io || !io->http_get) {
        lv_set_error("%s", lv_errstr(LVMETA_ERR_NO_IO));
        return LVMETA_ERR_NO_IO;
    }

    backend_texts answer(io);
    int rc = io->http_get(io->ctx, url, &answer.body, &answer.code, &answer.err);
    bool body_lost = rc == 0 && keep_body(body_out, answer.body) != 0;

    char *redacted = lv_redact_url(url);
    char *old_url;
    {
        lv_lock lk;
        g_lv.http_code = answer.code;
        old_url = g_lv.last_url;
        g_lv.last_url = redacted;
    }
    free(old_url);

    *status_out = answer.code;
    if (rc != 0) {
        lv_set_error("transport: %s", answer.err ? answer.err : "unknown IO failure");
        return LVMETA_ERR_TRANSPORT;
    }
    if (body_lost) {
        lv_set_error("%s", "oom storing response body");
        return LVMETA_ERR_OOM;
    }
    return LVMETA_OK;
}

yyjson_doc *lv_fetch_json(const char *url, const lv_service &svc, int *rc) {
    lvbuf body;
    long status;
    *rc = lv_http_get_status(url, &body, &status);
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
        lv_buf_free(&g_lv.raw_json);
        g_lv.raw_json = body;
    }

    for (int i = 0; i < svc.nrules; ++i) {
        if (svc.rules[i].status == status) {
            lv_set_error("%s", svc.rules[i].message);
            *rc = svc.rules[i].code;
            return nullptr;
        }
    }
    if (!success_status) {
        lv_set_error("%s HTTP %ld", svc.name, status);
        *rc = LVMETA_ERR_HTTP;
        return nullptr;
    }
    if (!doc && parse_err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) {
        // The answer may well be valid: say what really failed.
        lv_set_error("oom parsing %s response", svc.name);
        *rc = LVMETA_ERR_OOM;
        return nullptr;
    }
    if (!doc) {
        lv_set_error("%s response is not valid JSON", svc.name);
        *rc = LVMETA_ERR_BAD_JSON;
        return nullptr;
    }
    if (svc.object_root && !yyjson_is_obj(doc.root())) {
        lv_set_error("%s: not an object", svc.name);
        *rc = LVMETA_ERR_BAD_JSON;
        return nullptr;
    }
    return doc.release();
}

// ---- result store (the caller holds the lock) -----------------------------------

bool lv_row_texts::pack(lvresult *r) const {
    char *block = static_cast<char *>(malloc(bytes));
    if (!block) return false;
    char *w = block;
    for (int i = 0; i < n; ++i) {
        memcpy(w, pieces[i].text, pieces[i].len);
        w[pieces[i].len] = '\0';
        r->*pieces[i].field = w;
        w += pieces[i].len + 1;
    }
    *w = '\0';
    for (char *lvresult::*field : k_lv_result_texts)
        if (!(r->*field)) r->*field = w;
    r->block = block;
    r->block_len = bytes;
    return true;
}

int lv_result_add(const lvresult *r) {
    if (g_lv.nres == g_lv.capres && !lv_grow(g_lv.res, g_lv.capres, 16)) return -1;

    // The copy is one block holding every text, so a row is stored whole
    // or not at all.
    lv_row_texts texts;
    for (char *lvresult::*text : k_lv_result_texts) texts.add(text, lv_or_empty(r->*text));
    lvresult row;
    row.year = r->year;
    row.rating_permille = r->rating_permille;
    row.popularity_permille = r->popularity_permille;
    if (!texts.pack(&row)) return -1;
    g_lv.res[g_lv.nres++] = row;
    return 0;
}

int lv_result_adopt(lvresult *r) {
    if (g_lv.nres == g_lv.capres && !lv_grow(g_lv.res, g_lv.capres, 16)) return -1;
    g_lv.res[g_lv.nres++] = *r;
    *r = lvresult{};
    return 0;
}

bool lv_result_store(lvresult *r) {
    int rc;
    {
        lv_lock lk;
        rc = lv_result_adopt(r);
    }
    lv_result_free(r);
    return rc == 0;
}

namespace {

bool in_block(const lvresult &r, const char *text) {
    auto p = reinterpret_cast<uintptr_t>(text);
    auto b = reinterpret_cast<uintptr_t>(r.block);
    return r.block && p >= b && p - b < r.block_len;
}

}  // namespace

void lv_result_set_text(lvresult *r, char *lvresult::*field, char *text) {
    if (!in_block(*r, r->*field)) free(r->*field);
    r->*field = text;
}

void lv_results_clear() {
    for (int i = 0; i < g_lv.nres; ++i) lv_result_free(&g_lv.res[i]);
    g_lv.nres = 0;
}

void lv_seasons_clear() {
    for (int i = 0; i < g_lv.nseasons; ++i) free(g_lv.season_poster[i]);
    free(g_lv.season_poster);
    free(g_lv.season_num);
    g_lv.season_poster = nullptr;
    g_lv.season_num = nullptr;
    g_lv.nseasons = g_lv.capseasons = 0;
}

void lv_result_free(lvresult *r) {
    if (!r) return;
    for (char *lvresult::*text : k_lv_result_texts)
        if (!in_block(*r, r->*text)) free(r->*text);
    free(r->block);
    *r = lvresult{};
}

// ---- fake backend route table ------------------------------------------------------

namespace {

bool fake_method_ok(const char *method) {
    return method && (strcmp(method, "GET") == 0 || strcmp(method, "POST") == 0);
}

// Index of the route for method and url, appending it when new; -1 when
// memory runs out. The caller holds the lock.
int fake_upsert(const char *method, const char *url) {
    for (int i = 0; i < g_lv.nroute; ++i) {
        const lvroute &r = g_lv.route[i];
        if (strcmp(r.method, method) == 0 && strcmp(r.url, url) == 0) return i;
    }
    if (g_lv.nroute == g_lv.caproute && !lv_grow(g_lv.route, g_lv.caproute, 8)) return -1;

    lvroute &r = g_lv.route[g_lv.nroute];
    r = lvroute{};
    r.method = lv_strdup(method);
    r.url = lv_strdup(url);
    if (!r.method || !r.url) {
        free(r.method);
        free(r.url);
        r = lvroute{};
        return -1;
    }
    return g_lv.nroute++;
}

// Rewrites the route for method and url as a success route (fail == 0)
// answering `code` with `text` as body, or as a failure route with `text`
// as transport error. The route is rewritten before the text is copied, so
// a failed copy leaves a route without that text.
int fake_store(const char *method, const char *url, int fail, long code, const char *text) {
    if (!fake_method_ok(method) || !url) return LVMETA_ERR_INVALID_ARG;

    lv_lock lk;
    int i = fake_upsert(method, url);
    if (i < 0) return LVMETA_ERR_OOM;
    lvroute &r = g_lv.route[i];
    free(r.body);
    free(r.err);
    r.body = r.err = nullptr;
    r.code = code;
    r.fail = fail;
    char *copy = lv_strdup(text);
    (fail ? r.err : r.body) = copy;
    return copy ? LVMETA_OK : LVMETA_ERR_OOM;
}

}  // namespace

int lvmeta_use_fake(void) {
    lv_lock lk;
    g_lv.io_mode = 1;
    g_lv.io = nullptr;
    return 0;
}

int lv_fake_set(const char *method, const char *url, long http_code, const char *body) {
    return fake_store(method, url, 0, http_code, body ? body : "");
}

int lv_fake_fail(const char *method, const char *url, const char *transport_error) {
    return fake_store(method, url, 1, 0, transport_error ? transport_error : "connection refused");
}

int lv_fake_calls(const char *method, const char *url) {
    lv_lock lk;
    int sum = 0;
    for (int i = 0; i < g_lv.nroute; ++i) {
        const lvroute &r = g_lv.route[i];
        if ((!method || strcmp(method, r.method) == 0) && (!url || strcmp(url, r.url) == 0))
            sum += r.calls;
    }
    return sum;
}

void fake_reset_locked() {
    for (int i = 0; i < g_lv.nroute; ++i) {
        lvroute &r = g_lv.route[i];
        free(r.method);
        free(r.url);
        free(r.body);
        free(r.err);
    }
    free(g_lv.route);
    g_lv.route = nullptr;
    g_lv.nroute = g_lv.caproute = 0;
}

void lv_fake_reset(void) {
    lv_lock lk;
    fake_reset_locked();
}

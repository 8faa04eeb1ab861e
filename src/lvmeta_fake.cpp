// The built-in fake backend: answers GET requests from the route table in
// the state, so every operation can run offline and deterministically; the
// controls that fill and read the table.
#include <string.h>

#include "lv_flat.h"

namespace {

// Every text the fake hands out, body or error, is a shared text, so that
// its free_buf can release either: a body is the route's own, served
// without a copy.
char *fake_text(const char *s) {
    lv_shared_text *t = lv_shared_new(s, strlen(s));
    return t ? t->text() : nullptr;
}

int fakeio_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    *out_body = nullptr;
    *http_code = 0;
    if (out_err) *out_err = nullptr;

    const char *err = "fake: no route for this URL";
    {
        lv_lock lk;
        for (int i = 0; i < g_lv.routes.nroute; ++i) {
            lvroute &r = g_lv.routes.route[i];
            if (strcmp(r.method, "GET") != 0 || strcmp(r.url, url) != 0) continue;
            ++r.calls;
            if (r.fail) {
                err = r.err ? r.err : "fake: transport failure";
                break;
            }
            if (r.body) {
                lv_shared_hold(r.body);
                *out_body = r.body->text();
            }
            *http_code = r.code;
            err = nullptr;
            break;
        }
        // The route's error text is copied while the lock keeps it alive.
        if (err && out_err) *out_err = fake_text(err);
    }
    if (err) return -1;
    // A route whose body could not be stored answers an empty one.
    if (!*out_body) *out_body = fake_text("");
    return *out_body ? 0 : -1;
}

int fakeio_post(void *, const char *, const char *, const char *, char **out_body,
                long *http_code, char **out_err) {
    *out_body = nullptr;
    *http_code = 0;
    if (out_err) *out_err = fake_text("fake: POST not used by lvmeta");
    return -1;
}

void fakeio_free(void *, void *ptr) {
    if (ptr) lv_shared_release(lv_shared_of(static_cast<char *>(ptr)));
}

constexpr tamrex_io k_fake_io = {nullptr, fakeio_get, fakeio_post, fakeio_free};

}  // namespace

const tamrex_io *lvmeta_fake_io() { return &k_fake_io; }

// ---- route table -------------------------------------------------------------------

namespace {

bool fake_method_ok(const char *method) {
    return method && (strcmp(method, "GET") == 0 || strcmp(method, "POST") == 0);
}

// Index of the route for method and url, appending it when new; -1 when
// memory runs out.
int fake_upsert_locked(const char *method, const char *url) {
    LV_ASSERT_LOCKED();
    lv_routes &t = g_lv.routes;
    for (int i = 0; i < t.nroute; ++i) {
        const lvroute &r = t.route[i];
        if (strcmp(r.method, method) == 0 && strcmp(r.url, url) == 0) return i;
    }
    if (t.nroute == t.caproute && !lv_grow(t.route, t.caproute, 8)) return -1;

    lvroute &r = t.route[t.nroute];
    r = lvroute{};
    r.method = lv_strdup(method);
    r.url = lv_strdup(url);
    if (!r.method || !r.url) {
        free(r.method);
        free(r.url);
        r = lvroute{};
        return -1;
    }
    return t.nroute++;
}

// Rewrites the route for method and url as a success route (fail == 0)
// answering `code` with `text` as body, or as a failure route with `text`
// as transport error. The route is rewritten before the text is copied, so
// a failed copy leaves a route without that text.
int fake_store(const char *op, const char *method, const char *url, int fail, long code,
               const char *text) {
    if (!fake_method_ok(method) || !url)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s: method \"GET\" or \"POST\" and url required", op);

    int i;
    bool copied = false;
    {
        lv_lock lk;
        i = fake_upsert_locked(method, url);
        if (i >= 0) {
            lvroute &r = g_lv.routes.route[i];
            lv_shared_release(r.body);
            free(r.err);
            r.body = nullptr;
            r.err = nullptr;
            r.code = code;
            r.fail = fail;
            if (fail) {
                r.err = lv_strdup(text);
                copied = r.err != nullptr;
            } else {
                r.body = lv_shared_new(text, strlen(text));
                copied = r.body != nullptr;
            }
        }
    }
    return copied ? LVMETA_OK : lv_fail(LVMETA_ERR_OOM, "oom storing %s route", op);
}

}  // namespace

int lv_fake_set(const char *method, const char *url, long http_code, const char *body) {
    return fake_store("fake_set", method, url, 0, http_code, body ? body : "");
}

int lv_fake_fail(const char *method, const char *url, const char *transport_error) {
    return fake_store("fake_fail", method, url, 1, 0,
                      transport_error ? transport_error : "connection refused");
}

int lv_fake_calls(const char *method, const char *url) {
    lv_lock lk;
    int sum = 0;
    for (int i = 0; i < g_lv.routes.nroute; ++i) {
        const lvroute &r = g_lv.routes.route[i];
        if ((!method || strcmp(method, r.method) == 0) && (!url || strcmp(url, r.url) == 0))
            sum += r.calls;
    }
    return sum;
}

void fake_reset_locked() {
    LV_ASSERT_LOCKED();
    for (int i = 0; i < g_lv.routes.nroute; ++i) {
        lvroute &r = g_lv.routes.route[i];
        free(r.method);
        free(r.url);
        lv_shared_release(r.body);
        free(r.err);
    }
    free(g_lv.routes.route);
    g_lv.routes.route = nullptr;
    g_lv.routes.nroute = g_lv.routes.caproute = 0;
}

void lv_fake_reset(void) {
    lv_lock lk;
    fake_reset_locked();
}

// The built-in fake backend: answers GET requests from the route table in
// the state, so every operation can run offline and deterministically.
#include <string.h>

#include "lvmeta_internal.h"

namespace {

// The first GET route whose URL matches byte for byte wins, so a later duplicate is never reached.
// A matching call is counted even when the route is set to fail.
int fakeio_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    *out_body = nullptr;
    *http_code = 0;
    if (out_err) *out_err = nullptr;

    {
        // Held while the body or error text is copied, since both belong to the shared table; the
        // miss path below needs no table access and runs after this scope.
        lv_lock lk;
        for (int i = 0; i < g_lv.nroute; ++i) {
            lvroute &r = g_lv.route[i];
            if (strcmp(r.method, "GET") != 0 || strcmp(r.url, url) != 0) continue;
            ++r.calls;
            if (r.fail) {
                if (out_err) *out_err = lv_strdup(r.err ? r.err : "fake: transport failure");
                return -1;
            }
            *out_body = lv_strdup(r.body ? r.body : "");
            *http_code = r.code;
            // A null copy gives -1 with the route's code already stored and no error text.
            return *out_body ? 0 : -1;
        }
    }
    if (out_err) *out_err = lv_strdup("fake: no route for this URL");
    return -1;
}

int fakeio_post(void *, const char *, const char *, const char *, char **out_body,
                long *http_code, char **out_err) {
    *out_body = nullptr;
    *http_code = 0;
    if (out_err) *out_err = lv_strdup("fake: POST not used by lvmeta");
    return -1;
}

void fakeio_free(void *, void *ptr) { free(ptr); }

// Filled by position, so the order must follow the members of tamrex_io.
constexpr tamrex_io k_fake_io = {nullptr, fakeio_get, fakeio_post, fakeio_free};

}  // namespace

const tamrex_io *lvmeta_fake_io() { return &k_fake_io; }

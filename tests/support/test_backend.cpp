#include "test_backend.h"

#include <stdlib.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

char *heap_copy(const char *s) { return s ? strdup(s) : nullptr; }

int backend_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
    auto *b = static_cast<test_backend *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    *out_body = heap_copy(b->body);
    if (!b->leave_code) *http_code = b->code;
    *out_err = heap_copy(b->err);
    if (b->record) {
        b->urls.emplace_back(url);
        b->handed.push_back(*out_body);
        b->handed.push_back(*out_err);
    }
    return b->rc;
}

void backend_free(void *ctx, void *p) {
    auto *b = static_cast<test_backend *>(ctx);
    {
        std::lock_guard<std::mutex> g(b->mu);
        if (b->record) b->freed.push_back(p);
    }
    free(p);
}

}  // namespace

test_backend::test_backend(bool with_free_buf) {
    io.ctx = this;
    io.http_get = backend_get;
    io.http_post = nullptr;
    io.free_buf = with_free_buf ? backend_free : nullptr;
}

void lv_test_reset_state() {
    lvmeta_shutdown();
    lv_lock lk;
    g_lv.timeout_ms = 0;
    g_lv.io_mode = 0;
    g_lv.io = nullptr;
    g_lv.http_code = 0;
    g_lv.total_pages = g_lv.total_results = g_lv.page = 0;
    g_lv.last_ep_season = g_lv.last_ep_number = 0;
}

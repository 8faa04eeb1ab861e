/* What the C benchmarks beside the binding share: a client whose backend
 * record answers every request from memory with one page before start()
 * returns, and a read of every field of every row of a result. */
#ifndef LVMETA_BENCH_CLIENT_H
#define LVMETA_BENCH_CLIENT_H

#include <string.h>

#include "lvmeta_client.h"

struct bench_page {
    const char *body;
    size_t len;
};

static inline void bench_page_start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    (void)request;
    const struct bench_page *p = ctx;
    lvmeta_http_answer a = {0};
    a.status = 200;
    a.body = p->body;
    a.body_len = p->len;
    lvmeta_call_complete(call, &a);
}

/* A client with the benchmark's TMDb key on a backend (filled in at
 * *backend, which must outlive the client) that answers with *page; NULL
 * when it cannot be made. */
static inline lvmeta_client *bench_page_client(lvmeta_backend *backend, struct bench_page *page) {
    lvmeta_backend b = {sizeof b, page, bench_page_start, NULL};
    *backend = b;
    lvmeta_client_options o = {0};
    o.struct_size = sizeof o;
    o.tmdb_key = "bench-key";
    o.backend = backend;
    lvmeta_client *c = NULL;
    return lvmeta_client_new(&o, &c) == LVMETA_OK ? c : NULL;
}

/* Every text and number of every row, summed so that no read is left out. */
static inline size_t bench_read_rows(const lvmeta_result *r) {
    size_t sum = 0;
    int rows = lvmeta_row_count(r);
    for (int i = 0; i < rows; ++i) {
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f) sum += strlen(lvmeta_row_text(r, i, (lvmeta_field)f));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            sum += (size_t)lvmeta_row_number(r, i, (lvmeta_field)f);
    }
    return sum;
}

#endif

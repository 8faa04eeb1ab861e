/* The C client operation timed inside the benchmark's JVM, so that it runs
 * side by side with the binding's call, round by round, on the same page:
 * a client whose backend record answers from memory before start()
 * returns, every field of every row read.
 *   BindingBench.cClientNanos(page, calls): ns per call, or -1 */
#include <jni.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lvmeta_client.h"

struct page {
    const char *body;
    size_t len;
};

static void memory_start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
    (void)request;
    const struct page *p = ctx;
    lvmeta_http_answer a = {0};
    a.status = 200;
    a.body = p->body;
    a.body_len = p->len;
    lvmeta_call_complete(call, &a);
}

static size_t read_rows(const lvmeta_result *r) {
    size_t sum = 0;
    int rows = lvmeta_row_count(r);
    for (int i = 0; i < rows; ++i) {
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f) sum += strlen(lvmeta_row_text(r, i, (lvmeta_field)f));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            sum += (size_t)lvmeta_row_number(r, i, (lvmeta_field)f);
    }
    return sum;
}

JNIEXPORT jdouble JNICALL Java_com_tamrex_lvmeta_BindingBench_cClientNanos(JNIEnv *env, jclass cls,
                                                                          jbyteArray body, jint calls) {
    (void)cls;
    struct page p;
    p.len = (size_t)(*env)->GetArrayLength(env, body);
    char *copy = malloc(p.len + 1);
    if (!copy) return -1;
    (*env)->GetByteArrayRegion(env, body, 0, (jsize)p.len, (jbyte *)copy);
    p.body = copy;
    lvmeta_backend backend = {sizeof backend, &p, memory_start, NULL};
    lvmeta_client_options o = {0};
    o.struct_size = sizeof o;
    o.tmdb_key = "bench-key";
    o.backend = &backend;
    lvmeta_client *c = NULL;
    if (lvmeta_client_new(&o, &c) != LVMETA_OK) {
        free(copy);
        return -1;
    }
    struct timespec t0, t1;
    size_t sink = 0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < calls; ++i) {
        lvmeta_result *r = lvmeta_client_tmdb_search_multi(c, "bench", 1);
        sink += read_rows(r);
        lvmeta_result_free(r);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    lvmeta_client_free(c);
    free(copy);
    double ns = (t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec);
    return sink == 42 ? -1 : ns / calls;
}

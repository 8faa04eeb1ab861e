/* The C client operation timed inside the benchmark's JVM, so that it runs
 * side by side with the binding's call, round by round, on the same page:
 * a client whose backend record answers from memory before start()
 * returns, every field of every row read.
 *   BindingBench.cClientNanos(page, calls): ns per call, or -1 */
#include <jni.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "bench_client.h"

JNIEXPORT jdouble JNICALL Java_com_tamrex_lvmeta_BindingBench_cClientNanos(JNIEnv *env, jclass cls,
                                                                          jbyteArray body, jint calls) {
    (void)cls;
    struct bench_page p;
    p.len = (size_t)(*env)->GetArrayLength(env, body);
    char *copy = malloc(p.len + 1);
    if (!copy) return -1;
    (*env)->GetByteArrayRegion(env, body, 0, (jsize)p.len, (jbyte *)copy);
    p.body = copy;
    lvmeta_backend backend;
    lvmeta_client *c = bench_page_client(&backend, &p);
    if (!c) {
        free(copy);
        return -1;
    }
    struct timespec t0, t1;
    size_t sink = 0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = 0; i < calls; ++i) {
        lvmeta_result *r = lvmeta_client_tmdb_search_multi(c, "bench", 1);
        sink += bench_read_rows(r);
        lvmeta_result_free(r);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    lvmeta_client_free(c);
    free(copy);
    double ns = (t1.tv_sec - t0.tv_sec) * 1e9 + (double)(t1.tv_nsec - t0.tv_nsec);
    return sink == 42 ? -1 : ns / calls;
}

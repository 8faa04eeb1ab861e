// malloc, calloc, realloc and free forwarded to glibc's own entry points,
// counting while a measurement is on. Sizes are the usable sizes of the
// blocks, so they include the allocator's rounding.
#include "heap_counter.h"

#include <malloc.h>
#include <stddef.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Off, the interposer costs one relaxed load per call, so timed runs and
// threaded runs see glibc's allocator almost as it is.
std::atomic<bool> g_on{false};
std::atomic<long> g_allocs{0};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void grew(long long bytes) {
    long long live = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void shrank(long long bytes) { g_live.fetch_sub(bytes, std::memory_order_relaxed); }

bool on() { return g_on.load(std::memory_order_relaxed); }

long long usable(void *p) { return static_cast<long long>(malloc_usable_size(p)); }

}  // namespace

void heap_count_start() {
    g_allocs = 0;
    g_live = 0;
    g_peak = 0;
    g_on = true;
}

heap_counts heap_count_stop() {
    g_on = false;
    return {g_allocs.load(), g_peak.load(), g_live.load()};
}

extern "C" {

void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    if (p && on()) {
        ++g_allocs;
        grew(usable(p));
    }
    return p;
}

void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    if (p && on()) {
        ++g_allocs;
        grew(usable(p));
    }
    return p;
}

void *realloc(void *old, size_t n) {
    if (!on()) return __libc_realloc(old, n);
    long long before = old ? usable(old) : 0;
    void *p = __libc_realloc(old, n);
    if (p) {
        ++g_allocs;
        shrank(before);
        grew(usable(p));
    } else if (n == 0) {
        shrank(before);  // glibc's realloc(p, 0) frees p
    }
    return p;
}

void free(void *p) {
    if (p && on()) shrank(usable(p));
    __libc_free(p);
}

}  // extern "C"

#include "failing_alloc.h"

#include <stddef.h>

#include <atomic>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_attempts{0};
std::atomic<long> g_fail_at{0};
std::atomic<long> g_live{0};

thread_local int t_exempt = 0;

// True when this allocation is the one chosen to fail.
bool fail_now() {
    if (!g_armed.load(std::memory_order_relaxed) || t_exempt) return false;
    long n = ++g_attempts;
    return n == g_fail_at.load(std::memory_order_relaxed);
}

void count(long delta) {
    if (g_armed.load(std::memory_order_relaxed)) g_live += delta;
}

}  // namespace

void failing_alloc_arm(long nth) {
    g_attempts = 0;
    g_live = 0;
    g_fail_at = nth;
    g_armed = true;
}

long failing_alloc_disarm() {
    g_armed = false;
    return g_attempts.load();
}

long failing_alloc_live() { return g_live.load(); }

failing_alloc_exempt::failing_alloc_exempt() { ++t_exempt; }
failing_alloc_exempt::~failing_alloc_exempt() { --t_exempt; }

extern "C" {

void *malloc(size_t n) {
    if (fail_now()) return nullptr;
    void *p = __libc_malloc(n);
    if (p) count(1);
    return p;
}

void *calloc(size_t n, size_t size) {
    if (fail_now()) return nullptr;
    void *p = __libc_calloc(n, size);
    if (p) count(1);
    return p;
}

void *realloc(void *old, size_t n) {
    if (fail_now()) return nullptr;
    void *p = __libc_realloc(old, n);
    if (p && !old) count(1);
    return p;
}

void free(void *p) {
    if (p) count(-1);
    __libc_free(p);
}

}  // extern "C"

#include "failing_alloc.h"

#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

// The C library's allocator, found behind this one with dlsym(RTLD_NEXT):
// that works with any libc, not only with glibc's private __libc_malloc.
namespace {
namespace real {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);

malloc_fn malloc_p;
calloc_fn calloc_p;
realloc_fn realloc_p;
free_fn free_p;

// dlsym may allocate itself (glibc's keeps an error record from calloc), and
// that call lands here before the real functions are known. It is served
// from a small static arena that is never released; the lookup runs once,
// on the first allocation, while the process still has one thread.
alignas(16) unsigned char arena[4096];
size_t arena_used;
bool resolving;

bool in_arena(const void *p) {
    auto b = static_cast<const unsigned char *>(p);
    return b >= arena && b < arena + sizeof arena;
}

void *arena_alloc(size_t n) {
    size_t need = (n + 15) & ~size_t{15};
    if (need > sizeof arena - arena_used) return nullptr;
    void *p = arena + arena_used;
    arena_used += need;
    return p;  // static storage: already zero, as calloc promises
}

void resolve() {
    resolving = true;
    malloc_p = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    calloc_p = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    realloc_p = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    free_p = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    if (!malloc_p || !calloc_p || !realloc_p || !free_p) {
        static const char msg[] = "failing_alloc: the C library's allocator was not found\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        abort();
    }
}

// Set while a call is forwarded: a C library whose realloc calls malloc and
// free itself (musl's does) reaches this allocator again, and those inner
// calls go straight through, neither numbered nor counted, so that every
// libc shows the same failure points and block counts.
thread_local int t_depth;
struct forwarding {
    forwarding() { ++t_depth; }
    ~forwarding() { --t_depth; }
    forwarding(const forwarding &) = delete;
    forwarding &operator=(const forwarding &) = delete;
};

// False while the lookup itself is running: the caller serves from the arena.
bool ready() {
    if (free_p) return true;
    if (resolving) return false;
    resolve();
    return true;
}

}  // namespace real
}  // namespace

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
    if (!real::ready()) return real::arena_alloc(n);
    if (real::t_depth) return real::malloc_p(n);
    if (fail_now()) return nullptr;
    real::forwarding inside;
    void *p = real::malloc_p(n);
    if (p) count(1);
    return p;
}

void *calloc(size_t n, size_t size) {
    if (!real::ready()) return size && n > SIZE_MAX / size ? nullptr : real::arena_alloc(n * size);
    if (real::t_depth) return real::calloc_p(n, size);
    if (fail_now()) return nullptr;
    real::forwarding inside;
    void *p = real::calloc_p(n, size);
    if (p) count(1);
    return p;
}

void *realloc(void *old, size_t n) {
    if (!real::ready()) return old ? nullptr : real::arena_alloc(n);
    if (real::in_arena(old)) {
        // An arena block does not know its size: copy what can be there.
        void *p = ::malloc(n);
        size_t room = real::arena + sizeof real::arena - static_cast<unsigned char *>(old);
        if (p) memcpy(p, old, n < room ? n : room);
        return p;
    }
    if (real::t_depth) return real::realloc_p(old, n);
    if (fail_now()) return nullptr;
    real::forwarding inside;
    void *p = real::realloc_p(old, n);
    if (p && !old) count(1);
    return p;
}

void free(void *p) {
    if (!p || real::in_arena(p)) return;
    if (real::t_depth) return real::free_p(p);
    count(-1);
    real::forwarding inside;
    real::free_p(p);
}

}  // extern "C"

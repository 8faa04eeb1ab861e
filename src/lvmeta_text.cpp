// Heap texts, shared texts and the growable byte buffer.
#include <stdint.h>
#include <string.h>

#include <new>

#include "lv_base.h"

// Makes NUL-terminated copies of byte ranges in three forms: plain heap strings, reference-counted
// texts, and a buffer that grows by appending. A buffer may hold a shared text instead of its own
// bytes; the first non-empty append swaps it for a private copy, so other holders never see the
// change. Failed allocations come back as null or -1.
char *lv_strndup(const char *s, size_t n) {
    if (!s || n == SIZE_MAX) return nullptr;
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *lv_strdup(const char *s) { return s ? lv_strndup(s, strlen(s)) : nullptr; }

// ---- lvbuf -----------------------------------------------------------------

lv_shared_text *lv_shared_new(const char *s, size_t n) {
    if (n > SIZE_MAX - sizeof(lv_shared_text) - 1) return nullptr;
    void *block = malloc(sizeof(lv_shared_text) + n + 1);
    if (!block) return nullptr;
    lv_shared_text *t = new (block) lv_shared_text;
    t->refs.store(1, std::memory_order_relaxed);
    t->len = n;
    if (n) memcpy(t->text(), s, n);
    t->text()[n] = '\0';
    return t;
}

// Steps back one header from the characters, so it takes only the pointer that text() gave.
lv_shared_text *lv_shared_of(char *text) { return reinterpret_cast<lv_shared_text *>(text) - 1; }

void lv_shared_hold(lv_shared_text *t) { t->refs.fetch_add(1, std::memory_order_relaxed); }

void lv_shared_release(lv_shared_text *t) {
    // fetch_sub returns the count before the drop, so 1 means this was the last holder.
    if (t && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        t->~lv_shared_text();
        free(t);
    }
}

namespace {

// Gives a buffer that holds a shared text a copy of its own.
int unshare(lvbuf *b) {
    lv_shared_text *t = b->shared;
    char *copy = static_cast<char *>(malloc(t->len + 1));
    if (!copy) return -1;
    memcpy(copy, t->text(), t->len + 1);
    b->p = copy;
    b->n = t->len;
    b->cap = t->len + 1;
    b->shared = nullptr;
    // Released only after the copy, since this may free the text.
    lv_shared_release(t);
    return 0;
}

}  // namespace

int lv_buf_add(lvbuf *b, const void *s, size_t n) {
    if (!b) return -1;
    // An empty append leaves a fresh buffer's p null and a shared text shared.
    if (!s || n == 0) {
        if (b->p && !b->shared) b->p[b->n] = '\0';
        return 0;
    }
    if (b->shared && unshare(b) != 0) return -1;
    if (n > SIZE_MAX - 1 - b->n) return -1;
    size_t need = b->n + n + 1;
    if (need > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        // Doubling from 256, a first append of 300 bytes needs 301 and gets 512.
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return -1;
            cap *= 2;
        }
        void *grown = realloc(b->p, cap);
        if (!grown) return -1;
        b->p = static_cast<char *>(grown);
        b->cap = cap;
    }
    memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = '\0';
    return 0;
}

int lv_buf_adds(lvbuf *b, const char *s) { return lv_buf_add(b, s, s ? strlen(s) : 0); }

void lv_buf_free(lvbuf *b) {
    if (!b) return;
    if (b->shared)
        lv_shared_release(b->shared);
    else
        free(b->p);
    *b = lvbuf{};
}


// What details calls keep beside a result's rows: a title's fields, its
// name lists, credits, seasons and episodes, the documents their texts
// come from, and the image configuration. Only details calls allocate the
// block, so that list calls pay nothing for it.
#ifndef LV_DETAILS_H
#define LV_DETAILS_H

#include "lv_call.h"

// Memory handed out in pieces and given back whole: the details' lists
// lie in it, so that a call allocates a block or two for all of them
// instead of one per list. The first block follows the details record.
struct lv_arena {
    struct block {
        block *next;
        size_t cap;
        size_t used;
        alignas(16) unsigned char data[1];
    };
    block *head = nullptr;   // the block pieces come from; older ones follow
    block *first = nullptr;  // the block within the details' own allocation

    // `bytes` bytes aligned for any record; null when memory ran out.
    void *take(size_t bytes) {
        bytes = (bytes + 15) & ~static_cast<size_t>(15);
        if (!head || head->cap - head->used < bytes) {
            size_t cap = head ? head->cap * 2 : 512;
            if (cap < bytes) cap = bytes;
            void *mem = malloc(offsetof(block, data) + cap);
            if (!mem) return nullptr;
            block *b = static_cast<block *>(mem);
            b->next = head;
            b->cap = cap;
            b->used = 0;
            head = b;
        }
        void *p = head->data + head->used;
        head->used += bytes;
        return p;
    }
    void release() {
        while (head) {
            block *next = head->next;
            if (head != first) free(head);
            head = next;
        }
        first = nullptr;
    }
};

// A growable array of plain records: on the heap, or in an arena (whose
// release gives its memory back).
template <class T>
struct lv_vec {
    T *p = nullptr;
    int n = 0;
    int cap = 0;
    lv_arena *arena = nullptr;
    // False, with the array as it was, when memory ran out.
    bool push(const T &v) {
        if (n == cap) {
            int next = lv_next_cap(cap, 8);
            if (next == 0 || !reserve(next)) return false;
        }
        p[n++] = v;
        return true;
    }
    // Room for `count` records in all; false, with the array as it was,
    // when memory ran out.
    bool reserve(int count) {
        if (count <= cap) return true;
        if (!arena) {
            if (!lv_resize(p, count)) return false;
        } else {
            void *grown = arena->take(sizeof(T) * static_cast<size_t>(count));
            if (!grown) return false;
            if (n) memcpy(grown, static_cast<const void *>(p), sizeof(T) * static_cast<size_t>(n));
            p = static_cast<T *>(grown);
        }
        cap = count;
        return true;
    }
    void release() {
        if (!arena) free(p);
        lv_arena *a = arena;
        *this = lv_vec{};
        arena = a;
    }
};

// One record of texts (borrowed from a kept document, or literals; null
// when unknown) and numbers (-1 when unknown).
template <int NT, int NN>
struct lv_rec {
    const char *text[NT];
    long long num[NN];
    lv_rec() {
        for (const char *&t : text) t = nullptr;
        for (long long &x : num) x = -1;
    }
};

using lv_detail_rec = lv_rec<LVMETA_DETAIL_TEXT_COUNT, LVMETA_DETAIL_COUNT - LVMETA_DETAIL_TEXT_COUNT>;
using lv_credit_rec = lv_rec<LVMETA_CREDIT_TEXT_COUNT, LVMETA_CREDIT_COUNT - LVMETA_CREDIT_TEXT_COUNT>;
using lv_episode_rec = lv_rec<LVMETA_EPISODE_TEXT_COUNT, LVMETA_EPISODE_COUNT - LVMETA_EPISODE_TEXT_COUNT>;
using lv_season_rec = lv_rec<LVMETA_SEASON_TEXT_COUNT, LVMETA_SEASON_COUNT - LVMETA_SEASON_TEXT_COUNT>;

// TMDb's image base and published sizes, copied out of the answer: a
// client keeps it after the result is gone. Shared by holders.
struct lv_image_config {
    std::atomic<int> refs{1};
    char *base = nullptr;
    lv_vec<char *> sizes[LVMETA_IMAGE_KIND_COUNT];
};
void lv_image_config_release(lv_image_config *c);

struct lv_details {
    lv_detail_rec main;
    lv_vec<const char *> lists[LVMETA_LIST_COUNT];
    lv_vec<lv_credit_rec> credits[2];
    lv_vec<lv_season_rec> seasons;
    lv_vec<lv_episode_rec> episodes;
    bool has_next = false;
    lv_episode_rec next;
    // Every answer's document, the first apart as most calls have one: the
    // texts above point into them.
    yyjson_doc *doc = nullptr;
    lv_vec<yyjson_doc *> more_docs;
    lv_image_config *images = nullptr;  // held
    // A show's seasons still to ask for, and the next one of them.
    lv_vec<int> pending;
    int pending_at = 0;
    // Where the lists above lie.
    lv_arena arena;
};

void lv_details_free(lv_details *d);

#endif  // LV_DETAILS_H

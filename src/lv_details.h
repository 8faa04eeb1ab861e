// What details calls keep beside a result's rows: a title's fields, its
// name lists, credits, seasons and episodes, the documents their texts
// come from, and the image configuration. Only details calls allocate the
// block, so that list calls pay nothing for it.
#ifndef LV_DETAILS_H
#define LV_DETAILS_H

#include "lv_call.h"

// A growable array of plain records.
template <class T>
struct lv_vec {
    T *p = nullptr;
    int n = 0;
    int cap = 0;
    // False, with the array as it was, when memory ran out.
    bool push(const T &v) {
        if (n == cap && !lv_grow(p, cap, 8)) return false;
        p[n++] = v;
        return true;
    }
    // Room for `count` records in all; false, with the array as it was,
    // when memory ran out.
    bool reserve(int count) {
        if (count <= cap) return true;
        if (!lv_resize(p, count)) return false;
        cap = count;
        return true;
    }
    void release() {
        free(p);
        *this = lv_vec{};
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
};

void lv_details_free(lv_details *d);

#endif  // LV_DETAILS_H

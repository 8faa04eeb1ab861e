// The result store: rows and TV seasons, how a row is built and stored,
// and the read accessors. Accessors take the lock for one read and never
// allocate; everything else here runs with the lock held by its caller.
#include <stdint.h>
#include <string.h>

#include "lvmeta_internal.h"

// ---- rows and seasons (the caller holds the lock) -------------------------------

bool lv_row_texts::pack(lvresult *r) const {
    char *block = static_cast<char *>(malloc(bytes));
    if (!block) return false;
    char *w = block;
    for (int i = 0; i < n; ++i) {
        memcpy(w, pieces[i].text, pieces[i].len);
        w[pieces[i].len] = '\0';
        r->*pieces[i].field = w;
        w += pieces[i].len + 1;
    }
    *w = '\0';
    for (char *lvresult::*field : k_lv_result_texts)
        if (!(r->*field)) r->*field = w;
    r->block = block;
    r->block_len = bytes;
    return true;
}

namespace {

bool grow_rows_locked() {
    lv_results &s = g_lv.results;
    return s.nres < s.capres || lv_grow(s.res, s.capres, 16);
}

bool in_block(const lvresult &r, const char *text) {
    auto p = reinterpret_cast<uintptr_t>(text);
    auto b = reinterpret_cast<uintptr_t>(r.block);
    return r.block && p >= b && p - b < r.block_len;
}

}  // namespace

int lv_result_add_locked(const lvresult *r) {
    LV_ASSERT_LOCKED();
    if (!grow_rows_locked()) return -1;

    // The copy is one block holding every text, so a row is stored whole
    // or not at all.
    lv_row_texts texts;
    for (char *lvresult::*text : k_lv_result_texts) texts.add(text, lv_or_empty(r->*text));
    lvresult row;
    row.year = r->year;
    row.rating_permille = r->rating_permille;
    row.popularity_permille = r->popularity_permille;
    if (!texts.pack(&row)) return -1;
    g_lv.results.res[g_lv.results.nres++] = row;
    return 0;
}

int lv_result_adopt_locked(lvresult *r) {
    LV_ASSERT_LOCKED();
    if (!grow_rows_locked()) return -1;
    g_lv.results.res[g_lv.results.nres++] = *r;
    *r = lvresult{};
    return 0;
}

void lv_result_set_text(lvresult *r, char *lvresult::*field, char *text) {
    if (!in_block(*r, r->*field)) free(r->*field);
    r->*field = text;
}

void lv_result_free(lvresult *r) {
    if (!r) return;
    for (char *lvresult::*text : k_lv_result_texts)
        if (!in_block(*r, r->*text)) free(r->*text);
    free(r->block);
    *r = lvresult{};
}

void lv_results_clear_locked() {
    LV_ASSERT_LOCKED();
    lv_results &s = g_lv.results;
    for (int i = 0; i < s.nres; ++i) lv_result_free(&s.res[i]);
    s.nres = 0;
}

void lv_seasons_clear_locked() {
    LV_ASSERT_LOCKED();
    lv_results &s = g_lv.results;
    for (int i = 0; i < s.nseasons; ++i) free(s.season_poster[i]);
    free(s.season_poster);
    free(s.season_num);
    s.season_poster = nullptr;
    s.season_num = nullptr;
    s.nseasons = s.capseasons = 0;
}

void lv_results_release_locked() {
    lv_results_clear_locked();
    lv_seasons_clear_locked();
    free(g_lv.results.res);
    g_lv.results = lv_results{};
}

bool lv_row_sink::room() {
    if (stored < k_lv_max_rows) return true;
    if (!full) lv_add_warning("results cut at %d rows", k_lv_max_rows);
    full = true;
    return false;
}

bool lv_row_sink::store(lvresult *r) {
    int rc;
    {
        lv_lock lk;
        rc = lv_result_adopt_locked(r);
    }
    if (rc != 0) {
        lv_result_free(r);
        return false;
    }
    ++stored;
    return true;
}

// ---- accessors -----------------------------------------------------------------

namespace {

const char *row_text(int i, char *lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.nres) return "";
    return lv_or_empty(g_lv.results.res[i].*field);
}

int row_number(int i, int lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.nres) return -1;
    return g_lv.results.res[i].*field;
}

template <class G>
int state_number(G &group, int G::*field) {
    lv_lock lk;
    return group.*field;
}

}  // namespace

int lvmeta_result_count(void) { return state_number(g_lv.results, &lv_results::nres); }

const char *lvmeta_result_source(int i) { return row_text(i, &lvresult::source); }
const char *lvmeta_result_id(int i) { return row_text(i, &lvresult::id); }
const char *lvmeta_result_imdb_id(int i) { return row_text(i, &lvresult::imdb_id); }
const char *lvmeta_result_title(int i) { return row_text(i, &lvresult::title); }
const char *lvmeta_result_original_title(int i) { return row_text(i, &lvresult::original_title); }
const char *lvmeta_result_overview(int i) { return row_text(i, &lvresult::overview); }
const char *lvmeta_result_media_type(int i) { return row_text(i, &lvresult::media_type); }
const char *lvmeta_result_poster_path(int i) { return row_text(i, &lvresult::poster_path); }
const char *lvmeta_result_backdrop_path(int i) { return row_text(i, &lvresult::backdrop_path); }
const char *lvmeta_result_feed_url(int i) { return row_text(i, &lvresult::feed_url); }

int lvmeta_result_year(int i) { return row_number(i, &lvresult::year); }
int lvmeta_result_rating_permille(int i) { return row_number(i, &lvresult::rating_permille); }
int lvmeta_result_popularity_permille(int i) {
    return row_number(i, &lvresult::popularity_permille);
}

int lvmeta_total_pages(void) { return state_number(g_lv.report, &lv_report::total_pages); }
int lvmeta_total_results(void) { return state_number(g_lv.report, &lv_report::total_results); }
int lvmeta_page(void) { return state_number(g_lv.report, &lv_report::page); }

int lvmeta_tv_season_count(void) { return state_number(g_lv.results, &lv_results::nseasons); }

int lvmeta_tv_season_number(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.nseasons) return -1;
    return g_lv.results.season_num[i];
}

const char *lvmeta_tv_season_poster(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.nseasons) return "";
    return lv_or_empty(g_lv.results.season_poster[i]);
}

int lvmeta_tv_last_episode_season(void) { return state_number(g_lv.report, &lv_report::last_ep_season); }
int lvmeta_tv_last_episode_number(void) { return state_number(g_lv.report, &lv_report::last_ep_number); }

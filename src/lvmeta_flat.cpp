// The flat interface over calls: a flat operation's result is installed in
// the process-wide state in one locked section, and what it replaces is
// freed after the lock is released; the accessors read the state.
#include <string.h>

#include "lv_flat.h"

// ---- installing a call's result ------------------------------------------------------

namespace {

// What an installation took out of the state, freed once the lock is gone.
struct replaced {
    // These start null and the other members empty, so an install that replaces nothing leaves the
    // destructor nothing to free.
    char *url = nullptr;
    char *error = nullptr;
    lvbuf body;
    lv_store rows;
    lv_seasons seasons;
    ~replaced() {
        free(url);
        free(error);
        lv_buf_free(&body);
        lv_store_release(&rows);
        lv_seasons_release(&seasons);
    }
};

// Ownership moves by assignment, without freeing anything: old must be empty beforehand, since
// what it held would be overwritten. Resetting from_result keeps the later lv_result_clear from
// freeing what the state now owns.
template <class T>
void swap_in(T &state, T &from_result, T &old) {
    old = state;
    state = from_result;
    from_result = T{};
}

// Flat external ids: row 0 takes the IMDb id, or the result's own row
// stands in when there is none. False when memory ran out.
bool edit_row0_locked(lvmeta_result *res, replaced &old) {
    LV_ASSERT_LOCKED();
    lv_store &rows = g_lv.results.rows;
    // With rows already stored, only row 0's imdb_id changes and its other fields stay.
    if (rows.nres > 0) return lv_store_set_text(&rows, 0, &lvresult::imdb_id, res->row0_imdb) == 0;
    // No row exists on either side, so there is nothing to edit; the caller reports this as out of
    // memory too.
    if (res->rows.nres == 0) return false;
    swap_in(rows, res->rows, old.rows);
    return true;
}

}  // namespace

// Empties res in every case. Returns the call's own code, unless the row 0 edit failed, which
// takes precedence even over a successful call.
int lv_flat_install(lvmeta_result *res) {
    int rc = res->rc;
    // Declared outside the locked block so that its destructor runs after lk has let go of the
    // lock.
    replaced old;
    bool edit_failed = false;
    {
        lv_lock lk;
        // Parts the call did not set keep their values from earlier calls, here and in the steps
        // below.
        if (res->exchanged) {
            g_lv.report.http_code = res->http_status;
            swap_in(g_lv.exchange.last_url, res->url, old.url);
        }
        if (res->body_kept) swap_in(g_lv.exchange.raw_json, res->body, old.body);
        if (res->rows_set) swap_in(g_lv.results.rows, res->rows, old.rows);
        if (res->seasons_set) swap_in(g_lv.results.seasons, res->seasons, old.seasons);
        if (res->paging_set) {
            g_lv.report.total_pages = res->total_pages;
            g_lv.report.total_results = res->total_results;
            g_lv.report.page = res->page;
        }
        if (res->last_episode_set) {
            g_lv.report.last_ep_season = res->last_ep_season;
            g_lv.report.last_ep_number = res->last_ep_number;
        }
        // Must follow the rows_set step, so that the edit lands on rows this same result has just
        // installed.
        if (res->edit_row0) edit_failed = !edit_row0_locked(res, old);
        // Warnings join the list in the order the call made them; one that
        // finds no room is dropped, as a warning recorded directly would be.
        lv_warnings &w = g_lv.warnings;
        for (int i = 0; i < res->nwarnings; ++i) {
            if (w.nwarn == w.capwarn && !lv_grow(w.warn, w.capwarn, 8)) break;
            w.warn[w.nwarn++] = res->warnings[i];
            // The list owns the text now; without the null, lv_result_clear would still see it in
            // the result.
            res->warnings[i] = nullptr;
        }
        // A successful call leaves the previous last_error in place. After a failed edit the
        // call's own error is not installed, as lv_fail reports the failure below.
        if (rc != LVMETA_OK && !edit_failed) swap_in(g_lv.exchange.last_error, res->error, old.error);
    }
    lv_result_clear(res);
    if (edit_failed) return lv_fail(LVMETA_ERR_OOM, "%s", "oom");
    return rc;
}

// ---- stored rows (tests and the flat state) -------------------------------------------

int lv_result_add_locked(const lvresult *r) {
    LV_ASSERT_LOCKED();
    return lv_store_add(&g_lv.results.rows, r);
}

void lv_results_clear_locked() {
    LV_ASSERT_LOCKED();
    lv_store_release(&g_lv.results.rows);
}

void lv_seasons_clear_locked() {
    LV_ASSERT_LOCKED();
    lv_seasons_release(&g_lv.results.seasons);
}

// Has no lock assertion of its own because both functions it calls make one.
void lv_results_release_locked() {
    lv_results_clear_locked();
    lv_seasons_clear_locked();
}

// ---- accessors -------------------------------------------------------------------------

namespace {

// The member pointer picks the column, so one bounds check serves all text columns. Check and read
// share one lock, so no install can shrink the rows between them.
const char *row_text(int i, char *lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.rows.nres) return "";
    return lv_or_empty(g_lv.results.rows.res[i].*field);
}

int row_number(int i, int lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.rows.nres) return -1;
    return g_lv.results.rows.res[i].*field;
}

// The caller passes a reference and a member pointer, so the field itself is not read until the
// lock is held.
template <class G>
int state_number(G &group, int G::*field) {
    lv_lock lk;
    return group.*field;
}

}  // namespace

// The count may be out of date once the lock is released; the row accessors therefore check their
// index again.
int lvmeta_result_count(void) {
    lv_lock lk;
    return g_lv.results.rows.nres;
}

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

const char *lvmeta_result_text(int i, lvmeta_field field) {
    if (field < 0 || field >= LVMETA_FIELD_TEXT_COUNT) return "";
    return row_text(i, k_lv_result_texts[field]);
}

int lvmeta_result_number(int i, lvmeta_field field) {
    // The order must match the numeric fields that follow the text ones in lvmeta_field:
    // LVMETA_FIELD_TEXT_COUNT + 1 gives index 1, rating_permille. A new numeric field needs an
    // entry here, or the lookup runs past the array.
    static constexpr int lvresult::*k_numbers[] = {&lvresult::year, &lvresult::rating_permille,
                                                   &lvresult::popularity_permille};
    if (field < LVMETA_FIELD_TEXT_COUNT || field >= LVMETA_FIELD_COUNT) return -1;
    return row_number(i, k_numbers[field - LVMETA_FIELD_TEXT_COUNT]);
}

int lvmeta_total_pages(void) { return state_number(g_lv.report, &lv_report::total_pages); }
int lvmeta_total_results(void) { return state_number(g_lv.report, &lv_report::total_results); }
int lvmeta_page(void) { return state_number(g_lv.report, &lv_report::page); }

int lvmeta_tv_season_count(void) {
    lv_lock lk;
    return g_lv.results.seasons.n;
}

// i is a position in the stored list, not a season number: if the first stored season is 0,
// position 0 returns 0, while -1 means out of range.
int lvmeta_tv_season_number(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.seasons.n) return -1;
    return g_lv.results.seasons.num[i];
}

const char *lvmeta_tv_season_poster(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.results.seasons.n) return "";
    // poster runs parallel to num, so the same i addresses one season in both.
    return lv_or_empty(g_lv.results.seasons.poster[i]);
}

int lvmeta_tv_last_episode_season(void) { return state_number(g_lv.report, &lv_report::last_ep_season); }
int lvmeta_tv_last_episode_number(void) { return state_number(g_lv.report, &lv_report::last_ep_number); }

// Read accessors of the result store, the paging counters and the TV
// season list. Each takes the lock for one read and never allocates.
#include "lvmeta_internal.h"

namespace {

// The field is picked by a member pointer, so one bounds check serves the text getters of a result
// row. An index outside 0..nres-1 yields "", never null. The lock ends with the return and does
// not cover the caller's later use of the pointer.
const char *row_text(int i, char *lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.nres) return "";
    return lv_or_empty(g_lv.res[i].*field);
}

// Out of range gives -1: with nres at 3, rows 0 to 2 are read and 3 or -1 is refused.
int row_number(int i, int lvresult::*field) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.nres) return -1;
    return g_lv.res[i].*field;
}

int state_number(int lvstate::*field) {
    lv_lock lk;
    return g_lv.*field;
}

}  // namespace

// Count and row reads lock separately, so the count may be outdated by the next call; the row
// getters therefore check the index again.
int lvmeta_result_count(void) { return state_number(&lvstate::nres); }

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

// Three calls take three locks, so the values may straddle an update.
int lvmeta_total_pages(void) { return state_number(&lvstate::total_pages); }
int lvmeta_total_results(void) { return state_number(&lvstate::total_results); }
int lvmeta_page(void) { return state_number(&lvstate::page); }

int lvmeta_tv_season_count(void) { return state_number(&lvstate::nseasons); }

// Here i is a position in the list, not a season number, and is bounded by nseasons rather than
// nres.
int lvmeta_tv_season_number(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.nseasons) return -1;
    return g_lv.season_num[i];
}

// Takes the same index as lvmeta_tv_season_number, since both arrays share nseasons.
const char *lvmeta_tv_season_poster(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.nseasons) return "";
    return lv_or_empty(g_lv.season_poster[i]);
}

int lvmeta_tv_last_episode_season(void) { return state_number(&lvstate::last_ep_season); }
int lvmeta_tv_last_episode_number(void) { return state_number(&lvstate::last_ep_number); }

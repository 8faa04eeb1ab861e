// The result store: rows and TV seasons, how a row is built and stored,
// and the read accessors. Accessors take the lock for one read and never
// allocate; everything else here runs with the lock held by its caller.
#include <string.h>

#include "lvmeta_internal.h"

// ---- rows and seasons (the caller holds the lock) -------------------------------

void lv_row_texts::pack_into(char *to, lvresult *r) const {
    char *empty = to + bytes - 1;
    *empty = '\0';
    for (char *lvresult::*field : k_lv_result_texts) r->*field = empty;
    char *w = to;
    for (int i = 0; i < n; ++i) {
        if (pieces[i].literal) {
            r->*pieces[i].field = const_cast<char *>(pieces[i].text);
            continue;
        }
        // memmove: a text written ahead near its place may overlap it.
        if (pieces[i].text != w) memmove(w, pieces[i].text, pieces[i].len);
        w[pieces[i].len] = '\0';
        r->*pieces[i].field = w;
        w += pieces[i].len + 1;
    }
    r->block = to;
    r->block_len = bytes;
    r->owns_block = false;
}

bool lv_row_texts::pack(lvresult *r) const {
    char *block = static_cast<char *>(malloc(bytes));
    if (!block) return false;
    pack_into(block, r);
    r->owns_block = true;
    return true;
}

namespace {

// Room for `more` rows past the stored ones, the array doubling as often
// as that takes; false, with the array as it was, when memory runs out.
bool grow_rows_locked(int more) {
    lv_results &s = g_lv.results;
    if (more <= s.capres - s.nres) return true;
    int cap = s.capres;
    do cap = lv_next_cap(cap, 16);
    while (cap != 0 && more > cap - s.nres);
    if (!lv_resize(s.res, cap)) return false;
    s.capres = cap;
    return true;
}

}  // namespace

int lv_result_add_locked(const lvresult *r) {
    LV_ASSERT_LOCKED();
    if (!grow_rows_locked(1)) return -1;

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

int lv_result_set_text_locked(int i, char *lvresult::*field, const char *text) {
    LV_ASSERT_LOCKED();
    lvresult &old = g_lv.results.res[i];
    lv_row_texts texts;
    for (char *lvresult::*f : k_lv_result_texts) texts.add(f, f == field ? text : old.*f);
    lvresult row;
    row.year = old.year;
    row.rating_permille = old.rating_permille;
    row.popularity_permille = old.popularity_permille;
    if (!texts.pack(&row)) return -1;
    lv_result_free(&old);
    old = row;
    return 0;
}

void lv_result_free(lvresult *r) {
    if (!r) return;
    if (r->block) {
        if (r->owns_block) free(r->block);
    } else {
        for (char *lvresult::*text : k_lv_result_texts) free(r->*text);
    }
    *r = lvresult{};
}

void lv_results_clear_locked() {
    LV_ASSERT_LOCKED();
    lv_results &s = g_lv.results;
    // Rows of an answer own nothing of their own: their blocks go below.
    for (int i = 0; i < s.nres; ++i)
        if (!s.res[i].block || s.res[i].owns_block) lv_result_free(&s.res[i]);
    s.nres = 0;
    for (int i = 0; i < s.nblocks; ++i) free(s.blocks[i]);
    s.nblocks = 0;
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
    free(g_lv.results.blocks);
    g_lv.results = lv_results{};
}

// The batch's texts all lie in its block.
lv_row_sink::~lv_row_sink() { free(block_); }

bool lv_row_sink::room() {
    if (stored < k_lv_max_rows) return true;
    if (!full_) lv_add_warning("results cut at %d rows", k_lv_max_rows);
    full_ = true;
    return false;
}

namespace {

// Rows start at 8-byte boundaries in a block, so that a text written ahead
// at a row's place (yyjson's writer keeps its own records after its text)
// is aligned.
size_t row_span(size_t bytes) { return (bytes + 7) & ~static_cast<size_t>(7); }

// Advances a block's use past a row of `bytes`, no further than its end.
void use(size_t *used, size_t cap, size_t bytes) {
    size_t span = row_span(bytes);
    *used = span < cap - *used ? *used + span : cap;
}

}  // namespace

char *lv_row_sink::tail(size_t *room) const {
    *room = 0;
    if (!block_ || nbatch_ == k_batch || stored == 0) return nullptr;
    // Room for twice the average row, told without a division: left / 2 <
    // packed / stored.
    size_t left = block_cap_ - block_used_;
    if (left * static_cast<size_t>(stored) < 2 * packed_) return nullptr;
    *room = left;
    return block_ + block_used_;
}

void lv_row_sink::add_row(const lv_row_numbers &numbers, size_t bytes) {
    lvresult &row = batch_.row[nbatch_++];
    row.year = numbers.year;
    row.rating_permille = numbers.rating_permille;
    row.popularity_permille = numbers.popularity_permille;
    packed_ += row_span(bytes);
    ++stored;
}

bool lv_row_sink::put(const lv_row_texts &texts, const lv_row_numbers &numbers, size_t rows_left) {
    size_t need = texts.bytes;
    if (block_ && nbatch_ < k_batch && need <= block_cap_ - block_used_) {
        texts.pack_into(block_ + block_used_, &batch_.row[nbatch_]);
        add_row(numbers, need);
        use(&block_used_, block_cap_, need);
        return true;
    }

    size_t cap = packed_;
    if (stored > 0) {
        size_t rows = rows_left < static_cast<size_t>(k_batch) ? rows_left : k_batch;
        size_t estimate = packed_ / static_cast<size_t>(stored) * rows;
        if (estimate < cap) cap = estimate;
    }
    if (cap < need) cap = need;
    // A text of the row may lie in the current block, which stays the
    // sink's until flush() hands it over: the row is packed first.
    char *next = static_cast<char *>(malloc(cap));
    lvresult &waiting = batch_.row[k_batch];
    if (next) texts.pack_into(next, &waiting);
    bool flushed = flush();
    if (!next || !flushed) {
        free(next);
        return false;
    }
    block_ = next;
    block_cap_ = cap;
    block_used_ = 0;
    use(&block_used_, cap, need);
    batch_.row[nbatch_] = waiting;
    add_row(numbers, need);
    return true;
}

bool lv_row_sink::finish() { return flush(); }

// Hands the batch and its block to the store in one locked section; the
// block is the store's from then on, full or not.
bool lv_row_sink::flush() {
    if (!block_) return true;
    bool adopted;
    {
        lv_lock lk;
        lv_results &s = g_lv.results;
        adopted = grow_rows_locked(nbatch_) &&
                  (s.nblocks < s.capblocks || lv_grow(s.blocks, s.capblocks, 8));
        if (adopted) {
            memcpy(s.res + s.nres, batch_.row, sizeof(lvresult) * static_cast<size_t>(nbatch_));
            s.nres += nbatch_;
            s.blocks[s.nblocks++] = block_;
        }
    }
    if (!adopted) free(block_);
    block_ = nullptr;
    block_cap_ = block_used_ = 0;
    nbatch_ = 0;
    return adopted;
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

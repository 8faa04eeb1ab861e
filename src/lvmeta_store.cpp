// The store of one answer's rows and its seasons: how a row is packed,
// stored and released. A store belongs to one result, so nothing here
// takes a lock.
#include <string.h>

#include "lv_call.h"
#include "lv_store.h"

// ---- rows ----------------------------------------------------------------------

void lv_row_texts::pack_into(char *to, lvresult *r) const {
    char *empty = to + bytes - 1;
    *empty = '\0';
    for (char *lvresult::*field : k_lv_result_texts) r->*field = empty;
    char *w = to;
    for (int i = 0; i < n; ++i) {
        if (pieces[i].borrowed) {
            r->*pieces[i].field = const_cast<char *>(pieces[i].text);
            continue;
        }
        memcpy(w, pieces[i].text, pieces[i].len);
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
bool grow_rows(lv_store &s, int more) {
    if (more <= s.capres - s.nres) return true;
    int cap = s.capres;
    do cap = lv_next_cap(cap, 16);
    while (cap != 0 && more > cap - s.nres);
    if (!lv_resize(s.res, cap)) return false;
    s.capres = cap;
    return true;
}

// A row with the texts of `texts` and the numbers of `from`.
bool repack(const lv_row_texts &texts, const lvresult &from, lvresult *row) {
    if (!texts.pack(row)) return false;
    row->year = from.year;
    row->rating_permille = from.rating_permille;
    row->popularity_permille = from.popularity_permille;
    row->unknown = from.unknown;
    row->item = from.item;
    return true;
}

}  // namespace

int lv_store_add(lv_store *s, const lvresult *r) {
    if (!grow_rows(*s, 1)) return -1;
    // The copy is one block holding every text, so a row is stored whole
    // or not at all.
    lv_row_texts texts;
    for (char *lvresult::*text : k_lv_result_texts) texts.add(text, lv_or_empty(r->*text));
    lvresult row;
    if (!repack(texts, *r, &row)) return -1;
    s->res[s->nres++] = row;
    return 0;
}

int lv_store_set_text(lv_store *s, int i, char *lvresult::*field, const char *text) {
    lvresult &old = s->res[i];
    lv_row_texts texts;
    for (char *lvresult::*f : k_lv_result_texts) texts.add(f, f == field ? text : old.*f);
    lvresult row;
    if (!repack(texts, old, &row)) return -1;
    if (old.owns_block) free(old.block);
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

void lv_store_release(lv_store *s) {
    // Rows of an answer own nothing of their own: their blocks go below.
    for (int i = 0; i < s->nres; ++i)
        if (s->res[i].owns_block) free(s->res[i].block);
    for (int i = 0; i < s->nblocks; ++i) free(s->blocks[i]);
    free(s->res);
    free(s->blocks);
    yyjson_doc_free(s->doc);
    *s = lv_store{};
}

// ---- seasons -------------------------------------------------------------------

bool lv_seasons_add(lv_seasons *s, int number, const char *poster) {
    if (s->n == s->cap) {
        if (s->borrowed) return false;
        int next = lv_next_cap(s->cap, 8);
        if (!lv_resize(s->num, next) || !lv_resize(s->poster, next)) return false;
        s->cap = next;
    }
    char *kept = s->borrowed ? const_cast<char *>(poster ? poster : "") : lv_strdup(poster ? poster : "");
    if (!kept) return false;
    s->num[s->n] = number;
    s->poster[s->n] = kept;
    ++s->n;
    return true;
}

void lv_seasons_release(lv_seasons *s) {
    if (!s->borrowed) {
        for (int i = 0; i < s->n; ++i) free(s->poster[i]);
        free(s->poster);
        free(s->num);
    }
    *s = lv_seasons{};
}

// ---- the sink ------------------------------------------------------------------

bool lv_row_sink::room() {
    if (stored < k_lv_max_rows) return true;
    if (!full_) lv_call_warn(call_, "results cut at %d rows", k_lv_max_rows);
    full_ = true;
    return false;
}

bool lv_row_sink::reserve(size_t rows) {
    size_t left = static_cast<size_t>(k_lv_max_rows - stored);
    return grow_rows(store_, static_cast<int>(rows < left ? rows : left));
}

namespace {

// Rows start at 8-byte boundaries in a block.
size_t row_span(size_t bytes) { return (bytes + 7) & ~static_cast<size_t>(7); }

}  // namespace

char *lv_row_sink::place(size_t need, size_t rows_left) {
    if (block_ && need <= block_cap_ - block_used_) return block_ + block_used_;
    // A new block, the size of every row so far (so blocks double and a
    // failure early in an answer still keeps the rows before it), but no
    // bigger than the rows left need at the average so far.
    size_t cap = packed_;
    if (stored > 0) {
        size_t estimate = packed_ / static_cast<size_t>(stored) * rows_left;
        if (estimate < cap) cap = estimate;
    }
    if (cap < need) cap = need;
    lv_store &s = store_;
    if (s.nblocks == s.capblocks && !lv_grow(s.blocks, s.capblocks, 8)) return nullptr;
    char *block = static_cast<char *>(malloc(cap));
    if (!block) return nullptr;
    s.blocks[s.nblocks++] = block;
    block_ = block;
    block_cap_ = cap;
    block_used_ = 0;
    return block;
}

bool lv_row_sink::put(const lv_row_texts &texts, const lv_row_numbers &numbers, yyjson_val *item,
                      size_t rows_left) {
    lv_store &s = store_;
    // The first row makes room for every row the caller has, so that the
    // one row of a details answer takes one row's room.
    if (s.capres == 0 && rows_left > 0) {
        int first = rows_left < static_cast<size_t>(k_lv_max_rows) ? static_cast<int>(rows_left) : k_lv_max_rows;
        if (!lv_resize(s.res, first)) return false;
        s.capres = first;
    }
    if (!grow_rows(s, 1)) return false;
    size_t need = texts.bytes;
    char *at = place(need, rows_left);
    if (!at) return false;
    lvresult &row = s.res[s.nres];
    texts.pack_into(at, &row);
    row.year = numbers.year;
    row.rating_permille = numbers.rating_permille;
    row.popularity_permille = numbers.popularity_permille;
    row.unknown = numbers.unknown;
    row.item = item;
    ++s.nres;
    size_t span = row_span(need);
    block_used_ = span < block_cap_ - block_used_ ? block_used_ + span : block_cap_;
    packed_ += span;
    ++stored;
    return true;
}

// Result rows and TV seasons: how a row is built, the store of one answer's
// rows and the sink that fills it. A store belongs to one call's result, or
// to the flat state once installed there; nothing here takes a lock.
#ifndef LV_STORE_H
#define LV_STORE_H

#include "lv_base.h"

// What a row does not know: its number reads -1 to a client then, and the
// flat accessors show the value stored beside it.
enum : unsigned char {
    lv_unknown_rating = 1,
    lv_unknown_popularity = 2,
    lv_unknown_year = 4,
};

// One normalised result row. Its texts are literals, texts of the answer's
// kept document (the store holds it), or lie in `block` (block_len bytes):
// a row packed alone owns its block (`owns_block`); the rows of one answer
// share blocks that the store owns (lv_store::blocks), and their `block` is
// the row's own stretch of one of them. A row without a block owns each of
// its texts as a heap block of its own.
struct lvresult {
    char *source = nullptr;
    char *id = nullptr;
    char *imdb_id = nullptr;
    char *title = nullptr;
    char *original_title = nullptr;
    char *overview = nullptr;
    int year = 0;
    char *media_type = nullptr;
    char *poster_path = nullptr;
    char *backdrop_path = nullptr;
    int rating_permille = 0;
    int popularity_permille = 0;
    char *feed_url = nullptr;
    // The answer's object the row was made of, in the store's document;
    // null when there is none.
    yyjson_val *item = nullptr;
    char *block = nullptr;
    size_t block_len = 0;
    bool owns_block = false;
    unsigned char unknown = 0;
};

// Every text field of a row, in the order of lvmeta_field: the one list of
// them.
inline constexpr char *lvresult::*k_lv_result_texts[] = {
    &lvresult::source,      &lvresult::id,          &lvresult::imdb_id,
    &lvresult::title,       &lvresult::original_title, &lvresult::overview,
    &lvresult::media_type,  &lvresult::poster_path, &lvresult::backdrop_path,
    &lvresult::feed_url,
};
static_assert(sizeof k_lv_result_texts / sizeof k_lv_result_texts[0] == LVMETA_FIELD_TEXT_COUNT,
              "one text field of a row per lvmeta_field text");

// The texts of one row on their way into one block: each text up to its
// first NUL is what a reader of the row sees.
struct lv_row_texts {
    struct piece {
        char *lvresult::*field;
        const char *text;
        size_t len;
        bool borrowed;  // the row points to the text itself
    };
    piece pieces[sizeof k_lv_result_texts / sizeof k_lv_result_texts[0]];
    int n = 0;
    size_t bytes = 1;  // the empty text every field without one points to

    void add(char *lvresult::*field, const char *text, size_t len) {
        pieces[n++] = {field, text, len, false};
        bytes += len + 1;
    }
    // A text that outlives the row: a literal ("TMDB", "tv") or a string
    // of the document the store keeps, which the row points to instead of
    // keeping a copy.
    void borrow(char *lvresult::*field, const char *text) {
        if (text) pieces[n++] = {field, text, 0, true};
    }
    void borrow(char *lvresult::*field, yyjson_val *str) { borrow(field, yyjson_get_str(str)); }
    void add(char *lvresult::*field, const char *text) {
        if (text) add(field, text, strlen(text));
    }

    // Copies every text into one block that *r then owns; the fields
    // without a text point to its empty text (every text field of *r is
    // written, so *r needs no clearing first). False when memory ran out
    // (*r is then untouched).
    bool pack(lvresult *r) const;
    // The same into `bytes` bytes at `to`, which *r then points into
    // without owning them.
    void pack_into(char *to, lvresult *r) const;
};

// The numbers of a row on their way into a sink.
struct lv_row_numbers {
    int year = 0;
    int rating_permille = 0;
    int popularity_permille = 0;
    unsigned char unknown = 0;
};

// The most rows one answer stores; the rest is skipped with a warning.
constexpr int k_lv_max_rows = 10000;

// The rows of one answer, the blocks their texts lie in and the document
// their borrowed texts come from.
struct lv_store {
    lvresult *res = nullptr;
    int nres = 0;
    int capres = 0;
    char **blocks = nullptr;
    int nblocks = 0;
    int capblocks = 0;
    yyjson_doc *doc = nullptr;
};

// Appends a copy of *r, its texts in one block (a null text reads as "");
// -1 with the store unchanged when memory runs out.
int lv_store_add(lv_store *s, const lvresult *r);
// Packs row i anew with `text` in place of one of its texts; -1 with the
// row as it was when memory runs out.
int lv_store_set_text(lv_store *s, int i, char *lvresult::*field, const char *text);
// Releases what a row owns: its block, or each of its texts when it has
// none; the row is left empty.
void lv_result_free(lvresult *r);
// Releases every row, block and the document, and leaves the store empty.
void lv_store_release(lv_store *s);

// The seasons of a TV details answer.
struct lv_seasons {
    int *num = nullptr;
    char **poster = nullptr;
    int n = 0;
    int cap = 0;
    // The arrays lie in memory the result holds otherwise (its details),
    // sized once, and the posters are texts of a document it keeps: none
    // of it is freed here, and the arrays never grow.
    bool borrowed = false;
};
// Appends one season (the poster copied, or pointed to when the seasons
// are borrowed; null reads as ""); false, with the season dropped and both
// arrays valid whichever growth failed, when memory runs out or borrowed
// arrays are full.
bool lv_seasons_add(lv_seasons *s, int number, const char *poster);
void lv_seasons_release(lv_seasons *s);

struct lvmeta_call;

// The rows of one answer on their way into a store: no more than
// k_lv_max_rows are kept (the call gets a warning), and the first failure
// stops the rest, the rows before it staying stored.
//
// Each row goes straight into the store; its copied texts (the id, say) are
// packed into blocks that rows share, instead of one allocation per row.
class lv_row_sink {
public:
    lv_row_sink(lvmeta_call &call, lv_store &store) : call_(call), store_(store) {}
    lv_row_sink(const lv_row_sink &) = delete;
    lv_row_sink &operator=(const lv_row_sink &) = delete;

    // False once the answer has its k_lv_max_rows rows (a warning says so,
    // once); the row is not built then.
    bool room();
    // Room for `rows` more rows in one growth, when an answer says how many
    // it holds; false when memory ran out.
    bool reserve(size_t rows);
    // Adds the row made of `texts` and `numbers`, made of `item`;
    // `rows_left` counts it and the rows the caller still has. False when
    // memory ran out; the rows added before stay.
    bool put(const lv_row_texts &texts, const lv_row_numbers &numbers, yyjson_val *item,
             size_t rows_left);
    // Every row is stored as it is put; kept so that a mapping reads the
    // same whatever the sink does.
    bool finish() { return true; }

    int stored = 0;  // rows added

private:
    // Where the next row's `need` bytes of texts go; null when memory ran
    // out.
    char *place(size_t need, size_t rows_left);

    lvmeta_call &call_;
    lv_store &store_;
    char *block_ = nullptr;  // the last block, the store's
    size_t block_cap_ = 0;
    size_t block_used_ = 0;
    size_t packed_ = 0;  // bytes of every row added so far
    bool full_ = false;
};

#endif  // LV_STORE_H

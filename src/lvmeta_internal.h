// Declarations shared by the library's source files: the state record and
// its lock, the byte buffer, result rows, fake routes, the request path and
// the internal lv_ helpers.
#ifndef LVMETA_INTERNAL_H
#define LVMETA_INTERNAL_H

#include <assert.h>
#include <atomic>
#include <limits.h>
#include <pthread.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "lvmeta.h"
#include "tamrex_io.h"
#include "yyjson.h"

#define LV_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

// A text that several holders share, read-only: a fake route's body and
// the answers it served, so that serving a body copies nothing. The text
// follows the header; the last holder to release it frees the block.
struct lv_shared_text {
    std::atomic<int> refs;
    size_t len;
    char *text() { return reinterpret_cast<char *>(this + 1); }
};
// A new shared text holding s[0, n) and its terminator, held once; null
// when memory runs out.
lv_shared_text *lv_shared_new(const char *s, size_t n);
// The shared text whose text() is `text`.
lv_shared_text *lv_shared_of(char *text);
void lv_shared_hold(lv_shared_text *t);
void lv_shared_release(lv_shared_text *t);

// Growable byte buffer, always NUL-terminated once allocated. A buffer may
// instead hold a shared text (`shared`, p its text): it is then read-only
// until an append gives it a copy of its own.
struct lvbuf {
    char *p = nullptr;
    size_t n = 0;
    size_t cap = 0;
    lv_shared_text *shared = nullptr;
};

// One normalised result row. A stored row has all its texts inside `block`
// (block_len bytes): a row packed alone owns its block (`owns_block`); the
// rows of one answer share blocks that the store owns (lv_results::blocks),
// and their `block` is the row's own stretch of one of them. A row without
// a block owns each of its texts as a heap block of its own.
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
    char *raw = nullptr;
    char *block = nullptr;
    size_t block_len = 0;
    bool owns_block = false;
};

// One route of the fake backend.
struct lvroute {
    char *method = nullptr;
    char *url = nullptr;
    lv_shared_text *body = nullptr;  // served without a copy
    long code = 0;
    int fail = 0;
    char *err = nullptr;
    int calls = 0;
};

// The process-wide state, grouped by lifetime: shutdown releases whole
// groups (configuration, exchange, results, warnings, routes) and leaves
// the others (backend, report) as they are. Every field but the lock is
// guarded by it.

// The backend and the timeout the host chose; they outlive shutdown.
struct lv_backend {
    const tamrex_io *io = nullptr;  // host record, the fake record, or none
    int timeout_ms = 0;
};

// What the host configured; shutdown releases it.
struct lv_config {
    char *tmdb_key = nullptr;
    char *tmdb_bearer = nullptr;
    char *omdb_key = nullptr;
    char *language = nullptr;  // unset reads as "en-US"
};

// What the last exchange left to read; shutdown releases it.
struct lv_exchange {
    char *last_url = nullptr;
    char *last_error = nullptr;
    lvbuf raw_json;
};

// The numbers the last operations reported; they outlive shutdown.
struct lv_report {
    long http_code = 0;
    int total_pages = 0;
    int total_results = 0;
    int page = 0;
    int last_ep_season = 0;
    int last_ep_number = 0;
};

// Result rows and TV seasons; shutdown releases them.
struct lv_results {
    lvresult *res = nullptr;
    int nres = 0;
    int capres = 0;
    // The text blocks that the rows of answers share; they go when the rows
    // are cleared.
    char **blocks = nullptr;
    int nblocks = 0;
    int capblocks = 0;
    int *season_num = nullptr;
    char **season_poster = nullptr;
    int nseasons = 0;
    int capseasons = 0;
};

// Warnings, oldest first; only shutdown empties the list.
struct lv_warnings {
    char **warn = nullptr;
    int nwarn = 0;
    int capwarn = 0;
};

// The fake backend's route table; shutdown empties it.
struct lv_routes {
    lvroute *route = nullptr;
    int nroute = 0;
    int caproute = 0;
};

struct lvstate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    lv_backend backend;
    lv_config config;
    lv_exchange exchange;
    lv_report report;
    lv_results results;
    lv_warnings warnings;
    lv_routes routes;
#ifndef NDEBUG
    pthread_t owner{};  // the thread holding the lock, while `held`
    bool held = false;
#endif
};

extern lvstate g_lv;

// Holds the state lock for the life of the guard. The lock is not
// recursive, so nothing that takes it (lv_set_error, lv_add_warning, a
// backend) may run inside a guarded block.
class lv_lock {
public:
    lv_lock() {
        pthread_mutex_lock(&g_lv.lock);
#ifndef NDEBUG
        g_lv.owner = pthread_self();
        g_lv.held = true;
#endif
    }
    ~lv_lock() {
#ifndef NDEBUG
        g_lv.held = false;
#endif
        pthread_mutex_unlock(&g_lv.lock);
    }
    lv_lock(const lv_lock &) = delete;
    lv_lock &operator=(const lv_lock &) = delete;
};

// Functions whose name ends in _locked run with the lock held by their
// caller; a debug build checks that it is this thread that holds it.
#ifndef NDEBUG
#define LV_ASSERT_LOCKED() assert(g_lv.held && pthread_equal(g_lv.owner, pthread_self()))
#else
#define LV_ASSERT_LOCKED() ((void)0)
#endif

// Owns a malloc'd text and frees it on every path.
class lv_text {
public:
    explicit lv_text(char *p = nullptr) : p_(p) {}
    ~lv_text() { free(p_); }
    lv_text(const lv_text &) = delete;
    lv_text &operator=(const lv_text &) = delete;
    char *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    char *release() {
        char *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    char *p_;
};

// Owns a parsed yyjson document.
class lv_doc {
public:
    explicit lv_doc(yyjson_doc *d = nullptr) : d_(d) {}
    ~lv_doc() { yyjson_doc_free(d_); }
    lv_doc(const lv_doc &) = delete;
    lv_doc &operator=(const lv_doc &) = delete;
    yyjson_doc *get() const { return d_; }
    yyjson_val *root() const { return yyjson_doc_get_root(d_); }
    yyjson_doc *release() {
        yyjson_doc *d = d_;
        d_ = nullptr;
        return d;
    }
    explicit operator bool() const { return d_ != nullptr; }

private:
    yyjson_doc *d_;
};

// Capacity after the next growth of an array: `first` slots when it has
// none, else twice as many; 0 when doubling would leave the int range.
inline int lv_next_cap(int cap, int first) {
    if (cap == 0) return first;
    return cap > INT_MAX / 2 ? 0 : cap * 2;
}

// Reallocates a heap array to `count` elements; on failure the array is
// left as it was and false comes back.
template <class T>
bool lv_resize(T *&array, int count) {
    if (count <= 0) return false;
    void *grown = realloc(array, sizeof(T) * static_cast<size_t>(count));
    if (!grown) return false;
    array = static_cast<T *>(grown);
    return true;
}

// Grows an array with its capacity field by the rule of lv_next_cap.
template <class T>
bool lv_grow(T *&array, int &cap, int first) {
    int next = lv_next_cap(cap, first);
    if (!lv_resize(array, next)) return false;
    cap = next;
    return true;
}

// Text of a state field, or "" for an unset one.
inline const char *lv_or_empty(const char *s) { return s ? s : ""; }

// Strings and diagnostics (lvmeta_util.cpp). Recorded texts are masked:
// no configured key or token, and no value of an "api_key=" or "apikey="
// parameter, is ever stored; they are cut at a character boundary.
char *lv_strdup(const char *s);
char *lv_strndup(const char *s, size_t n);
const char *lv_errstr(int rc);
void lv_set_error(const char *fmt, ...) LV_PRINTF(1, 2);
void lv_add_warning(const char *fmt, ...) LV_PRINTF(1, 2);
// Records the text as the last error and returns `code`: the one line every
// failure path ends with.
int lv_fail(int code, const char *fmt, ...) LV_PRINTF(2, 3);
// The longest prefix of s[0, n) that ends at a character boundary, given
// that s[n] (readable) is the first byte left out.
size_t lv_utf8_cut(const char *s, size_t n);

// Buffers and redaction (lvmeta_util.cpp).
int lv_buf_add(lvbuf *b, const void *s, size_t n);
int lv_buf_adds(lvbuf *b, const char *s);
void lv_buf_free(lvbuf *b);
char *lv_redact_url(const char *url);

// Escaping and conversions (lvmeta_util.cpp).
bool lv_qchar_ok(unsigned char c);
char *lv_query_escape(const char *s);
int lv_json_int(yyjson_val *v, int dflt);
int lv_year_from_date(const char *date);
int lv_permille_from_double_str(const char *s);
// The decimal text of a magnitude, with a '-' before it when `negative`,
// into out (24 bytes); returns its length. Row ids are written this way,
// as formatted printing costs more than the rest of a small row.
size_t lv_decimal_text(unsigned long long magnitude, bool negative, char (&out)[24]);
// A rating out of 10 sent as text, in thousandths of 10, clamped to
// 0..1000 like a numeric one.
int lv_rating_from_text(const char *s);

// ---- requests (lvmeta_request.cpp) -------------------------------------------

// The longest URL the library sends; a longer request is refused whole.
constexpr size_t k_lv_url_max = 8000;

// How a service names itself in messages and which statuses it reports
// with a code of their own; every other status outside 200-299 gives
// LVMETA_ERR_HTTP with "<name> HTTP <status>".
struct lv_status_rule {
    long status;
    int code;
    const char *message;
};

// Everything that sets one service's requests apart.
struct lv_service {
    const char *name;  // in messages: "TMDb"
    const char *base;  // the URL every request starts with
    const lv_status_rule *rules;
    int nrules;
    // True when every answer must be a JSON object: another root is
    // reported as LVMETA_ERR_BAD_JSON with "<name>: not an object".
    bool object_root;
    // The key, its query parameter and the text when none is set; a null
    // key means the service needs none.
    char *lv_config::*key;
    const char *key_param;
    const char *no_key;
    // TMDb: a bearer token stands in for a missing key, but cannot be sent.
    bool bearer;
    // TMDb: the language goes along as "language".
    bool language;
};

// One request of an operation: the URL grows as its parts are appended,
// each escaped as it goes in, and is refused whole once it would pass
// k_lv_url_max; send() adds the key and the language, checks, performs the
// GET, makes the body the last raw body, classifies the status and parses.
class lv_request {
public:
    lv_request(const lv_service &svc, const char *op);
    ~lv_request() { lv_buf_free(&url_); }
    lv_request(const lv_request &) = delete;
    lv_request &operator=(const lv_request &) = delete;

    // A literal part of the path, sent as it stands.
    lv_request &path(const char *literal);
    // One path segment of outside text, percent-escaped.
    lv_request &segment(const char *text);
    lv_request &segment(long long number);
    // A query parameter: '?' before the first, '&' before the others.
    lv_request &param(const char *name, const char *value);
    lv_request &param(const char *name, long long value);

    // The parsed answer (the caller frees it) with *rc = 0, or null with *rc
    // a negative code and its text recorded.
    yyjson_doc *send(int *rc);

private:
    void add(const char *s, size_t n);
    void add_escaped(const char *s);
    void add_param(const char *name, const char *value);

    const lv_service &svc_;
    const char *op_;
    lvbuf url_;
    bool query_ = false;
    bool too_long_ = false;
    bool oom_ = false;
};

// The one path to the backend. lv_http_get_status also hands back this
// request's own status, which the state's http_code may no longer show once
// another thread's request has stored its own.
int lv_http_get(const char *url, lvbuf *body_out);
int lv_http_get_status(const char *url, lvbuf *body_out, long *status_out);

// Reading members of a JSON object: only the object's own members count,
// found by exact name, the first occurrence deciding; a member of another
// type, or any member of a value that is not an object, counts as absent.
inline yyjson_val *lv_json_get(yyjson_val *obj, const char *name) {
    return yyjson_obj_get(obj, name);
}
// The member's text when it is a string, else null.
inline const char *lv_json_str(yyjson_val *obj, const char *name) {
    return yyjson_get_str(yyjson_obj_get(obj, name));
}
// The member's text when it is a non-empty string, else null.
inline const char *lv_json_nonempty_str(yyjson_val *obj, const char *name) {
    const char *s = lv_json_str(obj, name);
    return s && *s ? s : nullptr;
}
// The member's value through *out when it is a JSON number, integer or
// real; false, with *out untouched, for any other member.
inline bool lv_json_num(yyjson_val *obj, const char *name, double *out) {
    yyjson_val *v = yyjson_obj_get(obj, name);
    if (!yyjson_is_num(v)) return false;
    *out = yyjson_get_num(v);
    return true;
}

// Every text field of a row, in record order.
inline constexpr char *lvresult::*k_lv_result_texts[] = {
    &lvresult::source,      &lvresult::id,          &lvresult::imdb_id,
    &lvresult::title,       &lvresult::original_title, &lvresult::overview,
    &lvresult::media_type,  &lvresult::poster_path, &lvresult::backdrop_path,
    &lvresult::feed_url,    &lvresult::raw,
};

// The texts of one row on their way into one block: each text up to its
// first NUL is what a reader of the row sees.
struct lv_row_texts {
    struct piece {
        char *lvresult::*field;
        const char *text;
        size_t len;
        bool literal;  // the row points to the text itself
    };
    piece pieces[sizeof k_lv_result_texts / sizeof k_lv_result_texts[0]];
    int n = 0;
    size_t bytes = 1;  // the empty text every field without one points to

    void add(char *lvresult::*field, const char *text, size_t len) {
        pieces[n++] = {field, text, len, false};
        bytes += len + 1;
    }
    // A text of static storage (a literal: "TMDB", "tv"), which the row
    // points to instead of keeping a copy.
    void add_literal(char *lvresult::*field, const char *literal) {
        pieces[n++] = {field, literal, 0, true};
    }
    void add(char *lvresult::*field, yyjson_val *str) {
        if (str) add(field, yyjson_get_str(str), yyjson_get_len(str));
    }
    void add(char *lvresult::*field, const char *text) {
        if (text) add(field, text, strlen(text));
    }

    // Copies every text into one block that *r then owns; the fields
    // without a text point to its empty text (every text field of *r is
    // written, so *r needs no clearing first). False when memory ran out
    // (*r is then untouched) (lvmeta_store.cpp).
    bool pack(lvresult *r) const;
    // The same into `bytes` bytes at `to`, which *r then points into
    // without owning them. A text may already stand where it goes (a
    // producer wrote it there) and is then left as it is.
    void pack_into(char *to, lvresult *r) const;
};

// ---- result store (lvmeta_store.cpp) -----------------------------------------

// The numbers of a row on its way into a sink.
struct lv_row_numbers {
    int year = 0;
    int rating_permille = 0;
    int popularity_permille = 0;
};

// The most rows one answer stores; the rest is skipped with a warning.
constexpr int k_lv_max_rows = 10000;

// Appends a copy of *r, its texts in one block (a null text reads as "");
// -1 with the store unchanged when memory runs out.
int lv_result_add_locked(const lvresult *r);
// Packs row i anew with `text` in place of one of its texts; -1 with the
// row as it was when memory runs out.
int lv_result_set_text_locked(int i, char *lvresult::*field, const char *text);
void lv_results_clear_locked();
void lv_result_free(lvresult *r);
// Releases the season list and leaves it empty.
void lv_seasons_clear_locked();
// Releases every row and the row array, and the season list.
void lv_results_release_locked();

// The rows of one answer on their way into the store: no more than
// k_lv_max_rows are kept, and the first failure stops the rest, the rows
// before it staying stored.
//
// Rows are packed into shared blocks and stored a batch at a time, one
// block and one locked section per batch, instead of one allocation and
// one lock per row: on a page of hundreds of items those were a tenth of
// the work. A block is sized as all the rows packed so far (so blocks
// double, and a failure early in an answer still keeps the rows before
// it), but no bigger than the rows the caller says are left need at the
// average size so far, so the last block is not left half empty.
class lv_row_sink {
public:
    lv_row_sink() = default;
    ~lv_row_sink();
    lv_row_sink(const lv_row_sink &) = delete;
    lv_row_sink &operator=(const lv_row_sink &) = delete;

    // False once the answer has its k_lv_max_rows rows (a warning says so,
    // once); the row is not built then.
    bool room();
    // Where the next row's texts will lie if it is no bigger than twice the
    // rows so far on average, and the bytes there (*room); null when the
    // block may not hold it. A producer may write the row's first text
    // there ahead of put(), which then leaves it in place. The place is
    // 8-byte aligned.
    char *tail(size_t *room) const;
    // Adds the row made of `texts` and `numbers`; `rows_left` counts it and
    // the rows the caller still has. False when memory ran out; the rows of
    // the batches stored before stay.
    bool put(const lv_row_texts &texts, const lv_row_numbers &numbers, size_t rows_left);
    // Stores the rows not yet stored (a sink that goes without it drops
    // them); false when memory ran out, and the last batch is lost then.
    bool finish();

    int stored = 0;  // rows added, stored or about to be

private:
    static constexpr int k_batch = 32;  // rows per locked section at most
    bool flush();
    // Counts the batch's next row, its texts already set, and sets its
    // numbers.
    void add_row(const lv_row_numbers &numbers, size_t bytes);

    // Left uninitialised (a union's member is not constructed): every
    // field of a row is set before the row counts, and clearing 32 rows
    // for every answer cost more than a small page's locked appends did.
    // The slot after the batch holds a row packed while the batch before
    // it is flushed.
    union slots {
        slots() {}
        lvresult row[k_batch + 1];
    } batch_;
    int nbatch_ = 0;
    char *block_ = nullptr;
    size_t block_cap_ = 0;
    size_t block_used_ = 0;
    size_t packed_ = 0;  // bytes of every row added so far
    bool full_ = false;
};

// ---- fake backend (lvmeta_fake.cpp) ---------------------------------------------

const tamrex_io *lvmeta_fake_io();
void fake_reset_locked();

#endif  // LVMETA_INTERNAL_H

// Results of client calls: their release and their accessors. A result is
// its caller's alone, so nothing here takes a lock.
#include <string.h>
#include <strings.h>

#include <new>

#include "lv_call.h"
#include "lv_details.h"

// Creates a result, releases it, and answers the questions a caller asks of it: status, error,
// masked URL, body, headers, paging counters, seasons and rows. The block comes from malloc with
// the record constructed inside it, so release runs the destructor by hand and then calls free.
// Accessors accept a null result, and those that take an index check it, giving neutral values
// such as "", 0 or -1 instead of failing. Row accessors funnel through two bounds-checked readers,
// one for texts and one for numbers. Apart from the URL, which is masked on first reading, reading
// changes nothing in the result.
lvmeta_result *lv_result_new() {
    void *block = malloc(sizeof(lvmeta_result));
    return block ? new (block) lvmeta_result : nullptr;
}

namespace {

// Releases everything a result holds, leaving its members dangling.
void release_parts(lvmeta_result *r) {
    free(r->error);
    free(r->url);
    free(r->raw_url);
    lv_creds_release(r->url_creds);
    lv_buf_free(&r->body);
    for (int i = 0; i < r->nheaders; ++i) {
        free(r->headers[i].name);
        free(r->headers[i].value);
    }
    // The array goes after its entries, since the loop above still reads the name and value
    // pointers from it.
    free(r->headers);
    lv_store_release(&r->rows);
    lv_seasons_release(&r->seasons);
    free(r->row0_imdb);
    for (int i = 0; i < r->nwarnings; ++i) free(r->warnings[i]);
    free(r->warnings);
    lv_details_free(r->details);
    free(r->service_message);
}

}  // namespace

void lvmeta_result_free(lvmeta_result *r) {
    if (!r) return;
    // The record goes too: nothing of it needs emptying first.
    release_parts(r);
    r->~lvmeta_result();
    free(r);
}

// Makes a used result fit for another call. The assignment of a fresh record is essential: the
// released pointers would otherwise be freed a second time by the next clear or by
// lvmeta_result_free. Unlike that function it needs a non-null result.
void lv_result_clear(lvmeta_result *r) {
    release_parts(r);
    *r = lvmeta_result{};
}

// Matches the texts handed over to the caller, such as that of lvmeta_row_json, which are
// allocated with malloc.
void lvmeta_free(void *p) { free(p); }

// ---- the call ---------------------------------------------------------------------

int lvmeta_result_code(const lvmeta_result *r) { return r ? r->rc : LVMETA_ERR_INVALID_ARG; }

const char *lvmeta_result_error(const lvmeta_result *r) {
    return r ? lv_or_empty(r->error) : "result required";
}

long lvmeta_result_http_status(const lvmeta_result *r) { return r ? r->http_status : 0; }

const char *lvmeta_result_url(const lvmeta_result *r) {
    if (!r) return "";
    // Masked once, by whichever reader comes first: a result read from
    // several threads at once keeps one masked text.
    char **slot = const_cast<char **>(&r->url);
    // The acquire load pairs with the exchange below, so a thread that sees the pointer also sees
    // the finished text behind it.
    char *url = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (url || !r->raw_url) return lv_or_empty(url);
    char *masked = lv_redact_url(r->raw_url, lv_creds_secrets(r->url_creds));
    // The slot stays null here, so a later call tries the masking again.
    if (!masked) return "";
    // Publishes the text only if the slot is still null. A thread that loses the race finds the
    // winner's pointer in url, frees its own copy and returns the winner's, so a pointer already
    // given out is never replaced.
    if (!__atomic_compare_exchange_n(slot, &url, masked, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        free(masked);
        return url;
    }
    return masked;
}

const char *lvmeta_result_body(const lvmeta_result *r, size_t *len) {
    const char *body = r && r->body.p ? r->body.p : "";
    if (len) *len = r && r->body.p ? r->body.n : 0;
    return body;
}

// Names compare without regard to case, as HTTP requires, and the first match wins. An absent
// header and one with an empty value both read as "".
const char *lvmeta_result_header(const lvmeta_result *r, const char *name) {
    if (!r || !name) return "";
    for (int i = 0; i < r->nheaders; ++i)
        if (strcasecmp(r->headers[i].name, name) == 0) return r->headers[i].value;
    return "";
}

int lvmeta_result_warning_count(const lvmeta_result *r) { return r ? r->nwarnings : 0; }

const char *lvmeta_result_warning(const lvmeta_result *r, int i) {
    if (!r || i < 0 || i >= r->nwarnings) return "";
    return r->warnings[i];
}

// ---- counters and seasons ---------------------------------------------------------

namespace {

// The bit in paging_known tells a reported zero from a missing counter: total_results of 0 with
// its bit set gives 0, with the bit clear -1.
int counter(const lvmeta_result *r, unsigned char bit, int lvmeta_result::*field) {
    return r && (r->paging_known & bit) ? r->*field : -1;
}

bool season_in_range(const lvmeta_result *r, int i) { return r && i >= 0 && i < r->seasons.n; }

}  // namespace

int lvmeta_result_total_pages(const lvmeta_result *r) {
    return counter(r, lv_has_pages, &lvmeta_result::total_pages);
}
int lvmeta_result_total_results(const lvmeta_result *r) {
    return counter(r, lv_has_results, &lvmeta_result::total_results);
}
int lvmeta_result_page(const lvmeta_result *r) { return counter(r, lv_has_page, &lvmeta_result::page); }

int lvmeta_result_season_count(const lvmeta_result *r) { return r ? r->seasons.n : 0; }
int lvmeta_result_season_number(const lvmeta_result *r, int i) {
    return season_in_range(r, i) ? r->seasons.num[i] : -1;
}
const char *lvmeta_result_season_poster(const lvmeta_result *r, int i) {
    return season_in_range(r, i) ? r->seasons.poster[i] : "";
}
int lvmeta_result_last_episode_season(const lvmeta_result *r) { return r ? r->last_ep_season : -1; }
int lvmeta_result_last_episode_number(const lvmeta_result *r) { return r ? r->last_ep_number : -1; }

// ---- fields of the answer ---------------------------------------------------------

const char *lvmeta_result_field(const lvmeta_result *r, const char *key) {
    if (!r || !key || !*key || !r->rows.doc) return "";
    const char *s = lv_or_empty(lv_json_str(yyjson_doc_get_root(r->rows.doc), key));
    // OMDb writes "N/A" for a value it does not have.
    return strcmp(s, "N/A") == 0 ? "" : s;
}

int lvmeta_result_runtime_minutes(const lvmeta_result *r) {
    const char *text = lvmeta_result_field(r, "Runtime");
    // An absent runtime is passed on as null rather than as an empty text.
    return lv_minutes_from_text(*text ? text : nullptr);
}

long long lvmeta_result_votes(const lvmeta_result *r) {
    const char *text = lvmeta_result_field(r, "imdbVotes");
    unsigned long long votes = lv_count_from_text(text);
    // A text without any digit is unknown, not zero: for "none" strcspn gives 4, the full length,
    // hence -1, while "0" gives 0 against a length of 1 and counts as a number.
    if (!*text || strcmp(text, "N/A") == 0 || strcspn(text, "0123456789") == strlen(text)) return -1;
    // Clamped because a larger value would turn negative in the cast; the highest unsigned value
    // would become -1 and read as unknown.
    return votes > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX
                                                               : static_cast<long long>(votes);
}

// ---- rows ----------------------------------------------------------------------------

namespace {

// Indexed by lvmeta_field, so the order must follow that enum. A field added there without a name
// here would leave a null entry.
constexpr const char *k_field_names[LVMETA_FIELD_COUNT] = {
    "source",    "id",          "imdb_id",       "title", "original_title", "overview",
    "media_type", "poster_path", "backdrop_path", "feed_url", "year", "rating_permille",
    "popularity_permille",
};

const lvresult *row_at(const lvmeta_result *r, int i) {
    return r && i >= 0 && i < r->rows.nres ? &r->rows.res[i] : nullptr;
}

}  // namespace

const char *lvmeta_field_name(lvmeta_field field) {
    return field >= 0 && field < LVMETA_FIELD_COUNT ? k_field_names[field] : "";
}

int lvmeta_row_count(const lvmeta_result *r) { return r ? r->rows.nres : 0; }

// Text fields have the lowest enum values, so one bound rejects the numeric ones, and
// k_lv_result_texts must list its members in the same order.
const char *lvmeta_row_text(const lvmeta_result *r, int i, lvmeta_field field) {
    const lvresult *row = row_at(r, i);
    if (!row || field < 0 || field >= LVMETA_FIELD_TEXT_COUNT) return "";
    return lv_or_empty(row->*k_lv_result_texts[field]);
}

long long lvmeta_row_number(const lvmeta_result *r, int i, lvmeta_field field) {
    const lvresult *row = row_at(r, i);
    if (!row) return -1;
    switch (field) {
        // The condition groups as (unknown bit set, or year negative), then -1, else the year.
        case LVMETA_FIELD_YEAR: return row->unknown & lv_unknown_year || row->year < 0 ? -1 : row->year;
        case LVMETA_FIELD_RATING_PERMILLE:
            return row->unknown & lv_unknown_rating ? -1 : row->rating_permille;
        case LVMETA_FIELD_POPULARITY_PERMILLE:
            return row->unknown & lv_unknown_popularity ? -1 : row->popularity_permille;
        default: return -1;
    }
}

const char *lvmeta_row_source(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_SOURCE); }
const char *lvmeta_row_id(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_ID); }
const char *lvmeta_row_imdb_id(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_IMDB_ID); }
const char *lvmeta_row_title(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_TITLE); }
const char *lvmeta_row_original_title(const lvmeta_result *r, int i) {
    return lvmeta_row_text(r, i, LVMETA_FIELD_ORIGINAL_TITLE);
}
const char *lvmeta_row_overview(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_OVERVIEW); }
const char *lvmeta_row_media_type(const lvmeta_result *r, int i) {
    return lvmeta_row_text(r, i, LVMETA_FIELD_MEDIA_TYPE);
}
const char *lvmeta_row_poster_path(const lvmeta_result *r, int i) {
    return lvmeta_row_text(r, i, LVMETA_FIELD_POSTER_PATH);
}
const char *lvmeta_row_backdrop_path(const lvmeta_result *r, int i) {
    return lvmeta_row_text(r, i, LVMETA_FIELD_BACKDROP_PATH);
}
const char *lvmeta_row_feed_url(const lvmeta_result *r, int i) { return lvmeta_row_text(r, i, LVMETA_FIELD_FEED_URL); }
int lvmeta_row_year(const lvmeta_result *r, int i) {
    return static_cast<int>(lvmeta_row_number(r, i, LVMETA_FIELD_YEAR));
}
int lvmeta_row_rating_permille(const lvmeta_result *r, int i) {
    return static_cast<int>(lvmeta_row_number(r, i, LVMETA_FIELD_RATING_PERMILLE));
}
int lvmeta_row_popularity_permille(const lvmeta_result *r, int i) {
    return static_cast<int>(lvmeta_row_number(r, i, LVMETA_FIELD_POPULARITY_PERMILLE));
}

// The caller owns the returned text. Null means a bad index or a failed allocation or write; a row
// that kept no JSON item gives "{}".
char *lvmeta_row_json(const lvmeta_result *r, int i) {
    const lvresult *row = row_at(r, i);
    if (!row) return nullptr;
    if (!row->item) return lv_strdup("{}");
    // With no allocator given, yyjson uses malloc, which is what lets lvmeta_free release the
    // text.
    return yyjson_val_write_opts(row->item, 0, nullptr, nullptr, nullptr);
}

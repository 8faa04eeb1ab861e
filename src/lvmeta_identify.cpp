// From a media file's name to its title on TMDb: the parse, the searches
// and lookups on a client (each asked once per scan, through a shared
// memo), the ranking of candidates and the confidence of the match, and
// the scan that runs many names at once on the client's asynchronous
// calls (or on a few threads when the backend blocks).
#include <assert.h>
#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <initializer_list>
#include <new>

#include "lv_call.h"
#include "lv_client.h"
#include "lvmeta_client.h"
#include "lvmeta_name.h"

namespace {

// ---- title comparison ------------------------------------------------------------

// Titles are compared in a normal form: lower case, accents folded, "&"
// read as "and", apostrophes dropped, every other punctuation a single
// space, a leading article dropped and Roman sequel numbers written as
// digits. Bytes of other scripts stay as they are.
constexpr size_t k_norm_max = 256;

struct norm_text {
    char s[k_norm_max];
    size_t n = 0;
};

// The ASCII letters of the Latin-1 letters U+00C0..U+00FF, by code point
// minus 0xC0; '\0' where none fits (multiplication and division signs).
constexpr char k_latin1_fold[] = "aaaaaaaceeeeiiiidnooooo\0ouuuuyts"
                                 "aaaaaaaceeeeiiiidnooooo\0ouuuuyty";

bool is_word_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}

// The words of `text`, folded, each followed by one space, into `out`
// (cut at its size: titles are compared, never shown, so a cut costs
// nothing but the tail's weight).
void fold_words(const char *text, norm_text &out) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    bool in_word = false;
    auto put = [&](char c) {
        if (out.n + 2 < sizeof out.s) out.s[out.n++] = c;
    };
    auto gap = [&] {
        if (in_word) put(' ');
        in_word = false;
    };
    while (*p) {
        unsigned char c = *p;
        if (c == 0xC3 && p[1] >= 0x80 && p[1] <= 0xBF) {
            char f = k_latin1_fold[(p[1] - 0x80) & 0x3F];
            if (f) {
                put(f);
                if (p[1] == 0x9F) put('s');  // sharp s
                in_word = true;
            } else {
                gap();
            }
            p += 2;
            continue;
        }
        if (c == 0xC2 && p[1] >= 0x80 && p[1] <= 0xBF) {  // Latin-1 marks: a middle dot, a sign
            // Superscript digits are digits ("Alien³" is "Alien3").
            if (p[1] == 0xB2 || p[1] == 0xB3 || p[1] == 0xB9) {
                put(p[1] == 0xB9 ? '1' : static_cast<char>('0' + (p[1] - 0xB0)));
                in_word = true;
            } else {
                gap();
            }
            p += 2;
            continue;
        }
        if (c == 0xC5 && (p[1] == 0x92 || p[1] == 0x93)) {  // the ligature oe
            put('o');
            put('e');
            in_word = true;
            p += 2;
            continue;
        }
        if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0x98 || p[2] == 0x99)) {  // curly apostrophes
            p += 3;
            continue;
        }
        if (c == '\'') {
            ++p;
            continue;
        }
        if (c == '&') {
            gap();
            for (char a : {'a', 'n', 'd', ' '}) put(a);
            ++p;
            continue;
        }
        if (is_word_byte(c)) {
            put(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
            in_word = true;
        } else {
            gap();
        }
        ++p;
    }
    gap();
}

constexpr const char *k_articles[] = {"the", "a", "an", "le", "la", "les", "l", "el", "los",
                                      "las", "il", "der", "die", "das"};
constexpr const char *k_romans[] = {"ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x"};

bool word_is(const char *w, size_t len, const char *lit) { return strlen(lit) == len && memcmp(w, lit, len) == 0; }

// The normal form of a title (see above).
void normalize(const char *title, norm_text &out) {
    norm_text words;
    fold_words(title ? title : "", words);
    out.n = 0;
    size_t i = 0, nwords = 0;
    for (size_t k = 0; k < words.n; ++k) nwords += words.s[k] == ' ';
    while (i < words.n) {
        size_t end = i;
        while (end < words.n && words.s[end] != ' ') ++end;
        const char *w = words.s + i;
        size_t len = end - i;
        bool dropped = false;
        if (i == 0 && nwords > 1)
            for (const char *a : k_articles) dropped |= word_is(w, len, a);
        if (!dropped) {
            char digits[4];
            for (size_t r = 0; r < sizeof k_romans / sizeof k_romans[0]; ++r)
                if (word_is(w, len, k_romans[r])) {
                    len = static_cast<size_t>(snprintf(digits, sizeof digits, "%zu", r + 2));
                    w = digits;
                    break;
                }
            // A Roman "x" becomes "10": the form may outgrow the words, so
            // it is cut at its size like them.
            size_t gap = out.n ? 1 : 0;
            if (out.n + gap + len >= sizeof out.s) break;
            if (gap) out.s[out.n++] = ' ';
            memcpy(out.s + out.n, w, len);
            out.n += len;
        }
        i = end + 1;
    }
    out.s[out.n] = '\0';
}

// Dice's coefficient of the two texts' byte pairs.
double bigram_dice(const norm_text &a, const norm_text &b) {
    if (a.n < 2 || b.n < 2) return 0;
    bool used[k_norm_max] = {};
    int common = 0;
    for (size_t i = 0; i + 1 < a.n; ++i)
        for (size_t j = 0; j + 1 < b.n; ++j)
            if (!used[j] && a.s[i] == b.s[j] && a.s[i + 1] == b.s[j + 1]) {
                used[j] = true;
                ++common;
                break;
            }
    return 2.0 * common / static_cast<double>(a.n - 1 + b.n - 1);
}

struct word_list {
    const char *w[64];
    size_t len[64];
    int n = 0;
};

void split(const norm_text &t, word_list &out) {
    for (size_t i = 0; i < t.n && out.n < 64;) {
        size_t end = i;
        while (end < t.n && t.s[end] != ' ') ++end;
        out.w[out.n] = t.s + i;
        out.len[out.n++] = end - i;
        i = end + 1;
    }
}

bool all_digits(const char *w, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (w[i] < '0' || w[i] > '9') return false;
    return len > 0;
}

// Dice's coefficient of the two word lists, and whether they hold the same
// numbers: "Toy Story 2" is no "Toy Story", however alike they read.
double word_dice(const word_list &a, const word_list &b, bool *same_numbers) {
    bool used[64] = {};
    int common = 0;
    int numbers_a = 0, numbers_shared = 0, numbers_b = 0;
    for (int j = 0; j < b.n; ++j) numbers_b += all_digits(b.w[j], b.len[j]);
    for (int i = 0; i < a.n; ++i) {
        bool number = all_digits(a.w[i], a.len[i]);
        numbers_a += number;
        for (int j = 0; j < b.n; ++j)
            if (!used[j] && a.len[i] == b.len[j] && memcmp(a.w[i], b.w[j], a.len[i]) == 0) {
                used[j] = true;
                ++common;
                numbers_shared += number;
                break;
            }
    }
    *same_numbers = numbers_a == numbers_shared && numbers_b == numbers_shared;
    return a.n + b.n ? 2.0 * common / (a.n + b.n) : 0;
}

// The subtitle after a title's colon ("The Lord of the Rings: The Two
// Towers" gives "Two Towers"), normalized; empty when it has none.
void subtitle(const char *title, norm_text &out) {
    out.n = 0;
    out.s[0] = '\0';
    const char *colon = title ? strchr(title, ':') : nullptr;
    if (colon && colon[1]) normalize(colon + 1, out);
}

// The title before its subtitle ("Rogue One: A Star Wars Story" gives
// "Rogue One"), normalized; empty when it has none.
void main_title(const char *title, norm_text &out) {
    out.n = 0;
    out.s[0] = '\0';
    if (!title) return;
    const char *cut = strpbrk(title, ":(");
    const char *dash = strstr(title, " - ");
    if (!cut || (dash && dash < cut)) cut = dash;
    if (!cut || cut == title) return;
    char head[k_norm_max];
    size_t len = static_cast<size_t>(cut - title);
    if (len >= sizeof head) return;
    memcpy(head, title, len);
    head[len] = '\0';
    normalize(head, out);
}

bool same_letters(const norm_text &a, const norm_text &b) {
    size_t i = 0, j = 0;
    for (;;) {
        while (i < a.n && a.s[i] == ' ') ++i;
        while (j < b.n && b.s[j] == ' ') ++j;
        if (i == a.n || j == b.n) return i == a.n && j == b.n;
        if (a.s[i++] != b.s[j++]) return false;
    }
}

// How well a candidate's title fits the name's: 1 when their normal forms
// agree, less for a title with or without a subtitle the other lacks, and
// a squared resemblance otherwise, so that a title that only looks alike
// ends well below an exact one.
double title_fit(const norm_text &query, const char *query_raw, const char *title) {
    if (!title || !*title) return 0;
    norm_text cand;
    normalize(title, cand);
    if (cand.n == 0 || query.n == 0) return 0;
    if (cand.n == query.n && memcmp(cand.s, query.s, cand.n) == 0) return 1;
    // Words split or joined apart ("d Amelie" and "d'Amélie", "Spider Man"
    // and "Spiderman") are the same title.
    if (same_letters(cand, query)) return 0.97;
    constexpr double k_subtitle = 0.78;
    norm_text head;
    main_title(title, head);
    if (head.n && head.n == query.n && memcmp(head.s, query.s, head.n) == 0) return k_subtitle;
    main_title(query_raw, head);
    if (head.n && head.n == cand.n && memcmp(head.s, cand.s, head.n) == 0) return k_subtitle;
    subtitle(title, head);
    if (head.n && head.n == query.n && memcmp(head.s, query.s, head.n) == 0) return k_subtitle;
    word_list wq, wc;
    split(query, wq);
    split(cand, wc);
    bool same_numbers = true;
    double words = word_dice(wq, wc, &same_numbers);
    // A title that goes on after the name's words, with no other number
    // ("Dr. Strangelove or: How I Learned..."), is the name with a subtitle.
    if (same_numbers && wq.n >= 1 && cand.n > query.n && memcmp(cand.s, query.s, query.n) == 0 &&
        cand.s[query.n] == ' ')
        return k_subtitle;
    // A name that goes on past the whole title ("The Dark Knight Rises"
    // against "The Dark Knight") is as likely a sequel the answer lacks as
    // that title with words of its own: half a fit, never a sure one.
    constexpr double k_longer = 0.5;
    if (query.n > cand.n && memcmp(query.s, cand.s, cand.n) == 0 && query.s[cand.n] == ' ') return k_longer;
    double sim = 0.5 * bigram_dice(query, cand) + 0.5 * words;
    if (!same_numbers) sim *= 0.5;
    return sim * sim;
}

// ---- candidates -----------------------------------------------------------------------

enum class kind : unsigned char { movie, tv };

const char *kind_name(kind k) { return k == kind::tv ? "tv" : "movie"; }

struct scored {
    int id;
    kind type;
    const char *title;  // borrowed from a result the memo keeps
    int year;
    long long popularity;  // -1 when unknown
    double score;
};

// What the name asks for, as the ranking weighs it.
struct wanted {
    norm_text title;
    const char *raw_title;
    int year;            // -1: the name gives none
    kind type;
    bool type_sure;      // false: a film without a year may be a show
};

// A candidate's year against the name's: exact, one off (release dates
// drift between countries and databases), or another film altogether.
double year_fit(int want, int have, kind type) {
    if (want < 0) return type == kind::tv ? 0.95 : 0.9;
    if (have < 0) return 0.6;
    int d = want > have ? want - have : have - want;
    return d == 0 ? 1.0 : d == 1 ? 0.85 : 0.25;
}

// Best first: score, then popularity as the last word, then the lower id
// so that the order never depends on the answer's.
int better(const void *pa, const void *pb) {
    const scored &a = *static_cast<const scored *>(pa);
    const scored &b = *static_cast<const scored *>(pb);
    if (a.score != b.score) return a.score > b.score ? -1 : 1;
    if (a.popularity != b.popularity) return a.popularity > b.popularity ? -1 : 1;
    return a.id < b.id ? -1 : a.id > b.id;
}

// Scores under this are no match: the title merely resembles the name.
constexpr double k_match_floor = 0.3;

// How sure the best of the ranked candidates is. A rival that scores about
// as well takes away up to half, less when the best is the more popular
// by far; a rival two film titles apart takes nothing.
double confidence_of(const scored *c, int n) {
    if (n == 0 || c[0].score < k_match_floor) return 0;
    double s1 = c[0].score;
    double s2 = n > 1 ? c[1].score : 0;
    double apart = (s1 - s2) / 0.3;
    if (apart > 1) apart = 1;
    if (apart < 0) apart = 0;
    double share = 0.5;
    if (n > 1 && c[0].popularity > 0 && c[1].popularity >= 0)
        share = static_cast<double>(c[0].popularity) / static_cast<double>(c[0].popularity + c[1].popularity);
    if (share > 0.75) share = 0.75;
    if (share < 0.5) share = 0.5;
    double conf = s1 * (apart + (1 - apart) * share);
    return conf > 1 ? 1 : conf;
}

// ---- questions ----------------------------------------------------------------------

// A request an identification makes. Names share them through their
// scan's memo, keyed by what they ask.
enum class ask : unsigned char { search_movie, search_tv, search_multi, movie, show, find, season };

struct question {
    ask what;
    int number;        // a TMDb id, or a search's year (0: none)
    int season;        // of ask::season
    const char *text;  // a search's query or an IMDb id; null for the others
};

// The memo key of q: its kind, numbers and text, whole (a title may be
// longer than any fixed buffer once invalid bytes read as U+FFFD), a
// search's text in lower case as TMDb's searches read it ("The Office" and
// "the office" ask once). Null when memory ran out.
char *question_key(const question &q) {
    const char *text = q.text ? q.text : "";
    size_t len = strlen(text) + 40;
    char *key = static_cast<char *>(malloc(len));
    if (!key) return nullptr;
    snprintf(key, len, "%c%d:%d:%s", 'a' + static_cast<int>(q.what), q.number, q.season, text);
    if (q.what <= ask::search_multi)
        for (char *p = key; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return key;
}

}  // namespace

// The asynchronous forms the questions go out with, keeping the call's
// record so that a request the scan stops waiting for can be cancelled.
LV_HELD_FORM(tmdb_search_movie, (const char *query, int year, int page));
LV_HELD_FORM(tmdb_search_tv, (const char *query, int year, int page));
LV_HELD_FORM(tmdb_search_multi, (const char *query, int page));
LV_HELD_FORM(tmdb_movie, (int tmdb_id, const char *languages));
LV_HELD_FORM(tmdb_tv, (int tmdb_id, int flags, const char *languages));
LV_HELD_FORM(tmdb_find_by_imdb, (const char *imdb_id));
LV_HELD_FORM(tmdb_season, (int tmdb_id, int season, const char *languages));

namespace {

// Sends q through client c: with done null, waits for the answer and
// returns it; otherwise hands it to done(user, ...) and returns null, *rc
// the async form's code and *held the call's record, the caller's to
// release (null when none was made).
lvmeta_result *send_question(lvmeta_client *c, const question &q, lvmeta_done done, void *user, int *rc,
                             lvmeta_call **held) {
#define LV_ASK(op, ...) \
    return done ? (*rc = lv_client_##op##_held(c, __VA_ARGS__, done, user, held), nullptr) : lvmeta_client_##op(c, __VA_ARGS__)
    switch (q.what) {
        case ask::search_movie: LV_ASK(tmdb_search_movie, q.text, q.number, 1);
        case ask::search_tv: LV_ASK(tmdb_search_tv, q.text, q.number, 1);
        case ask::search_multi: LV_ASK(tmdb_search_multi, q.text, 1);
        case ask::movie: LV_ASK(tmdb_movie, q.number, nullptr);
        case ask::show: LV_ASK(tmdb_tv, q.number, 0, nullptr);
        case ask::find: LV_ASK(tmdb_find_by_imdb, q.text);
        case ask::season: LV_ASK(tmdb_season, q.number, q.season, nullptr);
    }
#undef LV_ASK
    *rc = LVMETA_ERR_INVALID_ARG;
    if (held) *held = nullptr;
    return nullptr;
}

uint64_t hash_of(const char *s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
    return h;
}

// ---- what a scan keeps of an answer ------------------------------------------------

// Of an answer, the memo keeps its code, status and text, and of its
// content only what identification reads: the titles of a search or a
// lookup, the episodes' names of a season. A library's thousands of
// answers then cost their titles, not their documents.
enum : signed char { k_unsaid = -1, k_film, k_show, k_person, k_other };

struct kept_title {
    int id;
    signed char type;      // k_unsaid...k_other
    char *title;           // never null
    char *original;        // null: none
    int year;              // -1: unknown
    long long popularity;  // -1: unknown
};

struct kept_episode {
    long long number;
    char *name;  // null: none
};

struct kept {
    int rc = LVMETA_ERR_OOM;
    long http_status = 0;
    char *error = nullptr;  // null: the code's own text
    kept_title *titles = nullptr;
    int ntitles = 0;
    kept_episode *episodes = nullptr;
    int nepisodes = 0;
};

void kept_release(kept &k) {
    for (int i = 0; i < k.ntitles; ++i) {
        free(k.titles[i].title);
        free(k.titles[i].original);
    }
    for (int i = 0; i < k.nepisodes; ++i) free(k.episodes[i].name);
    free(k.titles);
    free(k.episodes);
    free(k.error);
    k = kept{};
}

signed char type_of(const char *media) {
    if (!*media) return k_unsaid;
    if (strcmp(media, "movie") == 0) return k_film;
    if (strcmp(media, "tv") == 0) return k_show;
    return strcmp(media, "person") == 0 ? k_person : k_other;
}

// A copy of text into *out: "" for none, or null when `or_null`; false
// when memory ran out.
bool copy_text(const char *text, bool or_null, char **out) {
    *out = nullptr;
    if (or_null && (!text || !*text)) return true;
    *out = lv_strdup(text ? text : "");
    return *out != nullptr;
}

template <class T>
T *new_array(int n) {
    return static_cast<T *>(calloc(n > 0 ? static_cast<size_t>(n) : 1, sizeof(T)));
}

// What the memo keeps of r, the answer to a question of kind `what`; an
// answer that could not be kept reads as a failure for want of memory.
void keep_answer(ask what, const lvmeta_result *r, kept &k) {
    k = kept{};
    if (!r) return;
    k.rc = r->rc;
    k.http_status = r->http_status;
    if (r->error && *r->error) k.error = lv_strdup(r->error);
    if (r->rc != LVMETA_OK) return;
    bool whole = true;
    if (what == ask::season) {
        int n = lvmeta_episode_count(r);
        whole = (k.episodes = new_array<kept_episode>(n)) != nullptr;
        for (int i = 0; whole && i < n; ++i) {
            kept_episode &e = k.episodes[k.nepisodes++];
            e.number = lvmeta_episode_number(r, i, LVMETA_EPISODE_NUMBER);
            whole = copy_text(lvmeta_episode_text(r, i, LVMETA_EPISODE_NAME), true, &e.name);
        }
    } else if (what == ask::movie || what == ask::show) {
        long long tmdb = lvmeta_details_number(r, LVMETA_DETAIL_ID);
        long long year = lvmeta_details_number(r, LVMETA_DETAIL_YEAR);
        if (lvmeta_details_known(r) && tmdb > 0 && tmdb <= INT_MAX) {
            whole = (k.titles = new_array<kept_title>(1)) != nullptr;
            if (whole) {
                kept_title &t = k.titles[k.ntitles++];
                t.id = static_cast<int>(tmdb);
                t.type = what == ask::show ? k_show : k_film;
                t.year = year > 0 && year <= INT_MAX ? static_cast<int>(year) : -1;
                t.popularity = -1;
                whole = copy_text(lvmeta_details_text(r, LVMETA_DETAIL_TITLE), false, &t.title) &&
                        copy_text(lvmeta_details_text(r, LVMETA_DETAIL_ORIGINAL_TITLE), true, &t.original);
            }
        }
    } else {
        int n = r->rows.nres;
        whole = (k.titles = new_array<kept_title>(n)) != nullptr;
        for (int i = 0; whole && i < n; ++i) {
            const lvresult &row = r->rows.res[i];
            kept_title &t = k.titles[k.ntitles++];
            t.id = atoi(lv_or_empty(row.id));
            t.type = type_of(lv_or_empty(row.media_type));
            t.year = row.unknown & lv_unknown_year ? -1 : row.year;
            t.popularity = row.unknown & lv_unknown_popularity ? -1 : row.popularity_permille;
            whole = copy_text(row.title, false, &t.title) && copy_text(row.original_title, true, &t.original);
        }
    }
    if (whole) return;
    kept_release(k);
    k.rc = LVMETA_ERR_OOM;
}

double score_row(const wanted &w, const kept_title &row, kind type) {
    double fit = title_fit(w.title, w.raw_title, row.title);
    double original = title_fit(w.title, w.raw_title, row.original);
    if (original > fit) fit = original;
    double s = fit * year_fit(w.year, row.year, w.type);
    if (type != w.type) s *= w.type_sure ? 0.5 : 0.85;
    return s;
}

}  // namespace

// ---- identities ------------------------------------------------------------------------

struct lv_candidate {
    int id = -1;
    kind type = kind::movie;
    char *title = nullptr;
    int year = -1;
    double score = 0;
};

struct lvmeta_identity {
    int rc = LVMETA_OK;
    char *error = nullptr;
    lvmeta_name *parsed = nullptr;
    bool matched = false;
    int season = -1;
    int episode = -1;
    char *episode_title = nullptr;
    double confidence = 0;
    lv_candidate cand[LVMETA_IDENTITY_MAX_CANDIDATES];
    int ncand = 0;
};

namespace {

lvmeta_identity *identity_new() {
    void *p = malloc(sizeof(lvmeta_identity));
    return p ? new (p) lvmeta_identity() : nullptr;
}

int identity_fail(lvmeta_identity *id, int code, const char *fmt, ...) LV_PRINTF(3, 4);
int identity_fail(lvmeta_identity *id, int code, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    free(id->error);
    id->error = lv_strdup(text);
    id->rc = code;
    return code;
}

// The failure of a request, in its own words (already masked by the call).
int request_failed(lvmeta_identity *id, const kept *r) {
    if (!r) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
    return identity_fail(id, r->rc, "%s", r->error && *r->error ? r->error : lv_errstr(r->rc));
}

// Ends a name's identification with the failure of a request: true, as
// advance() says of a name whose identification is over.
bool ended_by(lvmeta_identity *id, const kept *r) {
    request_failed(id, r);
    return true;
}

// Whether a request's answer is one to rank: rows, or "nothing found".
bool answered(const kept *r) { return r && (r->rc == LVMETA_OK || r->rc == LVMETA_ERR_NOT_FOUND); }

// The rows of an answer that are films or shows, scored, appended to c.
void collect(const wanted &w, const kept *r, kind fallback, scored *c, int &n, int cap) {
    if (!r || r->rc != LVMETA_OK) return;
    for (int i = 0; i < r->ntitles && n < cap; ++i) {
        const kept_title &row = r->titles[i];
        if (row.type == k_person || row.type == k_other) continue;
        kind type = row.type == k_unsaid ? fallback : row.type == k_show ? kind::tv : kind::movie;
        int tmdb = row.id;
        if (tmdb <= 0) continue;
        bool seen = false;
        for (int k = 0; k < n && !seen; ++k) seen = c[k].id == tmdb && c[k].type == type;
        if (seen) continue;
        scored &s = c[n++];
        s.id = tmdb;
        s.type = type;
        s.title = row.title;
        s.year = row.year <= 0 ? -1 : row.year;
        s.popularity = row.popularity;
        s.score = score_row(w, row, type);
    }
}

bool keep_candidates(lvmeta_identity *id, const scored *c, int n) {
    id->ncand = 0;
    for (int i = 0; i < n && id->ncand < LVMETA_IDENTITY_MAX_CANDIDATES; ++i) {
        lv_candidate &k = id->cand[id->ncand];
        k.title = lv_strdup(c[i].title);
        if (!k.title) return false;
        k.id = c[i].id;
        k.type = c[i].type;
        k.year = c[i].year;
        k.score = floor(c[i].score * 1000 + 0.5) / 1000;
        ++id->ncand;
    }
    return true;
}

// A name that carries its id is trusted, whatever its title reads.
constexpr double k_hint_score = 0.99;

// A hint's details as the one candidate.
bool details_candidate(const kept *r, scored &out) {
    if (!r || r->rc != LVMETA_OK || r->ntitles != 1) return false;
    const kept_title &t = r->titles[0];
    out.id = t.id;
    out.type = t.type == k_show ? kind::tv : kind::movie;
    out.title = t.title;
    out.year = t.year;
    out.popularity = -1;
    out.score = k_hint_score;
    return true;
}

// The title /find gives for an IMDb id as the one candidate: of the name's
// type when it gives both.
bool found_candidate(const kept *r, kind want, scored &out) {
    if (!r || r->rc != LVMETA_OK) return false;
    for (int i = 0; i < r->ntitles; ++i) {
        const kept_title &row = r->titles[i];
        kind type = row.type == k_show ? kind::tv : kind::movie;
        if (row.type == k_person || (i + 1 < r->ntitles && type != want)) continue;
        out.id = row.id;
        out.type = type;
        out.title = row.title;
        out.year = row.year <= 0 ? -1 : row.year;
        out.popularity = -1;
        out.score = k_hint_score;
        return out.id > 0;
    }
    return false;
}

// The episode's title from the season's details. A missing season or
// episode leaves it unknown; other failures end the identification.
int take_episode_title(lvmeta_identity *id, const kept *r) {
    if (!r) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
    if (r->rc == LVMETA_ERR_NOT_FOUND || (r->rc == LVMETA_ERR_HTTP && r->http_status == 404)) return LVMETA_OK;
    if (r->rc != LVMETA_OK) return request_failed(id, r);
    for (int i = 0; i < r->nepisodes; ++i) {
        if (r->episodes[i].number != id->episode) continue;
        if (r->episodes[i].name) {
            id->episode_title = lv_strdup(r->episodes[i].name);
            if (!id->episode_title) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
        }
        break;
    }
    return LVMETA_OK;
}

// What the name asks for, as the ranking weighs it.
void wanted_of(const lvmeta_name *p, wanted &w) {
    w.raw_title = lvmeta_name_title(p);
    normalize(w.raw_title, w.title);
    w.year = lvmeta_name_year(p);
    w.type = strcmp(lvmeta_name_type(p), "episode") == 0 ? kind::tv : kind::movie;
    w.type_sure = w.type == kind::tv || w.year >= 0;
}

// ---- one name's identification, step by step ------------------------------------------

// Where a name's identification stands. Each step that needs an answer
// asks for it and, when the answer is not in yet, waits for it off any
// thread and starts again at the same step once it is.
enum class stage : unsigned char { parse, tmdb_hint, imdb_hint, search, search_any_year, rank, search_multi, episode };

struct ident_job {
    int index = 0;  // of the name in its scan
    stage at = stage::parse;
    bool hinted = false;  // hint holds the one candidate
    bool multi_asked = false;
    scored hint{};
    // Answers kept by the memo, for the ranking.
    const kept *found = nullptr;
    const kept *multi = nullptr;
    ident_job *next = nullptr;  // in a waiting list or the ready queue
};

}  // namespace

// ---- scans ------------------------------------------------------------------------------

namespace {

constexpr int k_max_jobs = 64;

struct memo_entry;

// A question handed to a backend record that answers later. A waited run
// stops waiting for its answer after the client's timeout, and a cancel
// stops at once; the run may then end and the scan (and its client) be
// freed long before the completion comes. So the record is shared by the
// sender (until its call returns), the scan's list of questions in flight
// and the completion, and freed by whichever lets go last: a completion
// that comes too late finds it dropped and drops its answer.
enum : int { k_flying, k_landed, k_dropped };

struct flight {
    std::atomic<int> refs{3};
    // Decided once, by the completion (landed) or by the scan (dropped);
    // only the one that decided reads e.
    std::atomic<int> state{k_flying};
    memo_entry *e = nullptr;
    long long deadline_ms = 0;  // on the monotonic clock
    // Under the scan's lock: whether the list holds it, and the request's
    // record (held, for the backend's cancel) once the send returned.
    bool listed = false;
    lvmeta_call *call = nullptr;
};

flight *flight_new(memo_entry *e, long long deadline_ms) {
    void *p = malloc(sizeof(flight));
    if (!p) return nullptr;
    flight *f = new (p) flight();
    f->e = e;
    f->deadline_ms = deadline_ms;
    return f;
}

void flight_unref(flight *f) {
    if (f->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    f->~flight();
    free(f);
}

long long monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Requests the scan gave up on, cancelled through the backend record once
// the scan's lock is let go (a backend may complete inside cancel), by
// code that no longer touches the scan: it may be gone by then.
struct dropped {
    lvmeta_call *calls[k_max_jobs];
    flight *flights[k_max_jobs];
    int n = 0;

    // The request's record (held, or null when its sender has it still)
    // and the list's hold on its flight (or null).
    void add(lvmeta_call *call, flight *f) {
        assert(n < k_max_jobs);
        calls[n] = call;
        flights[n++] = f;
    }
    void finish() {
        for (int i = 0; i < n; ++i) {
            if (calls[i]) {
                lv_call_cancel(calls[i]);
                lv_call_release(calls[i]);
            }
            if (flights[i]) flight_unref(flights[i]);
        }
        n = 0;
    }
};

// An answer of the scan's memo: asked once, by the first name that needs
// it; the names that need it meanwhile wait on it.
struct memo_entry {
    char *key;
    uint64_t hash;
    question q;   // its text is text
    char *text;
    lvmeta_scan *scan;
    kept k;  // once ready, until the scan is freed
    bool ready;
    ident_job *waiters;
    memo_entry *next_wanted;  // in the queue of questions to send
    // The thread inside the async form, to tell a backend that answers
    // inside start from one that answers later.
    bool starting;
    pthread_t starter;
};

}  // namespace

struct lvmeta_scan {
    // What the host set up.
    lvmeta_client *client = nullptr;  // held
    char **names = nullptr;
    size_t *lens = nullptr;
    int n = 0;
    int cap = 0;
    lvmeta_scan_done done = nullptr;
    void *user = nullptr;

    // The run; everything below is under m (taken through scan_lock).
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    pthread_t owner{};  // the thread holding m, while `held`
    bool held = false;
    bool ran = false;
    bool running = false;
    bool cancelled = false;
    // A run the host waits for (lvmeta_scan_run): its thread, and in
    // blocking mode its workers, drive the names; otherwise whichever
    // thread starts, completes or cancels drives them while no other does.
    bool waited = false;
    // The backend answers inside start: questions go through the waiting
    // forms, on up to `jobs` threads of a waited run.
    bool blocking = false;
    bool spawned = false;
    int jobs = 1;
    int active = 0;     // threads driving the names now
    int in_flight = 0;  // questions sent and not answered
    int live = 0;       // names begun and not finished
    int next_name = 0;
    ident_job *jobs_of = nullptr;
    ident_job *ready_head = nullptr;
    ident_job *ready_tail = nullptr;
    memo_entry *wanted_head = nullptr;
    memo_entry *wanted_tail = nullptr;
    memo_entry **slots = nullptr;
    size_t slot_cap = 0;  // a power of two, or 0
    size_t nentries = 0;
    pthread_t threads[k_max_jobs];
    int nthreads = 0;
    // Questions handed to an asynchronous backend and not answered, in the
    // order sent (so by deadline): never more than `jobs`.
    flight *flying[k_max_jobs];
    int nflying = 0;
    int wait_ms = 0;  // the client's timeout, as a blocking call keeps it

    // What the run left.
    lvmeta_identity **ids = nullptr;
    long requests = 0;
};

namespace {

// The scan's lock, held from construction until release() or the end of
// the scope. Functions whose name ends in _locked run with it held, and a
// debug build checks that they do.
class scan_lock {
public:
    explicit scan_lock(lvmeta_scan *s) : s_(s) { acquire(); }
    ~scan_lock() {
        if (mine_) release();
    }
    scan_lock(const scan_lock &) = delete;
    scan_lock &operator=(const scan_lock &) = delete;
    void acquire() {
        pthread_mutex_lock(&s_->m);
        s_->owner = pthread_self();
        s_->held = mine_ = true;
    }
    void release() {
        s_->held = mine_ = false;
        pthread_mutex_unlock(&s_->m);
    }
    // Waits for a change of the run's state, the lock let go meanwhile, or
    // until deadline_ms (monotonic; LLONG_MAX: none) has passed.
    void wait(long long deadline_ms = LLONG_MAX) {
        s_->held = false;
        if (deadline_ms == LLONG_MAX) {
            pthread_cond_wait(&s_->cv, &s_->m);
        } else {
            long long left = deadline_ms - monotonic_ms();
            if (left > 0) {
                // The condition waits by the wall clock: the time left on
                // the monotonic one, from now on the wall clock. A clock
                // step merely wakes the waiter early or late.
                timespec until;
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_sec += static_cast<time_t>(left / 1000);
                until.tv_nsec += static_cast<long>(left % 1000) * 1000000L;
                if (until.tv_nsec >= 1000000000L) {
                    until.tv_sec += 1;
                    until.tv_nsec -= 1000000000L;
                }
                pthread_cond_timedwait(&s_->cv, &s_->m, &until);
            }
        }
        s_->owner = pthread_self();
        s_->held = true;
    }

private:
    lvmeta_scan *s_;
    bool mine_ = false;
};

#define LV_SCAN_ASSERT_LOCKED(s) assert((s)->held && pthread_equal((s)->owner, pthread_self()))

// The slot of key, or the empty slot it would take.
memo_entry **slot_locked(lvmeta_scan *s, const char *key, uint64_t h) {
    LV_SCAN_ASSERT_LOCKED(s);
    for (size_t i = h & (s->slot_cap - 1);; i = (i + 1) & (s->slot_cap - 1)) {
        memo_entry *e = s->slots[i];
        if (!e || (e->hash == h && strcmp(e->key, key) == 0)) return &s->slots[i];
    }
}

bool grow_locked(lvmeta_scan *s) {
    LV_SCAN_ASSERT_LOCKED(s);
    size_t cap = s->slot_cap ? s->slot_cap * 2 : 64;
    memo_entry **old = s->slots;
    size_t old_cap = s->slot_cap;
    s->slots = static_cast<memo_entry **>(calloc(cap, sizeof *s->slots));
    if (!s->slots) {
        s->slots = old;
        return false;
    }
    s->slot_cap = cap;
    for (size_t i = 0; i < old_cap; ++i)
        if (old[i]) *slot_locked(s, old[i]->key, old[i]->hash) = old[i];
    free(old);
    return true;
}

void make_ready_locked(lvmeta_scan *s, ident_job *j) {
    LV_SCAN_ASSERT_LOCKED(s);
    j->next = nullptr;
    if (s->ready_tail) s->ready_tail->next = j;
    else s->ready_head = j;
    s->ready_tail = j;
}

// Stores an entry's answer and readies the names that waited for it.
void answer_locked(lvmeta_scan *s, memo_entry *e, kept &k, bool exchanged) {
    LV_SCAN_ASSERT_LOCKED(s);
    e->k = k;
    k = kept{};
    e->ready = true;
    if (exchanged) ++s->requests;
    for (ident_job *j = e->waiters, *next; j; j = next) {
        next = j->next;
        make_ready_locked(s, j);
    }
    e->waiters = nullptr;
}

// ---- the questions in flight ----

void list_locked(lvmeta_scan *s, flight *f) {
    LV_SCAN_ASSERT_LOCKED(s);
    assert(s->nflying < k_max_jobs);
    s->flying[s->nflying++] = f;
    f->listed = true;
}

// Takes f off the list; false when it was not on it.
bool unlist_locked(lvmeta_scan *s, flight *f) {
    LV_SCAN_ASSERT_LOCKED(s);
    if (!f->listed) return false;
    f->listed = false;
    int i = 0;
    while (s->flying[i] != f) ++i;
    memmove(s->flying + i, s->flying + i + 1, static_cast<size_t>(s->nflying - i - 1) * sizeof *s->flying);
    --s->nflying;
    return true;
}

// Gives up on f unless its completion has taken it already: the question
// is answered with `answer` (taken over either way; its names go on with
// it), no longer counts as in flight, and its request is left in d to
// cancel.
void drop_locked(lvmeta_scan *s, flight *f, kept &answer, dropped &d) {
    LV_SCAN_ASSERT_LOCKED(s);
    int expected = k_flying;
    if (!f->state.compare_exchange_strong(expected, k_dropped, std::memory_order_acq_rel)) {
        kept_release(answer);
        return;
    }
    unlist_locked(s, f);
    // It went to the backend all the same. One whose send has not returned
    // yet is counted, and cancelled, by its sender.
    if (f->call) ++s->requests;
    answer_locked(s, f->e, answer, false);
    --s->in_flight;
    d.add(f->call, f);
    f->call = nullptr;
}

// In a waited run: gives up on the questions whose answer the client's
// timeout has passed, failing them as a blocking call that timed out.
void expire_locked(lvmeta_scan *s, dropped &d) {
    LV_SCAN_ASSERT_LOCKED(s);
    long long now = monotonic_ms();
    flight *flying[k_max_jobs];
    int n = s->nflying;
    memcpy(flying, s->flying, static_cast<size_t>(n) * sizeof *flying);
    for (int i = 0; i < n; ++i) {
        flight *f = flying[i];
        if (f->deadline_ms > now || f->state.load(std::memory_order_acquire) != k_flying) continue;
        char text[64];
        snprintf(text, sizeof text, LV_TIMED_OUT_FMT, s->wait_ms);
        kept timed_out;
        timed_out.rc = LVMETA_ERR_TRANSPORT;
        timed_out.error = lv_strdup(text);
        drop_locked(s, f, timed_out, d);
    }
}

// When the first question in flight times out; LLONG_MAX for none.
long long next_deadline_locked(const lvmeta_scan *s) {
    LV_SCAN_ASSERT_LOCKED(s);
    long long next = LLONG_MAX;
    for (int i = 0; i < s->nflying; ++i)
        if (s->flying[i]->state.load(std::memory_order_acquire) == k_flying && s->flying[i]->deadline_ms < next)
            next = s->flying[i]->deadline_ms;
    return next;
}

// The answer to q for job j: true with *out (null when memory ran out)
// when it is in; false when j waits for it, and j is then no longer the
// caller's to touch.
bool answer_of(lvmeta_scan *s, ident_job &j, const question &q, const kept **out) {
    *out = nullptr;
    lv_text key(question_key(q));
    if (!key) return true;
    uint64_t h = hash_of(key.get());
    scan_lock lk(s);
    if ((s->nentries + 1) * 2 > s->slot_cap && !grow_locked(s)) return true;
    memo_entry **slot = slot_locked(s, key.get(), h);
    memo_entry *e = *slot;
    if (e && e->ready) {
        *out = &e->k;
        return true;
    }
    if (!e) {
        e = static_cast<memo_entry *>(calloc(1, sizeof *e));
        char *text = q.text ? lv_strdup(q.text) : nullptr;
        if (!e || (q.text && !text)) {
            free(e);
            free(text);
            return true;
        }
        e->key = key.release();
        e->hash = h;
        e->q = q;
        e->q.text = text;
        e->text = text;
        e->scan = s;
        *slot = e;
        ++s->nentries;
        if (s->wanted_tail) s->wanted_tail->next_wanted = e;
        else s->wanted_head = e;
        s->wanted_tail = e;
        pthread_cond_broadcast(&s->cv);
    }
    j.next = e->waiters;
    e->waiters = &j;
    return false;
}

// Advances one name as far as the answers in allow: true when its
// identification is over (its identity says how), false when it waits.
bool advance(lvmeta_scan *s, ident_job &j) {
    lvmeta_identity *&slot = s->ids[j.index];
    if (j.at == stage::parse) {
        slot = identity_new();
        if (!slot) return true;
        slot->parsed = lvmeta_name_parse(s->names[j.index], s->lens[j.index]);
        if (!slot->parsed) {
            identity_fail(slot, LVMETA_ERR_OOM, "%s", "out of memory");
            return true;
        }
    }
    lvmeta_identity *id = slot;
    const lvmeta_name *p = id->parsed;
    wanted w;
    wanted_of(p, w);
    int tmdb_hint = lvmeta_name_tmdb_id(p);
    const char *imdb_hint = lvmeta_name_imdb_id(p);
    ask search_kind = w.type == kind::tv ? ask::search_tv : ask::search_movie;
    const kept *r = nullptr;
    for (;;) switch (j.at) {
        case stage::parse:
            if (!*w.raw_title && tmdb_hint < 0 && !*imdb_hint) {
                identity_fail(id, LVMETA_ERR_INVALID_ARG, "%s", "the name gives no title to search for");
                return true;
            }
            if (w.type == kind::tv) {
                id->season = lvmeta_name_season(p);
                id->episode = lvmeta_name_episode(p, 0);
            }
            j.at = tmdb_hint > 0 ? stage::tmdb_hint : *imdb_hint ? stage::imdb_hint : stage::search;
            break;

        // An id in the name settles it, when the service knows the id;
        // one it does not know falls back to a search.
        case stage::tmdb_hint:
            if (!answer_of(s, j, {w.type == kind::tv ? ask::show : ask::movie, tmdb_hint, 0, nullptr}, &r))
                return false;
            if (r && !answered(r) && r->rc != LVMETA_ERR_HTTP) return ended_by(id, r);
            j.hinted = details_candidate(r, j.hint);
            j.at = j.hinted ? stage::rank : *imdb_hint ? stage::imdb_hint : stage::search;
            break;
        case stage::imdb_hint:
            if (!answer_of(s, j, {ask::find, 0, 0, imdb_hint}, &r)) return false;
            if (r && !answered(r) && r->rc != LVMETA_ERR_HTTP) return ended_by(id, r);
            j.hinted = found_candidate(r, w.type, j.hint);
            j.at = j.hinted ? stage::rank : stage::search;
            break;

        case stage::search:
            if (!*w.raw_title) {
                j.at = stage::rank;
                break;
            }
            if (!answer_of(s, j, {search_kind, w.year > 0 ? w.year : 0, 0, w.raw_title}, &r)) return false;
            if (!answered(r)) return ended_by(id, r);
            // A year one off finds nothing with the year: ask without it.
            j.found = r;
            j.at = r->rc == LVMETA_ERR_NOT_FOUND && w.year > 0 ? stage::search_any_year : stage::rank;
            break;
        case stage::search_any_year:
            if (!answer_of(s, j, {search_kind, 0, 0, w.raw_title}, &r)) return false;
            if (!answered(r)) return ended_by(id, r);
            j.found = r;
            j.at = stage::rank;
            break;
        case stage::search_multi:
            if (!answer_of(s, j, {ask::search_multi, 0, 0, w.raw_title}, &r)) return false;
            if (!answered(r)) return ended_by(id, r);
            j.multi = r;
            j.at = stage::rank;
            break;

        case stage::rank: {
            constexpr int k_cap = 64;
            scored c[k_cap];
            int n = 0;
            if (j.hinted) {
                c[n++] = j.hint;
            } else {
                collect(w, j.found, w.type, c, n, k_cap);
                collect(w, j.multi, w.type, c, n, k_cap);
                bool fits = false;
                for (int i = 0; i < n; ++i) fits |= c[i].score >= k_match_floor;
                // A film without a year that nothing fits may be a show.
                if (!fits && !w.type_sure && j.found && !j.multi_asked) {
                    j.multi_asked = true;
                    j.at = stage::search_multi;
                    break;
                }
                qsort(c, static_cast<size_t>(n), sizeof c[0], better);
            }
            if (!keep_candidates(id, c, n)) {
                identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
                return true;
            }
            id->confidence = confidence_of(c, n);
            id->matched = id->confidence > 0;
            if (!id->matched) return true;
            id->confidence = floor(id->confidence * 1000 + 0.5) / 1000;
            if (id->cand[0].type != kind::tv) {
                id->season = id->episode = -1;
                return true;
            }
            if (id->season < 0 || id->episode < 0) return true;
            j.at = stage::episode;
            break;
        }
        case stage::episode:
            if (!answer_of(s, j, {ask::season, id->cand[0].id, id->season, nullptr}, &r)) return false;
            take_episode_title(id, r);
            return true;
    }
}

// What a driving thread does next.
struct work {
    ident_job *job = nullptr;    // advance this name
    memo_entry *send = nullptr;  // or send this question
    bool cancelled = false;
    bool blocking = false;
};

bool over_locked(const lvmeta_scan *s) {
    LV_SCAN_ASSERT_LOCKED(s);
    return s->in_flight == 0 && s->live == 0 && (s->next_name == s->n || s->cancelled);
}

// The next thing to do: names whose answers came in first, then questions
// waiting for a free place among `jobs` in flight, then new names, so that
// at most `jobs` questions are ever in flight and the queue of those
// waiting stays short.
work take_work_locked(lvmeta_scan *s) {
    LV_SCAN_ASSERT_LOCKED(s);
    work w;
    w.cancelled = s->cancelled;
    // Only the threads of a waited run may wait for an answer: a run
    // nobody waits for goes on on the backend's threads, and one of them
    // waiting for an answer it has to deliver itself would never wake.
    w.blocking = s->blocking && s->waited;
    for (;;) {
        if (s->ready_head) {
            w.job = s->ready_head;
            s->ready_head = w.job->next;
            if (!s->ready_head) s->ready_tail = nullptr;
            return w;
        }
        memo_entry *e = s->wanted_head;
        if (e && (s->cancelled || s->in_flight < s->jobs)) {
            s->wanted_head = e->next_wanted;
            if (!s->wanted_head) s->wanted_tail = nullptr;
            // A cancelled scan sends nothing more: who waited goes on
            // to its end.
            if (s->cancelled) {
                kept none;
                answer_locked(s, e, none, false);
                continue;
            }
            ++s->in_flight;
            w.send = e;
            return w;
        }
        if (!e && !s->cancelled && s->next_name < s->n && s->in_flight < s->jobs) {
            w.job = &s->jobs_of[s->next_name++];
            ++s->live;
            return w;
        }
        return w;
    }
}

void drive(lvmeta_scan *s, bool counted);

// An answer has come (to the question of flight f, when it flew): stored,
// its names readied; in a run nobody waits for, this thread drives the
// names when no other does.
void entry_answered(lvmeta_scan *s, memo_entry *e, flight *f, lvmeta_result *res, bool from_backend) {
    bool exchanged = res && res->exchanged;
    kept k;
    keep_answer(e->q.what, res, k);
    lvmeta_result_free(res);
    scan_lock lk(s);
    bool listed = f && unlist_locked(s, f);
    lvmeta_call *call = listed ? f->call : nullptr;
    if (listed) f->call = nullptr;
    if (from_backend && e->starting && pthread_equal(e->starter, pthread_self()) && exchanged) s->blocking = true;
    answer_locked(s, e, k, exchanged);
    --s->in_flight;
    bool take_over = from_backend && !s->waited && s->active == 0;
    if (take_over) ++s->active;
    pthread_cond_broadcast(&s->cv);
    lk.release();
    // Nothing of the scan is touched past this point unless this thread
    // drives: the run may be over and the scan freed.
    if (call) lv_call_release(call);
    if (listed) flight_unref(f);
    if (take_over) drive(s, true);
}

// The completion of a flight: taken by the scan unless the scan gave up on
// it, and then dropped without touching the scan.
void on_answer(void *user, lvmeta_result *res) {
    flight *f = static_cast<flight *>(user);
    int expected = k_flying;
    if (f->state.compare_exchange_strong(expected, k_landed, std::memory_order_acq_rel))
        entry_answered(f->e->scan, f->e, f, res, true);
    else
        lvmeta_result_free(res);
    flight_unref(f);
}

void *worker(void *arg) {
    drive(static_cast<lvmeta_scan *>(arg), false);
    return nullptr;
}

// In a waited run on a blocking backend, the other jobs - 1 threads.
void spawn_workers(lvmeta_scan *s) {
    // No more threads than names; a thread that cannot be started leaves
    // its share to the others.
    int threads = s->jobs < s->n ? s->jobs : s->n;
    for (int j = 1; j < threads; ++j)
        if (pthread_create(&s->threads[s->nthreads], nullptr, worker, s) == 0) ++s->nthreads;
}

void send(lvmeta_scan *s, memo_entry *e, bool blocking) {
    int rc = LVMETA_OK;
    if (blocking) {
        entry_answered(s, e, nullptr, send_question(s->client, e->q, nullptr, nullptr, &rc, nullptr), false);
        return;
    }
    flight *f = flight_new(e, monotonic_ms() + s->wait_ms);
    if (!f) {
        entry_answered(s, e, nullptr, nullptr, false);
        return;
    }
    scan_lock lk(s);
    e->starting = true;
    e->starter = pthread_self();
    list_locked(s, f);
    lk.release();
    lvmeta_call *call = nullptr;
    send_question(s->client, e->q, on_answer, f, &rc, &call);
    // A form that failed never calls back: its completion is this one.
    if (rc != LVMETA_OK) on_answer(f, nullptr);
    lk.acquire();
    e->starting = false;
    dropped d;
    if (call && f->listed) {
        f->call = call;
        call = nullptr;
    } else if (call && f->state.load(std::memory_order_acquire) == k_dropped) {
        // Given up on (a cancel) before its record was known.
        ++s->requests;
        d.add(call, nullptr);
        call = nullptr;
    }
    bool spawn = s->blocking && s->waited && !s->spawned;
    s->spawned |= spawn;
    lk.release();
    d.finish();
    if (call) lv_call_release(call);
    flight_unref(f);
    if (spawn) spawn_workers(s);
}

void finish_identity(lvmeta_scan *s, int i, bool cancelled) {
    lvmeta_identity *&id = s->ids[i];
    if (cancelled) {
        lvmeta_identity_free(id);
        id = nullptr;
    } else if (id && id->rc != LVMETA_OK) {
        id->matched = false;
        id->confidence = 0;
    }
}

// Drives the names until nothing is left to do: a thread of a waited run
// until the run is over, any other while there is work. The last thread
// out of a run nobody waits for delivers it. `counted`: the caller
// counted this thread as active already.
void drive(lvmeta_scan *s, bool counted) {
    scan_lock lk(s);
    if (!counted) ++s->active;
    for (;;) {
        if (s->waited) {
            dropped d;
            expire_locked(s, d);
            if (d.n) {
                pthread_cond_broadcast(&s->cv);
                lk.release();
                d.finish();
                lk.acquire();
                continue;
            }
        }
        work w = take_work_locked(s);
        if (!w.job && !w.send) {
            if (over_locked(s) || !s->waited) break;
            lk.wait(next_deadline_locked(s));
            continue;
        }
        lk.release();
        bool finished = false;
        if (w.send)
            send(s, w.send, w.blocking);
        else
            finished = w.cancelled || advance(s, *w.job);
        lk.acquire();
        if (finished) {
            // A cancel that came while the name advanced ended it with the
            // answer it gave up on: that name is dropped as well.
            int i = w.job->index;
            finish_identity(s, i, w.cancelled || (s->cancelled && s->ids[i] && s->ids[i]->rc != LVMETA_OK));
            --s->live;
            pthread_cond_broadcast(&s->cv);
        }
    }
    --s->active;
    bool deliver = !s->waited && s->running && s->active == 0 && over_locked(s);
    if (deliver) s->running = false;
    lvmeta_scan_done done = s->done;
    void *user = s->user;
    pthread_cond_broadcast(&s->cv);
    lk.release();
    if (deliver) done(user, s);
}

// Readies a run of jobs (checked by the caller); false when memory ran out.
bool run_begin(lvmeta_scan *s, int jobs, bool waited) {
    size_t n = s->n ? static_cast<size_t>(s->n) : 1;
    s->ids = static_cast<lvmeta_identity **>(calloc(n, sizeof *s->ids));
    void *js = calloc(n, sizeof(ident_job));
    if (!s->ids || !js) {
        free(s->ids);
        free(js);
        s->ids = nullptr;
        return false;
    }
    s->jobs_of = static_cast<ident_job *>(js);
    for (int i = 0; i < s->n; ++i) {
        new (&s->jobs_of[i]) ident_job();
        s->jobs_of[i].index = i;
    }
    s->ran = s->running = true;
    s->jobs = jobs;
    s->waited = waited;
    s->wait_ms = lv_wait_ms(s->client->timeout_ms);
    // A tamrex_io record (or the fake) is blocking by its nature; a
    // backend record shows what it is with its first answer.
    s->blocking = s->client->io != nullptr;
    return true;
}

// A waited run: this thread drives the names, with workers when the
// backend blocks, until every name is identified.
void run_waited(lvmeta_scan *s) {
    scan_lock lk(s);
    bool spawn = s->blocking && !s->spawned;
    s->spawned |= spawn;
    lk.release();
    if (spawn) spawn_workers(s);
    drive(s, false);
    for (int j = 0; j < s->nthreads; ++j) pthread_join(s->threads[j], nullptr);
    s->nthreads = 0;
    lk.acquire();
    s->running = false;
}

bool args_fit(const lvmeta_scan *s, int jobs) { return s && !s->ran && jobs >= 1 && jobs <= k_max_jobs; }

}  // namespace

lvmeta_identity *lvmeta_client_identify(lvmeta_client *c, const char *name, size_t len) {
    if (!c || (!name && len > 0)) {
        lvmeta_identity *id = identity_new();
        if (id)
            identity_fail(id, LVMETA_ERR_INVALID_ARG, "%s",
                          c ? "identify: name is NULL" : "identify: client required");
        return id;
    }
    // A scan of one name, its questions asked one after the other through
    // the waiting forms (which keep the client's timeout).
    lvmeta_scan *s = lvmeta_scan_new(c);
    if (!s) return nullptr;
    lvmeta_identity *id = nullptr;
    if (lvmeta_scan_add(s, name, len) == LVMETA_OK && run_begin(s, 1, true)) {
        s->blocking = true;
        run_waited(s);
        id = s->ids[0];
        s->ids[0] = nullptr;
    }
    lvmeta_scan_free(s);
    return id;
}

void lvmeta_identity_free(lvmeta_identity *id) {
    if (!id) return;
    for (int i = 0; i < id->ncand; ++i) free(id->cand[i].title);
    free(id->error);
    free(id->episode_title);
    lvmeta_name_free(id->parsed);
    id->~lvmeta_identity();
    free(id);
}

namespace {

const lv_candidate *candidate(const lvmeta_identity *id, int i) {
    return id && i >= 0 && i < id->ncand ? &id->cand[i] : nullptr;
}

const lv_candidate *match(const lvmeta_identity *id) { return id && id->matched ? &id->cand[0] : nullptr; }

}  // namespace

int lvmeta_identity_code(const lvmeta_identity *id) { return id ? id->rc : LVMETA_ERR_INVALID_ARG; }
const char *lvmeta_identity_error(const lvmeta_identity *id) { return id ? lv_or_empty(id->error) : ""; }
const lvmeta_name *lvmeta_identity_parsed(const lvmeta_identity *id) { return id ? id->parsed : nullptr; }
int lvmeta_identity_matched(const lvmeta_identity *id) { return match(id) != nullptr; }
int lvmeta_identity_tmdb_id(const lvmeta_identity *id) { return match(id) ? match(id)->id : -1; }
const char *lvmeta_identity_media_type(const lvmeta_identity *id) {
    return match(id) ? kind_name(match(id)->type) : "";
}
const char *lvmeta_identity_title(const lvmeta_identity *id) { return match(id) ? match(id)->title : ""; }
int lvmeta_identity_year(const lvmeta_identity *id) { return match(id) ? match(id)->year : -1; }
int lvmeta_identity_season(const lvmeta_identity *id) { return match(id) ? id->season : -1; }
int lvmeta_identity_episode(const lvmeta_identity *id) { return match(id) ? id->episode : -1; }
const char *lvmeta_identity_episode_title(const lvmeta_identity *id) {
    return match(id) ? lv_or_empty(id->episode_title) : "";
}
double lvmeta_identity_confidence(const lvmeta_identity *id) { return match(id) ? id->confidence : 0; }
int lvmeta_identity_candidate_count(const lvmeta_identity *id) { return id ? id->ncand : 0; }
int lvmeta_identity_candidate_tmdb_id(const lvmeta_identity *id, int i) {
    return candidate(id, i) ? candidate(id, i)->id : -1;
}
const char *lvmeta_identity_candidate_media_type(const lvmeta_identity *id, int i) {
    return candidate(id, i) ? kind_name(candidate(id, i)->type) : "";
}
const char *lvmeta_identity_candidate_title(const lvmeta_identity *id, int i) {
    return candidate(id, i) ? candidate(id, i)->title : "";
}
int lvmeta_identity_candidate_year(const lvmeta_identity *id, int i) {
    return candidate(id, i) ? candidate(id, i)->year : -1;
}
double lvmeta_identity_candidate_score(const lvmeta_identity *id, int i) {
    return candidate(id, i) ? candidate(id, i)->score : -1.0;
}

lvmeta_scan *lvmeta_scan_new(lvmeta_client *c) {
    if (!c) return nullptr;
    void *p = malloc(sizeof(lvmeta_scan));
    if (!p) return nullptr;
    lvmeta_scan *s = new (p) lvmeta_scan();
    lv_client_hold(c);
    s->client = c;
    return s;
}

void lvmeta_scan_free(lvmeta_scan *s) {
    if (!s) return;
    // A run ends with nothing in flight: late completions hold only their
    // flights, never the scan.
    assert(s->nflying == 0);
    for (int i = 0; i < s->n; ++i) {
        free(s->names[i]);
        if (s->ids) lvmeta_identity_free(s->ids[i]);
    }
    free(s->names);
    free(s->lens);
    free(s->ids);
    free(s->jobs_of);
    for (size_t i = 0; i < s->slot_cap; ++i) {
        memo_entry *e = s->slots[i];
        if (!e) continue;
        kept_release(e->k);
        free(e->key);
        free(e->text);
        free(e);
    }
    free(s->slots);
    lv_client_release(s->client);
    s->~lvmeta_scan();
    free(s);
}

int lvmeta_scan_add(lvmeta_scan *s, const char *name, size_t len) {
    if (!s || (!name && len > 0) || s->ran) return LVMETA_ERR_INVALID_ARG;
    if (s->n == s->cap) {
        int cap = lv_next_cap(s->cap, 64);
        char **names = static_cast<char **>(realloc(s->names, static_cast<size_t>(cap) * sizeof *names));
        if (!names) return LVMETA_ERR_OOM;
        s->names = names;
        size_t *lens = static_cast<size_t *>(realloc(s->lens, static_cast<size_t>(cap) * sizeof *lens));
        if (!lens) return LVMETA_ERR_OOM;
        s->lens = lens;
        s->cap = cap;
    }
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy) return LVMETA_ERR_OOM;
    if (len) memcpy(copy, name, len);
    copy[len] = '\0';
    s->names[s->n] = copy;
    s->lens[s->n] = len;
    ++s->n;
    return LVMETA_OK;
}

int lvmeta_scan_run(lvmeta_scan *s, int jobs) {
    if (!args_fit(s, jobs)) return LVMETA_ERR_INVALID_ARG;
    if (!run_begin(s, jobs, true)) return LVMETA_ERR_OOM;
    run_waited(s);
    if (s->cancelled) return LVMETA_OK;
    for (int i = 0; i < s->n; ++i)
        if (s->ids[i]) return LVMETA_OK;
    return s->n ? LVMETA_ERR_OOM : LVMETA_OK;
}

int lvmeta_scan_start(lvmeta_scan *s, int jobs, lvmeta_scan_done done, void *user) {
    if (!args_fit(s, jobs) || !done) return LVMETA_ERR_INVALID_ARG;
    s->done = done;
    s->user = user;
    if (!run_begin(s, jobs, false)) return LVMETA_ERR_OOM;
    // The first questions go out from this thread; done may be called
    // before this returns, and s freed in it.
    drive(s, false);
    return LVMETA_OK;
}

int lvmeta_scan_cancel(lvmeta_scan *s) {
    if (!s) return LVMETA_ERR_INVALID_ARG;
    scan_lock lk(s);
    if (!s->running) return LVMETA_ERR_INVALID_ARG;
    s->cancelled = true;
    // The requests in flight are given up on rather than waited for: one
    // the backend never answers must not keep the run from ending.
    dropped d;
    flight *flying[k_max_jobs];
    int n = s->nflying;
    memcpy(flying, s->flying, static_cast<size_t>(n) * sizeof *flying);
    for (int i = 0; i < n; ++i) {
        kept none;
        drop_locked(s, flying[i], none, d);
    }
    bool take_over = !s->waited && s->active == 0;
    if (take_over) ++s->active;
    pthread_cond_broadcast(&s->cv);
    lk.release();
    d.finish();
    if (take_over) drive(s, true);
    return LVMETA_OK;
}

int lvmeta_scan_count(const lvmeta_scan *s) { return s ? s->n : 0; }

const lvmeta_identity *lvmeta_scan_identity(const lvmeta_scan *s, int i) {
    return s && s->ids && i >= 0 && i < s->n ? s->ids[i] : nullptr;
}

long lvmeta_scan_requests(const lvmeta_scan *s) { return s ? s->requests : -1; }

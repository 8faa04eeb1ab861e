// From a media file's name to its title on TMDb: the parse, the searches
// and lookups on a client (each asked once per scan, through a shared
// memo), the ranking of candidates and the confidence of the match, and
// the scan that runs many names on several threads.
#include <math.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
            if (out.n) out.s[out.n++] = ' ';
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

double score_row(const wanted &w, const lvresult &row, kind type) {
    double fit = title_fit(w.title, w.raw_title, row.title);
    double original = title_fit(w.title, w.raw_title, row.original_title);
    if (original > fit) fit = original;
    int year = row.unknown & lv_unknown_year ? -1 : row.year;
    double s = fit * year_fit(w.year, year, w.type);
    if (type != w.type) s *= w.type_sure ? 0.5 : 0.85;
    return s;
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

// ---- the memo -----------------------------------------------------------------------

// Every request of an identification, keyed by what it asks. A scan's
// names share one memo: the first name that needs an answer asks, the
// others wait for it and read the same result.
struct memo_entry {
    char *key;
    uint64_t hash;
    lvmeta_result *res;
    bool ready;
};

struct memo {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    memo_entry **slots = nullptr;
    size_t cap = 0;  // a power of two, or 0
    size_t n = 0;
    long requests = 0;  // under m
};

uint64_t hash_of(const char *s) {
    uint64_t h = 1469598103934665603ull;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
    return h;
}

// The slot of key, or the empty slot it would take.
memo_entry **memo_slot_locked(memo &mm, const char *key, uint64_t h) {
    for (size_t i = h & (mm.cap - 1);; i = (i + 1) & (mm.cap - 1)) {
        memo_entry *e = mm.slots[i];
        if (!e || (e->hash == h && strcmp(e->key, key) == 0)) return &mm.slots[i];
    }
}

bool memo_grow_locked(memo &mm) {
    size_t cap = mm.cap ? mm.cap * 2 : 64;
    memo_entry **old = mm.slots;
    size_t old_cap = mm.cap;
    mm.slots = static_cast<memo_entry **>(calloc(cap, sizeof *mm.slots));
    if (!mm.slots) {
        mm.slots = old;
        return false;
    }
    mm.cap = cap;
    for (size_t i = 0; i < old_cap; ++i)
        if (old[i]) *memo_slot_locked(mm, old[i]->key, old[i]->hash) = old[i];
    free(old);
    return true;
}

void memo_release(memo &mm) {
    for (size_t i = 0; i < mm.cap; ++i) {
        if (!mm.slots[i]) continue;
        lvmeta_result_free(mm.slots[i]->res);
        free(mm.slots[i]->key);
        free(mm.slots[i]);
    }
    free(mm.slots);
    mm.slots = nullptr;
    mm.cap = mm.n = 0;
}

// The result of the request `key` stands for, made by ask() the first time
// and shared from then on; the memo keeps it. Null when memory ran out.
template <class Ask>
const lvmeta_result *memo_get(memo &mm, const char *key, Ask &&ask) {
    uint64_t h = hash_of(key);
    memo_entry *e = nullptr;
    pthread_mutex_lock(&mm.m);
    if ((mm.n + 1) * 2 > mm.cap && !memo_grow_locked(mm)) {
        pthread_mutex_unlock(&mm.m);
        return nullptr;
    }
    memo_entry **slot = memo_slot_locked(mm, key, h);
    if (*slot) {
        e = *slot;
        while (!e->ready) pthread_cond_wait(&mm.cv, &mm.m);
        pthread_mutex_unlock(&mm.m);
        return e->res;
    }
    e = static_cast<memo_entry *>(calloc(1, sizeof *e));
    char *k = lv_strdup(key);
    if (!e || !k) {
        pthread_mutex_unlock(&mm.m);
        free(e);
        free(k);
        return nullptr;
    }
    e->key = k;
    e->hash = h;
    *slot = e;
    ++mm.n;
    pthread_mutex_unlock(&mm.m);

    // Asked outside the lock: other names go on with their own requests.
    lvmeta_result *res = ask();
    pthread_mutex_lock(&mm.m);
    e->res = res;
    e->ready = true;
    if (res && res->exchanged) ++mm.requests;
    pthread_cond_broadcast(&mm.cv);
    pthread_mutex_unlock(&mm.m);
    return res;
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
int request_failed(lvmeta_identity *id, const lvmeta_result *r) {
    if (!r) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
    return identity_fail(id, r->rc, "%s", r->error && *r->error ? r->error : lv_errstr(r->rc));
}

// Whether a request's answer is one to rank: rows, or "nothing found".
bool answered(const lvmeta_result *r) { return r && (r->rc == LVMETA_OK || r->rc == LVMETA_ERR_NOT_FOUND); }

// What one identification works with.
struct ident_ctx {
    lvmeta_client *client;
    memo *mm;
};

// A search's memo key: its kind, year and query, whole (a title may be
// longer than any fixed buffer once invalid bytes read as U+FFFD) and in
// lower case, as TMDb's searches read it ("The Office" and "the office"
// ask once). Null when memory ran out.
char *search_key(char what, int year, const char *query) {
    size_t len = strlen(query) + 16;
    char *key = static_cast<char *>(malloc(len));
    if (!key) return nullptr;
    snprintf(key, len, "%c%d:%s", what, year, query);
    for (char *p = key; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return key;
}

const lvmeta_result *search(ident_ctx &cx, char what, const char *query, int year) {
    lv_text key(search_key(what, year, query));
    if (!key) return nullptr;
    return memo_get(*cx.mm, key.get(), [&]() -> lvmeta_result * {
        switch (what) {
            case 'm': return lvmeta_client_tmdb_search_movie(cx.client, query, year, 1);
            case 't': return lvmeta_client_tmdb_search_tv(cx.client, query, year, 1);
            default: return lvmeta_client_tmdb_search_multi(cx.client, query, 1);
        }
    });
}

// The rows of an answer that are films or shows, scored, appended to c.
void collect(const wanted &w, const lvmeta_result *r, kind fallback, scored *c, int &n, int cap) {
    if (!r || r->rc != LVMETA_OK) return;
    for (int i = 0; i < r->rows.nres && n < cap; ++i) {
        const lvresult &row = r->rows.res[i];
        const char *media = lv_or_empty(row.media_type);
        kind type = fallback;
        if (*media) {
            if (strcmp(media, "movie") == 0) type = kind::movie;
            else if (strcmp(media, "tv") == 0) type = kind::tv;
            else continue;  // a person
        }
        int tmdb = atoi(lv_or_empty(row.id));
        if (tmdb <= 0) continue;
        bool seen = false;
        for (int k = 0; k < n && !seen; ++k) seen = c[k].id == tmdb && c[k].type == type;
        if (seen) continue;
        scored &s = c[n++];
        s.id = tmdb;
        s.type = type;
        s.title = lv_or_empty(row.title);
        s.year = row.unknown & lv_unknown_year || row.year <= 0 ? -1 : row.year;
        s.popularity = row.unknown & lv_unknown_popularity ? -1 : row.popularity_permille;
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

// A hint's lookup as the one candidate: a name that carries its id is
// trusted, whatever its title reads.
bool hint_candidate(const lvmeta_result *r, kind want, scored &out) {
    if (!r || r->rc != LVMETA_OK) return false;
    for (int i = 0; i < r->rows.nres; ++i) {
        const lvresult &row = r->rows.res[i];
        const char *media = lv_or_empty(row.media_type);
        kind type = strcmp(media, "tv") == 0 ? kind::tv : kind::movie;
        if (strcmp(media, "person") == 0 || (i + 1 < r->rows.nres && type != want)) continue;
        out.id = atoi(lv_or_empty(row.id));
        out.type = type;
        out.title = lv_or_empty(row.title);
        out.year = row.unknown & lv_unknown_year || row.year <= 0 ? -1 : row.year;
        out.popularity = -1;
        out.score = 0.99;
        return out.id > 0;
    }
    return false;
}

// The episode's title from the season's details, memoized per season.
// Missing seasons and episodes leave it unknown; other failures end the
// identification.
int episode_title(ident_ctx &cx, lvmeta_identity *id, int show) {
    char key[64];
    snprintf(key, sizeof key, "s%d:%d", show, id->season);
    const lvmeta_result *r = memo_get(*cx.mm, key, [&] {
        return lvmeta_client_tmdb_tv_season(cx.client, show, id->season);
    });
    if (!r) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
    if (r->rc == LVMETA_ERR_NOT_FOUND || (r->rc == LVMETA_ERR_HTTP && r->http_status == 404)) return LVMETA_OK;
    if (r->rc != LVMETA_OK) return request_failed(id, r);
    for (int i = 0; i < r->rows.nres; ++i) {
        const lvresult &row = r->rows.res[i];
        if (lv_json_int(lv_json_get(row.item, "episode_number"), -1) != id->episode) continue;
        if (row.title && *row.title) {
            id->episode_title = lv_strdup(row.title);
            if (!id->episode_title) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
        }
        break;
    }
    return LVMETA_OK;
}

// Identifies one parsed name; the outcome goes into id.
int identify_parsed(ident_ctx &cx, lvmeta_identity *id) {
    const lvmeta_name *p = id->parsed;
    wanted w;
    w.raw_title = lvmeta_name_title(p);
    normalize(w.raw_title, w.title);
    w.year = lvmeta_name_year(p);
    w.type = strcmp(lvmeta_name_type(p), "episode") == 0 ? kind::tv : kind::movie;
    w.type_sure = w.type == kind::tv || w.year >= 0;
    int tmdb_hint = lvmeta_name_tmdb_id(p);
    const char *imdb_hint = lvmeta_name_imdb_id(p);
    if (!*w.raw_title && tmdb_hint < 0 && !*imdb_hint)
        return identity_fail(id, LVMETA_ERR_INVALID_ARG, "%s", "the name gives no title to search for");
    if (w.type == kind::tv) {
        id->season = lvmeta_name_season(p);
        id->episode = lvmeta_name_episode(p, 0);
    }

    constexpr int k_cap = 64;
    scored c[k_cap];
    int n = 0;

    // An id in the name settles it, when the service knows the id.
    if (tmdb_hint > 0) {
        char key[48];
        snprintf(key, sizeof key, "%c#%d", w.type == kind::tv ? 'T' : 'M', tmdb_hint);
        const lvmeta_result *r = memo_get(*cx.mm, key, [&] {
            return w.type == kind::tv ? lvmeta_client_tmdb_tv_detail(cx.client, tmdb_hint)
                                      : lvmeta_client_tmdb_movie_detail(cx.client, tmdb_hint);
        });
        if (r && r->rc != LVMETA_OK && r->rc != LVMETA_ERR_NOT_FOUND && r->rc != LVMETA_ERR_HTTP)
            return request_failed(id, r);
        n += hint_candidate(r, w.type, c[n]);
    }
    if (n == 0 && *imdb_hint) {
        char key[48];
        snprintf(key, sizeof key, "I%.40s", imdb_hint);
        const lvmeta_result *r = memo_get(*cx.mm, key, [&] {
            return lvmeta_client_tmdb_find_by_imdb(cx.client, imdb_hint);
        });
        if (r && !answered(r) && r->rc != LVMETA_ERR_HTTP) return request_failed(id, r);
        n += hint_candidate(r, w.type, c[n]);
    }

    if (n == 0 && *w.raw_title) {
        char what = w.type == kind::tv ? 't' : 'm';
        const lvmeta_result *r = search(cx, what, w.raw_title, w.year > 0 ? w.year : 0);
        if (!answered(r)) return request_failed(id, r);
        // A year one off finds nothing with the year: ask without it.
        if (r->rc == LVMETA_ERR_NOT_FOUND && w.year > 0) {
            r = search(cx, what, w.raw_title, 0);
            if (!answered(r)) return request_failed(id, r);
        }
        collect(w, r, w.type, c, n, k_cap);
        bool found = false;
        for (int i = 0; i < n; ++i) found |= c[i].score >= k_match_floor;
        if (!found && !w.type_sure) {
            r = search(cx, 'x', w.raw_title, 0);
            if (!answered(r)) return request_failed(id, r);
            collect(w, r, w.type, c, n, k_cap);
        }
        qsort(c, static_cast<size_t>(n), sizeof c[0], better);
    }

    if (!keep_candidates(id, c, n)) return identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
    id->confidence = confidence_of(c, n);
    id->matched = id->confidence > 0;
    if (!id->matched) return LVMETA_OK;
    id->confidence = floor(id->confidence * 1000 + 0.5) / 1000;
    if (id->cand[0].type == kind::tv && id->season >= 0 && id->episode >= 0)
        return episode_title(cx, id, id->cand[0].id);
    if (id->cand[0].type != kind::tv) id->season = id->episode = -1;
    return LVMETA_OK;
}

lvmeta_identity *identify_name(ident_ctx &cx, const char *name, size_t len) {
    lvmeta_identity *id = identity_new();
    if (!id) return nullptr;
    if (!cx.client) {
        identity_fail(id, LVMETA_ERR_INVALID_ARG, "%s", "identify: client required");
        return id;
    }
    if (!name && len > 0) {
        identity_fail(id, LVMETA_ERR_INVALID_ARG, "%s", "identify: name is NULL");
        return id;
    }
    id->parsed = lvmeta_name_parse(name, len);
    if (!id->parsed) {
        identity_fail(id, LVMETA_ERR_OOM, "%s", "out of memory");
        return id;
    }
    identify_parsed(cx, id);
    if (id->rc != LVMETA_OK) {
        id->matched = false;
        id->confidence = 0;
    }
    return id;
}

const lv_candidate *candidate(const lvmeta_identity *id, int i) {
    return id && i >= 0 && i < id->ncand ? &id->cand[i] : nullptr;
}

const lv_candidate *match(const lvmeta_identity *id) { return id && id->matched ? &id->cand[0] : nullptr; }

}  // namespace

lvmeta_identity *lvmeta_client_identify(lvmeta_client *c, const char *name, size_t len) {
    memo mm;
    ident_ctx cx{c, &mm};
    lvmeta_identity *id = identify_name(cx, name, len);
    memo_release(mm);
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

// ---- scans ------------------------------------------------------------------------------

struct lvmeta_scan {
    lvmeta_client *client = nullptr;  // held
    char **names = nullptr;
    size_t *lens = nullptr;
    int n = 0;
    int cap = 0;
    lvmeta_identity **ids = nullptr;
    bool ran = false;
    long requests = 0;
    memo mm;
    std::atomic<int> next{0};
};

namespace {

constexpr int k_max_jobs = 64;

void scan_work(lvmeta_scan *s) {
    ident_ctx cx{s->client, &s->mm};
    for (int i; (i = s->next.fetch_add(1)) < s->n;) s->ids[i] = identify_name(cx, s->names[i], s->lens[i]);
}

void *scan_thread(void *arg) {
    scan_work(static_cast<lvmeta_scan *>(arg));
    return nullptr;
}

}  // namespace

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
    for (int i = 0; i < s->n; ++i) {
        free(s->names[i]);
        if (s->ids) lvmeta_identity_free(s->ids[i]);
    }
    free(s->names);
    free(s->lens);
    free(s->ids);
    memo_release(s->mm);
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
    if (!s || s->ran || jobs < 1 || jobs > k_max_jobs) return LVMETA_ERR_INVALID_ARG;
    s->ids = static_cast<lvmeta_identity **>(calloc(s->n ? static_cast<size_t>(s->n) : 1, sizeof *s->ids));
    if (!s->ids) return LVMETA_ERR_OOM;
    s->ran = true;
    if (jobs > s->n) jobs = s->n > 0 ? s->n : 1;
    pthread_t threads[k_max_jobs];
    int started = 0;
    // A thread that cannot be started leaves its share to the others.
    for (int j = 1; j < jobs; ++j)
        if (pthread_create(&threads[started], nullptr, scan_thread, s) == 0) ++started;
    scan_work(s);
    for (int j = 0; j < started; ++j) pthread_join(threads[j], nullptr);
    pthread_mutex_lock(&s->mm.m);
    s->requests = s->mm.requests;
    pthread_mutex_unlock(&s->mm.m);
    for (int i = 0; i < s->n; ++i)
        if (s->ids[i]) return LVMETA_OK;
    return s->n ? LVMETA_ERR_OOM : LVMETA_OK;
}

int lvmeta_scan_count(const lvmeta_scan *s) { return s ? s->n : 0; }

const lvmeta_identity *lvmeta_scan_identity(const lvmeta_scan *s, int i) {
    return s && s->ids && i >= 0 && i < s->n ? s->ids[i] : nullptr;
}

long lvmeta_scan_requests(const lvmeta_scan *s) { return s ? s->requests : -1; }

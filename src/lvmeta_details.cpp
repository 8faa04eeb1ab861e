// Details of a matched title: TMDb's movie, show, season and episode
// answers with their appended credits, external ids, images and
// translations, mapped through member tables; the image configuration a
// client keeps; language chains; and the readers of all of it.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <new>

#include "lv_client.h"
#include "lv_details.h"
#include "lv_members.h"

// ---- language chains ------------------------------------------------------------

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

// A language tag: a primary subtag of 2-3 letters, then subtags of 1-8
// letters or digits, each after a '-'.
bool is_language_tag(const char *s, size_t n) {
    size_t i = 0;
    while (i < n && is_alpha(s[i])) ++i;
    if (i < 2 || i > 3) return false;
    while (i < n) {
        if (s[i] != '-') return false;
        size_t start = ++i;
        while (i < n && is_alnum(s[i])) ++i;
        if (i - start < 1 || i - start > 8) return false;
    }
    return true;
}

}  // namespace

bool lv_langs_parse(const char *chain, lv_langs *out) {
    out->n = 0;
    if (!chain || !*chain) return false;
    for (const char *p = chain;;) {
        size_t n = strcspn(p, ",");
        if (out->n == k_lv_max_langs || n >= sizeof out->tag[0] || !is_language_tag(p, n)) {
            out->n = 0;
            return false;
        }
        memcpy(out->tag[out->n], p, n);
        out->tag[out->n++][n] = '\0';
        if (!p[n]) return true;
        p += n + 1;
    }
}

// ---- the block ---------------------------------------------------------------------

void lv_image_config_release(lv_image_config *c) {
    if (!c || c->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    free(c->base);
    for (lv_vec<char *> &sizes : c->sizes) {
        for (int i = 0; i < sizes.n; ++i) free(sizes.p[i]);
        sizes.release();
    }
    c->~lv_image_config();
    free(c);
}

void lv_details_free(lv_details *d) {
    if (!d) return;
    d->arena.release();
    yyjson_doc_free(d->doc);
    for (int i = 0; i < d->more_docs.n; ++i) yyjson_doc_free(d->more_docs.p[i]);
    d->more_docs.release();
    d->pending.release();
    lv_image_config_release(d->images);
    d->~lv_details();
    free(d);
}

namespace {

// The first block of a details' arena, in the same allocation: room for
// a film's name lists, while the whole stays small enough for the
// allocator's fastest sizes (about a kilobyte).
constexpr size_t k_first_block = 384;

lv_details *details_of(lvmeta_result *res) {
    if (res->details) return res->details;
    constexpr size_t at = (sizeof(lv_details) + 15) & ~static_cast<size_t>(15);
    static_assert(at + offsetof(lv_arena::block, data) + k_first_block <= 1024, "a small allocation");
    void *mem = malloc(at + offsetof(lv_arena::block, data) + k_first_block);
    if (!mem) return nullptr;
    lv_details *d = new (mem) lv_details;
    auto *first = reinterpret_cast<lv_arena::block *>(static_cast<char *>(mem) + at);
    first->next = nullptr;
    first->cap = k_first_block;
    first->used = 0;
    d->arena.head = d->arena.first = first;
    for (lv_vec<const char *> &l : d->lists) l.arena = &d->arena;
    for (lv_vec<lv_credit_rec> &c : d->credits) c.arena = &d->arena;
    d->seasons.arena = d->episodes.arena = &d->arena;
    res->details = d;
    return d;
}

// Moves the answer's document from the rows' store into the details, whose
// texts point into it. False when memory ran out (the document stays with
// the store then, and is freed with the result).
bool keep_doc(lv_details *d, lvmeta_result *res) {
    if (!res->rows.doc) return true;
    if (!d->doc) d->doc = res->rows.doc;
    else if (!d->more_docs.push(res->rows.doc)) return false;
    res->rows.doc = nullptr;
    return true;
}

// ---- mapping members to fields -------------------------------------------------------

// How a member's value becomes a field.
enum class conv : unsigned char {
    text,        // a non-empty string other than "N/A"
    integer,     // a number, or digits sent as text; below 0 unknown
    minutes,     // the same, with 0 unknown (TMDb's runtime of a new title)
    rating,      // 0-10 as thousandths (number or text)
    popularity,  // tenths
    boolean,     // 1 or 0
    first_int,   // the first element of an array of numbers
};

constexpr size_t name_length(const char *s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

// A member name with its length, so that a key is told apart by length and
// first byte before its bytes are compared.
struct name_ref {
    const char *name;
    size_t len;
    constexpr name_ref() : name(""), len(0) {}
    constexpr name_ref(const char *name_) : name(name_), len(name_length(name_)) {}
};

inline bool is_key(const char *key, size_t len, const name_ref &n) {
    return len == n.len && key[0] == n.name[0] && memcmp(key, n.name, len) == 0;
}

// One member of an object and the field it fills: a field below the
// record's text count is a text, the others numbers.
struct member {
    name_ref name;
    int field;
    conv how;
    constexpr member(const char *name_, int field_, conv how_) : name(name_), field(field_), how(how_) {}
};

long long integer_of(yyjson_val *v) {
    if (yyjson_is_int(v)) {
        long long x = yyjson_is_uint(v) ? static_cast<long long>(yyjson_get_uint(v) > LLONG_MAX
                                                                     ? LLONG_MAX
                                                                     : yyjson_get_uint(v))
                                        : yyjson_get_sint(v);
        return x >= 0 ? x : -1;
    }
    if (yyjson_is_real(v)) {
        double x = yyjson_get_real(v);
        return x >= 0 && x < 9.2e18 ? static_cast<long long>(x) : -1;
    }
    const char *s = yyjson_get_str(v);
    if (!s || !*s) return -1;
    long long x = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return -1;
        if (x > (LLONG_MAX - 9) / 10) return -1;
        x = x * 10 + (*s - '0');
    }
    return x;
}

long long number_of(yyjson_val *v, conv how) {
    switch (how) {
        case conv::integer: return integer_of(v);
        case conv::minutes: {
            long long x = integer_of(v);
            return x > 0 ? x : -1;
        }
        case conv::rating: {
            if (!yyjson_is_num(v) && !yyjson_is_str(v)) return -1;
            const char *s = yyjson_get_str(v);
            if (s && (!*s || strcmp(s, "N/A") == 0)) return -1;
            return lv_tmdb_rating(v);
        }
        case conv::popularity: return yyjson_is_num(v) ? lv_tmdb_popularity(v) : -1;
        case conv::boolean: return yyjson_is_bool(v) ? (yyjson_get_bool(v) ? 1 : 0) : -1;
        case conv::first_int: return integer_of(yyjson_arr_get_first(v));
        case conv::text: break;
    }
    return -1;
}

const char *text_of(yyjson_val *v) {
    const char *s = yyjson_get_str(v);
    if (!s || !*s) return nullptr;
    return s[0] == 'N' && strcmp(s, "N/A") == 0 ? nullptr : s;
}

template <int NT, int NN>
void put_member(const member &m, yyjson_val *v, lv_rec<NT, NN> &rec) {
    if (m.field < NT) {
        if (const char *s = text_of(v)) rec.text[m.field] = s;
    } else {
        long long x = number_of(v, m.how);
        if (x >= 0) rec.num[m.field - NT] = x;
    }
}

// A table of members, with the parts a pass over the same object finds
// (members read on their own, by index), its names chained by length: most
// keys an answer holds that no table names are told by their length alone,
// and the others by a comparison or two.
constexpr size_t k_longest_name = 32;
constexpr int k_most_names = 48;

struct member_table {
    const member *m;
    int n;
    int nparts;
    name_ref names[k_most_names];  // the members', then the parts'
    unsigned char first[k_longest_name + 1];  // 1 + the first entry of a length; 0 for none
    unsigned char next[k_most_names];         // 1 + the next entry of the same length

    // The entry of that name, or -1.
    int find(const char *key, size_t len) const {
        if (len > k_longest_name) return -1;
        for (int e = first[len]; e; e = next[e - 1])
            if (lv_same_bytes(key, names[e - 1].name, len)) return e - 1;
        return -1;
    }
    // The same while a table is built.
    constexpr int entry_of(const char *key) const {
        size_t len = name_length(key);
        if (len > k_longest_name) return -1;
        for (int e = first[len]; e; e = next[e - 1]) {
            size_t i = 0;
            while (i < len && key[i] == names[e - 1].name[i]) ++i;
            if (i == len) return e - 1;
        }
        return -1;
    }
};

template <size_t N>
constexpr member_table table_of(const member (&m)[N], const name_ref *parts = nullptr, int nparts = 0) {
    static_assert(N <= 32, "a bit per member");
    member_table t{m, static_cast<int>(N), nparts, {}, {}, {}};
    for (int i = 0; i < t.n + nparts; ++i) t.names[i] = i < t.n ? m[i].name : parts[i - t.n];
    // Chained in the table's order, so that the first of a length is
    // compared first. A name longer than k_longest_name, or more names than
    // k_most_names, index past an array: no table compiles with one.
    for (int i = t.n + nparts - 1; i >= 0; --i) {
        size_t len = t.names[i].len;
        t.next[i] = t.first[len];
        t.first[len] = static_cast<unsigned char>(i + 1);
    }
    return t;
}

// Fills rec from obj by the table, and `found` (one value per entry of the
// table, members then parts, null until found) with the member of each
// entry's name, in one pass over the object's members (the first of a name
// counts). Fields the object does not give (or gives with another type)
// keep what they held. A value that is not an object gives nothing.
template <int NT, int NN>
void map_members(yyjson_val *obj, const member_table &t, lv_rec<NT, NN> &rec,
                 yyjson_val **found = nullptr) {
    if (!yyjson_is_obj(obj)) return;
    unsigned done = 0;  // a bit per member
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(obj, idx, max, key, val) {
        // An object's keys are strings.
        int e = t.find(unsafe_yyjson_get_str(key), unsafe_yyjson_get_len(key));
        if (e < 0) continue;
        if (e < t.n) {
            if (!(done >> e & 1u)) put_member(t.m[e], val, rec);
            done |= 1u << e;
        }
        if (found && !found[e]) found[e] = val;
    }
}

// The members `names` of obj, in one pass: null for each it lacks.
template <size_t N>
void find_members(yyjson_val *obj, const name_ref (&names)[N], yyjson_val *(&out)[N]) {
    for (yyjson_val *&v : out) v = nullptr;
    if (!yyjson_is_obj(obj)) return;
    size_t idx, max;
    yyjson_val *key, *val;
    yyjson_obj_foreach(obj, idx, max, key, val) {
        const char *k = yyjson_get_str(key);
        size_t len = yyjson_get_len(key);
        for (size_t p = 0; p < N; ++p) {
            if (!is_key(k, len, names[p])) continue;
            if (!out[p]) out[p] = val;
            break;
        }
    }
}

yyjson_val *member_of(yyjson_val *obj, const name_ref &name) {
    const name_ref names[1] = {name};
    yyjson_val *out[1];
    find_members(obj, names, out);
    return out[0];
}

constexpr int T = LVMETA_DETAIL_TEXT_COUNT;
constexpr int num(int field) { return field - T; }

// The members of a details answer that hold more than one field, found in
// the pass that reads its fields. The name lists come first, in the order
// of lvmeta_list.
enum part : int {
    p_genres,
    p_networks,
    p_created_by,
    p_spoken_languages,
    p_production_countries,
    p_credits,
    p_cast,
    p_crew,
    p_guest_stars,
    p_images,
    p_translations,
    p_external_ids,
    p_collection,
    p_seasons,
    p_episodes,
    p_next_episode,
    p_last_episode,
    p_count
};
constexpr name_ref k_parts[p_count] = {
    "genres", "networks", "created_by", "spoken_languages", "production_countries",
    "credits", "cast", "crew", "guest_stars", "images", "translations", "external_ids",
    "belongs_to_collection", "seasons", "episodes", "next_episode_to_air", "last_episode_to_air",
};
static_assert(int{p_genres} == int{LVMETA_LIST_GENRES} &&
                  int{p_production_countries} == int{LVMETA_LIST_PRODUCTION_COUNTRIES},
              "the lists' parts in the order of lvmeta_list");

constexpr member k_movie_members[] = {
    {"title", LVMETA_DETAIL_TITLE, conv::text},
    {"original_title", LVMETA_DETAIL_ORIGINAL_TITLE, conv::text},
    {"original_language", LVMETA_DETAIL_ORIGINAL_LANGUAGE, conv::text},
    {"overview", LVMETA_DETAIL_OVERVIEW, conv::text},
    {"tagline", LVMETA_DETAIL_TAGLINE, conv::text},
    {"release_date", LVMETA_DETAIL_DATE, conv::text},
    {"status", LVMETA_DETAIL_STATUS, conv::text},
    {"imdb_id", LVMETA_DETAIL_IMDB_ID, conv::text},
    {"poster_path", LVMETA_DETAIL_POSTER_PATH, conv::text},
    {"backdrop_path", LVMETA_DETAIL_BACKDROP_PATH, conv::text},
    {"id", LVMETA_DETAIL_ID, conv::integer},
    {"runtime", LVMETA_DETAIL_RUNTIME, conv::minutes},
    {"vote_average", LVMETA_DETAIL_RATING_PERMILLE, conv::rating},
    {"vote_count", LVMETA_DETAIL_VOTE_COUNT, conv::integer},
    {"popularity", LVMETA_DETAIL_POPULARITY_PERMILLE, conv::popularity},
};
constexpr member_table k_movie = table_of(k_movie_members, k_parts, p_count);

constexpr member k_tv_members[] = {
    {"name", LVMETA_DETAIL_TITLE, conv::text},
    {"original_name", LVMETA_DETAIL_ORIGINAL_TITLE, conv::text},
    {"original_language", LVMETA_DETAIL_ORIGINAL_LANGUAGE, conv::text},
    {"overview", LVMETA_DETAIL_OVERVIEW, conv::text},
    {"tagline", LVMETA_DETAIL_TAGLINE, conv::text},
    {"first_air_date", LVMETA_DETAIL_DATE, conv::text},
    {"last_air_date", LVMETA_DETAIL_LAST_AIR_DATE, conv::text},
    {"status", LVMETA_DETAIL_STATUS, conv::text},
    {"poster_path", LVMETA_DETAIL_POSTER_PATH, conv::text},
    {"backdrop_path", LVMETA_DETAIL_BACKDROP_PATH, conv::text},
    {"id", LVMETA_DETAIL_ID, conv::integer},
    {"episode_run_time", LVMETA_DETAIL_RUNTIME, conv::first_int},
    {"vote_average", LVMETA_DETAIL_RATING_PERMILLE, conv::rating},
    {"vote_count", LVMETA_DETAIL_VOTE_COUNT, conv::integer},
    {"popularity", LVMETA_DETAIL_POPULARITY_PERMILLE, conv::popularity},
    {"in_production", LVMETA_DETAIL_IN_PRODUCTION, conv::boolean},
    {"number_of_seasons", LVMETA_DETAIL_SEASON_TOTAL, conv::integer},
    {"number_of_episodes", LVMETA_DETAIL_EPISODE_TOTAL, conv::integer},
};
// A show's row (lv_tmdb_show_row_of) reads these besides the members above:
// the pass that maps a show finds them too, after the parts.
constexpr name_ref k_tv_row_only[] = {"media_type", "title", "original_title", "release_date"};
constexpr int k_tv_nparts = p_count + sizeof k_tv_row_only / sizeof k_tv_row_only[0];
struct name_list {
    name_ref n[k_tv_nparts];
};
constexpr name_list tv_parts() {
    name_list l{};
    for (int i = 0; i < k_tv_nparts; ++i) l.n[i] = i < p_count ? k_parts[i] : k_tv_row_only[i - p_count];
    return l;
}
constexpr name_list k_tv_parts = tv_parts();
constexpr member_table k_tv = table_of(k_tv_members, k_tv_parts.n, k_tv_nparts);

// The entry of the show's table for each member of its row.
constexpr int k_row_count = sizeof k_lv_tmdb_row_members / sizeof k_lv_tmdb_row_members[0];
struct row_entries {
    int e[k_row_count];
};
constexpr row_entries row_entries_of(const member_table &t) {
    row_entries r{};
    for (int k = 0; k < k_row_count; ++k) r.e[k] = t.entry_of(k_lv_tmdb_row_members[k]);
    return r;
}
constexpr row_entries k_tv_row = row_entries_of(k_tv);
constexpr bool every_entry_found(const row_entries &r) {
    for (int e : r.e)
        if (e < 0) return false;
    return true;
}
static_assert(every_entry_found(k_tv_row), "every member of a show's row in the show's table");

constexpr member k_season_members[] = {
    {"name", LVMETA_DETAIL_TITLE, conv::text},
    {"overview", LVMETA_DETAIL_OVERVIEW, conv::text},
    {"air_date", LVMETA_DETAIL_DATE, conv::text},
    {"poster_path", LVMETA_DETAIL_POSTER_PATH, conv::text},
    {"id", LVMETA_DETAIL_ID, conv::integer},
    {"season_number", LVMETA_DETAIL_SEASON_NUMBER, conv::integer},
    {"vote_average", LVMETA_DETAIL_RATING_PERMILLE, conv::rating},
};
constexpr member_table k_season = table_of(k_season_members, k_parts, p_count);

constexpr member k_episode_members[] = {
    {"name", LVMETA_DETAIL_TITLE, conv::text},
    {"overview", LVMETA_DETAIL_OVERVIEW, conv::text},
    {"air_date", LVMETA_DETAIL_DATE, conv::text},
    {"still_path", LVMETA_DETAIL_STILL_PATH, conv::text},
    {"id", LVMETA_DETAIL_ID, conv::integer},
    {"runtime", LVMETA_DETAIL_RUNTIME, conv::minutes},
    {"vote_average", LVMETA_DETAIL_RATING_PERMILLE, conv::rating},
    {"vote_count", LVMETA_DETAIL_VOTE_COUNT, conv::integer},
    {"season_number", LVMETA_DETAIL_SEASON_NUMBER, conv::integer},
    {"episode_number", LVMETA_DETAIL_EPISODE_NUMBER, conv::integer},
};
constexpr member_table k_episode = table_of(k_episode_members, k_parts, p_count);

// Members of objects inside a details answer; they override the answer's
// own (a film's imdb_id beside its external ids).
constexpr member k_external_ids_members[] = {
    {"imdb_id", LVMETA_DETAIL_IMDB_ID, conv::text},
};
constexpr member_table k_external_ids = table_of(k_external_ids_members);
constexpr member k_collection_members[] = {
    {"name", LVMETA_DETAIL_COLLECTION_NAME, conv::text},
    {"id", LVMETA_DETAIL_COLLECTION_ID, conv::integer},
};
constexpr member_table k_collection = table_of(k_collection_members);

constexpr int ET = LVMETA_EPISODE_TEXT_COUNT;
constexpr member k_episode_item_members[] = {
    {"name", LVMETA_EPISODE_NAME, conv::text},
    {"overview", LVMETA_EPISODE_OVERVIEW, conv::text},
    {"air_date", LVMETA_EPISODE_AIR_DATE, conv::text},
    {"still_path", LVMETA_EPISODE_STILL_PATH, conv::text},
    {"season_number", LVMETA_EPISODE_SEASON, conv::integer},
    {"episode_number", LVMETA_EPISODE_NUMBER, conv::integer},
    {"runtime", LVMETA_EPISODE_RUNTIME, conv::minutes},
    {"vote_average", LVMETA_EPISODE_RATING_PERMILLE, conv::rating},
    {"vote_count", LVMETA_EPISODE_VOTE_COUNT, conv::integer},
    {"id", LVMETA_EPISODE_ID, conv::integer},
};
constexpr member_table k_episode_item = table_of(k_episode_item_members);

// An episode's fields that an episode's own details give, by the details
// field they come from.
struct episode_from_details {
    int episode_field;
    int detail_field;
};
constexpr episode_from_details k_episode_from_details[] = {
    {LVMETA_EPISODE_NAME, LVMETA_DETAIL_TITLE},
    {LVMETA_EPISODE_OVERVIEW, LVMETA_DETAIL_OVERVIEW},
    {LVMETA_EPISODE_AIR_DATE, LVMETA_DETAIL_DATE},
    {LVMETA_EPISODE_IMDB_ID, LVMETA_DETAIL_IMDB_ID},
    {LVMETA_EPISODE_SEASON, LVMETA_DETAIL_SEASON_NUMBER},
    {LVMETA_EPISODE_NUMBER, LVMETA_DETAIL_EPISODE_NUMBER},
    {LVMETA_EPISODE_RUNTIME, LVMETA_DETAIL_RUNTIME},
    {LVMETA_EPISODE_RATING_PERMILLE, LVMETA_DETAIL_RATING_PERMILLE},
    {LVMETA_EPISODE_VOTE_COUNT, LVMETA_DETAIL_VOTE_COUNT},
    {LVMETA_EPISODE_ID, LVMETA_DETAIL_ID},
};

// OMDb's episodes of a season: everything comes as text.
constexpr member k_omdb_episode_members[] = {
    {"Title", LVMETA_EPISODE_NAME, conv::text},
    {"Released", LVMETA_EPISODE_AIR_DATE, conv::text},
    {"imdbID", LVMETA_EPISODE_IMDB_ID, conv::text},
    {"Episode", LVMETA_EPISODE_NUMBER, conv::integer},
    {"imdbRating", LVMETA_EPISODE_RATING_PERMILLE, conv::rating},
};
// OMDb's season itself.
constexpr member k_omdb_season_members[] = {
    {"Title", LVMETA_DETAIL_TITLE, conv::text},
    {"Season", LVMETA_DETAIL_SEASON_NUMBER, conv::integer},
    {"totalSeasons", LVMETA_DETAIL_SEASON_TOTAL, conv::integer},
};
constexpr member_table k_omdb_season = table_of(k_omdb_season_members);
constexpr member_table k_omdb_episode = table_of(k_omdb_episode_members);

constexpr member k_season_item_members[] = {
    {"name", LVMETA_SEASON_NAME, conv::text},
    {"air_date", LVMETA_SEASON_AIR_DATE, conv::text},
    {"overview", LVMETA_SEASON_OVERVIEW, conv::text},
    {"poster_path", LVMETA_SEASON_POSTER_PATH, conv::text},
    {"season_number", LVMETA_SEASON_NUMBER, conv::integer},
    {"episode_count", LVMETA_SEASON_EPISODE_COUNT, conv::integer},
    {"id", LVMETA_SEASON_ID, conv::integer},
};
constexpr member_table k_season_item = table_of(k_season_item_members);

constexpr member k_cast_members[] = {
    {"name", LVMETA_CREDIT_NAME, conv::text},
    {"character", LVMETA_CREDIT_ROLE, conv::text},
    {"profile_path", LVMETA_CREDIT_PROFILE_PATH, conv::text},
    {"id", LVMETA_CREDIT_PERSON_ID, conv::integer},
    {"order", LVMETA_CREDIT_ORDER, conv::integer},
};
constexpr member_table k_cast = table_of(k_cast_members);

constexpr member k_crew_members[] = {
    {"name", LVMETA_CREDIT_NAME, conv::text},
    {"job", LVMETA_CREDIT_ROLE, conv::text},
    {"department", LVMETA_CREDIT_DEPARTMENT, conv::text},
    {"profile_path", LVMETA_CREDIT_PROFILE_PATH, conv::text},
    {"id", LVMETA_CREDIT_PERSON_ID, conv::integer},
};
constexpr member_table k_crew = table_of(k_crew_members);
constexpr member k_crew_role_members[] = {
    {"job", LVMETA_CREDIT_ROLE, conv::text},
    {"department", LVMETA_CREDIT_DEPARTMENT, conv::text},
};
constexpr member_table k_crew_role = table_of(k_crew_role_members);

// The member of a list's elements that the list keeps.
constexpr name_ref k_list_items[LVMETA_LIST_COUNT] = {
    "name", "name", "name", "english_name", "iso_3166_1",
};

// The most entries one list keeps; the rest is dropped with a warning.
constexpr int k_max_entries = k_lv_max_rows;

// Appends one record per element of arr made by `make`; false when memory
// ran out. Past k_max_entries the call gets a warning, once. Room for every
// element is made at once, as an answer says how many it holds.
template <class Rec, class Make>
bool add_all(lvmeta_call &call, lv_vec<Rec> &to, yyjson_val *arr, Make &&make) {
    size_t count = yyjson_arr_size(arr);
    if (count == 0) return true;
    size_t room = static_cast<size_t>(k_max_entries - std::min(to.n, k_max_entries));
    if (!to.reserve(to.n + static_cast<int>(std::min(count, room)))) return false;
    size_t idx, max;
    yyjson_val *item;
    yyjson_arr_foreach(arr, idx, max, item) {
        if (to.n >= k_max_entries) {
            lv_call_warn(call, "%s: more than %d entries, the rest left out", call.op, k_max_entries);
            return true;
        }
        Rec &rec = to.p[to.n];
        rec = Rec{};
        if (make(item, rec)) ++to.n;
    }
    return true;
}

bool add_lists(lvmeta_call &call, lv_details *d, yyjson_val *const *parts) {
    for (int l = 0; l < LVMETA_LIST_COUNT; ++l) {
        const name_ref &name = k_list_items[l];
        bool ok = add_all(call, d->lists[l], parts[l], [&](yyjson_val *item, const char *&out) {
            out = text_of(member_of(item, name));
            return out != nullptr;
        });
        if (!ok) return false;
    }
    return true;
}

// Crew members a player shows: directors and writers.
bool crew_shown(const lv_credit_rec &c) {
    const char *job = c.text[LVMETA_CREDIT_ROLE];
    const char *dept = c.text[LVMETA_CREDIT_DEPARTMENT];
    return (job && job[0] == 'D' && strcmp(job, "Director") == 0) ||
           (dept && dept[0] == 'W' && strcmp(dept, "Writing") == 0);
}

// Billing order of a cast member: -1 (none) after every other.
unsigned long long billing(const lv_credit_rec &c) {
    return static_cast<unsigned long long>(c.num[LVMETA_CREDIT_ORDER - LVMETA_CREDIT_TEXT_COUNT]);
}

// Sorts credits by billing order, equals in the answer's order (a merge
// sort, as casts run to thousands); false when memory ran out. A cast the
// answer sends in billing order already, as TMDb does, is left as it is.
bool sort_by_order(lv_credit_rec *p, int n) {
    int sorted = 1;
    while (sorted < n && billing(p[sorted - 1]) <= billing(p[sorted])) ++sorted;
    if (sorted >= n) return true;
    lv_credit_rec *tmp = static_cast<lv_credit_rec *>(malloc(sizeof(lv_credit_rec) * static_cast<size_t>(n)));
    if (!tmp) return false;
    for (int width = 1; width < n; width *= 2) {
        for (int lo = 0; lo < n; lo += 2 * width) {
            int mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = billing(p[j]) < billing(p[i]) ? p[j++] : p[i++];
            while (i < mid) tmp[k++] = p[i++];
            while (j < hi) tmp[k++] = p[j++];
        }
        memcpy(static_cast<void *>(p), tmp, sizeof(lv_credit_rec) * static_cast<size_t>(n));
    }
    free(tmp);
    return true;
}

// The cast in billing order (entries without an order last, the answer's
// order kept among equals), the crew a player shows and a show's creators.
// The credits are the appended `credits`, else the answer's own members.
bool add_credits(lvmeta_call &call, lv_details *d, yyjson_val *const *parts) {
    yyjson_val *cast_of = parts[p_cast], *crew_of = parts[p_crew], *guests = parts[p_guest_stars];
    if (yyjson_is_obj(parts[p_credits])) {
        static constexpr name_ref k_names[] = {"cast", "crew", "guest_stars"};
        yyjson_val *in[3];
        find_members(parts[p_credits], k_names, in);
        cast_of = in[0];
        crew_of = in[1];
        if (in[2]) guests = in[2];
    }
    auto cast = [](yyjson_val *item, lv_credit_rec &rec) {
        map_members(item, k_cast, rec);
        return rec.text[LVMETA_CREDIT_NAME] != nullptr;
    };
    lv_vec<lv_credit_rec> &c = d->credits[LVMETA_CAST];
    if (!add_all(call, c, cast_of, cast)) return false;
    if (!sort_by_order(c.p, c.n)) return false;
    int regulars = c.n;
    if (!add_all(call, c, guests, cast)) return false;
    if (!sort_by_order(c.p + regulars, c.n - regulars)) return false;

    lv_vec<lv_credit_rec> &crew = d->credits[LVMETA_CREW];
    // Most of a film's crew is not shown: its job and department decide
    // before the rest of the member is read.
    bool ok = add_all(call, crew, crew_of, [](yyjson_val *item, lv_credit_rec &rec) {
        map_members(item, k_crew_role, rec);
        if (!crew_shown(rec)) return false;
        map_members(item, k_crew, rec);
        return rec.text[LVMETA_CREDIT_NAME] != nullptr;
    });
    if (!ok) return false;
    return add_all(call, crew, parts[p_created_by], [](yyjson_val *item, lv_credit_rec &rec) {
        map_members(item, k_crew, rec);
        rec.text[LVMETA_CREDIT_ROLE] = "Creator";
        rec.text[LVMETA_CREDIT_DEPARTMENT] = "Creator";
        return rec.text[LVMETA_CREDIT_NAME] != nullptr;
    });
}

// ---- languages -------------------------------------------------------------------

// Whether a translation's language and country are those of tag.
bool translation_of(yyjson_val *tr, const char *tag) {
    const char *lang = yyjson_get_str(yyjson_obj_get(tr, "iso_639_1"));
    if (!lang) return false;
    size_t n = strcspn(tag, "-");
    if (strlen(lang) != n || strncasecmp(lang, tag, n) != 0) return false;
    if (!tag[n]) return true;
    const char *country = yyjson_get_str(yyjson_obj_get(tr, "iso_3166_1"));
    const char *region = tag + n + 1;
    return country && strcasecmp(country, region) == 0;
}

// A text the first language lacks, from the next language of the chain
// whose translation has it.
struct translated {
    int field;
    const char *name;     // in a translation's data
    const char *other;    // its name for shows, or null
};
constexpr translated k_translated[] = {
    {LVMETA_DETAIL_TITLE, "title", "name"},
    {LVMETA_DETAIL_OVERVIEW, "overview", nullptr},
    {LVMETA_DETAIL_TAGLINE, "tagline", nullptr},
};

void apply_translations(lv_details *d, yyjson_val *translations, const lv_langs &langs) {
    yyjson_val *list = yyjson_obj_get(translations, "translations");
    if (!yyjson_is_arr(list)) return;
    for (const translated &t : k_translated) {
        if (d->main.text[t.field]) continue;
        for (int l = 1; l < langs.n && !d->main.text[t.field]; ++l) {
            size_t idx, max;
            yyjson_val *tr;
            yyjson_arr_foreach(list, idx, max, tr) {
                if (!translation_of(tr, langs.tag[l])) continue;
                yyjson_val *data = yyjson_obj_get(tr, "data");
                const char *s = text_of(yyjson_obj_get(data, t.name));
                if (!s && t.other) s = text_of(yyjson_obj_get(data, t.other));
                if (s) {
                    d->main.text[t.field] = s;
                    break;
                }
            }
        }
    }
}

// The image of the list that the chain prefers: the first of a language
// of the chain, in its order, then the first without a language; null
// when the list has neither. One pass: each image is ranked by the place
// of its language in the chain.
const char *preferred_image(yyjson_val *list, const lv_langs &langs) {
    static constexpr name_ref k_names[] = {"iso_639_1", "file_path"};
    size_t primary[k_lv_max_langs];
    for (int l = 0; l < langs.n; ++l) primary[l] = strcspn(langs.tag[l], "-");
    const char *best = nullptr;
    int best_rank = langs.n + 1;
    size_t idx, max;
    yyjson_val *img;
    yyjson_arr_foreach(list, idx, max, img) {
        yyjson_val *in[2];
        find_members(img, k_names, in);
        int rank = langs.n + 1;
        if (yyjson_is_null(in[0])) {
            rank = langs.n;
        } else if (yyjson_is_str(in[0])) {
            size_t len = yyjson_get_len(in[0]);
            for (int l = 0; l < langs.n && l < best_rank; ++l) {
                if (len == primary[l] && strncasecmp(yyjson_get_str(in[0]), langs.tag[l], len) == 0) {
                    rank = l;
                    break;
                }
            }
        }
        if (rank >= best_rank) continue;
        const char *path = text_of(in[1]);
        if (!path) continue;
        best = path;
        best_rank = rank;
        if (rank == 0) break;
    }
    return best;
}

void apply_images(lv_details *d, yyjson_val *images, const lv_langs &langs) {
    static constexpr name_ref k_lists[] = {"posters", "backdrops", "stills"};
    static constexpr int k_fields[] = {LVMETA_DETAIL_POSTER_PATH, LVMETA_DETAIL_BACKDROP_PATH,
                                       LVMETA_DETAIL_STILL_PATH};
    yyjson_val *lists[3];
    find_members(images, k_lists, lists);
    for (int i = 0; i < 3; ++i)
        if (const char *path = preferred_image(lists[i], langs)) d->main.text[k_fields[i]] = path;
}

// The chain of a call: its own, else the client's, else none (TMDb's
// default language).
const lv_langs k_no_langs{};

const lv_langs &chain_of(const lvmeta_call &call) {
    if (call.args.langs) return *call.args.langs;
    return call.client ? call.client->langs : k_no_langs;
}

// ---- the operations ------------------------------------------------------------------

enum class what { movie, tv, season, episode };

struct kind_info {
    const char *kind;
    const member_table *table;
};

constexpr kind_info k_kinds[] = {
    {"movie", &k_movie},
    {"tv", &k_tv},
    {"season", &k_season},
    {"episode", &k_episode},
};

int oom(lvmeta_call &call) { return lv_call_fail(call, LVMETA_ERR_OOM, "oom storing %s", call.op); }

// Whether the answer is the one asked for: the title's id, or the season
// and episode numbers.
bool answer_matches(const lvmeta_call &call, what w, const lv_detail_rec &rec) {
    switch (w) {
        case what::movie:
        case what::tv: return rec.num[num(LVMETA_DETAIL_ID)] == call.args.number;
        case what::season: return rec.num[num(LVMETA_DETAIL_SEASON_NUMBER)] == call.args.number2;
        case what::episode:
            return rec.num[num(LVMETA_DETAIL_SEASON_NUMBER)] == call.args.number2 &&
                   rec.num[num(LVMETA_DETAIL_EPISODE_NUMBER)] == call.args.number3;
    }
    return false;
}

bool episode_item(yyjson_val *item, lv_episode_rec &rec) {
    map_members(item, k_episode_item, rec);
    // TMDb sends an average of 0 for an episode without votes.
    if (rec.num[LVMETA_EPISODE_VOTE_COUNT - ET] == 0) rec.num[LVMETA_EPISODE_RATING_PERMILLE - ET] = -1;
    return yyjson_is_obj(item);
}

// A season's episodes; those that do not say their season (answers of
// 2014) take the season's number.
bool add_episodes(lvmeta_call &call, lv_details *d, yyjson_val *episodes, long long season_number) {
    int from = d->episodes.n;
    if (!add_all(call, d->episodes, episodes, episode_item)) return false;
    for (int i = from; i < d->episodes.n; ++i) {
        long long &s = d->episodes.p[i].num[LVMETA_EPISODE_SEASON - ET];
        if (s < 0) s = season_number;
    }
    return true;
}

// The episode of an episode's own answer, from its details: the texts as
// the chain gives them, the still the answer names (not the preferred one).
lv_episode_rec episode_of(const lv_detail_rec &m, const char *still) {
    lv_episode_rec e;
    for (const episode_from_details &f : k_episode_from_details) {
        if (f.episode_field < ET) e.text[f.episode_field] = m.text[f.detail_field];
        else e.num[f.episode_field - ET] = m.num[num(f.detail_field)];
    }
    e.text[LVMETA_EPISODE_STILL_PATH] = still;
    return e;
}

// The members of a details answer its table names, by entry (see
// map_members).
using found_members = yyjson_val *[k_most_names];

// Maps a details answer; `found` receives its members its table names.
int map_details(lvmeta_call &call, yyjson_val *root, what w, found_members &found) {
    lvmeta_result *res = call.res;
    lv_details *d = details_of(res);
    if (!d || !keep_doc(d, res)) return oom(call);
    const kind_info &k = k_kinds[static_cast<int>(w)];
    // Only the table's own entries are read.
    for (int e = 0; e < k.table->n + k.table->nparts; ++e) found[e] = nullptr;
    // The members of more than one field.
    yyjson_val *const *parts = found + k.table->n;
    lv_detail_rec &m = d->main;
    map_members(root, *k.table, m, found);
    // A season's external ids carry no IMDb id.
    if (w != what::season) map_members(parts[p_external_ids], k_external_ids, m);
    if (w == what::movie) map_members(parts[p_collection], k_collection, m);
    if (!answer_matches(call, w, m))
        return lv_call_fail(call, LVMETA_ERR_BAD_JSON, "%s: the answer is not of tmdb %d", call.op,
                            call.args.number);
    m.text[LVMETA_DETAIL_KIND] = k.kind;
    if (m.num[num(LVMETA_DETAIL_VOTE_COUNT)] == 0) m.num[num(LVMETA_DETAIL_RATING_PERMILLE)] = -1;
    const char *own_still = m.text[LVMETA_DETAIL_STILL_PATH];
    const lv_langs &langs = chain_of(call);
    if (langs.n > 1) apply_translations(d, parts[p_translations], langs);
    apply_images(d, parts[p_images], langs);
    int year = lv_year_from_date(m.text[LVMETA_DETAIL_DATE]);
    if (year > 0) m.num[num(LVMETA_DETAIL_YEAR)] = year;

    if (!add_lists(call, d, parts) || !add_credits(call, d, parts)) return oom(call);
    bool ok = add_all(call, d->seasons, parts[p_seasons], [](yyjson_val *item, lv_season_rec &rec) {
        map_members(item, k_season_item, rec);
        return yyjson_is_obj(item);
    });
    if (!ok) return oom(call);
    if (w == what::season &&
        !add_episodes(call, d, parts[p_episodes], m.num[num(LVMETA_DETAIL_SEASON_NUMBER)]))
        return oom(call);
    if (w == what::episode && !d->episodes.push(episode_of(m, own_still))) return oom(call);
    if (yyjson_is_obj(parts[p_next_episode])) d->has_next = episode_item(parts[p_next_episode], d->next);
    return LVMETA_OK;
}

// Sends a details request of the call: the path is built already.
void send_details(lvmeta_call &call, lv_mapper map, bool appends) {
    const lv_langs &langs = chain_of(call);
    if (appends) {
        // Both values are the library's own, sent escaped (',' as %2C); a
        // chain's tags are letters, digits and '-', which travel as they are.
        lv_call_param_escaped(call, "append_to_response",
                              langs.n > 1 ? "credits%2Cexternal_ids%2Cimages%2Ctranslations"
                                          : "credits%2Cexternal_ids%2Cimages");
        // Images of the chain's languages, then those without one.
        char list[k_lv_max_langs * 6 + 8];
        size_t n = 0;
        for (int l = 0; l < langs.n; ++l) {
            size_t len = strcspn(langs.tag[l], "-");
            bool seen = false;
            for (int k = 0; k < l; ++k)
                seen |= strcspn(langs.tag[k], "-") == len && strncasecmp(langs.tag[k], langs.tag[l], len) == 0;
            if (seen) continue;
            memcpy(list + n, langs.tag[l], len);
            n += len;
            memcpy(list + n, "%2C", 3);
            n += 3;
        }
        if (langs.n == 0) {
            // The language every other operation sends.
            memcpy(list, "en%2C", 5);
            n = 5;
        }
        memcpy(list + n, "null", 5);
        lv_call_param_escaped(call, "include_image_language", list);
    }
    if (langs.n) call.language = langs.tag[0];
    call.not_found_message = true;
    lv_call_send(call, map);
}

// Takes the call's chain, or refuses it; false when the call has ended.
bool take_chain(lvmeta_call &call, const char *languages) {
    if (!languages || !*languages) return true;
    call.args.langs = static_cast<lv_langs *>(malloc(sizeof(lv_langs)));
    if (!call.args.langs) {
        lv_call_end(call, oom(call));
        return false;
    }
    if (!lv_langs_parse(languages, call.args.langs)) {
        lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG,
                                       "%s: languages must be 1-8 language tags separated by commas",
                                       call.op));
        return false;
    }
    return true;
}

template <what W>
int map_kind(lvmeta_call &call, yyjson_val *root) {
    found_members found;
    return map_details(call, root, W, found);
}

void movie(lvmeta_call &call, int tmdb_id, const char *languages) {
    if (tmdb_id < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s", "tmdb_movie: tmdb_id > 0"));
    if (!take_chain(call, languages)) return;
    call.args.number = tmdb_id;
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/movie/");
    lv_call_segment(call, tmdb_id);
    send_details(call, map_kind<what::movie>, true);
}

// The seasons of a show that one request appends at most.
constexpr int k_max_appends = 20;

int map_tv_seasons(lvmeta_call &call, yyjson_val *root);

// Asks for the next seasons of the show, up to k_max_appends.
void request_seasons(lvmeta_call &call) {
    lv_details *d = call.res->details;
    // ",season/" and ten digits at most per season.
    char list[k_max_appends * 20];
    size_t n = 0;
    for (int i = d->pending_at; i < d->pending.n && i < d->pending_at + k_max_appends; ++i) {
        int len = snprintf(list + n, sizeof list - n, "%sseason/%d", n ? "," : "", d->pending.p[i]);
        if (len < 0 || static_cast<size_t>(len) >= sizeof list - n) break;
        n += static_cast<size_t>(len);
    }
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/tv/");
    lv_call_segment(call, call.args.number);
    lv_call_param(call, "append_to_response", list);
    send_details(call, map_tv_seasons, false);
}

int map_tv_seasons(lvmeta_call &call, yyjson_val *root) {
    lvmeta_result *res = call.res;
    lv_details *d = res->details;
    if (!keep_doc(d, res)) return oom(call);
    int end = std::min(d->pending.n, d->pending_at + k_max_appends);
    for (; d->pending_at < end; ++d->pending_at) {
        char name[24];
        snprintf(name, sizeof name, "season/%d", d->pending.p[d->pending_at]);
        yyjson_val *season = yyjson_obj_get(root, name);
        if (!yyjson_is_obj(season)) {
            lv_call_warn(call, "%s: the answer has no %s", call.op, name);
            continue;
        }
        static constexpr name_ref k_names[] = {"episodes", "season_number"};
        yyjson_val *in[2];
        find_members(season, k_names, in);
        if (!add_episodes(call, d, in[0], integer_of(in[1]))) return oom(call);
    }
    if (d->pending_at < d->pending.n) call.next = request_seasons;
    return LVMETA_OK;
}

int map_tv(lvmeta_call &call, yyjson_val *root) {
    found_members found;
    int rc = map_details(call, root, what::tv, found);
    if (rc != LVMETA_OK) return rc;
    // The readers of a TV details answer serve this one too: its seasons
    // and last aired episode.
    lvmeta_result *res = call.res;
    lv_details *d = res->details;
    // The row from the members the pass over the show found.
    yyjson_val *row[k_row_count];
    for (int k = 0; k < k_row_count; ++k) row[k] = found[k_tv_row.e[k]];
    if (!lv_tmdb_show_row_of(call, root, row, d->main.text[LVMETA_DETAIL_IMDB_ID])) return oom(call);
    res->seasons_set = res->last_episode_set = true;
    // The seasons lie in the details' arena, their posters in the document
    // the details keep.
    if (d->seasons.n) {
        size_t count = static_cast<size_t>(d->seasons.n);
        res->seasons.num = static_cast<int *>(d->arena.take(sizeof(int) * count));
        res->seasons.poster = static_cast<char **>(d->arena.take(sizeof(char *) * count));
        if (!res->seasons.num || !res->seasons.poster) {
            res->seasons = lv_seasons{};
            return oom(call);
        }
        res->seasons.cap = d->seasons.n;
    }
    res->seasons.borrowed = true;
    for (int i = 0; i < d->seasons.n; ++i) {
        const lv_season_rec &s = d->seasons.p[i];
        long long n = s.num[LVMETA_SEASON_NUMBER - LVMETA_SEASON_TEXT_COUNT];
        if (!lv_seasons_add(&res->seasons, n >= 0 && n <= INT_MAX ? static_cast<int>(n) : -1,
                            s.text[LVMETA_SEASON_POSTER_PATH]))
            return oom(call);
    }
    yyjson_val *last = found[k_tv.n + p_last_episode];
    res->last_ep_season = lv_json_int(yyjson_obj_get(last, "season_number"), -1);
    res->last_ep_number = lv_json_int(yyjson_obj_get(last, "episode_number"), -1);
    if (!call.args.flag) return LVMETA_OK;
    for (int i = 0; i < d->seasons.n; ++i) {
        long long n = d->seasons.p[i].num[LVMETA_SEASON_NUMBER - LVMETA_SEASON_TEXT_COUNT];
        if (n < 0 || n > INT_MAX) continue;
        if (!d->pending.push(static_cast<int>(n))) return oom(call);
    }
    if (d->pending.n) call.next = request_seasons;
    return LVMETA_OK;
}

void tv(lvmeta_call &call, int tmdb_id, int flags, const char *languages) {
    if (tmdb_id < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s", "tmdb_tv: tmdb_id > 0"));
    if (!take_chain(call, languages)) return;
    call.args.number = tmdb_id;
    call.args.flag = (flags & LVMETA_TV_EPISODES) != 0;
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/tv/");
    lv_call_segment(call, tmdb_id);
    send_details(call, map_tv, true);
}

void season_op(lvmeta_call &call, int tmdb_id, int season_number, const char *languages) {
    if (tmdb_id < 1 || season_number < 0)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "tmdb_season: tmdb_id > 0, season >= 0"));
    if (!take_chain(call, languages)) return;
    call.args.number = tmdb_id;
    call.args.number2 = season_number;
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/tv/");
    lv_call_segment(call, tmdb_id);
    lv_call_path(call, "/season/");
    lv_call_segment(call, season_number);
    send_details(call, map_kind<what::season>, true);
}

void episode_op(lvmeta_call &call, int tmdb_id, int season_number, int episode_number,
             const char *languages) {
    if (tmdb_id < 1 || season_number < 0 || episode_number < 0)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "tmdb_episode: tmdb_id > 0, season >= 0, episode >= 0"));
    if (!take_chain(call, languages)) return;
    call.args.number = tmdb_id;
    call.args.number2 = season_number;
    call.args.number3 = episode_number;
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/tv/");
    lv_call_segment(call, tmdb_id);
    lv_call_path(call, "/season/");
    lv_call_segment(call, season_number);
    lv_call_path(call, "/episode/");
    lv_call_segment(call, episode_number);
    send_details(call, map_kind<what::episode>, true);
}

// ---- images ------------------------------------------------------------------------

// The configuration's size lists, by kind.
constexpr const char *k_size_members[LVMETA_IMAGE_KIND_COUNT] = {
    "poster_sizes", "backdrop_sizes", "still_sizes", "profile_sizes", "logo_sizes",
};

// Built-in sizes, for a client without a configuration answer.
constexpr const char *k_builtin_base = "https://image.tmdb.org/t/p/";
constexpr int k_builtin_widths[LVMETA_IMAGE_KIND_COUNT][8] = {
    {92, 154, 185, 342, 500, 780},
    {300, 780, 1280},
    {92, 185, 300},
    {45, 185},
    {45, 92, 154, 185, 300, 500},
};

lv_image_config *config_of(yyjson_val *root) {
    yyjson_val *images = yyjson_obj_get(root, "images");
    const char *base = text_of(yyjson_obj_get(images, "secure_base_url"));
    if (!base) base = text_of(yyjson_obj_get(images, "base_url"));
    void *block = malloc(sizeof(lv_image_config));
    if (!block) return nullptr;
    lv_image_config *c = new (block) lv_image_config;
    bool ok = (c->base = lv_strdup(base ? base : k_builtin_base)) != nullptr;
    for (int k = 0; k < LVMETA_IMAGE_KIND_COUNT && ok; ++k) {
        size_t idx, max;
        yyjson_val *size;
        yyjson_arr_foreach(yyjson_obj_get(images, k_size_members[k]), idx, max, size) {
            const char *s = text_of(size);
            if (!s || strlen(s) > 16) continue;
            char *copy = lv_strdup(s);
            if (!copy || !c->sizes[k].push(copy)) {
                free(copy);
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        lv_image_config_release(c);
        return nullptr;
    }
    return c;
}

int map_configuration(lvmeta_call &call, yyjson_val *root) {
    if (!yyjson_is_obj(yyjson_obj_get(root, "images")))
        return lv_call_fail(call, LVMETA_ERR_BAD_JSON, "%s", "tmdb_configuration: no images");
    lv_details *d = details_of(call.res);
    if (!d) return oom(call);
    d->images = config_of(root);
    if (!d->images) return oom(call);
    if (call.client) {
        lv_image_config *none = nullptr;
        d->images->refs.fetch_add(1, std::memory_order_relaxed);
        if (!call.client->images.compare_exchange_strong(none, d->images, std::memory_order_acq_rel))
            lv_image_config_release(d->images);
    }
    return LVMETA_OK;
}

void configuration(lvmeta_call &call) {
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/configuration");
    call.not_found_message = true;
    lv_call_send(call, map_configuration);
}

// The width of a published size ("w342"), or -1 for another ("original",
// "h632").
long width_of(const char *size) {
    if (size[0] != 'w' || !size[1]) return -1;
    long w = 0;
    for (const char *p = size + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || w > 100000) return -1;
        w = w * 10 + (*p - '0');
    }
    return w;
}

}  // namespace

LV_CLIENT_FORMS(tmdb_movie, "tmdb_movie", movie, (int tmdb_id, const char *languages),
                (tmdb_id, languages))
LV_CLIENT_FORMS(tmdb_tv, "tmdb_tv", tv, (int tmdb_id, int flags, const char *languages),
                (tmdb_id, flags, languages))
LV_CLIENT_FORMS(tmdb_season, "tmdb_season", season_op,
                (int tmdb_id, int season, const char *languages), (tmdb_id, season, languages))
LV_CLIENT_FORMS(tmdb_episode, "tmdb_episode", episode_op,
                (int tmdb_id, int season, int episode, const char *languages),
                (tmdb_id, season, episode, languages))

lvmeta_result *lvmeta_client_tmdb_configuration(lvmeta_client *client) {
    return lv_client_call(client, "tmdb_configuration", [&](lvmeta_call &call) { configuration(call); });
}

int lvmeta_client_tmdb_configuration_async(lvmeta_client *client, lvmeta_done done, void *user) {
    return lv_client_async(client, "tmdb_configuration", done, user,
                           [&](lvmeta_call &call) { configuration(call); });
}

char *lvmeta_client_image_url(lvmeta_client *c, lvmeta_image_kind kind, const char *path, int width) {
    if (!c || !path || !*path || kind < 0 || kind >= LVMETA_IMAGE_KIND_COUNT) return nullptr;
    // Full URLs (iTunes, OMDb) are the image's URL already.
    if (strncmp(path, "https://", 8) == 0 || strncmp(path, "http://", 7) == 0) return lv_strdup(path);
    const lv_image_config *config = c->images.load(std::memory_order_acquire);
    char size[24] = "original";
    long best = -1;
    if (width > 0) {
        auto consider = [&](long w) {
            if (w >= width && (best < 0 || w < best)) best = w;
        };
        if (config) {
            for (int i = 0; i < config->sizes[kind].n; ++i) consider(width_of(config->sizes[kind].p[i]));
        } else {
            for (int w : k_builtin_widths[kind])
                if (w > 0) consider(w);
        }
    }
    if (best > 0) snprintf(size, sizeof size, "w%ld", best);
    lvbuf url;
    bool ok = lv_buf_adds(&url, config ? config->base : k_builtin_base) == 0;
    size_t n = url.n;
    if (ok && n && url.p[n - 1] != '/') ok = lv_buf_adds(&url, "/") == 0;
    ok = ok && lv_buf_adds(&url, size) == 0 && (path[0] == '/' || lv_buf_adds(&url, "/") == 0);
    lv_percent_escape(path, lv_image_byte_kept, [&](const char *piece, size_t len) {
        ok = ok && lv_buf_add(&url, piece, len) == 0;
    });
    if (!ok) {
        lv_buf_free(&url);
        return nullptr;
    }
    return url.p;
}

// ---- OMDb seasons -------------------------------------------------------------------

// An OMDb season answer's episodes, kept as details of the result.
int lv_omdb_season_episodes(lvmeta_call &call, yyjson_val *root) {
    lv_details *d = details_of(call.res);
    if (!d) return oom(call);
    d->main.text[LVMETA_DETAIL_KIND] = "season";
    map_members(root, k_omdb_season, d->main);
    long long season_number = d->main.num[num(LVMETA_DETAIL_SEASON_NUMBER)];
    bool ok = add_all(call, d->episodes, yyjson_obj_get(root, "Episodes"), [&](yyjson_val *item, lv_episode_rec &rec) {
        map_members(item, k_omdb_episode, rec);
        rec.num[LVMETA_EPISODE_SEASON - ET] = season_number;
        return yyjson_is_obj(item);
    });
    return ok ? LVMETA_OK : oom(call);
}

// ---- reading ---------------------------------------------------------------------------

namespace {

const lv_details *details(const lvmeta_result *r) { return r ? r->details : nullptr; }

template <int NT, int NN>
const char *rec_text(const lv_rec<NT, NN> *rec, int field) {
    return rec && field >= 0 && field < NT ? lv_or_empty(rec->text[field]) : "";
}

template <int NT, int NN>
long long rec_number(const lv_rec<NT, NN> *rec, int field) {
    return rec && field >= NT && field < NT + NN ? rec->num[field - NT] : -1;
}

template <class Rec>
const Rec *at(const lv_vec<Rec> &v, int i) {
    return i >= 0 && i < v.n ? &v.p[i] : nullptr;
}

template <size_t N>
const char *name_in(const char *const (&names)[N], int i) {
    return i >= 0 && static_cast<size_t>(i) < N ? names[i] : "";
}

constexpr const char *k_detail_names[] = {
    "kind", "title", "original_title", "original_language", "overview", "tagline", "date",
    "last_air_date", "status", "imdb_id", "poster_path", "backdrop_path", "still_path",
    "collection_name", "id", "year", "runtime", "rating_permille", "vote_count",
    "popularity_permille", "collection_id", "in_production", "season_total", "episode_total",
    "season_number", "episode_number",
};
static_assert(sizeof k_detail_names / sizeof *k_detail_names == LVMETA_DETAIL_COUNT, "one name per field");
constexpr const char *k_credit_names[] = {"name", "role", "department", "profile_path", "person_id", "order"};
static_assert(sizeof k_credit_names / sizeof *k_credit_names == LVMETA_CREDIT_COUNT, "one name per field");
constexpr const char *k_episode_names[] = {"name", "overview", "air_date", "still_path", "imdb_id", "season",
                                           "episode", "runtime", "rating_permille", "vote_count", "id"};
static_assert(sizeof k_episode_names / sizeof *k_episode_names == LVMETA_EPISODE_COUNT, "one name per field");
constexpr const char *k_season_names[] = {"name", "air_date", "overview", "poster_path", "season",
                                          "episode_count", "id"};
static_assert(sizeof k_season_names / sizeof *k_season_names == LVMETA_SEASON_COUNT, "one name per field");
constexpr const char *k_list_names[] = {"genres", "networks", "created_by", "spoken_languages",
                                        "production_countries"};
static_assert(sizeof k_list_names / sizeof *k_list_names == LVMETA_LIST_COUNT, "one name per list");

}  // namespace

const char *lvmeta_detail_name(lvmeta_detail f) { return name_in(k_detail_names, f); }
const char *lvmeta_credit_field_name(lvmeta_credit_field f) { return name_in(k_credit_names, f); }
const char *lvmeta_episode_field_name(lvmeta_episode_field f) { return name_in(k_episode_names, f); }
const char *lvmeta_season_field_name(lvmeta_season_field f) { return name_in(k_season_names, f); }
const char *lvmeta_list_name(lvmeta_list l) { return name_in(k_list_names, l); }

int lvmeta_details_known(const lvmeta_result *r) {
    const lv_details *d = details(r);
    return d && d->main.text[LVMETA_DETAIL_KIND] ? 1 : 0;
}

const char *lvmeta_details_text(const lvmeta_result *r, lvmeta_detail f) {
    const lv_details *d = details(r);
    return rec_text(d ? &d->main : nullptr, f);
}

long long lvmeta_details_number(const lvmeta_result *r, lvmeta_detail f) {
    const lv_details *d = details(r);
    return rec_number(d ? &d->main : nullptr, f);
}

int lvmeta_details_list_count(const lvmeta_result *r, lvmeta_list l) {
    const lv_details *d = details(r);
    return d && l >= 0 && l < LVMETA_LIST_COUNT ? d->lists[l].n : 0;
}

const char *lvmeta_details_list_item(const lvmeta_result *r, lvmeta_list l, int i) {
    const lv_details *d = details(r);
    if (!d || l < 0 || l >= LVMETA_LIST_COUNT) return "";
    const char *const *s = at(d->lists[l], i);
    return s ? *s : "";
}

int lvmeta_credit_count(const lvmeta_result *r, int which) {
    const lv_details *d = details(r);
    return d && (which == LVMETA_CAST || which == LVMETA_CREW) ? d->credits[which].n : 0;
}

const char *lvmeta_credit_text(const lvmeta_result *r, int which, int i, lvmeta_credit_field f) {
    const lv_details *d = details(r);
    if (!d || (which != LVMETA_CAST && which != LVMETA_CREW)) return "";
    return rec_text(at(d->credits[which], i), f);
}

long long lvmeta_credit_number(const lvmeta_result *r, int which, int i, lvmeta_credit_field f) {
    const lv_details *d = details(r);
    if (!d || (which != LVMETA_CAST && which != LVMETA_CREW)) return -1;
    return rec_number(at(d->credits[which], i), f);
}

int lvmeta_details_season_count(const lvmeta_result *r) {
    const lv_details *d = details(r);
    return d ? d->seasons.n : 0;
}

const char *lvmeta_details_season_text(const lvmeta_result *r, int i, lvmeta_season_field f) {
    const lv_details *d = details(r);
    return d ? rec_text(at(d->seasons, i), f) : "";
}

long long lvmeta_details_season_number(const lvmeta_result *r, int i, lvmeta_season_field f) {
    const lv_details *d = details(r);
    return d ? rec_number(at(d->seasons, i), f) : -1;
}

int lvmeta_episode_count(const lvmeta_result *r) {
    const lv_details *d = details(r);
    return d ? d->episodes.n : 0;
}

const char *lvmeta_episode_text(const lvmeta_result *r, int i, lvmeta_episode_field f) {
    const lv_details *d = details(r);
    return d ? rec_text(at(d->episodes, i), f) : "";
}

long long lvmeta_episode_number(const lvmeta_result *r, int i, lvmeta_episode_field f) {
    const lv_details *d = details(r);
    return d ? rec_number(at(d->episodes, i), f) : -1;
}

int lvmeta_next_episode_known(const lvmeta_result *r) {
    const lv_details *d = details(r);
    return d && d->has_next ? 1 : 0;
}

const char *lvmeta_next_episode_text(const lvmeta_result *r, lvmeta_episode_field f) {
    const lv_details *d = details(r);
    return d && d->has_next ? rec_text(&d->next, f) : "";
}

long long lvmeta_next_episode_number(const lvmeta_result *r, lvmeta_episode_field f) {
    const lv_details *d = details(r);
    return d && d->has_next ? rec_number(&d->next, f) : -1;
}

const char *lvmeta_result_service_message(const lvmeta_result *r) {
    return r ? lv_or_empty(r->service_message) : "";
}

const char *lvmeta_result_image_base(const lvmeta_result *r) {
    const lv_details *d = details(r);
    return d && d->images ? d->images->base : "";
}

int lvmeta_result_image_size_count(const lvmeta_result *r, lvmeta_image_kind kind) {
    const lv_details *d = details(r);
    return d && d->images && kind >= 0 && kind < LVMETA_IMAGE_KIND_COUNT ? d->images->sizes[kind].n : 0;
}

const char *lvmeta_result_image_size(const lvmeta_result *r, lvmeta_image_kind kind, int i) {
    if (i < 0 || i >= lvmeta_result_image_size_count(r, kind)) return "";
    return r->details->images->sizes[kind].p[i];
}

// The TMDb client: its request descriptor, the mapping of TMDb objects to
// result rows, the paged lists (one table), the lookups and image URLs.
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

constexpr const char *k_image_base = "https://image.tmdb.org/t/p/";

constexpr lv_status_rule k_tmdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "TMDb 429 — rate limited, back off"},
    {401, LVMETA_ERR_AUTH, "TMDb 401 — key rejected"},
};
constexpr lv_service k_tmdb = {
    "TMDb",
    "https://api.themoviedb.org/3",
    k_tmdb_rules,
    sizeof k_tmdb_rules / sizeof k_tmdb_rules[0],
    false,
    &lv_config::tmdb_key,
    "api_key",
    "no TMDb key set — call lvmeta_tmdb_set_key() or lvmeta_tmdb_set_bearer() (no defaults, SPEC 1)",
    true,
    true,
};

// ---- mapping ---------------------------------------------------------------

// The 0-10 vote as thousandths, clamped to 0..1000 whether it came as a
// number or as text. TMDb writes whole votes as integers ("8"), so they
// count like reals.
int tmdb_rating(yyjson_val *vote) {
    if (yyjson_is_num(vote)) {
        double x = yyjson_get_num(vote) * 100.0;
        x = x >= 0 ? x + 0.5 : x - 0.5;
        if (!(x > 0)) return 0;
        return x >= 1000 ? 1000 : static_cast<int>(x);
    }
    if (yyjson_is_str(vote)) return lv_rating_from_text(yyjson_get_str(vote));
    return 0;
}

// Popularity in tenths, saturating at INT_MAX; 0 unless it is a number.
int tmdb_popularity(yyjson_val *popularity) {
    if (!yyjson_is_num(popularity)) return 0;
    double x = yyjson_get_num(popularity) * 10.0 + 0.5;
    if (!(x > 0)) return 0;
    return x >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(x);
}

// The members of a TMDb object that its row is made of, found in one pass
// over the object; each slot holds the first member of its name, as
// lv_json_get would find it.
struct tmdb_members {
    enum {
        media_type, id, title, name, original_title, original_name, overview, poster_path,
        backdrop_path, release_date, first_air_date, vote_average, popularity, count
    };
    // Slot k holds a member once bit k of `found` is set; the slots are
    // not cleared up front, which cost as much as a tenth of this pass.
    yyjson_val *slots[count];
    unsigned found = 0;

    explicit tmdb_members(yyjson_val *item) {
        if (!yyjson_is_obj(item)) return;
        size_t idx, max;
        yyjson_val *key, *val;
        yyjson_obj_foreach(item, idx, max, key, val) {
            int k = slot_of(yyjson_get_str(key), yyjson_get_len(key));
            if (k >= 0 && !(found & 1u << k)) {
                slots[k] = val;
                found |= 1u << k;
            }
        }
    }

    // The member of slot k, or null.
    yyjson_val *v(int k) const { return found & 1u << k ? slots[k] : nullptr; }

    // Whether the name at s, of the length its switch case stands for, is
    // `name`: a comparison of known size, which the compiler writes out.
    template <size_t N>
    static bool named(const char *s, const char (&name)[N]) {
        return memcmp(s, name, N - 1) == 0;
    }

    // The slot of a member name, or -1. Every item has a dozen members or
    // more, so a name is told by its length first.
    static int slot_of(const char *s, size_t len) {
        switch (len) {
            case 2: return named(s, "id") ? id : -1;
            case 4: return named(s, "name") ? name : -1;
            case 5: return named(s, "title") ? title : -1;
            case 8: return named(s, "overview") ? overview : -1;
            case 10:
                return named(s, "media_type") ? media_type : named(s, "popularity") ? popularity : -1;
            case 11: return named(s, "poster_path") ? poster_path : -1;
            case 12:
                return named(s, "release_date")   ? release_date
                       : named(s, "vote_average") ? vote_average
                                                  : -1;
            case 13:
                return named(s, "original_name")     ? original_name
                       : named(s, "backdrop_path") ? backdrop_path
                                                   : -1;
            case 14:
                return named(s, "original_title")     ? original_title
                       : named(s, "first_air_date") ? first_air_date
                                                    : -1;
            default: return -1;
        }
    }

    // The string in slot k, or null.
    yyjson_val *str(int k) const { return yyjson_is_str(v(k)) ? v(k) : nullptr; }
    // The first slot when it holds a non-empty string, else the second when
    // it holds any string: films name a field one way, shows and people the
    // other.
    yyjson_val *first_or_second(int first, int second) const {
        yyjson_val *s = first >= 0 ? str(first) : nullptr;
        return s && *yyjson_get_str(s) ? s : str(second);
    }
};

struct text_slot {
    char *lvresult::*field;
    int first;  // -1: the field has one source member
    int second;
};

constexpr text_slot k_text_slots[] = {
    {&lvresult::title, tmdb_members::title, tmdb_members::name},
    {&lvresult::original_title, tmdb_members::original_title, tmdb_members::original_name},
    {&lvresult::overview, -1, tmdb_members::overview},
    {&lvresult::poster_path, -1, tmdb_members::poster_path},
    {&lvresult::backdrop_path, -1, tmdb_members::backdrop_path},
};

// An allocator for yyjson's writer over one buffer. The writer takes one
// block for its text, at a guess of the size, and grows it as it writes;
// here the block starts at the buffer's front and grows in place or not at
// all, so the text is never copied on the way (the pool allocator copied it
// on every growth) and the buffer can be the very place where the row will
// keep it. Nothing is freed one by one: the buffer goes as a whole.
class bump_alc {
public:
    bump_alc(char *base, size_t cap) : base_(base), cap_(cap) {}
    bump_alc(const bump_alc &) = delete;
    bump_alc &operator=(const bump_alc &) = delete;
    yyjson_alc alc() { return {take, grow, drop, this}; }

private:
    static void *take(void *ctx, size_t size) {
        auto *a = static_cast<bump_alc *>(ctx);
        size_t at = (a->used_ + 15) & ~static_cast<size_t>(15);
        if (at > a->cap_ || size > a->cap_ - at) return nullptr;
        a->last_ = a->base_ + at;
        a->used_ = at + size;
        return a->last_;
    }
    static void *grow(void *ctx, void *ptr, size_t old_size, size_t size) {
        auto *a = static_cast<bump_alc *>(ctx);
        size_t at = static_cast<size_t>(static_cast<char *>(ptr) - a->base_);
        (void)old_size;
        if (ptr != a->last_ || size > a->cap_ - at) return nullptr;
        a->used_ = at + size;
        return ptr;
    }
    static void drop(void *, void *) {}

    char *base_;
    size_t cap_;
    size_t used_ = 0;
    char *last_ = nullptr;
};

// Adds the row of one TMDb object to the sink; `media_type_fallback` (a
// literal) is its media type when the object names none, `imdb_id`, when
// given, is the row's IMDb id, and a show's year is its first air date
// alone. False when memory ran out.
bool tmdb_put_item(yyjson_val *item, const char *media_type_fallback, const char *imdb_id,
                   bool show, size_t rows_left, lv_row_sink *sink) {
    // The item's own JSON is the row's first text. It is written where the
    // row will lie when the sink's block has room for it, else into a
    // buffer on the stack, which holds a list item with room to spare; a
    // bigger one (a show with its seasons) is written to the heap.
    size_t len = 0, room = 0;
    char *json = nullptr, *heap_json = nullptr;
    if (char *tail = sink->tail(&room)) {
        bump_alc in_place(tail, room);
        yyjson_alc alc = in_place.alc();
        json = yyjson_val_write_opts(item, 0, &alc, &len, nullptr);
    }
    alignas(16) char scratch[8192];
    if (!json) {
        bump_alc on_stack(scratch, sizeof scratch);
        yyjson_alc alc = on_stack.alc();
        json = yyjson_val_write_opts(item, 0, &alc, &len, nullptr);
    }
    if (!json) json = heap_json = yyjson_val_write_opts(item, 0, nullptr, &len, nullptr);

    lv_row_texts texts;
    if (json)
        texts.add(&lvresult::raw, json, len);
    else
        texts.add(&lvresult::raw, "{}", 2);

    tmdb_members m(item);
    lv_row_numbers numbers;
    texts.add_literal(&lvresult::source, "TMDB");
    texts.add(&lvresult::imdb_id, imdb_id);

    yyjson_val *media = m.str(tmdb_members::media_type);
    if (media && *yyjson_get_str(media))
        texts.add(&lvresult::media_type, media);
    else if (media_type_fallback)
        texts.add_literal(&lvresult::media_type, media_type_fallback);

    char id[24];
    int n = lv_json_int(m.v(tmdb_members::id), 0);
    texts.add(&lvresult::id, id,
              lv_decimal_text(n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n), n < 0,
                              id));

    for (const text_slot &t : k_text_slots)
        texts.add(t.field, m.first_or_second(t.first, t.second));
    numbers.year = lv_year_from_date(yyjson_get_str(
        show ? m.str(tmdb_members::first_air_date)
             : m.first_or_second(tmdb_members::release_date, tmdb_members::first_air_date)));
    numbers.rating_permille = tmdb_rating(m.v(tmdb_members::vote_average));
    numbers.popularity_permille = tmdb_popularity(m.v(tmdb_members::popularity));

    bool added = sink->put(texts, numbers, rows_left);
    free(heap_json);
    return added;
}

// Adds one row per element of `items` to the sink; the first row of the
// answer carries `imdb_id` when one is given. False when memory ran out.
bool put_items(yyjson_val *items, const char *media_type_fallback, const char *imdb_id,
               lv_row_sink *sink) {
    size_t idx, max;
    yyjson_val *item;
    yyjson_arr_foreach(items, idx, max, item) {
        if (!sink->room()) return true;
        if (!tmdb_put_item(item, media_type_fallback, sink->stored == 0 ? imdb_id : nullptr, false,
                           max - idx, sink))
            return false;
    }
    return true;
}

// ---- list endpoints --------------------------------------------------------

// Where a list parameter takes its value from: the table itself, or an
// argument of the call (year and adult only when they ask for a filter).
enum class from { table, query, page, year, adult };

struct list_param {
    const char *name;
    const char *value;  // from::table only
    from source;
};

struct tmdb_list {
    const char *op;
    const char *path;
    const char *media_type_fallback;
    list_param params[7];  // ends at the first without a name
};

enum list_id { search_multi, discover_movie, discover_tv, airing_today, on_the_air };

constexpr tmdb_list k_lists[] = {
    {"search_multi", "/search/multi", "",
     {{"query", nullptr, from::query}, {"page", nullptr, from::page},
      {"include_adult", "false", from::table}}},
    {"discover_movie", "/discover/movie", "movie",
     {{"sort_by", "popularity.desc", from::table}, {"include_adult", "false", from::table},
      {"include_video", "false", from::table}, {"page", nullptr, from::page},
      {"year", nullptr, from::year}}},
    {"discover_tv", "/discover/tv", "tv",
     {{"sort_by", "popularity.desc", from::table}, {"page", nullptr, from::page},
      {"timezone", "America/New_York", from::table},
      {"include_null_first_air_dates", "false", from::table},
      {"include_adult", "true", from::adult}, {"first_air_date_year", nullptr, from::year}}},
    {"airing_today", "/tv/airing_today", "tv", {{"page", nullptr, from::page}}},
    {"on_the_air", "/tv/on_the_air", "tv", {{"page", nullptr, from::page}}},
};

struct list_args {
    const char *query;
    int page;
    int year;
    int include_adult;
};

int tmdb_list_op(list_id id, const list_args &args) {
    const tmdb_list &list = k_lists[id];
    lv_request req(k_tmdb, list.op);
    req.path(list.path);
    for (const list_param *p = list.params; p->name; ++p) {
        switch (p->source) {
            case from::table: req.param(p->name, p->value); break;
            case from::query: req.param(p->name, args.query); break;
            case from::page: req.param(p->name, args.page); break;
            case from::year:
                if (args.year >= 1) req.param(p->name, args.year);
                break;
            case from::adult:
                if (args.include_adult) req.param(p->name, p->value);
                break;
        }
    }
    int rc = LVMETA_OK;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;

    yyjson_val *root = doc.root();
    {
        lv_lock lk;
        lv_results_clear_locked();
        g_lv.report.total_pages = lv_json_int(lv_json_get(root, "total_pages"), 0);
        g_lv.report.total_results = lv_json_int(lv_json_get(root, "total_results"), 0);
        g_lv.report.page = lv_json_int(lv_json_get(root, "page"), 0);
    }
    yyjson_val *results = lv_json_get(root, "results");
    if (yyjson_arr_size(results) == 0)
        return lv_fail(LVMETA_ERR_NOT_FOUND, "%s", "TMDb: empty results[]");
    lv_row_sink sink;
    if (!put_items(results, list.media_type_fallback, nullptr, &sink) || !sink.finish())
        return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing results");
    return LVMETA_OK;
}

int page_refused(const char *op) {
    return lv_fail(LVMETA_ERR_INVALID_ARG, "%s: page >= 1", op);
}

}  // namespace

int lvmeta_tmdb_search_multi(const char *query, int page) {
    if (!query || !*query || page < 1)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "search_multi: query required, page >= 1");
    return tmdb_list_op(search_multi, {query, page, 0, 0});
}

int lvmeta_tmdb_discover_movie(int page, int year) {
    if (page < 1) return page_refused("discover_movie");
    return tmdb_list_op(discover_movie, {nullptr, page, year, 0});
}

int lvmeta_tmdb_discover_tv(int page, int include_adult, int year) {
    if (page < 1) return page_refused("discover_tv");
    if (include_adult)
        lv_add_warning("%s", "discover_tv: include_adult=true set explicitly (legacy omits the flag)");
    return tmdb_list_op(discover_tv, {nullptr, page, year, include_adult});
}

int lvmeta_tmdb_tv_airing_today(int page) {
    if (page < 1) return page_refused("airing_today");
    return tmdb_list_op(airing_today, {nullptr, page, 0, 0});
}

int lvmeta_tmdb_tv_on_the_air(int page) {
    if (page < 1) return page_refused("on_the_air");
    return tmdb_list_op(on_the_air, {nullptr, page, 0, 0});
}

// ---- lookups -----------------------------------------------------------------

namespace {

// The match families of a find answer, in the order their rows are stored.
struct fam {
    const char *member;
    const char *media_type;
};
constexpr fam fams[] = {
    {"movie_results", "movie"},
    {"tv_results", "tv"},
    {"person_results", "person"},
    {nullptr, nullptr},
};

// Appends one season; false, with the season dropped and both arrays
// valid whichever growth failed, when memory runs out.
bool add_season(int number, const char *poster) {
    lv_lock lk;
    lv_results &s = g_lv.results;
    if (s.nseasons == s.capseasons) {
        int next = lv_next_cap(s.capseasons, 8);
        if (!lv_resize(s.season_num, next) || !lv_resize(s.season_poster, next)) return false;
        s.capseasons = next;
    }
    char *copy = lv_strdup(poster ? poster : "");
    if (!copy) return false;
    s.season_num[s.nseasons] = number;
    s.season_poster[s.nseasons] = copy;
    ++s.nseasons;
    return true;
}

}  // namespace

int lvmeta_tmdb_find_by_imdb(const char *imdb_id) {
    if (!imdb_id || !*imdb_id)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "find_by_imdb: imdb_id required");
    // The id is a path segment: these two would climb the path instead.
    if (strcmp(imdb_id, ".") == 0 || strcmp(imdb_id, "..") == 0)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "find_by_imdb: imdb_id \"%s\" is no id", imdb_id);
    lv_request req(k_tmdb, "find_by_imdb");
    req.path("/find/").segment(imdb_id).param("external_source", "imdb_id");
    int rc = LVMETA_OK;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;

    {
        lv_lock lk;
        lv_results_clear_locked();
    }
    lv_row_sink sink;
    for (const fam *f = fams; f->member; ++f) {
        // A family that is missing or no array has no elements to store.
        yyjson_val *matches = lv_json_get(doc.root(), f->member);
        if (!put_items(matches, f->media_type, imdb_id, &sink))
            return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing find results");
    }
    if (!sink.finish()) return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing find results");
    if (sink.stored == 0)
        return lv_fail(LVMETA_ERR_NOT_FOUND, "TMDb /find: no movie/tv/person match for %s", imdb_id);
    return LVMETA_OK;
}

int lvmeta_tmdb_tv_detail(int tmdb_id) {
    if (tmdb_id < 1) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "tv_detail: tmdb_id > 0");
    lv_request req(k_tmdb, "tv_detail");
    req.path("/tv/").segment(tmdb_id);
    int rc = LVMETA_OK;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;

    yyjson_val *show = doc.root();
    if (!yyjson_is_obj(show)) return lv_fail(LVMETA_ERR_BAD_JSON, "%s", "tv_detail: not an object");
    lv_row_sink sink;
    bool built = tmdb_put_item(show, "tv", nullptr, true, 1, &sink);
    {
        lv_lock lk;
        lv_results_clear_locked();
        lv_seasons_clear_locked();
    }
    if (!built || !sink.finish()) return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing tv_detail");

    // A season that finds no memory is left out, and the call says so once
    // the others are stored.
    bool seasons_whole = true;
    yyjson_val *seasons = lv_json_get(show, "seasons");
    size_t idx, max;
    yyjson_val *season;
    yyjson_arr_foreach(seasons, idx, max, season) {
        seasons_whole &= add_season(lv_json_int(lv_json_get(season, "season_number"), -1),
                                    lv_json_str(season, "poster_path"));
    }

    // An absent, null or non-object member reads as no episode: -1 and -1.
    yyjson_val *last = lv_json_get(show, "last_episode_to_air");
    int last_season = lv_json_int(lv_json_get(last, "season_number"), -1);
    int last_number = lv_json_int(lv_json_get(last, "episode_number"), -1);
    {
        lv_lock lk;
        g_lv.report.last_ep_season = last_season;
        g_lv.report.last_ep_number = last_number;
    }
    if (!seasons_whole) return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing tv_detail seasons");
    return LVMETA_OK;
}

int lvmeta_tmdb_external_ids(int tmdb_id, int is_tv) {
    if (tmdb_id < 1) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "external_ids: tmdb_id > 0");
    const char *kind = is_tv ? "tv" : "movie";
    lv_request req(k_tmdb, "external_ids");
    req.path("/").path(kind).path("/").segment(tmdb_id).path("/external_ids");
    int rc = LVMETA_OK;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;

    const char *imdb = lv_or_empty(lv_json_str(doc.root(), "imdb_id"));
    bool stored;
    {
        lv_lock lk;
        lv_results &s = g_lv.results;
        if (s.nres > 0) {
            stored = lv_result_set_text_locked(0, &lvresult::imdb_id, imdb) == 0;
        } else {
            // The row borrows its texts: the store copies them.
            char id[16];
            snprintf(id, sizeof id, "%d", tmdb_id);
            lvresult row;
            row.source = const_cast<char *>("TMDB");
            row.id = id;
            row.imdb_id = const_cast<char *>(imdb);
            row.media_type = const_cast<char *>(kind);
            stored = lv_result_add_locked(&row) == 0;
        }
    }
    if (!stored) return lv_fail(LVMETA_ERR_OOM, "%s", "oom");
    if (!*imdb) return lv_fail(LVMETA_ERR_NOT_FOUND, "external_ids: no imdb_id for tmdb %d", tmdb_id);
    return LVMETA_OK;
}

namespace {

// Bytes an image URL never carries as they are: they would end the path,
// start a query or fragment, or are not allowed in a URL at all.
bool image_byte_escaped(unsigned char c) {
    return c < 0x20 || c == 0x7F || strchr(" \"<>\\^`{|}?#", c) != nullptr;
}

// Appends s to out (cap bytes with terminator) from *n on, escaping as
// image_byte_escaped says; false when it does not fit.
bool add_image_part(char *out, size_t cap, size_t *n, const char *s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        size_t need = image_byte_escaped(*p) ? 3 : 1;
        if (need > cap - 1 - *n) return false;
        if (need == 1) {
            out[(*n)++] = static_cast<char>(*p);
        } else {
            out[(*n)++] = '%';
            out[(*n)++] = hex[*p >> 4];
            out[(*n)++] = hex[*p & 0x0F];
        }
    }
    out[*n] = '\0';
    return true;
}

}  // namespace

const char *lvmeta_tmdb_image_url(const char *path, const char *size) {
    static char buf[1024];
    if (!path || !*path) return "";
    if (!size || !*size) size = "w500";
    // Built aside, so that a URL too long for the buffer leaves it as it
    // was and gives "" rather than a cut URL.
    char url[sizeof buf];
    size_t n = 0;
    if (!add_image_part(url, sizeof url, &n, k_image_base) ||
        !add_image_part(url, sizeof url, &n, size) ||
        !add_image_part(url, sizeof url, &n, path[0] == '/' ? "" : "/") ||
        !add_image_part(url, sizeof url, &n, path))
        return "";
    memcpy(buf, url, n + 1);
    return buf;
}

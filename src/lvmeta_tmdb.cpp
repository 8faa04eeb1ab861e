// The TMDb client: URL building and the one request path, the mapping of
// TMDb objects to result rows, the paged lists, the lookups and image URLs.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

constexpr const char *k_api_base = "https://api.themoviedb.org/3";
constexpr const char *k_image_base = "https://image.tmdb.org/t/p/";

constexpr lv_status_rule k_tmdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "TMDb 429 — rate limited, back off"},
    {401, LVMETA_ERR_AUTH, "TMDb 401 — key rejected"},
};
constexpr lv_service k_tmdb = {"TMDb", k_tmdb_rules, sizeof k_tmdb_rules / sizeof k_tmdb_rules[0],
                               false};

int fail_arg(const char *message) {
    lv_set_error("%s", message);
    return LVMETA_ERR_INVALID_ARG;
}

// ---- request pipeline ----------------------------------------------------

int tmdb_key_locked(lvstate *s) { return s->tmdb_key && *s->tmdb_key ? 1 : 0; }

int tmdb_get(char **url_out, char **auth_header_out, const char *path_and_query) {
    *url_out = nullptr;
    *auth_header_out = nullptr;
    bool key_mode, bearer;
    char *lang_p = nullptr;
    {
        lv_lock lk;
        key_mode = tmdb_key_locked(&g_lv) != 0;
        bearer = g_lv.tmdb_bearer != nullptr;
        if (key_mode || bearer) lang_p = lv_query_escape(g_lv.language ? g_lv.language : "en-US");
    }
    lv_text lang(lang_p);
    if (!key_mode && !bearer) {
        lv_set_error("%s",
                     "no TMDb key set — call lvmeta_tmdb_set_key() or lvmeta_tmdb_set_bearer() "
                     "(no defaults, SPEC 1)");
        return LVMETA_ERR_NO_KEY;
    }
    if (!lang) return LVMETA_ERR_OOM;

    const char *join = strchr(path_and_query, '?') ? "&" : "?";
    char url[2048];
    char *header_p = nullptr;
    if (key_mode) {
        char *key_p;
        {
            lv_lock lk;
            key_p = lv_query_escape(lv_or_empty(g_lv.tmdb_key));
        }
        lv_text key(key_p);
        if (!key) return LVMETA_ERR_OOM;
        snprintf(url, sizeof url, "%s%s%sapi_key=%s&language=%s", k_api_base, path_and_query, join,
                 key.get(), lang.get());
    } else {
        snprintf(url, sizeof url, "%s%s%slanguage=%s", k_api_base, path_and_query, join,
                 lang.get());
        lv_lock lk;
        const char *token = lv_or_empty(g_lv.tmdb_bearer);
        size_t size = strlen(token) + 9;
        header_p = static_cast<char *>(malloc(size));
        if (header_p) snprintf(header_p, size, "Bearer %s", token);
    }
    lv_text header(header_p);
    if (!key_mode && !header) return LVMETA_ERR_OOM;

    *url_out = lv_strdup(url);
    if (!*url_out) return LVMETA_ERR_OOM;
    *auth_header_out = header.release();
    return LVMETA_OK;
}

// The document of one TMDb request, or null with *rc_out set and the last
// error recorded.
yyjson_doc *tmdb_fetch(const char *path_and_query, int *rc_out) {
    char *url_p, *header_p;
    int rc = tmdb_get(&url_p, &header_p, path_and_query);
    lv_text url(url_p), header(header_p);
    if (rc == LVMETA_ERR_OOM) lv_set_error("%s", "oom building TMDb URL");
    if (rc != LVMETA_OK) {
        *rc_out = rc;
        return nullptr;
    }
    // Backends carry no request headers, so a token alone cannot be sent.
    if (header) {
        lv_set_error("%s", "bearer-only auth needs header support — set an api_key (v3) for now");
        *rc_out = LVMETA_ERR_NO_KEY;
        return nullptr;
    }
    return lv_fetch_json(url.get(), k_tmdb, rc_out);
}

// ---- mapping ---------------------------------------------------------------

// The 0-10 vote as thousandths. TMDb writes whole votes as integers ("8"),
// so they count like reals. Numbers are clamped before the conversion, so
// no value is out of the int range.
int tmdb_rating(yyjson_val *vote) {
    if (yyjson_is_num(vote)) {
        double x = yyjson_get_num(vote) * 100.0;
        x = x >= 0 ? x + 0.5 : x - 0.5;
        if (!(x > 0)) return 0;
        return x >= 1000 ? 1000 : static_cast<int>(x);
    }
    if (yyjson_is_str(vote)) {
        int permille = lv_permille_from_double_str(yyjson_get_str(vote));
        return permille < 0 ? permille : permille / 10;
    }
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
    yyjson_val *v[count] = {};

    explicit tmdb_members(yyjson_val *item) {
        static constexpr struct {
            const char *name;
            size_t len;
        } k_names[count] = {
            {"media_type", 10},     {"id", 2},           {"title", 5},
            {"name", 4},            {"original_title", 14}, {"original_name", 13},
            {"overview", 8},        {"poster_path", 11}, {"backdrop_path", 13},
            {"release_date", 12},   {"first_air_date", 14}, {"vote_average", 12},
            {"popularity", 10},
        };
        if (!yyjson_is_obj(item)) return;
        size_t idx, max;
        yyjson_val *key, *val;
        yyjson_obj_foreach(item, idx, max, key, val) {
            size_t len = yyjson_get_len(key);
            const char *text = yyjson_get_str(key);
            for (int k = 0; k < count; ++k) {
                if (k_names[k].len == len && k_names[k].name[0] == text[0] && !v[k] &&
                    memcmp(k_names[k].name, text, len) == 0) {
                    v[k] = val;
                    break;
                }
            }
        }
    }

    // The string in slot k, or null.
    yyjson_val *str(int k) const { return yyjson_is_str(v[k]) ? v[k] : nullptr; }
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

// Decimal text of n into out (room for 12 bytes); returns its length.
size_t int_text(int n, char *out) {
    char digits[12];
    size_t k = 0;
    unsigned u = n < 0 ? 0u - static_cast<unsigned>(n) : static_cast<unsigned>(n);
    do {
        digits[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t len = 0;
    if (n < 0) out[len++] = '-';
    while (k) out[len++] = digits[--k];
    out[len] = '\0';
    return len;
}

// Fills the empty row *r from one TMDb object, its texts packed in one
// block. False when memory ran out; the row is then empty.
bool tmdb_item_to_result(yyjson_val *item, const char *media_type_fallback, lvresult *r) {
    *r = lvresult{};
    tmdb_members m(item);
    lv_row_texts texts;
    texts.add(&lvresult::source, "TMDB", 4);

    yyjson_val *media = m.str(tmdb_members::media_type);
    if (media && *yyjson_get_str(media))
        texts.add(&lvresult::media_type, media);
    else if (media_type_fallback)
        texts.add(&lvresult::media_type, media_type_fallback, strlen(media_type_fallback));

    char id[16];
    texts.add(&lvresult::id, id, int_text(lv_json_int(m.v[tmdb_members::id], 0), id));

    for (const text_slot &t : k_text_slots)
        texts.add(t.field, m.first_or_second(t.first, t.second));
    r->year = lv_year_from_date(yyjson_get_str(
        m.first_or_second(tmdb_members::release_date, tmdb_members::first_air_date)));
    r->rating_permille = tmdb_rating(m.v[tmdb_members::vote_average]);
    r->popularity_permille = tmdb_popularity(m.v[tmdb_members::popularity]);

    // The item's own JSON is written into a buffer on the stack, which
    // holds a list item with room to spare; a bigger one (a show with its
    // seasons) is written to the heap.
    alignas(16) char scratch[8192];
    yyjson_alc pool;
    yyjson_alc_pool_init(&pool, scratch, sizeof scratch);
    size_t len = 0;
    char *heap_json = nullptr;
    char *json = yyjson_val_write_opts(item, 0, &pool, &len, nullptr);
    if (!json) json = heap_json = yyjson_val_write_opts(item, 0, nullptr, &len, nullptr);
    if (json)
        texts.add(&lvresult::raw, json, len);
    else
        texts.add(&lvresult::raw, "{}", 2);
    bool packed = texts.pack(r);
    free(heap_json);
    return packed;
}

// Appends one row per element of `items`, counting them in *stored; the
// first row this call stores carries `imdb_id` when one is given. False
// when a row could not be built or appended; the rows before it stay.
bool store_items(yyjson_val *items, const char *media_type_fallback, const char *imdb_id,
                 int *stored) {
    size_t idx, max;
    yyjson_val *item;
    yyjson_arr_foreach(items, idx, max, item) {
        lvresult r;
        bool built = tmdb_item_to_result(item, media_type_fallback, &r);
        if (built && imdb_id && *stored == 0) built = (r.imdb_id = lv_strdup(imdb_id)) != nullptr;
        if (!built) {
            lv_result_free(&r);
            return false;
        }
        if (!lv_result_store(&r)) return false;
        ++*stored;
    }
    return true;
}

// ---- list endpoints --------------------------------------------------------

int tmdb_list_op(const char *path_and_query, const char *media_type_fallback) {
    int rc = LVMETA_OK;
    lv_doc doc(tmdb_fetch(path_and_query, &rc));
    if (!doc) return rc;

    yyjson_val *root = doc.root();
    {
        lv_lock lk;
        lv_results_clear();
        g_lv.total_pages = lv_json_int(lv_json_get(root, "total_pages"), 0);
        g_lv.total_results = lv_json_int(lv_json_get(root, "total_results"), 0);
        g_lv.page = lv_json_int(lv_json_get(root, "page"), 0);
    }
    yyjson_val *results = lv_json_get(root, "results");
    if (yyjson_arr_size(results) == 0) {
        lv_set_error("%s", "TMDb: empty results[]");
        return LVMETA_ERR_NOT_FOUND;
    }
    int stored = 0;
    if (!store_items(results, media_type_fallback, nullptr, &stored)) {
        lv_set_error("%s", "oom storing results");
        return LVMETA_ERR_OOM;
    }
    return LVMETA_OK;
}

// Formats a list request into a buffer of `size` bytes (at most 512) and
// runs it.
int tmdb_list_request(const char *media_type_fallback, size_t size, const char *fmt, ...)
    LV_PRINTF(3, 4);

int tmdb_list_request(const char *media_type_fallback, size_t size, const char *fmt, ...) {
    char path[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(path, size < sizeof path ? size : sizeof path, fmt, ap);
    va_end(ap);
    return tmdb_list_op(path, media_type_fallback);
}

// The year filter of the discover lists: "&<name>=<year>", or nothing for a
// year below 1.
struct year_filter {
    char text[48] = "";
    year_filter(const char *name, int year) {
        if (year >= 1) snprintf(text, sizeof text, "&%s=%d", name, year);
    }
};

}  // namespace

int lvmeta_tmdb_search_multi(const char *query, int page) {
    if (!query || !*query || page < 1) return fail_arg("search_multi: query required, page >= 1");
    lv_text escaped(lv_query_escape(query));
    if (!escaped) return LVMETA_ERR_OOM;
    return tmdb_list_request("", 512, "/search/multi?query=%s&page=%d&include_adult=false",
                             escaped.get(), page);
}

int lvmeta_tmdb_discover_movie(int page, int year) {
    if (page < 1) return fail_arg("discover_movie: page >= 1");
    year_filter filter("year", year);
    return tmdb_list_request(
        "movie", 512,
        "/discover/movie?sort_by=popularity.desc&include_adult=false&include_video=false&page=%d%s",
        page, filter.text);
}

int lvmeta_tmdb_discover_tv(int page, int include_adult, int year) {
    if (page < 1) return fail_arg("discover_tv: page >= 1");
    if (include_adult)
        lv_add_warning("%s", "discover_tv: include_adult=true set explicitly (legacy omits the flag)");
    year_filter filter("first_air_date_year", year);
    return tmdb_list_request("tv", 512,
                             "/discover/tv?sort_by=popularity.desc&page=%d"
                             "&timezone=America%%2FNew_York&include_null_first_air_dates=false%s%s",
                             page, include_adult ? "&include_adult=true" : "", filter.text);
}

int lvmeta_tmdb_tv_airing_today(int page) {
    if (page < 1) return fail_arg("airing_today: page >= 1");
    return tmdb_list_request("tv", 256, "/tv/airing_today?page=%d", page);
}

int lvmeta_tmdb_tv_on_the_air(int page) {
    if (page < 1) return fail_arg("on_the_air: page >= 1");
    return tmdb_list_request("tv", 256, "/tv/on_the_air?page=%d", page);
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

// Appends one season; a season that finds no memory is dropped, and both
// arrays stay valid whichever growth failed.
void add_season(int number, const char *poster) {
    lv_lock lk;
    if (g_lv.nseasons == g_lv.capseasons) {
        int next = lv_next_cap(g_lv.capseasons, 8);
        if (!lv_resize(g_lv.season_num, next) || !lv_resize(g_lv.season_poster, next)) return;
        g_lv.capseasons = next;
    }
    char *copy = lv_strdup(poster ? poster : "");
    if (!copy) return;
    g_lv.season_num[g_lv.nseasons] = number;
    g_lv.season_poster[g_lv.nseasons] = copy;
    ++g_lv.nseasons;
}

}  // namespace

int lvmeta_tmdb_find_by_imdb(const char *imdb_id) {
    if (!imdb_id || !*imdb_id) return fail_arg("find_by_imdb: imdb_id required");
    char path[512];
    {
        lv_text escaped(lv_query_escape(imdb_id));
        if (!escaped) return LVMETA_ERR_OOM;
        snprintf(path, sizeof path, "/find/%s?external_source=imdb_id", escaped.get());
    }
    int rc = LVMETA_OK;
    lv_doc doc(tmdb_fetch(path, &rc));
    if (!doc) return rc;

    {
        lv_lock lk;
        lv_results_clear();
    }
    int stored = 0;
    for (const fam *f = fams; f->member; ++f) {
        // A family that is missing or no array has no elements to store.
        yyjson_val *matches = lv_json_get(doc.root(), f->member);
        if (!store_items(matches, f->media_type, imdb_id, &stored)) {
            lv_set_error("%s", "oom storing find results");
            return LVMETA_ERR_OOM;
        }
    }
    if (stored == 0) {
        lv_set_error("TMDb /find: no movie/tv/person match for %s", imdb_id);
        return LVMETA_ERR_NOT_FOUND;
    }
    return LVMETA_OK;
}

int lvmeta_tmdb_tv_detail(int tmdb_id) {
    if (tmdb_id < 1) return fail_arg("tv_detail: tmdb_id > 0");
    char path[256];
    snprintf(path, sizeof path, "/tv/%d", tmdb_id);
    int rc = LVMETA_OK;
    lv_doc doc(tmdb_fetch(path, &rc));
    if (!doc) return rc;

    yyjson_val *show = doc.root();
    if (!yyjson_is_obj(show)) {
        lv_set_error("%s", "tv_detail: not an object");
        return LVMETA_ERR_BAD_JSON;
    }
    lvresult row;
    bool built = tmdb_item_to_result(show, "tv", &row);
    // A show's year is its first air date alone, whatever else it carries.
    row.year = lv_year_from_date(lv_json_str(show, "first_air_date"));
    {
        lv_lock lk;
        lv_results_clear();
        lv_seasons_clear();
    }
    if (!built || !lv_result_store(&row)) {
        lv_set_error("%s", "oom storing tv_detail");
        return LVMETA_ERR_OOM;
    }

    yyjson_val *seasons = lv_json_get(show, "seasons");
    size_t idx, max;
    yyjson_val *season;
    yyjson_arr_foreach(seasons, idx, max, season) {
        add_season(lv_json_int(lv_json_get(season, "season_number"), -1),
                   lv_json_str(season, "poster_path"));
    }

    // An absent, null or non-object member reads as no episode: -1 and -1.
    yyjson_val *last = lv_json_get(show, "last_episode_to_air");
    int last_season = lv_json_int(lv_json_get(last, "season_number"), -1);
    int last_number = lv_json_int(lv_json_get(last, "episode_number"), -1);
    {
        lv_lock lk;
        g_lv.last_ep_season = last_season;
        g_lv.last_ep_number = last_number;
    }
    return LVMETA_OK;
}

int lvmeta_tmdb_external_ids(int tmdb_id, int is_tv) {
    if (tmdb_id < 1) return fail_arg("external_ids: tmdb_id > 0");
    const char *kind = is_tv ? "tv" : "movie";
    char path[256];
    snprintf(path, sizeof path, "/%s/%d/external_ids", kind, tmdb_id);
    int rc = LVMETA_OK;
    lv_doc doc(tmdb_fetch(path, &rc));
    if (!doc) return rc;

    const char *imdb = lv_or_empty(lv_json_str(doc.root(), "imdb_id"));
    bool stored;
    {
        lv_lock lk;
        if (g_lv.nres > 0) {
            char *copy = lv_strdup(imdb);
            stored = copy != nullptr;
            if (stored) lv_result_set_text(&g_lv.res[0], &lvresult::imdb_id, copy);
        } else {
            // The row borrows its texts: lv_result_add copies them.
            char id[32];
            snprintf(id, sizeof id, "%d", tmdb_id);
            lvresult row;
            row.source = const_cast<char *>("TMDB");
            row.id = id;
            row.imdb_id = const_cast<char *>(imdb);
            row.media_type = const_cast<char *>(kind);
            stored = lv_result_add(&row) == 0;
        }
    }
    if (!stored) {
        lv_set_error("%s", "oom");
        return LVMETA_ERR_OOM;
    }
    if (!*imdb) {
        lv_set_error("external_ids: no imdb_id for tmdb %d", tmdb_id);
        return LVMETA_ERR_NOT_FOUND;
    }
    return LVMETA_OK;
}

const char *lvmeta_tmdb_image_url(const char *path, const char *size) {
    static char buf[1024];
    if (!path || !*path) return "";
    if (!size || !*size) size = "w500";
    snprintf(buf, sizeof buf, "%s%s%s%s", k_image_base, size, path[0] == '/' ? "" : "/", path);
    return buf;
}

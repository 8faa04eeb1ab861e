// The TMDb client: its request descriptor, the mapping of TMDb objects to
// result rows, the paged lists and searches (one table), the lookups
// (details, seasons, find, external ids) and image URLs.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "lv_call.h"
#include "lv_members.h"

namespace {

constexpr const char *k_image_base = "https://image.tmdb.org/t/p/";

constexpr lv_status_rule k_tmdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "TMDb 429 — rate limited, back off"},
    {401, LVMETA_ERR_AUTH, "TMDb 401 — key rejected"},
};
constexpr const char *k_tmdb_credentials[] = {"api_key", nullptr};
constexpr long k_tmdb_busy[] = {429, 503};
constexpr long k_hour = 3600;
// Day lists change during the day; searches and discovery lists within
// hours; details and lookups within a day; the image configuration within
// days.
constexpr lvmeta_lifetime k_tmdb_lifetimes[] = {
    {"/configuration", 72 * k_hour},
    {"/tv/airing_today", 1 * k_hour}, {"/tv/on_the_air", 1 * k_hour},
    {"/search/", 6 * k_hour},         {"/discover/", 6 * k_hour},
    {"", 24 * k_hour},
};

constexpr lv_service tmdb_service() {
    lv_service s;
    s.info.id = LVMETA_SERVICE_TMDB;
    s.info.name = "TMDb";
    s.info.base = "https://api.themoviedb.org/3";
    s.info.host = "api.themoviedb.org";
    s.info.credential_params = k_tmdb_credentials;
    s.info.rate_requests = 40;
    s.info.rate_period_ms = 1000;
    s.info.busy_statuses = k_tmdb_busy;
    s.info.busy_status_count = sizeof k_tmdb_busy / sizeof k_tmdb_busy[0];
    s.info.lifetimes = k_tmdb_lifetimes;
    s.info.lifetime_count = sizeof k_tmdb_lifetimes / sizeof k_tmdb_lifetimes[0];
    s.rules = k_tmdb_rules;
    s.nrules = sizeof k_tmdb_rules / sizeof k_tmdb_rules[0];
    s.key = lv_key::tmdb;
    s.message_member = "status_message";
    s.no_key =
        "no TMDb key set — call lvmeta_tmdb_set_key() or lvmeta_tmdb_set_bearer() (no defaults, SPEC 1)";
    s.bearer = true;
    s.language = true;
    return s;
}

}  // namespace

const lv_service k_lv_tmdb = tmdb_service();

namespace {

// ---- mapping ---------------------------------------------------------------

// The 0-10 vote as thousandths, clamped to 0..1000 whether it came as a
// number or as text. TMDb writes whole votes as integers ("8"), so they
// count like reals.
}  // namespace

int lv_tmdb_rating(yyjson_val *vote) {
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
int lv_tmdb_popularity(yyjson_val *popularity) {
    if (!yyjson_is_num(popularity)) return 0;
    double x = yyjson_get_num(popularity) * 10.0 + 0.5;
    if (!(x > 0)) return 0;
    return x >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(x);
}

namespace {

// The members of a TMDb object that its row is made of.
namespace slot {
enum {
    media_type, id, title, name, original_title, original_name, overview, poster_path,
    backdrop_path, release_date, first_air_date, vote_average, vote_count, popularity, count
};
}  // namespace slot

constexpr lv_member_name k_member_names[] = {
    {slot::media_type, "media_type"},
    {slot::id, "id"},
    {slot::title, "title"},
    {slot::name, "name"},
    {slot::original_title, "original_title"},
    {slot::original_name, "original_name"},
    {slot::overview, "overview"},
    {slot::poster_path, "poster_path"},
    {slot::backdrop_path, "backdrop_path"},
    {slot::release_date, "release_date"},
    {slot::first_air_date, "first_air_date"},
    {slot::vote_average, "vote_average"},
    {slot::vote_count, "vote_count"},
    {slot::popularity, "popularity"},
};
constexpr lv_member_names<slot::count> k_members(k_member_names);

using tmdb_members = lv_members<slot::count>;

// The first slot when it holds a non-empty string, else the second when it
// holds any string: films name a field one way, shows and people the other.
yyjson_val *first_or_second(const tmdb_members &m, int first, int second) {
    yyjson_val *s = first >= 0 ? m.str(first) : nullptr;
    return s && *yyjson_get_str(s) ? s : m.str(second);
}

struct text_slot {
    char *lvresult::*field;
    int first;  // -1: the field has one source member
    int second;
};

constexpr text_slot k_text_slots[] = {
    {&lvresult::title, slot::title, slot::name},
    {&lvresult::original_title, slot::original_title, slot::original_name},
    {&lvresult::overview, -1, slot::overview},
    {&lvresult::poster_path, -1, slot::poster_path},
    {&lvresult::backdrop_path, -1, slot::backdrop_path},
};

// A rating is unknown without a vote: TMDb then sends an average of 0.
bool tmdb_rating_known(const tmdb_members &m) {
    yyjson_val *vote = m.v(slot::vote_average);
    if (!yyjson_is_num(vote) && !yyjson_is_str(vote)) return false;
    yyjson_val *count = m.v(slot::vote_count);
    return !count || lv_json_int(count, 1) != 0;
}

// Adds the row of one TMDb object to the sink; `media_type_fallback` (a
// literal) is its media type when the object names none, `imdb_id`, when
// given, is the row's IMDb id, and a show's year is its first air date
// alone. The row borrows its texts from the document. False when memory
// ran out.
bool put_row(const tmdb_members &m, yyjson_val *item, const char *media_type_fallback,
             const char *imdb_id, bool show, size_t rows_left, lv_row_sink *sink) {
    lv_row_texts texts;
    lv_row_numbers numbers;
    texts.borrow(&lvresult::source, "TMDB");
    texts.add(&lvresult::imdb_id, imdb_id);

    yyjson_val *media = m.str(slot::media_type);
    if (media && *yyjson_get_str(media))
        texts.borrow(&lvresult::media_type, media);
    else if (media_type_fallback)
        texts.borrow(&lvresult::media_type, media_type_fallback);

    char id[24];
    texts.add(&lvresult::id, id, lv_decimal_signed(lv_json_int(m.v(slot::id), 0), id));

    for (const text_slot &t : k_text_slots) texts.borrow(t.field, first_or_second(m, t.first, t.second));
    numbers.year = lv_year_from_date(yyjson_get_str(
        show ? m.str(slot::first_air_date)
             : first_or_second(m, slot::release_date, slot::first_air_date)));
    numbers.rating_permille = lv_tmdb_rating(m.v(slot::vote_average));
    numbers.popularity_permille = lv_tmdb_popularity(m.v(slot::popularity));
    if (!tmdb_rating_known(m)) numbers.unknown |= lv_unknown_rating;
    if (!yyjson_is_num(m.v(slot::popularity))) numbers.unknown |= lv_unknown_popularity;
    return sink->put(texts, numbers, item, rows_left);
}

bool tmdb_put_item(yyjson_val *item, const char *media_type_fallback, const char *imdb_id,
                   bool show, size_t rows_left, lv_row_sink *sink) {
    return put_row(tmdb_members(item, k_members), item, media_type_fallback, imdb_id, show, rows_left,
                   sink);
}

// Adds one row per element of `items` to the sink; the first row of the
// answer carries `imdb_id` when one is given. False when memory ran out.
bool put_items(yyjson_val *items, const char *media_type_fallback, const char *imdb_id,
               lv_row_sink *sink) {
    size_t idx, max;
    yyjson_val *item;
    if (!sink->reserve(yyjson_arr_size(items))) return false;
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

enum list_id {
    search_multi_list, discover_movie_list, discover_tv_list, airing_today_list, on_the_air_list,
    search_movie_list, search_tv_list
};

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
    {"search_movie", "/search/movie", "movie",
     {{"query", nullptr, from::query}, {"page", nullptr, from::page},
      {"include_adult", "false", from::table}, {"year", nullptr, from::year}}},
    {"search_tv", "/search/tv", "tv",
     {{"query", nullptr, from::query}, {"page", nullptr, from::page},
      {"include_adult", "false", from::table}, {"first_air_date_year", nullptr, from::year}}},
};

// Counters the answer gives, and which of them it gives.
void set_paging(lvmeta_result *res, yyjson_val *root) {
    struct counter {
        const char *member;
        int lvmeta_result::*field;
        unsigned char bit;
    };
    static constexpr counter k_counters[] = {
        {"total_pages", &lvmeta_result::total_pages, lv_has_pages},
        {"total_results", &lvmeta_result::total_results, lv_has_results},
        {"page", &lvmeta_result::page, lv_has_page},
    };
    res->paging_set = true;
    for (const counter &c : k_counters) {
        yyjson_val *v = lv_json_get(root, c.member);
        res->*c.field = lv_json_int(v, 0);
        if (v && lv_json_int(v, INT_MIN) != INT_MIN) res->paging_known |= c.bit;
    }
}

int map_list(lvmeta_call &call, yyjson_val *root) {
    const tmdb_list &list = *static_cast<const tmdb_list *>(call.args.table);
    lvmeta_result *res = call.res;
    res->rows_set = true;
    set_paging(res, root);
    yyjson_val *results = lv_json_get(root, "results");
    if (yyjson_arr_size(results) == 0)
        return lv_call_fail(call, LVMETA_ERR_NOT_FOUND, "%s", "TMDb: empty results[]");
    lv_row_sink sink(call, res->rows);
    if (!put_items(results, list.media_type_fallback, nullptr, &sink) || !sink.finish())
        return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing results");
    return LVMETA_OK;
}

// The arguments of a list call; year and adult count only when they ask
// for a filter.
struct list_args {
    const char *query;
    int page;
    int year;
    int include_adult;
};

void list_op(lvmeta_call &call, list_id id, const list_args &args) {
    const tmdb_list &list = k_lists[id];
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, list.path);
    for (const list_param *p = list.params; p->name; ++p) {
        switch (p->source) {
            case from::table: lv_call_param(call, p->name, p->value); break;
            case from::query: lv_call_param(call, p->name, args.query); break;
            case from::page: lv_call_param(call, p->name, args.page); break;
            case from::year:
                if (args.year >= 1) lv_call_param(call, p->name, args.year);
                break;
            case from::adult:
                if (args.include_adult) lv_call_param(call, p->name, p->value);
                break;
        }
    }
    call.args.table = &list;
    lv_call_send(call, map_list);
}

// Ends a list call whose page is out of its domain.
void page_refused(lvmeta_call &call, const char *op) {
    lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s: page >= 1", op));
}

void search_multi(lvmeta_call &call, const char *query, int page) {
    if (!query || !*query || page < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "search_multi: query required, page >= 1"));
    list_op(call, search_multi_list, {query, page, 0, 0});
}

// A search by title of one kind; a year of 1 or more narrows it.
void search_typed(lvmeta_call &call, list_id id, const char *query, int year, int page) {
    if (!query || !*query || page < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s: query required, page >= 1",
                                              k_lists[id].op));
    list_op(call, id, {query, page, year, 0});
}

void search_movie(lvmeta_call &call, const char *query, int year, int page) {
    search_typed(call, search_movie_list, query, year, page);
}

void search_tv(lvmeta_call &call, const char *query, int year, int page) {
    search_typed(call, search_tv_list, query, year, page);
}

void discover_movie(lvmeta_call &call, int page, int year) {
    if (page < 1) return page_refused(call, "discover_movie");
    list_op(call, discover_movie_list, {nullptr, page, year, 0});
}

void discover_tv(lvmeta_call &call, int page, int include_adult, int year) {
    if (page < 1) return page_refused(call, "discover_tv");
    if (include_adult)
        lv_call_warn(call, "%s", "discover_tv: include_adult=true set explicitly (legacy omits the flag)");
    list_op(call, discover_tv_list, {nullptr, page, year, include_adult});
}

void airing_today(lvmeta_call &call, int page) {
    if (page < 1) return page_refused(call, "airing_today");
    list_op(call, airing_today_list, {nullptr, page, 0, 0});
}

void on_the_air(lvmeta_call &call, int page) {
    if (page < 1) return page_refused(call, "on_the_air");
    list_op(call, on_the_air_list, {nullptr, page, 0, 0});
}

// ---- lookups -----------------------------------------------------------------

// The match families of a find answer, in the order their rows are stored.
struct fam {
    const char *member;
    const char *media_type;
};
constexpr fam fams[] = {
    {"movie_results", "movie"},
    {"tv_results", "tv"},
    {"person_results", "person"},
};

int map_find(lvmeta_call &call, yyjson_val *root) {
    const char *imdb_id = call.args.text;
    lvmeta_result *res = call.res;
    res->rows_set = true;
    lv_row_sink sink(call, res->rows);
    for (const fam &f : fams) {
        // A family that is missing or no array has no elements to store.
        if (!put_items(lv_json_get(root, f.member), f.media_type, imdb_id, &sink))
            return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing find results");
    }
    if (!sink.finish()) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing find results");
    if (sink.stored == 0)
        return lv_call_fail(call, LVMETA_ERR_NOT_FOUND, "TMDb /find: no movie/tv/person match for %s",
                            imdb_id);
    return LVMETA_OK;
}

void find_by_imdb(lvmeta_call &call, const char *imdb_id) {
    if (!imdb_id || !*imdb_id)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "find_by_imdb: imdb_id required"));
    // The id is a path segment: these two would climb the path instead.
    if (strcmp(imdb_id, ".") == 0 || strcmp(imdb_id, "..") == 0)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG,
                                              "find_by_imdb: imdb_id \"%s\" is no id", imdb_id));
    call.args.text = lv_strdup(imdb_id);
    if (!call.args.text)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom building TMDb URL"));
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/find/");
    lv_call_segment(call, imdb_id);
    lv_call_param(call, "external_source", "imdb_id");
    lv_call_send(call, map_find);
}

// Each slot's member name where the header lists it.
constexpr bool row_members_in_slot_order() {
    if (sizeof k_lv_tmdb_row_members / sizeof k_lv_tmdb_row_members[0] != slot::count) return false;
    for (int k = 0; k < slot::count; ++k) {
        const char *a = k_lv_tmdb_row_members[k], *b = k_members.name[k];
        while (*a && *a == *b) ++a, ++b;
        if (*a != *b) return false;
    }
    return true;
}
static_assert(row_members_in_slot_order(), "the row's member names in the order of its slots");

bool store_show_row(lvmeta_call &call, const tmdb_members &m, yyjson_val *show, const char *imdb_id) {
    lvmeta_result *res = call.res;
    res->rows_set = true;
    lv_row_sink sink(call, res->rows);
    return put_row(m, show, "tv", imdb_id, true, 1, &sink) && sink.finish();
}

}  // namespace

bool lv_tmdb_show_row(lvmeta_call &call, yyjson_val *show, const char *imdb_id) {
    return store_show_row(call, tmdb_members(show, k_members), show, imdb_id);
}

bool lv_tmdb_show_row_of(lvmeta_call &call, yyjson_val *show, yyjson_val *const *members,
                         const char *imdb_id) {
    return store_show_row(call, tmdb_members(members), show, imdb_id);
}

namespace {

int map_tv_detail(lvmeta_call &call, yyjson_val *show) {
    if (!yyjson_is_obj(show))
        return lv_call_fail(call, LVMETA_ERR_BAD_JSON, "%s", "tv_detail: not an object");
    lvmeta_result *res = call.res;
    res->seasons_set = true;
    if (!lv_tmdb_show_row(call, show, nullptr))
        return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing tv_detail");

    // A season that finds no memory is left out, and the call says so once
    // the others are stored.
    bool seasons_whole = true;
    size_t idx, max;
    yyjson_val *season;
    yyjson_arr_foreach(lv_json_get(show, "seasons"), idx, max, season) {
        seasons_whole &= lv_seasons_add(&res->seasons,
                                        lv_json_int(lv_json_get(season, "season_number"), -1),
                                        lv_json_str(season, "poster_path"));
    }

    // An absent, null or non-object member reads as no episode: -1 and -1.
    yyjson_val *last = lv_json_get(show, "last_episode_to_air");
    res->last_episode_set = true;
    res->last_ep_season = lv_json_int(lv_json_get(last, "season_number"), -1);
    res->last_ep_number = lv_json_int(lv_json_get(last, "episode_number"), -1);
    if (!seasons_whole) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing tv_detail seasons");
    return LVMETA_OK;
}

void tv_detail(lvmeta_call &call, int tmdb_id) {
    if (tmdb_id < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s", "tv_detail: tmdb_id > 0"));
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, "/tv/");
    lv_call_segment(call, tmdb_id);
    lv_call_send(call, map_tv_detail);
}

int map_external_ids(lvmeta_call &call, yyjson_val *root) {
    const char *kind = call.args.flag ? "tv" : "movie";
    int tmdb_id = call.args.number;
    lvmeta_result *res = call.res;
    const char *imdb = lv_or_empty(lv_json_str(root, "imdb_id"));

    // A client gets the row of its own; the flat interface puts the id into
    // row 0 of the stored rows, and stores this row only when there is none.
    char id[24];
    lv_decimal_signed(tmdb_id, id);
    lvresult row;
    row.source = const_cast<char *>("TMDB");
    row.id = id;
    row.imdb_id = const_cast<char *>(imdb);
    row.media_type = const_cast<char *>(kind);
    row.unknown = lv_unknown_rating | lv_unknown_popularity | lv_unknown_year;
    row.item = root;
    if (call.flat) {
        res->row0_imdb = lv_strdup(imdb);
        if (!res->row0_imdb) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom");
    }
    if (lv_store_add(&res->rows, &row) != 0) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom");
    res->edit_row0 = call.flat;
    res->rows_set = !call.flat;
    if (!*imdb)
        return lv_call_fail(call, LVMETA_ERR_NOT_FOUND, "external_ids: no imdb_id for tmdb %d", tmdb_id);
    return LVMETA_OK;
}

void external_ids(lvmeta_call &call, int tmdb_id, int is_tv) {
    if (tmdb_id < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "external_ids: tmdb_id > 0"));
    call.args.number = tmdb_id;
    call.args.flag = is_tv != 0;
    lv_call_begin(call, k_lv_tmdb);
    lv_call_path(call, is_tv ? "/tv/" : "/movie/");
    lv_call_segment(call, tmdb_id);
    lv_call_path(call, "/external_ids");
    lv_call_send(call, map_external_ids);
}

}  // namespace

// Bytes an image URL carries as they are: all but those that would end the
// path, start a query or fragment, or are not allowed in a URL at all.
bool lv_image_byte_kept(unsigned char c) {
    return !(c < 0x20 || c == 0x7F || strchr(" \"<>\\^`{|}?#", c) != nullptr);
}

LV_OPERATION_FORMS(tmdb_search_multi, "search_multi", search_multi, (const char *query, int page),
                   (query, page))
LV_OPERATION_FORMS(tmdb_discover_movie, "discover_movie", discover_movie, (int page, int year),
                   (page, year))
LV_OPERATION_FORMS(tmdb_discover_tv, "discover_tv", discover_tv,
                   (int page, int include_adult, int year), (page, include_adult, year))
LV_OPERATION_FORMS(tmdb_tv_airing_today, "airing_today", airing_today, (int page), (page))
LV_OPERATION_FORMS(tmdb_tv_on_the_air, "on_the_air", on_the_air, (int page), (page))
LV_OPERATION_FORMS(tmdb_find_by_imdb, "find_by_imdb", find_by_imdb, (const char *imdb_id), (imdb_id))
LV_OPERATION_FORMS(tmdb_tv_detail, "tv_detail", tv_detail, (int tmdb_id), (tmdb_id))
LV_OPERATION_FORMS(tmdb_external_ids, "external_ids", external_ids, (int tmdb_id, int is_tv),
                   (tmdb_id, is_tv))
LV_CLIENT_FORMS(tmdb_search_movie, "search_movie", search_movie, (const char *query, int year, int page),
                (query, year, page))
LV_CLIENT_FORMS(tmdb_search_tv, "search_tv", search_tv, (const char *query, int year, int page),
                (query, year, page))

const char *lvmeta_tmdb_image_url(const char *path, const char *size) {
    static char buf[1024];
    if (!path || !*path) return "";
    if (!size || !*size) size = "w500";
    // Built aside, so that a URL too long for the buffer leaves it as it
    // was and gives "" rather than a cut URL.
    char url[sizeof buf];
    size_t n = 0;
    bool fits = true;
    auto add = [&](const char *piece, size_t len) {
        if (!fits || len > sizeof url - 1 - n) {
            fits = false;
            return;
        }
        memcpy(url + n, piece, len);
        n += len;
    };
    for (const char *part : {k_image_base, size, path[0] == '/' ? "" : "/", path})
        lv_percent_escape(part, lv_image_byte_kept, add);
    if (!fits) return "";
    url[n] = '\0';
    memcpy(buf, url, n + 1);
    return buf;
}

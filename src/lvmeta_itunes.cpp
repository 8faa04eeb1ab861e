// iTunes Search API client: search and lookup, one row per item of the
// answer; the library's source of podcasts and their feed URLs.
#include <string.h>

#include <initializer_list>

#include "lv_call.h"
#include "lv_members.h"

namespace {

// Apple throttles by client address with a 403; 401 and 429 are not
// special here and fall under the general HTTP failure.
constexpr lv_status_rule k_itunes_rules[] = {
    {403, LVMETA_ERR_RATE_LIMIT, "iTunes 403 — rate limited by IP, back off"},
};
constexpr long k_itunes_busy[] = {403, 429, 503};
constexpr lvmeta_lifetime k_itunes_lifetimes[] = {{"/search", 6 * 3600}, {"", 24 * 3600}};

constexpr lv_service itunes_service() {
    lv_service s;
    s.info.id = LVMETA_SERVICE_ITUNES;
    s.info.name = "iTunes";
    s.info.base = "https://itunes.apple.com";
    s.info.host = "itunes.apple.com";
    s.info.credential_params = nullptr;  // the service needs no key
    s.info.rate_requests = 20;
    s.info.rate_period_ms = 60000;
    s.info.busy_statuses = k_itunes_busy;
    s.info.busy_status_count = sizeof k_itunes_busy / sizeof k_itunes_busy[0];
    s.info.lifetimes = k_itunes_lifetimes;
    s.info.lifetime_count = sizeof k_itunes_lifetimes / sizeof k_itunes_lifetimes[0];
    s.rules = k_itunes_rules;
    s.nrules = sizeof k_itunes_rules / sizeof k_itunes_rules[0];
    s.object_root = true;
    s.message_member = "errorMessage";
    return s;
}

}  // namespace

const lv_service k_lv_itunes = itunes_service();

namespace {

constexpr int k_max_limit = 200;

// The members of an item that its row is made of.
namespace slot {
enum {
    collection_name, track_name, artist_name, long_description, description, feed_url, kind,
    artwork600, artwork100, artwork60, collection_id, track_id, artist_id, release_date, count
};
}  // namespace slot

constexpr lv_member_name k_member_names[] = {
    {slot::collection_name, "collectionName"},
    {slot::track_name, "trackName"},
    {slot::artist_name, "artistName"},
    {slot::long_description, "longDescription"},
    {slot::description, "description"},
    {slot::feed_url, "feedUrl"},
    {slot::kind, "kind"},
    {slot::artwork600, "artworkUrl600"},
    {slot::artwork100, "artworkUrl100"},
    {slot::artwork60, "artworkUrl60"},
    {slot::collection_id, "collectionId"},
    {slot::track_id, "trackId"},
    {slot::artist_id, "artistId"},
    {slot::release_date, "releaseDate"},
};
constexpr lv_member_names<slot::count> k_members(k_member_names);

using itunes_members = lv_members<slot::count>;

// The first of the slots that holds a non-empty string, or null.
yyjson_val *first_text(const itunes_members &m, std::initializer_list<int> slots) {
    for (int k : slots)
        if (yyjson_val *s = m.str(k); s && yyjson_get_len(s)) return s;
    return nullptr;
}

// The item's id as decimal text: the first id member holding an integer,
// so an id sent as a text or a real is passed over; "0" when none does.
size_t itunes_id(const itunes_members &m, char (&out)[24]) {
    for (int k : {slot::collection_id, slot::track_id, slot::artist_id}) {
        yyjson_val *v = m.v(k);
        if (yyjson_is_uint(v)) return lv_decimal_text(yyjson_get_uint(v), false, out);
        if (yyjson_is_sint(v)) {
            long long n = yyjson_get_sint(v);
            return lv_decimal_text(n < 0 ? 0ull - static_cast<unsigned long long>(n)
                                         : static_cast<unsigned long long>(n),
                                   n < 0, out);
        }
    }
    return lv_decimal_text(0, false, out);
}

// A feed URL makes an item a podcast whatever its kind; otherwise the kind
// is mapped onto the library's words and passes through when it has none.
const char *itunes_media_type(const itunes_members &m) {
    if (m.str(slot::feed_url)) return "podcast";
    yyjson_val *kind_val = m.str(slot::kind);
    if (!kind_val) return "";
    const char *kind = yyjson_get_str(kind_val);
    if (strcmp(kind, "feature-movie") == 0 || strcmp(kind, "movie") == 0) return "movie";
    if (strcmp(kind, "tv-episode") == 0) return "tv";
    if (strstr(kind, "podcast")) return "podcast";
    return kind;
}

// Adds the row of one item to the sink; an element that is not an object
// reads as one without members, which gives id "0", empty texts and -1 for
// every number. False when memory ran out.
bool itunes_put_row(yyjson_val *item, size_t rows_left, lv_row_sink *sink) {
    itunes_members m(item, k_members);
    lv_row_texts texts;
    lv_row_numbers numbers;
    texts.borrow(&lvresult::source, "ITUNES");
    char id[24];
    texts.add(&lvresult::id, id, itunes_id(m, id));
    texts.borrow(&lvresult::title, first_text(m, {slot::collection_name, slot::track_name, slot::artist_name}));
    texts.borrow(&lvresult::overview, first_text(m, {slot::long_description, slot::description}));
    texts.borrow(&lvresult::media_type, itunes_media_type(m));
    texts.borrow(&lvresult::poster_path, first_text(m, {slot::artwork600, slot::artwork100, slot::artwork60}));
    texts.borrow(&lvresult::feed_url, m.str(slot::feed_url));
    numbers.year = lv_year_from_date(yyjson_get_str(m.str(slot::release_date)));
    numbers.rating_permille = -1;
    numbers.popularity_permille = -1;
    numbers.unknown = lv_unknown_rating | lv_unknown_popularity;
    return sink->put(texts, numbers, item, rows_left);
}

// Stores one row per item of the answer.
int map_itunes(lvmeta_call &call, yyjson_val *root) {
    lvmeta_result *res = call.res;
    yyjson_val *results = lv_json_get(root, "results");
    size_t count = yyjson_is_arr(results) ? yyjson_arr_size(results) : 0;
    // The service answers one page whatever the limit asked for.
    res->rows_set = true;
    res->paging_set = true;
    res->paging_known = lv_has_pages | lv_has_results | lv_has_page;
    res->total_results = lv_json_int(lv_json_get(root, "resultCount"),
                                     count > INT_MAX ? INT_MAX : static_cast<int>(count));
    res->total_pages = 1;
    res->page = 1;

    lv_row_sink sink(call, res->rows);
    if (!sink.reserve(count)) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing iTunes results");
    size_t i, n;
    yyjson_val *item;
    yyjson_arr_foreach(results, i, n, item) {
        if (!sink.room()) break;
        if (!itunes_put_row(item, n - i, &sink))
            return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing iTunes results");
    }
    if (!sink.finish()) return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing iTunes results");
    return LVMETA_OK;
}

void search(lvmeta_call &call, const char *term, const char *media, int limit, const char *country) {
    if (!term || !*term)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "itunes_search: term required"));
    if (limit < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "itunes_search: limit >= 1"));
    if (limit > k_max_limit) {
        lv_call_warn(call, "itunes_search: limit %d clamped to 200 (Apple documented max)", limit);
        limit = k_max_limit;
    }
    lv_call_begin(call, k_lv_itunes);
    lv_call_path(call, "/search");
    lv_call_param(call, "term", term);
    lv_call_param(call, "media", media && *media ? media : "podcast");
    lv_call_param(call, "limit", limit);
    lv_call_param(call, "country", country && *country ? country : "US");
    lv_call_send(call, map_itunes);
}

void lookup(lvmeta_call &call, long long id) {
    if (id <= 0)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s", "itunes_lookup: id > 0"));
    lv_call_begin(call, k_lv_itunes);
    lv_call_path(call, "/lookup");
    lv_call_param(call, "id", id);
    lv_call_send(call, map_itunes);
}

}  // namespace

LV_OPERATION_FORMS(itunes_search, "itunes_search", search,
                   (const char *term, const char *media, int limit, const char *country),
                   (term, media, limit, country))
LV_OPERATION_FORMS(itunes_lookup, "itunes_lookup", lookup, (long long id), (id))

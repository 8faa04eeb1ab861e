// iTunes Search API client: search and lookup, one row per item of the
// answer; the library's source of podcasts and their feed URLs.
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

// Apple throttles by client address with a 403; 401 and 429 are not
// special here and fall under the general HTTP failure.
constexpr lv_status_rule k_itunes_rules[] = {
    {403, LVMETA_ERR_RATE_LIMIT, "iTunes 403 — rate limited by IP, back off"},
};
constexpr lv_service k_itunes = {
    "iTunes",
    "https://itunes.apple.com",
    k_itunes_rules,
    sizeof k_itunes_rules / sizeof k_itunes_rules[0],
    true,
    nullptr,  // the service needs no key
    nullptr,
    nullptr,
    false,
    false,
};

constexpr int k_max_limit = 200;

// The member when it is a string, else null; its length comes with it,
// so long descriptions are not measured again.
yyjson_val *string_member(yyjson_val *item, const char *name) {
    yyjson_val *v = lv_json_get(item, name);
    return yyjson_is_str(v) ? v : nullptr;
}

// The first member of `names` that is a non-empty text, else null.
template <size_t N>
yyjson_val *first_text(yyjson_val *item, const char *const (&names)[N]) {
    for (const char *name : names) {
        yyjson_val *s = string_member(item, name);
        if (s && yyjson_get_len(s)) return s;
    }
    return nullptr;
}

constexpr const char *k_title_members[] = {"collectionName", "trackName", "artistName"};
constexpr const char *k_overview_members[] = {"longDescription", "description"};
constexpr const char *k_poster_members[] = {"artworkUrl600", "artworkUrl100", "artworkUrl60"};
constexpr const char *k_id_members[] = {"collectionId", "trackId", "artistId"};

// The item's id as decimal text: the first id member holding an integer,
// so an id sent as a text or a real is passed over; "0" when none does.
void itunes_id(yyjson_val *item, char (&out)[24]) {
    for (const char *name : k_id_members) {
        yyjson_val *v = lv_json_get(item, name);
        if (yyjson_is_uint(v)) {
            snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(yyjson_get_uint(v)));
            return;
        }
        if (yyjson_is_sint(v)) {
            snprintf(out, sizeof out, "%lld", static_cast<long long>(yyjson_get_sint(v)));
            return;
        }
    }
    snprintf(out, sizeof out, "%s", "0");
}

// A feed URL makes an item a podcast whatever its kind; otherwise the kind
// is mapped onto the library's words and passes through when it has none.
const char *itunes_media_type(yyjson_val *item, yyjson_val *feed_url) {
    if (feed_url) return "podcast";
    const char *kind = lv_json_str(item, "kind");
    if (!kind) return "";
    if (strcmp(kind, "feature-movie") == 0 || strcmp(kind, "movie") == 0) return "movie";
    if (strcmp(kind, "tv-episode") == 0) return "tv";
    if (strstr(kind, "podcast")) return "podcast";
    return kind;
}

// One row of the answer, its texts packed into one block; an element that
// is not an object reads as one without members, which gives id "0", empty
// texts and -1 for every number. False when memory ran out (the row is
// then empty).
bool itunes_row(yyjson_val *item, const char *id, lvresult *row) {
    *row = lvresult{};
    lv_row_texts texts;
    texts.add(&lvresult::source, "ITUNES", 6);
    texts.add(&lvresult::id, id);
    texts.add(&lvresult::title, first_text(item, k_title_members));
    texts.add(&lvresult::overview, first_text(item, k_overview_members));
    yyjson_val *feed_url = string_member(item, "feedUrl");
    texts.add(&lvresult::media_type, itunes_media_type(item, feed_url));
    texts.add(&lvresult::poster_path, first_text(item, k_poster_members));
    texts.add(&lvresult::feed_url, feed_url);
    row->year = lv_year_from_date(lv_json_str(item, "releaseDate"));
    row->rating_permille = -1;
    row->popularity_permille = -1;
    return texts.pack(row);
}

// Sends the request and stores one row per item of its answer.
int itunes_fetch(lv_request &req) {
    int rc;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;
    yyjson_val *root = doc.root();

    yyjson_val *results = lv_json_get(root, "results");
    size_t count = yyjson_is_arr(results) ? yyjson_arr_size(results) : 0;
    int total = lv_json_int(lv_json_get(root, "resultCount"),
                            count > INT_MAX ? INT_MAX : static_cast<int>(count));
    {
        // The service answers one page whatever the limit asked for.
        lv_lock lk;
        lv_results_clear_locked();
        g_lv.report.total_results = total;
        g_lv.report.total_pages = 1;
        g_lv.report.page = 1;
    }

    lv_row_sink sink;
    size_t i, n;
    yyjson_val *item;
    yyjson_arr_foreach(results, i, n, item) {
        if (!sink.room()) break;
        char id[24];
        itunes_id(item, id);
        lvresult row;
        if (!itunes_row(item, id, &row) || !sink.store(&row))
            return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing iTunes results");
    }
    return LVMETA_OK;
}

}  // namespace

int lvmeta_itunes_search(const char *term, const char *media, int limit, const char *country) {
    if (!term || !*term) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "itunes_search: term required");
    if (limit < 1) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "itunes_search: limit >= 1");
    if (limit > k_max_limit) {
        lv_add_warning("itunes_search: limit %d clamped to 200 (Apple documented max)", limit);
        limit = k_max_limit;
    }
    lv_request req(k_itunes, "itunes_search");
    req.path("/search")
        .param("term", term)
        .param("media", media && *media ? media : "podcast")
        .param("limit", limit)
        .param("country", country && *country ? country : "US");
    return itunes_fetch(req);
}

int lvmeta_itunes_lookup(long long id) {
    if (id <= 0) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "itunes_lookup: id > 0");
    lv_request req(k_itunes, "itunes_lookup");
    req.path("/lookup").param("id", id);
    return itunes_fetch(req);
}

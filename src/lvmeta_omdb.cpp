// OMDb client: lookups that store one row per answer, and readers of the
// text members of the last answer body.
#include <stdio.h>
#include <string.h>

#include "lv_call.h"
#include "lv_flat.h"
#include "lv_members.h"

namespace {

constexpr lv_status_rule k_omdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "OMDb 429 — rate limited"},
    {401, LVMETA_ERR_AUTH, "OMDb 401 — key rejected or daily limit"},
};
constexpr const char *k_omdb_credentials[] = {"apikey", nullptr};
constexpr long k_omdb_busy[] = {429, 503};
// Titles change seldom: a day for every answer.
constexpr lvmeta_lifetime k_omdb_lifetimes[] = {{"", 24 * 3600}};

constexpr lv_service omdb_service() {
    lv_service s;
    s.info.id = LVMETA_SERVICE_OMDB;
    s.info.name = "OMDb";
    s.info.base = "https://www.omdbapi.com/";
    s.info.host = "www.omdbapi.com";
    s.info.credential_params = k_omdb_credentials;
    s.info.busy_statuses = k_omdb_busy;
    s.info.busy_status_count = sizeof k_omdb_busy / sizeof k_omdb_busy[0];
    s.info.lifetimes = k_omdb_lifetimes;
    s.info.lifetime_count = sizeof k_omdb_lifetimes / sizeof k_omdb_lifetimes[0];
    s.rules = k_omdb_rules;
    s.nrules = sizeof k_omdb_rules / sizeof k_omdb_rules[0];
    s.object_root = true;
    s.message_member = "Error";
    s.key = lv_key::omdb;
    s.no_key = "no OMDb key set — call lvmeta_omdb_set_key() (no defaults, SPEC 1)";
    return s;
}

}  // namespace

const lv_service k_lv_omdb = omdb_service();

namespace {

// The members of an answer that its row and its outcome are made of.
namespace slot {
enum { imdb_id, title, plot, type, poster, year, imdb_rating, response, error, count };
}  // namespace slot

constexpr lv_member_name k_member_names[] = {
    {slot::imdb_id, "imdbID"},
    {slot::title, "Title"},
    {slot::plot, "Plot"},
    {slot::type, "Type"},
    {slot::poster, "Poster"},
    {slot::year, "Year"},
    {slot::imdb_rating, "imdbRating"},
    {slot::response, "Response"},
    {slot::error, "Error"},
};
constexpr lv_member_names<slot::count> k_members(k_member_names);

using omdb_members = lv_members<slot::count>;

// The text of slot k when it is a non-empty string, else null.
const char *nonempty_text(const omdb_members &m, int k) {
    const char *s = m.text(k);
    return s && *s ? s : nullptr;
}

const char *omdb_media_type(const omdb_members &m) {
    const char *type = nonempty_text(m, slot::type);
    if (!type) return "movie";
    return strcmp(type, "series") == 0 ? "tv" : type;
}

// "imdbRating" is a rating out of 10; the row keeps it as a permille of 10,
// -1 when there is none.
int omdb_rating(const omdb_members &m) {
    const char *text = nonempty_text(m, slot::imdb_rating);
    if (!text || strcmp(text, "N/A") == 0) return -1;
    return lv_rating_from_text(text);
}

// The one row of an answer, its texts borrowed from the document. A
// not-found answer still names what was asked for where OMDb echoes it;
// every number stays 0 and the media type empty. OMDb gives no popularity.
// media_type, when given, stands for the answer's own Type.
void omdb_row(const omdb_members &m, bool found, const char *media_type, lv_row_texts *texts,
              lv_row_numbers *numbers) {
    texts->borrow(&lvresult::source, "OMDB");
    texts->borrow(&lvresult::id, m.text(slot::imdb_id));
    texts->borrow(&lvresult::imdb_id, m.text(slot::imdb_id));
    texts->borrow(&lvresult::title, m.text(slot::title));
    numbers->unknown = lv_unknown_popularity;
    if (!found) {
        numbers->unknown |= lv_unknown_rating | lv_unknown_year;
        return;
    }
    texts->borrow(&lvresult::overview, m.text(slot::plot));
    texts->borrow(&lvresult::media_type, media_type ? media_type : omdb_media_type(m));
    texts->borrow(&lvresult::poster_path, m.text(slot::poster));
    numbers->year = lv_year_from_date(m.text(slot::year));
    numbers->rating_permille = omdb_rating(m);
    if (numbers->rating_permille < 0) numbers->unknown |= lv_unknown_rating;
}

// Stores the one row of the answer.
int store_omdb(lvmeta_call &call, yyjson_val *root, const char *media_type) {
    omdb_members m(root, k_members);
    const char *response = m.text(slot::response);
    bool found = !(response && strcmp(response, "False") == 0);
    lv_row_texts texts;
    lv_row_numbers numbers;
    omdb_row(m, found, media_type, &texts, &numbers);
    call.res->rows_set = true;
    lv_row_sink sink(call, call.res->rows);
    if (!sink.put(texts, numbers, root, 1) || !sink.finish())
        return lv_call_fail(call, LVMETA_ERR_OOM, "%s", "oom storing OMDb result");
    if (!found) {
        const char *detail = nonempty_text(m, slot::error);
        return lv_call_fail(call, LVMETA_ERR_NOT_FOUND, "OMDb: %s", detail ? detail : "Response:False");
    }
    return LVMETA_OK;
}

int map_omdb(lvmeta_call &call, yyjson_val *root) { return store_omdb(call, root, nullptr); }

void by_imdb(lvmeta_call &call, const char *imdb_id) {
    if (!imdb_id || !*imdb_id)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "omdb_by_imdb: imdb_id required"));
    lv_call_begin(call, k_lv_omdb);
    lv_call_param(call, "i", imdb_id);
    lv_call_send(call, map_omdb);
}

void by_title(lvmeta_call &call, const char *title) {
    if (!title || !*title)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "omdb_by_title: title required"));
    lv_call_begin(call, k_lv_omdb);
    lv_call_param(call, "t", title);
    lv_call_send(call, map_omdb);
}

// A season's row, and for a client its episodes. A season answer has no
// Type; for a client its row is the series' ("tv"), while the flat
// interface keeps the row it always gave.
int map_omdb_season(lvmeta_call &call, yyjson_val *root) {
    int rc = store_omdb(call, root, call.flat ? nullptr : "tv");
    if (rc != LVMETA_OK || call.flat) return rc;
    return lv_omdb_season_episodes(call, root);
}

void by_season(lvmeta_call &call, const char *imdb_id, int season_number) {
    if (!imdb_id || !*imdb_id || season_number < 1)
        return lv_call_end(call, lv_call_fail(call, LVMETA_ERR_INVALID_ARG, "%s",
                                              "omdb_season: imdb_id + season >= 1"));
    lv_call_begin(call, k_lv_omdb);
    lv_call_param(call, "i", imdb_id);
    lv_call_param(call, "Season", season_number);
    lv_call_send(call, map_omdb_season);
}

}  // namespace

LV_OPERATION_FORMS(omdb_by_imdb, "omdb_by_imdb", by_imdb, (const char *imdb_id), (imdb_id))
LV_OPERATION_FORMS(omdb_by_title, "omdb_by_title", by_title, (const char *title), (title))
LV_OPERATION_FORMS(omdb_season, "omdb_season", by_season, (const char *imdb_id, int season),
                   (imdb_id, season))

// ---- field queries -----------------------------------------------------------

const char *lvmeta_omdb_field(const char *key) {
    // One buffer for the whole process, as the interface promises; callers
    // on several threads serialise themselves.
    static char buf[2048];
    if (!key || !*key) return "";

    // The state's body may be replaced by another thread once the lock is
    // released, so it is parsed (into a document of its own) while held.
    yyjson_doc *parsed;
    {
        lv_lock lk;
        const lvbuf &body = g_lv.exchange.raw_json;
        if (!body.p) return "";
        parsed = yyjson_read_opts(body.p, body.n, 0, nullptr, nullptr);
    }
    lv_doc doc(parsed);
    if (!doc) return "";

    yyjson_val *member = lv_json_get(doc.root(), key);
    size_t n = yyjson_is_str(member) ? yyjson_get_len(member) : 0;
    if (n > sizeof buf - 1) n = lv_utf8_cut(yyjson_get_str(member), sizeof buf - 1);
    if (n) memcpy(buf, yyjson_get_str(member), n);
    buf[n] = '\0';
    return buf;
}

int lvmeta_omdb_runtime_minutes(int *out) {
    const char *text = lvmeta_omdb_field("Runtime");
    int minutes = lv_minutes_from_text(text);
    if (out) *out = minutes;
    return minutes;
}

int lvmeta_omdb_votes(unsigned long long *out) {
    unsigned long long votes = lv_count_from_text(lvmeta_omdb_field("imdbVotes"));
    if (out) *out = votes;
    return votes > 0 ? 0 : -1;
}

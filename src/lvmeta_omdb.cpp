// OMDb client: lookups that store one row per answer, and readers of the
// text members of the last answer body.
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

constexpr lv_status_rule k_omdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "OMDb 429 — rate limited"},
    {401, LVMETA_ERR_AUTH, "OMDb 401 — key rejected or daily limit"},
};
constexpr lv_service k_omdb = {
    "OMDb",
    "https://www.omdbapi.com/",
    k_omdb_rules,
    sizeof k_omdb_rules / sizeof k_omdb_rules[0],
    true,
    &lv_config::omdb_key,
    "apikey",
    "no OMDb key set — call lvmeta_omdb_set_key() (no defaults, SPEC 1)",
    false,
    false,
};

// Row texts point into the parsed answer: lv_result_add copies them, so
// the row itself owns nothing and is never released.
char *borrow(const char *s) { return const_cast<char *>(s); }

const char *omdb_media_type(yyjson_val *obj) {
    const char *type = lv_json_nonempty_str(obj, "Type");
    if (!type) return "movie";
    return strcmp(type, "series") == 0 ? "tv" : type;
}

// "imdbRating" is a rating out of 10; the row keeps it as a permille of 10,
// -1 when there is none.
int omdb_rating(yyjson_val *obj) {
    const char *text = lv_json_nonempty_str(obj, "imdbRating");
    if (!text || strcmp(text, "N/A") == 0) return -1;
    return lv_rating_from_text(text);
}

lvresult omdb_row(yyjson_val *obj) {
    lvresult row;
    row.source = borrow("OMDB");
    row.id = row.imdb_id = borrow(lv_json_str(obj, "imdbID"));
    row.title = borrow(lv_json_str(obj, "Title"));
    row.overview = borrow(lv_json_str(obj, "Plot"));
    row.year = lv_year_from_date(lv_json_str(obj, "Year"));
    row.media_type = borrow(omdb_media_type(obj));
    row.poster_path = borrow(lv_json_str(obj, "Poster"));
    row.rating_permille = omdb_rating(obj);
    row.popularity_permille = 0;
    return row;
}

// A not-found answer still names what was asked for where OMDb echoes it;
// every number stays 0 and the media type empty.
lvresult omdb_not_found_row(yyjson_val *obj) {
    lvresult row;
    row.source = borrow("OMDB");
    row.id = row.imdb_id = borrow(lv_json_str(obj, "imdbID"));
    row.title = borrow(lv_json_str(obj, "Title"));
    return row;
}

// Replaces the stored rows by `row` in one locked section, so that readers
// never see the store empty in between.
bool omdb_store(const lvresult &row) {
    lv_lock lk;
    lv_results_clear_locked();
    return lv_result_add_locked(&row) == 0;
}

// Sends the request and stores the one row of its answer.
int omdb_fetch(lv_request &req) {
    int rc;
    lv_doc doc(req.send(&rc));
    if (!doc) return rc;
    yyjson_val *root = doc.root();

    const char *response = lv_json_str(root, "Response");
    if (response && strcmp(response, "False") == 0) {
        const char *detail = lv_json_nonempty_str(root, "Error");
        if (!omdb_store(omdb_not_found_row(root)))
            return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing OMDb result");
        return lv_fail(LVMETA_ERR_NOT_FOUND, "OMDb: %s", detail ? detail : "Response:False");
    }
    if (!omdb_store(omdb_row(root))) return lv_fail(LVMETA_ERR_OOM, "%s", "oom storing OMDb result");
    return LVMETA_OK;
}

}  // namespace

int lvmeta_omdb_by_imdb(const char *imdb_id) {
    if (!imdb_id || !*imdb_id)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "omdb_by_imdb: imdb_id required");
    lv_request req(k_omdb, "omdb_by_imdb");
    req.param("i", imdb_id);
    return omdb_fetch(req);
}

int lvmeta_omdb_by_title(const char *title) {
    if (!title || !*title) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "omdb_by_title: title required");
    lv_request req(k_omdb, "omdb_by_title");
    req.param("t", title);
    return omdb_fetch(req);
}

int lvmeta_omdb_season(const char *imdb_id, int season) {
    if (!imdb_id || !*imdb_id || season < 1)
        return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "omdb_season: imdb_id + season >= 1");
    lv_request req(k_omdb, "omdb_season");
    req.param("i", imdb_id).param("Season", season);
    return omdb_fetch(req);
}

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
    int minutes = -1;
    if (strcmp(text, "N/A") != 0) {
        const char *p = text + strcspn(text, "0123456789");
        if (*p) {
            // Only the first run of digits counts ("1 h 30 min" gives 1); an
            // absurdly long run saturates instead of overflowing.
            minutes = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                int digit = *p - '0';
                minutes = minutes > (INT_MAX - digit) / 10 ? INT_MAX : minutes * 10 + digit;
            }
        }
    }
    if (out) *out = minutes;
    return minutes;
}

int lvmeta_omdb_votes(unsigned long long *out) {
    if (out) *out = 0;
    const char *text = lvmeta_omdb_field("imdbVotes");
    if (!*text || strcmp(text, "N/A") == 0) return -1;

    // Every digit joins the count wherever it stands, so separators of any
    // kind drop out; a count beyond the type stays at its largest value.
    unsigned long long votes = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') continue;
        unsigned digit = static_cast<unsigned>(*p - '0');
        votes = votes > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : votes * 10 + digit;
    }
    if (out) *out = votes;
    return votes > 0 ? 0 : -1;
}

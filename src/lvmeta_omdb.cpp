// OMDb client: lookups that store one row per answer, and readers of the
// text members of the last answer body.
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

namespace {

constexpr const char k_omdb_base[] = "https://www.omdbapi.com/";

constexpr lv_status_rule k_omdb_rules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "OMDb 429 — rate limited"},
    {401, LVMETA_ERR_AUTH, "OMDb 401 — key rejected or daily limit"},
};
constexpr lv_service k_omdb = {"OMDb", k_omdb_rules, sizeof k_omdb_rules / sizeof k_omdb_rules[0],
                               true};

// Row texts point into the parsed answer: lv_result_add copies them, so
// the row itself owns nothing and is never released.
char *borrow(const char *s) { return const_cast<char *>(s); }

const char *omdb_media_type(yyjson_val *obj) {
    const char *type = lv_json_nonempty_str(obj, "Type");
    if (!type) return "movie";
    return strcmp(type, "series") == 0 ? "tv" : type;
}

// "imdbRating" is a rating out of 10; the row keeps it as a permille of 10.
int omdb_rating(yyjson_val *obj) {
    const char *text = lv_json_nonempty_str(obj, "imdbRating");
    if (!text || strcmp(text, "N/A") == 0) return -1;
    int permille = lv_permille_from_double_str(text);
    return permille < 0 ? -1 : permille / 10;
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
    lv_results_clear();
    return lv_result_add(&row) == 0;
}

int omdb_fetch(const char *query_pairs) {
    // The key is tested before anything else so that a host without one
    // learns that first, even with no backend installed.
    bool have_key;
    char *escaped = nullptr;
    {
        lv_lock lk;
        have_key = g_lv.omdb_key && *g_lv.omdb_key;
        if (have_key) escaped = lv_query_escape(g_lv.omdb_key);
    }
    if (!have_key) {
        lv_set_error("%s", "no OMDb key set — call lvmeta_omdb_set_key() (no defaults, SPEC 1)");
        return LVMETA_ERR_NO_KEY;
    }
    lv_text key(escaped);
    if (!key) return LVMETA_ERR_OOM;

    char url[1024];
    snprintf(url, sizeof url, "%s?%s&apikey=%s", k_omdb_base, query_pairs, key.get());

    int rc;
    lv_doc doc(lv_fetch_json(url, k_omdb, &rc));
    if (!doc) return rc;
    yyjson_val *root = doc.root();

    const char *response = lv_json_str(root, "Response");
    if (response && strcmp(response, "False") == 0) {
        const char *detail = lv_json_nonempty_str(root, "Error");
        lv_set_error("OMDb: %s", detail ? detail : "Response:False");
        return omdb_store(omdb_not_found_row(root)) ? LVMETA_ERR_NOT_FOUND : LVMETA_ERR_OOM;
    }
    if (!omdb_store(omdb_row(root))) {
        lv_set_error("%s", "oom storing OMDb result");
        return LVMETA_ERR_OOM;
    }
    return LVMETA_OK;
}

// The steps every lookup starts with: the argument test and the escape of
// the id or title. Null with *rc set when the lookup cannot go on.
char *omdb_escaped_arg(const char *arg, bool args_ok, const char *refusal, int *rc) {
    if (!arg || !*arg || !args_ok) {
        lv_set_error("%s", refusal);
        *rc = LVMETA_ERR_INVALID_ARG;
        return nullptr;
    }
    char *escaped = lv_query_escape(arg);
    *rc = escaped ? LVMETA_OK : LVMETA_ERR_OOM;
    return escaped;
}

}  // namespace

int lvmeta_omdb_by_imdb(const char *imdb_id) {
    int rc;
    lv_text id(omdb_escaped_arg(imdb_id, true, "omdb_by_imdb: imdb_id required", &rc));
    if (!id) return rc;
    char query[256];
    snprintf(query, sizeof query, "i=%s", id.get());
    return omdb_fetch(query);
}

int lvmeta_omdb_by_title(const char *title) {
    int rc;
    lv_text escaped(omdb_escaped_arg(title, true, "omdb_by_title: title required", &rc));
    if (!escaped) return rc;
    char query[600];
    snprintf(query, sizeof query, "t=%s", escaped.get());
    return omdb_fetch(query);
}

int lvmeta_omdb_season(const char *imdb_id, int season) {
    int rc;
    lv_text id(omdb_escaped_arg(imdb_id, season >= 1, "omdb_season: imdb_id + season >= 1", &rc));
    if (!id) return rc;
    char query[300];
    snprintf(query, sizeof query, "i=%s&Season=%d", id.get(), season);
    return omdb_fetch(query);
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
        if (!g_lv.raw_json.p) return "";
        parsed = yyjson_read_opts(g_lv.raw_json.p, g_lv.raw_json.n, 0, nullptr, nullptr);
    }
    lv_doc doc(parsed);
    if (!doc) return "";

    yyjson_val *member = lv_json_get(doc.root(), key);
    size_t n = yyjson_is_str(member) ? yyjson_get_len(member) : 0;
    if (n > sizeof buf - 1) n = sizeof buf - 1;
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
    // kind drop out; the count wraps (unsigned) rather than failing.
    unsigned long long votes = 0;
    for (const char *p = text; *p; ++p)
        if (*p >= '0' && *p <= '9') votes = votes * 10u + static_cast<unsigned>(*p - '0');
    if (out) *out = votes;
    return votes > 0 ? 0 : -1;
}

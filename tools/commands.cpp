// The tool's commands: which operation each runs, what it reads back from
// the library afterwards, and its failures in the tool's words.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#include "lvmeta_client.h"
#include "yyjson.h"

namespace {

// Arguments reach here checked (args.cpp): numbers are whole and in range.
int arg_int(const char *s) { return static_cast<int>(strtol(s, nullptr, 10)); }

int run_search(const options &o) { return lvmeta_tmdb_search_multi(o.args[0], o.page); }
int run_discover(const options &o) {
    if (strcmp(o.args[0], "movie") == 0) return lvmeta_tmdb_discover_movie(o.page, o.year);
    return lvmeta_tmdb_discover_tv(o.page, o.adult, o.year);
}
int run_airing_today(const options &o) { return lvmeta_tmdb_tv_airing_today(o.page); }
int run_on_the_air(const options &o) { return lvmeta_tmdb_tv_on_the_air(o.page); }
int run_find(const options &o) { return lvmeta_tmdb_find_by_imdb(o.args[0]); }
int run_tv(const options &o) { return lvmeta_tmdb_tv_detail(arg_int(o.args[0])); }
int run_external_ids(const options &o) {
    return lvmeta_tmdb_external_ids(arg_int(o.args[0]), o.movie ? 0 : 1);
}
int run_omdb_id(const options &o) { return lvmeta_omdb_by_imdb(o.args[0]); }
int run_omdb_title(const options &o) { return lvmeta_omdb_by_title(o.args[0]); }
int run_omdb_season(const options &o) { return lvmeta_omdb_season(o.args[0], arg_int(o.args[1])); }
int run_itunes_search(const options &o) {
    return lvmeta_itunes_search(o.args[0], o.media, o.limit, o.country);
}
int run_itunes_lookup(const options &o) { return lvmeta_itunes_lookup(strtoll(o.args[0], nullptr, 10)); }

constexpr unsigned k_first = 1, k_second = 2;

const char *service_title(const command &c) {
    if (strcmp(c.service, "tmdb") == 0) return "TMDb";
    if (strcmp(c.service, "omdb") == 0) return "OMDb";
    return "iTunes";
}

// The message a service puts in its error answers: TMDb's status_message,
// OMDb's Error, iTunes' errorMessage. Empty when the body holds none.
std::string service_message() {
    const char *body = lvmeta_result_json();
    yyjson_doc *doc = yyjson_read(body, strlen(body), 0);
    std::string out;
    for (const char *member : {"status_message", "Error", "errorMessage"}) {
        const char *s = yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(doc), member));
        if (s && *s) {
            out = s;
            break;
        }
    }
    yyjson_doc_free(doc);
    constexpr size_t k_most = 300;
    if (out.size() > k_most) out = clip(out, k_most);
    return out;
}

}  // namespace

const command k_commands[] = {
    {"tmdb", "search", "<query>", "films, TV shows and people matching a query", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, run_search, "TMDb found nothing for this query"},
    {"tmdb", "discover", "movie|tv", "popular films or TV shows", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, run_discover, "TMDb found nothing to discover"},
    {"tmdb", "airing-today", "", "TV shows with an episode airing today", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, run_airing_today, "TMDb lists no show on this page"},
    {"tmdb", "on-the-air", "", "TV shows currently on the air", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, run_on_the_air, "TMDb lists no show on this page"},
    {"tmdb", "find", "<imdb-id>", "films, shows and people of an IMDb id", 1, 1, 0, SHOW_ROWS, run_find, "TMDb knows no film, show or person with this IMDb id"},
    {"tmdb", "tv", "<tmdb-id>", "one TV show with its seasons and last aired episode", 1, 1, k_first, SHOW_ROWS | SHOW_SEASONS, run_tv, "TMDb knows no TV show with this id"},
    {"tmdb", "external-ids", "<tmdb-id>", "the IMDb id of a TV show (or film, with --movie)", 1, 1, k_first, SHOW_ROWS, run_external_ids, "TMDb knows no IMDb id for this title"},
    {"omdb", "id", "<imdb-id>", "one title by IMDb id, with runtime and votes", 1, 1, 0, SHOW_ROWS | SHOW_RUNTIME_VOTES, run_omdb_id, nullptr},
    {"omdb", "title", "<title>", "one title by name, with runtime and votes", 1, 1, 0, SHOW_ROWS | SHOW_RUNTIME_VOTES, run_omdb_title, nullptr},
    {"omdb", "season", "<imdb-id> <season>", "one season of a series, with its episodes", 2, 2, k_second, SHOW_ROWS | SHOW_EPISODES, run_omdb_season, nullptr},
    {"omdb", "field", "<imdb-id> <field>...", "any text fields of a title (Director, Genre, ...)", 2, 64, 0, SHOW_FIELDS, run_omdb_id, nullptr},
    {"omdb", "runtime", "<imdb-id>", "the running time in minutes", 1, 1, 0, SHOW_RUNTIME_VOTES, run_omdb_id, nullptr},
    {"omdb", "votes", "<imdb-id>", "the IMDb vote count", 1, 1, 0, SHOW_RUNTIME_VOTES, run_omdb_id, nullptr},
    {"itunes", "search", "<term>", "podcasts (or other media) matching a term", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, run_itunes_search, nullptr},
    {"itunes", "lookup", "<id>", "one item by its iTunes id", 1, 1, k_first, SHOW_ROWS, run_itunes_lookup, nullptr},
};
const size_t k_command_count = sizeof k_commands / sizeof k_commands[0];

const command k_batch = {"batch", "", "[FILE]", "the commands of a file, one a line", 0, 1, 0, 0, nullptr, nullptr};
const command k_cache = {"cache", "", "stats|clear|path", "the file answers are kept in", 1, 1, 0, 0, nullptr, nullptr};
const command k_samples = {"samples", "", "", "the queries the bundled offline answers cover", 0, 0, 0, 0, nullptr, nullptr};
const command k_parse = {"parse", "", "NAME...|-", "what media file names say (title, year, episode)", 1, INT_MAX, 0, 0, nullptr, nullptr};

failure describe_failure(const command &c, int rc, bool offline) {
    failure f{EXIT_INTERNAL, "", lvmeta_last_error()};
    const char *svc = service_title(c);
    long http = lvmeta_last_http_code();
    std::string said = rc == LVMETA_ERR_HTTP || rc == LVMETA_ERR_AUTH || rc == LVMETA_ERR_RATE_LIMIT
                           ? service_message() : "";
    std::string http_text = "HTTP " + std::to_string(http) + (said.empty() ? "" : ": " + said);
    switch (rc) {
    case LVMETA_ERR_TRANSPORT:
        if (offline) {
            f = {EXIT_NOT_FOUND, "no bundled answer for this query offline (lvmeta samples lists them)", f.library_text};
        } else {
            f.status = EXIT_NETWORK;
            f.text = f.library_text;  // the backend's own account: host, certificate, timeout
        }
        break;
    case LVMETA_ERR_NO_IO:
        f.status = EXIT_NETWORK;
        f.text = "this build has no network backend; use --offline";
        break;
    case LVMETA_ERR_NO_KEY:
        f.status = EXIT_KEY;
        f.text = strcmp(c.service, "tmdb") == 0 ? "no TMDb key: set TMDB_API_KEY or pass --tmdb-key"
                                                : "no OMDb key: set OMDB_API_KEY or pass --omdb-key";
        break;
    case LVMETA_ERR_AUTH:
        f.status = EXIT_KEY;
        f.text = std::string(svc) + " refused the key (" + http_text + ")";
        break;
    case LVMETA_ERR_RATE_LIMIT:
        f.status = EXIT_SERVICE;
        f.text = std::string(svc) + " is limiting requests (" + http_text + "); try again later";
        break;
    case LVMETA_ERR_HTTP:
        f.status = http == 404 ? EXIT_NOT_FOUND : EXIT_SERVICE;
        f.text = std::string(svc) + " " + http_text;
        break;
    case LVMETA_ERR_BAD_JSON:
        f.status = EXIT_SERVICE;
        f.text = std::string(svc) + " answered with something other than the JSON expected";
        break;
    case LVMETA_ERR_NOT_FOUND:
    case LVMETA_ERR_EMPTY:
        f.status = EXIT_NOT_FOUND;
        // OMDb's not-found text is the service's own Error.
        f.text = c.nothing_found ? c.nothing_found : f.library_text;
        break;
    case LVMETA_ERR_INVALID_ARG:
        f.status = EXIT_ARGUMENT;  // what the tool's own checks let through
        f.text = f.library_text;
        break;
    case LVMETA_ERR_OOM:
        f.text = "out of memory";
        break;
    default:
        f.text = f.library_text;
        break;
    }
    return f;
}

std::string count_of(long long n, const char *singular, const char *plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

namespace {

// The members of a row, in the order of the library's field list.
constexpr std::string row::*k_row_texts[LVMETA_FIELD_TEXT_COUNT] = {
    &row::source,     &row::id,     &row::imdb_id,  &row::title,    &row::original_title,
    &row::overview,   &row::media_type, &row::poster, &row::backdrop, &row::feed_url,
};
constexpr int row::*k_row_numbers[LVMETA_FIELD_COUNT - LVMETA_FIELD_TEXT_COUNT] = {
    &row::year, &row::rating, &row::popularity};

std::vector<row> read_rows() {
    std::vector<row> rows;
    int n = lvmeta_result_count();
    for (int i = 0; i < n; ++i) {
        row r;
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
            r.*k_row_texts[f] = lvmeta_result_text(i, static_cast<lvmeta_field>(f));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            r.*k_row_numbers[f - LVMETA_FIELD_TEXT_COUNT] = lvmeta_result_number(i, static_cast<lvmeta_field>(f));
        // One convention for every service: an unknown value is -1. TMDb
        // rates a title without votes 0, OMDb has no popularity (0), and
        // OMDb writes "N/A" for a missing poster.
        if (r.source == "TMDB" && r.rating == 0) r.rating = -1;
        if (r.source == "OMDB") r.popularity = -1;
        if (r.poster == "N/A") r.poster.clear();
        if (r.year <= 0) r.year = -1;
        // TMDb hands out image paths; the other services full addresses.
        if (r.source == "TMDB" && !r.poster.empty()) r.poster_url = lvmeta_tmdb_image_url(r.poster.c_str(), "w500");
        else r.poster_url = r.poster;
        rows.push_back(r);
    }
    return rows;
}

// The texts OMDb writes for a value it does not have.
std::string omdb_text(yyjson_val *v, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(v, key));
    return s && strcmp(s, "N/A") != 0 ? s : "";
}

long long omdb_number(yyjson_val *v, const char *key) {
    std::string s = omdb_text(v, key);
    char *end = nullptr;
    long long n = strtoll(s.c_str(), &end, 10);
    return !s.empty() && !*end && n >= 0 ? n : -1;
}

// A season's episodes, from the answer the library kept.
void read_episodes(outcome *out) {
    const char *body = lvmeta_result_json();
    yyjson_doc *doc = yyjson_read(body, strlen(body), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    out->season = static_cast<int>(omdb_number(root, "Season"));
    out->total_seasons = static_cast<int>(omdb_number(root, "totalSeasons"));
    yyjson_val *item;
    yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_obj_get(root, "Episodes"));
    while ((item = yyjson_arr_iter_next(&it))) {
        episode e;
        e.number = omdb_number(item, "Episode");
        e.title = omdb_text(item, "Title");
        e.released = omdb_text(item, "Released");
        e.imdb_id = omdb_text(item, "imdbID");
        std::string rating = omdb_text(item, "imdbRating");
        if (!rating.empty()) e.rating = static_cast<int>(strtod(rating.c_str(), nullptr) * 100 + 0.5);
        out->episodes.push_back(e);
    }
    yyjson_doc_free(doc);
}

}  // namespace

outcome read_outcome(const command &c, const options &o, int first_warning) {
    outcome out;
    if (c.show & SHOW_ROWS) out.rows = read_rows();
    if (c.show & SHOW_PAGING) {
        out.page = lvmeta_page();
        out.total_pages = lvmeta_total_pages();
        out.total_results = lvmeta_total_results();
    }
    if (c.show & SHOW_SEASONS) {
        for (int i = 0; i < lvmeta_tv_season_count(); ++i) {
            std::string poster = lvmeta_tv_season_poster(i);
            out.seasons.push_back({lvmeta_tv_season_number(i),
                                   poster.empty() ? "" : lvmeta_tmdb_image_url(poster.c_str(), "w500")});
        }
        out.last_season = lvmeta_tv_last_episode_season();
        out.last_episode = lvmeta_tv_last_episode_number();
    }
    if (c.show & SHOW_RUNTIME_VOTES) {
        lvmeta_omdb_runtime_minutes(&out.runtime);
        out.has_votes = lvmeta_omdb_votes(&out.votes) == 0;
    }
    if (c.show & SHOW_FIELDS) {
        for (size_t i = 1; i < o.args.size(); ++i) {
            std::string value = lvmeta_omdb_field(o.args[i]);
            out.fields.push_back({o.args[i], value == "N/A" ? "" : value});
        }
    }
    if (c.show & SHOW_EPISODES) read_episodes(&out);
    for (int i = first_warning; i < lvmeta_warning_count(); ++i) out.warnings.push_back(lvmeta_warning(i));
    return out;
}

// The tool's commands: which operation each runs, what it reads back from
// the library afterwards, and its failures in the tool's words.
#include <limits.h>
#include <stdio.h>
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

// The details commands run on a client (details.cpp); a batch runs
// tmdb tv through the flat operation and has none of the others.
int run_details_only(const options &) { return LVMETA_ERR_INVALID_ARG; }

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

// What the tool tells about each service: its name, where its key comes
// from (none for iTunes), and so how to ask it instead of the bundled answers.
const service_facts k_services[] = {
    {"tmdb", "TMDb", "TMDB_API_KEY", "--tmdb-key", "api.themoviedb.org"},
    {"omdb", "OMDb", "OMDB_API_KEY", "--omdb-key", "www.omdbapi.com"},
    {"itunes", "iTunes", nullptr, nullptr, "itunes.apple.com"},
};

const service_facts *find_service(const char *name) {
    for (const service_facts &s : k_services)
        if (strcmp(s.service, name) == 0) return &s;
    return nullptr;
}

const service_facts &service_of(const command &c) {
    const service_facts *s = find_service(c.service);
    return s ? *s : k_services[2];
}

std::string online_hint(const command &c) {
    const service_facts &s = service_of(c);
    if (!s.key_env) return std::string("to ask ") + s.title + ", add --online (it needs no key)";
    return std::string("to ask ") + s.title + ", set " + s.key_env + " or add --online " + s.key_flag + " KEY";
}

const command k_commands[] = {
    {"tmdb", "search", "<query>", "films, TV shows and people matching a query", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, run_search, "TMDb found nothing for this query"},
    {"tmdb", "discover", "movie|tv", "popular films or TV shows", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, run_discover, "TMDb found nothing to discover"},
    {"tmdb", "airing-today", "", "TV shows with an episode airing today", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, run_airing_today, "TMDb lists no show on this page"},
    {"tmdb", "on-the-air", "", "TV shows currently on the air", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, run_on_the_air, "TMDb lists no show on this page"},
    {"tmdb", "find", "<imdb-id>", "films, shows and people of an IMDb id", 1, 1, 0, SHOW_ROWS, run_find, "TMDb knows no film, show or person with this IMDb id"},
    {"tmdb", "movie", "<tmdb-id>", "one film with its credits", 1, 1, k_first, SHOW_DETAILS, run_details_only, nullptr},
    {"tmdb", "tv", "<tmdb-id>", "one TV show with its seasons, credits and next episode", 1, 1, k_first, SHOW_ROWS | SHOW_SEASONS | SHOW_DETAILS, run_tv, "TMDb knows no TV show with this id"},
    {"tmdb", "season", "<tmdb-id> <season>", "one season of a show with its episodes and credits", 2, 2, k_first, SHOW_DETAILS, run_details_only, nullptr},
    {"tmdb", "episode", "<tmdb-id> <season> <episode>", "one episode of a show with its credits", 3, 3, k_first, SHOW_DETAILS, run_details_only, nullptr},
    {"tmdb", "config", "", "TMDb's image base and sizes", 0, 0, 0, SHOW_DETAILS, run_details_only, nullptr},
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
const command *const k_own_commands[5] = {&k_batch, &k_cache, &k_samples, &k_parse, &k_identify};

namespace {

// The network backend's failure in the tool's words: what went wrong, from
// the code of the curl error the backend's text starts with.
std::string transport_words(const std::string &library_text) {
    static const struct {
        int curl_code;
        const char *words;
    } k_curl_words[] = {
        {5, "cannot find the proxy's address"},
        {6, "cannot find the server's address"},
        {7, "cannot connect to the server"},
        {28, "no answer within --timeout-ms"},
        {35, "the secure connection failed"},
        {52, "the server closed the connection without answering"},
        {56, "the connection broke off"},
        {60, "the server's certificate is not trusted (--ca-file names a CA to trust)"},
        {77, "cannot read the CA certificates (--ca-file names a file of them)"},
    };
    // The library puts "transport: " before the backend's own text.
    std::string text = library_text;
    if (text.rfind("transport: ", 0) == 0) text.erase(0, 11);
    int code = 0;
    if (sscanf(text.c_str(), "curl error %d:", &code) == 1) {
        for (const auto &w : k_curl_words)
            if (w.curl_code == code) return w.words;
        return "the request failed";
    }
    if (text.rfind("timed out", 0) == 0) return "no answer within --timeout-ms";
    if (text.rfind("redirect", 0) == 0) return "the service sent the request elsewhere";
    if (text.rfind("answer larger", 0) == 0) return "the answer was too large";
    return "the request failed";
}

// Arguments the library refuses after the tool's own checks, by the words
// of its text.
std::string argument_words(const std::string &library_text) {
    static const struct {
        const char *says, *words;
    } k_refusals[] = {
        {"request too long", "the request would be longer than 8000 bytes: shorten the arguments"},
        {"is no id", "<imdb-id> must be an IMDb id such as tt0944947"},
    };
    for (const auto &r : k_refusals)
        if (library_text.find(r.says) != std::string::npos) return r.words;
    return "the arguments are not valid (--verbose shows why)";
}

}  // namespace


const char *service_title(const command &c) {
    if (strcmp(c.service, "tmdb") == 0) return "TMDb";
    if (strcmp(c.service, "omdb") == 0) return "OMDb";
    return "iTunes";
}

failure describe_failure(const command &c, int rc, bool offline) {
    bool says = rc == LVMETA_ERR_HTTP || rc == LVMETA_ERR_AUTH || rc == LVMETA_ERR_RATE_LIMIT;
    return describe_failure(c, {rc, lvmeta_last_error(), lvmeta_last_http_code(), says ? service_message() : ""},
                            offline);
}

failure describe_failure(const command &c, const call_failure &what, bool offline) {
    int rc = what.rc;
    failure f{EXIT_INTERNAL, "", what.library_text};
    const service_facts &svc = service_of(c);
    const std::string title = svc.title;
    long http = what.http;
    const std::string &said = what.said;
    std::string http_text = "HTTP " + std::to_string(http) + (said.empty() ? "" : ": " + said);
    switch (rc) {
    case LVMETA_ERR_TRANSPORT:
        if (offline) {
            f.status = EXIT_NOT_FOUND;
            f.text = "no bundled answer for this query offline (lvmeta samples lists them)";
        } else {
            f.status = EXIT_NETWORK;
            f.text = "cannot reach " + title + ": " + transport_words(f.library_text);
        }
        break;
    case LVMETA_ERR_NO_IO:
        f.status = EXIT_NETWORK;
        f.text = "this build has no network backend; use --offline";
        break;
    case LVMETA_ERR_NO_KEY:
        f.status = EXIT_KEY;
        f.text = "no " + title + " key: set " + svc.key_env + " or pass " + svc.key_flag;
        break;
    case LVMETA_ERR_AUTH:
        f.status = EXIT_KEY;
        f.text = title + " refused the key (" + http_text + ")";
        break;
    case LVMETA_ERR_RATE_LIMIT:
        f.status = EXIT_SERVICE;
        f.text = title + " is limiting requests (" + http_text + "); try again later";
        break;
    case LVMETA_ERR_HTTP:
        f.status = http == 404 ? EXIT_NOT_FOUND : EXIT_SERVICE;
        f.text = title + " " + http_text;
        break;
    case LVMETA_ERR_BAD_JSON:
        f.status = EXIT_SERVICE;
        f.text = title + " answered with something other than the JSON expected";
        break;
    case LVMETA_ERR_NOT_FOUND:
    case LVMETA_ERR_EMPTY:
        f.status = EXIT_NOT_FOUND;
        // OMDb's not-found text is the service's own Error; a 404 of a
        // details call is the service's own message.
        if (http == 404) f.text = title + " " + http_text;
        else f.text = c.nothing_found ? c.nothing_found : f.library_text;
        break;
    case LVMETA_ERR_INVALID_ARG:
        f.status = EXIT_ARGUMENT;  // what the tool's own checks let through
        f.text = argument_words(f.library_text);
        break;
    case LVMETA_ERR_OOM:
        f.text = "out of memory";
        break;
    default:
        f.text = "the library failed (--verbose shows why)";
        break;
    }
    // Offline, a miss is only the bundled answers': say how to ask the service.
    if (offline && f.status == EXIT_NOT_FOUND)
        f.text += rc == LVMETA_ERR_TRANSPORT ? "; " + online_hint(c) : " (a bundled answer; " + online_hint(c) + ")";
    return f;
}

std::string tool_warning(const std::string &library_text) {
    // The library's warnings by their opening words, in the tool's words.
    static const struct {
        const char *starts;
        const char *words;  // "#" stands for the number the library's text holds
    } k_warnings[] = {
        {"itunes_search: limit ", "iTunes gives at most 200 results: --limit # taken as 200"},
        {"discover_tv: include_adult", "adult titles included (--adult)"},
        {"results cut at ", "only the first # results are kept"},
    };
    for (const auto &w : k_warnings) {
        size_t n = strlen(w.starts);
        if (library_text.compare(0, n, w.starts) != 0) continue;
        std::string out = w.words;
        size_t hash = out.find('#');
        if (hash != std::string::npos) out.replace(hash, 1, std::to_string(atoi(library_text.c_str() + n)));
        return out;
    }
    return library_text;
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
    for (int i = first_warning; i < lvmeta_warning_count(); ++i) out.warnings.push_back(tool_warning(lvmeta_warning(i)));
    return out;
}

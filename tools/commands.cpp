// The tool's commands: which client call each makes, what it reads from the
// call's result, and its failures in the tool's words.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cli.h"
#include "display.h"
#include "lvmeta_client.h"
#include "outside_text.h"

namespace {

// Arguments reach here checked (args.cpp): numbers are whole and in range.
int arg_int(const char *s) { return static_cast<int>(strtol(s, nullptr, 10)); }

// Each command's client call. The async forms also serve a single
// command, which waits for its one result (calls.cpp).
int start_search(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_search_multi_async(c, o.args[0], o.page, done, user);
}
// Only the exact word "movie" picks films; any other word goes to the TV call, so args[0] must
// already have been checked. --adult reaches the TV call alone.
int start_discover(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    if (strcmp(o.args[0], "movie") == 0) return lvmeta_client_tmdb_discover_movie_async(c, o.page, o.year, done, user);
    return lvmeta_client_tmdb_discover_tv_async(c, o.page, o.adult, o.year, done, user);
}
int start_airing_today(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_tv_airing_today_async(c, o.page, done, user);
}
int start_on_the_air(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_tv_on_the_air_async(c, o.page, done, user);
}
int start_find(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_find_by_imdb_async(c, o.args[0], done, user);
}
// 0 tells the call that the id is a film's, 1 a TV show's. Without --movie an id is looked up as a
// show.
int start_external_ids(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_external_ids_async(c, arg_int(o.args[0]), o.movie ? 0 : 1, done, user);
}
// Used by k_tv_in_batch alone; in the main table tmdb tv goes through start_tv.
int start_tv_detail(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_tv_detail_async(c, arg_int(o.args[0]), done, user);
}
int start_movie(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_movie_async(c, arg_int(o.args[0]), nullptr, done, user);
}
int start_tv(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_tv_async(c, arg_int(o.args[0]), o.episodes ? LVMETA_TV_EPISODES : 0, nullptr, done,
                                       user);
}
int start_season(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_season_async(c, arg_int(o.args[0]), arg_int(o.args[1]), nullptr, done, user);
}
int start_episode(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_episode_async(c, arg_int(o.args[0]), arg_int(o.args[1]), arg_int(o.args[2]), nullptr,
                                            done, user);
}
int start_config(lvmeta_client *c, const options &, lvmeta_done done, void *user) {
    return lvmeta_client_tmdb_configuration_async(c, done, user);
}
// Serves omdb id, field, runtime and votes. Their request is the same and sends args[0] alone; the
// rows differ in their show bits, which decide what read_outcome takes from the answer.
int start_omdb_id(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_omdb_by_imdb_async(c, o.args[0], done, user);
}
int start_omdb_title(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_omdb_by_title_async(c, o.args[0], done, user);
}
int start_omdb_season(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_omdb_season_async(c, o.args[0], arg_int(o.args[1]), done, user);
}
int start_itunes_search(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_itunes_search_async(c, o.args[0], o.media, o.limit, o.country, done, user);
}
// Reads the id as long long rather than through arg_int, so that one above INT_MAX, such as
// 3000000000, reaches the client unchanged.
int start_itunes_lookup(lvmeta_client *c, const options &o, lvmeta_done done, void *user) {
    return lvmeta_client_itunes_lookup_async(c, strtoll(o.args[0], nullptr, 10), done, user);
}

// Marks for the seventh column of the tables: k_first stands on rows whose first argument is a
// numeric id, k_second on omdb season, whose number comes second. Season and episode numbers of
// tmdb rows carry no mark.
constexpr unsigned k_first = 1, k_second = 2;

}  // namespace

// What the tool tells about each service: its name, where its key comes
// from (none for iTunes), and so how to ask it instead of the bundled answers.
const service_facts k_services[] = {
    {"tmdb", "TMDb", "TMDB_API_KEY", "--tmdb-key", "api.themoviedb.org"},
    {"omdb", "OMDb", "OMDB_API_KEY", "--omdb-key", "www.omdbapi.com"},
    {"itunes", "iTunes", nullptr, nullptr, "itunes.apple.com"},
};

// The match is exact, so "TMDB" gives null, which the caller must test. settle_settings uses this
// to turn a [rate_limits] name into a host.
const service_facts *find_service(const char *name) {
    for (const service_facts &s : k_services)
        if (strcmp(s.service, name) == 0) return &s;
    return nullptr;
}

// A command whose service has no entry, such as batch, gets the iTunes one, so the result can be a
// reference. The fallback is index 2: reordering k_services would change it and break its
// agreement with service_title.
const service_facts &service_of(const command &c) {
    const service_facts *s = find_service(c.service);
    return s ? *s : k_services[2];
}

// For a tmdb command this gives "to ask TMDb, set TMDB_API_KEY or add --online --tmdb-key KEY". A
// service without a key must leave at the first return, since its variable and flag are null and
// cannot be joined to a string.
std::string online_hint(const command &c) {
    const service_facts &s = service_of(c);
    if (!s.key_env) return std::string("to ask ") + s.title + ", add --online (it needs no key)";
    return std::string("to ask ") + s.title + ", set " + s.key_env + " or add --online " + s.key_flag + " KEY";
}

// Columns go by position: service, name, arguments, help text, fewest and most arguments, numeric
// marks, show bits, start function, nothing-found text. The show bits must fit what the start
// function fetches, as read_outcome goes by them. A null last column makes describe_failure use
// the library's own text.
const command k_commands[] = {
    {"tmdb", "search", "<query>", "films, TV shows and people matching a query", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, start_search, "TMDb found nothing for this query"},
    {"tmdb", "discover", "movie|tv", "popular films or TV shows", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, start_discover, "TMDb found nothing to discover"},
    {"tmdb", "airing-today", "", "TV shows with an episode airing today", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, start_airing_today, "TMDb lists no show on this page"},
    {"tmdb", "on-the-air", "", "TV shows currently on the air", 0, 0, 0, SHOW_ROWS | SHOW_PAGING, start_on_the_air, "TMDb lists no show on this page"},
    {"tmdb", "find", "<imdb-id>", "films, shows and people of an IMDb id", 1, 1, 0, SHOW_ROWS, start_find, "TMDb knows no film, show or person with this IMDb id"},
    {"tmdb", "movie", "<tmdb-id>", "one film with its credits", 1, 1, k_first, SHOW_DETAILS, start_movie, nullptr},
    {"tmdb", "tv", "<tmdb-id>", "one TV show with its seasons, credits and next episode", 1, 1, k_first, SHOW_ROWS | SHOW_SEASONS | SHOW_DETAILS, start_tv, "TMDb knows no TV show with this id"},
    {"tmdb", "season", "<tmdb-id> <season>", "one season of a show with its episodes and credits", 2, 2, k_first, SHOW_DETAILS, start_season, nullptr},
    {"tmdb", "episode", "<tmdb-id> <season> <episode>", "one episode of a show with its credits", 3, 3, k_first, SHOW_DETAILS, start_episode, nullptr},
    {"tmdb", "config", "", "TMDb's image base and sizes", 0, 0, 0, SHOW_DETAILS, start_config, nullptr},
    {"tmdb", "external-ids", "<tmdb-id>", "the IMDb id of a TV show (or film, with --movie)", 1, 1, k_first, SHOW_ROWS, start_external_ids, "TMDb knows no IMDb id for this title"},
    {"omdb", "id", "<imdb-id>", "one title by IMDb id, with runtime and votes", 1, 1, 0, SHOW_ROWS | SHOW_RUNTIME_VOTES, start_omdb_id, nullptr},
    {"omdb", "title", "<title>", "one title by name, with runtime and votes", 1, 1, 0, SHOW_ROWS | SHOW_RUNTIME_VOTES, start_omdb_title, nullptr},
    {"omdb", "season", "<imdb-id> <season>", "one season of a series, with its episodes", 2, 2, k_second, SHOW_ROWS | SHOW_EPISODES, start_omdb_season, nullptr},
    {"omdb", "field", "<imdb-id> <field>...", "any text fields of a title (Director, Genre, ...)", 2, 64, 0, SHOW_FIELDS, start_omdb_id, nullptr},
    {"omdb", "runtime", "<imdb-id>", "the running time in minutes", 1, 1, 0, SHOW_RUNTIME_VOTES, start_omdb_id, nullptr},
    {"omdb", "votes", "<imdb-id>", "the IMDb vote count", 1, 1, 0, SHOW_RUNTIME_VOTES, start_omdb_id, nullptr},
    {"itunes", "search", "<term>", "podcasts (or other media) matching a term", 1, 1, 0, SHOW_ROWS | SHOW_PAGING, start_itunes_search, nullptr},
    {"itunes", "lookup", "<id>", "one item by its iTunes id", 1, 1, k_first, SHOW_ROWS, start_itunes_lookup, nullptr},
};
const size_t k_command_count = sizeof k_commands / sizeof k_commands[0];

namespace {

// tmdb tv as a batch line runs it without --episodes: the show's row and
// seasons, one request, as batches have always printed it.
const command k_tv_in_batch = {"tmdb", "tv", "<tmdb-id>", "", 1, 1, k_first, SHOW_ROWS | SHOW_SEASONS,
                               start_tv_detail, "TMDb knows no TV show with this id"};

}  // namespace

// Goes by the names, not the address, and hands back a null c as it is. The swap changes both the
// client call and the show bits, dropping SHOW_DETAILS, so the caller must start the call and read
// its result with the command returned here.
const command *batch_form(const command *c, const options &o) {
    if (c && strcmp(c->service, "tmdb") == 0 && strcmp(c->name, "tv") == 0 && !o.episodes) return &k_tv_in_batch;
    return c;
}

// The tool's own commands hold their word in the service column and leave the name empty. Their
// start function is null, so whatever runs a command must tell them apart before calling it.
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
    // 11 is the length of "transport: ". With it cut, "transport: curl error 28: ..." starts with
    // the words sscanf looks for, and code 28 gives "no answer within --timeout-ms".
    if (text.rfind("transport: ", 0) == 0) text.erase(0, 11);
    int code = 0;
    // sscanf counts conversions, so it returns 1 once the number is read, whether or not the colon
    // follows. Any other result means there is no curl code, and the checks on wording take over.
    if (sscanf(text.c_str(), "curl error %d:", &code) == 1) {
        for (const auto &w : k_curl_words)
            if (w.curl_code == code) return w.words;
        return "the request failed";
    }
    // These failures bring no curl code and are known by their opening words, so new wording in
    // the library would drop them to the general text.
    if (text.rfind("timed out", 0) == 0) return "no answer within --timeout-ms";
    if (text.rfind("redirect", 0) == 0) return "the service sent the request elsewhere";
    if (text.rfind("answer larger", 0) == 0) return "the answer was too large";
    return "the request failed";
}

// Arguments the library refuses after the tool's own checks, by the words
// of its text.
std::string argument_words(const std::string &library_text) {
    // "says" may stand anywhere in the library's text. When a text holds both phrases, the first
    // row wins.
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


// Any service but tmdb and omdb is titled iTunes, so a new service needs a line here besides its
// row in k_services.
const char *service_title(const command &c) {
    if (strcmp(c.service, "tmdb") == 0) return "TMDb";
    if (strcmp(c.service, "omdb") == 0) return "OMDb";
    return "iTunes";
}

// Reads the result's facts in the order call_failure holds them and leaves the wording to the
// overload below, so a failure known only by those facts reads the same as one that has a result.
failure describe_failure(const command &c, const lvmeta_result *r, bool offline) {
    return describe_failure(c, {lvmeta_result_code(r), lvmeta_result_error(r), lvmeta_result_http_status(r),
                                lvmeta_result_service_message(r)},
                            offline);
}

// Starts at EXIT_INTERNAL; a case that sets no status, such as out of memory, keeps it. The
// library's text travels along beside the tool's words. The offline hint depends on the status
// chosen, so it must stay after the switch.
failure describe_failure(const command &c, const call_failure &what, bool offline) {
    int rc = what.rc;
    failure f{EXIT_INTERNAL, "", what.library_text};
    const service_facts &svc = service_of(c);
    const std::string title = svc.title;
    long http = what.http;
    const std::string &said = what.said;
    // A status of 401 with the message "Invalid key" gives "HTTP 401: Invalid key"; without a
    // message it is just "HTTP 401".
    std::string http_text = "HTTP " + std::to_string(http) + (said.empty() ? "" : ": " + said);
    switch (rc) {
    case LVMETA_ERR_TRANSPORT:
        // Offline no server is asked, so a transport failure means the bundled answers lack this
        // query. That counts as not found, not as a network fault.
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
    // An HTTP 404 is worded first, then comes the command's own nothing-found text. The library's
    // text is last, and is what omdb id shows, its column being null.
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
    // An offline 404 without a message thus reads "TMDb HTTP 404 (a bundled answer; to ask TMDb,
    // set TMDB_API_KEY or add --online --tmdb-key KEY)". Other statuses, such as EXIT_KEY, get no
    // hint.
    return f;
}

// The first row whose opening words fit decides. A warning that fits no row is returned in the
// library's words, so it still reaches the caller.
std::string tool_warning(const std::string &library_text) {
    // The library's warnings by their opening words, in the tool's words.
    static const struct {
        // In a row with "#" these words must run right up to the number, trailing blank included,
        // since atoi starts reading where they end.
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
        // "itunes_search: limit 500" becomes "--limit 500 taken as 200". atoi stops after the
        // digits, so text behind them does no harm.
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
// This array and the one above are sized by the library's field counts, not by their entries. A
// field added there needs its member here at the same place: a gap would be a null member pointer,
// which rows_of would write through.
constexpr int row::*k_row_numbers[LVMETA_FIELD_COUNT - LVMETA_FIELD_TEXT_COUNT] = {
    &row::year, &row::rating, &row::popularity};

// Any negative number becomes -1, and 3000000000 becomes INT_MAX instead of being changed by the
// cast.
int clamped(long long n) { return n < 0 ? -1 : n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// An empty path, or a null answer from the client, gives an empty string. The text is copied
// before lvmeta_free, because the buffer is this function's to release.
std::string image_url(lvmeta_client *client, lvmeta_image_kind kind, const std::string &path, int width) {
    char *url = path.empty() ? nullptr : lvmeta_client_image_url(client, kind, path.c_str(), width);
    std::string out = url ? url : "";
    lvmeta_free(url);
    return out;
}

std::vector<row> rows_of(lvmeta_client *client, const lvmeta_result *r) {
    std::vector<row> rows;
    for (int i = 0; i < lvmeta_row_count(r); ++i) {
        row w;
        // Relies on the library numbering its text fields from 0 and its number fields straight
        // after them, so that f can index both member arrays.
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
            w.*k_row_texts[f] = masked(lvmeta_row_text(r, i, static_cast<lvmeta_field>(f)));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            w.*k_row_numbers[f - LVMETA_FIELD_TEXT_COUNT] = clamped(lvmeta_row_number(r, i, static_cast<lvmeta_field>(f)));
        // Must come after the text loop, which fills w.poster. The backdrop gets no URL.
        w.poster_url = image_url(client, LVMETA_IMAGE_POSTER, w.poster, 500);
        rows.push_back(w);
    }
    return rows;
}

void add_episodes(const lvmeta_result *r, outcome *out) {
    out->season = clamped(lvmeta_details_number(r, LVMETA_DETAIL_SEASON_NUMBER));
    out->total_seasons = clamped(lvmeta_details_number(r, LVMETA_DETAIL_SEASON_TOTAL));
    for (int i = 0; i < lvmeta_episode_count(r); ++i) {
        episode e;
        e.number = lvmeta_episode_number(r, i, LVMETA_EPISODE_NUMBER);
        e.title = masked(lvmeta_episode_text(r, i, LVMETA_EPISODE_NAME));
        e.released = masked(lvmeta_episode_text(r, i, LVMETA_EPISODE_AIR_DATE));
        e.imdb_id = masked(lvmeta_episode_text(r, i, LVMETA_EPISODE_IMDB_ID));
        e.rating = clamped(lvmeta_episode_number(r, i, LVMETA_EPISODE_RATING_PERMILLE));
        out->episodes.push_back(e);
    }
}

}  // namespace

std::vector<std::string> result_warnings(const lvmeta_result *r) {
    std::vector<std::string> out;
    for (int i = 0; i < lvmeta_result_warning_count(r); ++i) out.push_back(tool_warning(lvmeta_result_warning(r, i)));
    return out;
}

// Takes only the parts named in c.show, and the others keep the defaults of outcome. c must be the
// command whose start function made the call; for a batch line that is the one batch_form
// returned.
outcome read_outcome(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r) {
    outcome out;
    if (c.show & SHOW_ROWS) out.rows = rows_of(client, r);
    if (c.show & SHOW_PAGING) {
        out.page = lvmeta_result_page(r);
        out.total_pages = lvmeta_result_total_pages(r);
        out.total_results = lvmeta_result_total_results(r);
    }
    if (c.show & SHOW_SEASONS) {
        for (int i = 0; i < lvmeta_result_season_count(r); ++i)
            out.seasons.push_back({lvmeta_result_season_number(r, i),
                                   image_url(client, LVMETA_IMAGE_POSTER, masked(lvmeta_result_season_poster(r, i)), 500)});
        out.last_season = lvmeta_result_last_episode_season(r);
        out.last_episode = lvmeta_result_last_episode_number(r);
    }
    if (c.show & SHOW_RUNTIME_VOTES) {
        out.runtime = lvmeta_result_runtime_minutes(r);
        long long votes = lvmeta_result_votes(r);
        // A negative count means there is none. has_votes keeps that apart from a real 0, since
        // votes is 0 in both cases.
        out.has_votes = votes >= 0;
        out.votes = out.has_votes ? static_cast<unsigned long long>(votes) : 0;
    }
    // Starts at 1 because args[0] is the IMDb id: "tt0944947 Director Genre" gives two pairs, in
    // the order typed.
    if (c.show & SHOW_FIELDS)
        for (size_t i = 1; i < o.args.size(); ++i) out.fields.push_back({o.args[i], masked(lvmeta_result_field(r, o.args[i]))});
    if (c.show & SHOW_EPISODES) add_episodes(r, &out);
    // Read whatever the show bits say, so that no command drops a warning.
    out.warnings = result_warnings(r);
    return out;
}

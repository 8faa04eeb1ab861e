// lvmeta: a command-line host of the metadata library. It offers every
// operation of the library, prints the rows as an aligned table or as one
// JSON document, and runs offline from bundled answers when no key is set.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch.h"
#include "cache_cmd.h"
#include "cli.h"
#include "lvmeta.h"
#include "offline.h"
#include "online.h"
#include "yyjson.h"

int exit_status_of(int rc) {
    switch (rc) {
    case LVMETA_OK: return EXIT_OK;
    case LVMETA_ERR_INVALID_ARG: return EXIT_ARGUMENT;
    case LVMETA_ERR_NO_KEY:
    case LVMETA_ERR_AUTH: return EXIT_KEY;
    case LVMETA_ERR_TRANSPORT:
    case LVMETA_ERR_NO_IO: return EXIT_NETWORK;
    case LVMETA_ERR_HTTP:
    case LVMETA_ERR_RATE_LIMIT:
    case LVMETA_ERR_BAD_JSON: return EXIT_SERVICE;
    case LVMETA_ERR_NOT_FOUND:
    case LVMETA_ERR_EMPTY: return EXIT_NOT_FOUND;
    default: return EXIT_INTERNAL;
    }
}

namespace {

// What a command shows after its operation.
enum show_flags {
    SHOW_ROWS = 1,
    SHOW_PAGING = 2,
    SHOW_SEASONS = 4,
    SHOW_RUNTIME_VOTES = 8,
    SHOW_FIELDS = 16,
};

bool to_int(const char *s, long long lo, long long hi, long long *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

int arg_int(const char *s) {
    long long v = 0;
    return to_int(s, -2147483647LL - 1, 2147483647LL, &v) ? static_cast<int>(v) : 0;
}

int run_search(const options &o) { return lvmeta_tmdb_search_multi(o.args[0], o.page); }
int run_discover(const options &o) {
    if (strcmp(o.args[0], "movie") == 0) return lvmeta_tmdb_discover_movie(o.page, o.year);
    if (strcmp(o.args[0], "tv") == 0) return lvmeta_tmdb_discover_tv(o.page, o.adult, o.year);
    return LVMETA_ERR_INVALID_ARG;  // parse_words lets only those two through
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
int run_itunes_lookup(const options &o) {
    long long id = 0;
    to_int(o.args[0], 0, 9223372036854775807LL, &id);
    return lvmeta_itunes_lookup(id);
}

const command k_commands[] = {
    {"tmdb", "search", "<query>", "films, TV shows and people matching a query", 1, 1, "", SHOW_ROWS | SHOW_PAGING, run_search},
    {"tmdb", "discover", "movie|tv", "popular films or TV shows", 1, 1, "year adult", SHOW_ROWS | SHOW_PAGING, run_discover},
    {"tmdb", "airing-today", "", "TV shows with an episode airing today", 0, 0, "", SHOW_ROWS | SHOW_PAGING, run_airing_today},
    {"tmdb", "on-the-air", "", "TV shows currently on the air", 0, 0, "", SHOW_ROWS | SHOW_PAGING, run_on_the_air},
    {"tmdb", "find", "<imdb-id>", "films, shows and people of an IMDb id", 1, 1, "", SHOW_ROWS, run_find},
    {"tmdb", "tv", "<tmdb-id>", "one TV show with its seasons and last aired episode", 1, 1, "", SHOW_ROWS | SHOW_SEASONS, run_tv},
    {"tmdb", "external-ids", "<tmdb-id>", "the IMDb id of a TV show (or film, with --movie)", 1, 1, "movie", SHOW_ROWS, run_external_ids},
    {"omdb", "id", "<imdb-id>", "one title by IMDb id, with runtime and votes", 1, 1, "", SHOW_ROWS | SHOW_RUNTIME_VOTES, run_omdb_id},
    {"omdb", "title", "<title>", "one title by name, with runtime and votes", 1, 1, "", SHOW_ROWS | SHOW_RUNTIME_VOTES, run_omdb_title},
    {"omdb", "season", "<imdb-id> <season>", "one season of a series", 2, 2, "", SHOW_ROWS, run_omdb_season},
    {"omdb", "field", "<imdb-id> <field>...", "any text fields of a title (Director, Genre, ...)", 2, 64, "", SHOW_FIELDS, run_omdb_id},
    {"omdb", "runtime", "<imdb-id>", "the running time in minutes", 1, 1, "", SHOW_RUNTIME_VOTES, run_omdb_id},
    {"omdb", "votes", "<imdb-id>", "the IMDb vote count", 1, 1, "", SHOW_RUNTIME_VOTES, run_omdb_id},
    {"itunes", "search", "<term>", "podcasts (or other media) matching a term", 1, 1, "media limit country", SHOW_ROWS | SHOW_PAGING, run_itunes_search},
    {"itunes", "lookup", "<id>", "one item by its iTunes id", 1, 1, "", SHOW_ROWS, run_itunes_lookup},
};

// The tool's own command, which runs a file of the commands above.
const command k_batch = {"batch", "", "[FILE]", "", 0, 1, "", 0, nullptr};
// And the one that looks after the response cache.
const command k_cache = {"cache", "", "stats|clear|path", "", 1, 1, "", 0, nullptr};

const command *find_command(const char *service, const char *name) {
    for (const command &c : k_commands)
        if (strcmp(c.service, service) == 0 && name && strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

bool takes_option(const command *c, const char *name) {
    if (!c) return false;
    std::string list = std::string(" ") + c->extra_options + " ";
    return list.find(std::string(" ") + name + " ") != std::string::npos;
}

void usage(FILE *out) {
    fprintf(out,
            "usage: lvmeta [options] <service> <command> [arguments]\n"
            "       lvmeta [options] batch [FILE]\n"
            "\n"
            "Film, TV and podcast metadata from TMDb, OMDb and the iTunes Search API.\n"
            "Without TMDB_API_KEY and OMDB_API_KEY set, lvmeta answers offline from\n"
            "bundled sample answers.\n\ncommands:\n");
    for (const command &c : k_commands)
        fprintf(out, "  %-6s %-13s %-22s %s\n", c.service, c.name, c.usage, c.summary);
    fprintf(out, "  %-20s %-22s %s\n", "batch", "[FILE]", "the commands of a file, one a line (lvmeta batch --help)");
    fprintf(out, "  %-20s %-22s %s\n", "cache", "stats|clear|path", "the file answers are kept in (lvmeta cache --help)");
    fprintf(out,
            "\noptions:\n"
            "  --json               print one JSON document instead of a table\n"
            "  --page N             page of a list (default 1)\n"
            "  --lang TAG           TMDb language (default en-US)\n"
            "  --tmdb-key KEY       TMDb API key (default: $TMDB_API_KEY)\n"
            "  --omdb-key KEY       OMDb API key (default: $OMDB_API_KEY)\n"
            "  --offline            answer from the bundled samples\n"
            "  --online             use the network even without keys\n"
            "  --timeout-ms N       connect and total timeout (default 10000)\n"
            "  --override FROM=TO   send requests for base URL FROM to TO, e.g.\n"
            "                       https://api.themoviedb.org=http://127.0.0.1:8080\n"
            "  --ca-file PATH       trust the CA certificates of this PEM file\n"
            "  --user-agent TEXT    User-Agent header of every request\n"
            "  --retries N          retries of a request after 429, 503 or a lost\n"
            "                       connection, 0-10 (default 2)\n"
            "  --cache PATH         keep answers in this file (default: lvmeta cache path)\n"
            "  --no-cache           keep no answers, use none\n"
            "  --refresh            ask the services again for every kept answer\n"
            "  --verbose            show the request URL (keys masked) and status\n"
            "  --help               this text; after a command, that command's help\n"
            "\nexit status: 0 ok, 2 bad arguments, 3 missing or rejected key,\n"
            "4 network, 5 service error, 6 not found, 1 anything else\n");
}

void batch_help() {
    printf("usage: lvmeta [options] batch [FILE]\n"
           "\n"
           "Runs the commands of FILE (standard input when FILE is absent or -), one a\n"
           "line, written as on the command line without 'lvmeta': the service and\n"
           "command words, arguments and per-command options, with shell-style quoting.\n"
           "Blank lines and words from a '#' on are skipped. A line may set --page,\n"
           "--lang and the options of its command; everything else is the batch's own,\n"
           "given before 'batch'. Requests run on several workers through one backend;\n"
           "results print in input order: each command's table under a header naming\n"
           "its line, or with --json one JSON object a line (JSON Lines) holding\n"
           "\"line\", \"exit\" (the status the command alone would have given),\n"
           "\"error\" (its error text or null) and the command's own --json members.\n"
           "A progress bar shows on standard error when that is a terminal.\n"
           "\n"
           "options:\n"
           "  --jobs N             requests at once, 1-64 (default 4)\n"
           "\n"
           "exit status: 0 every command succeeded, 7 at least one failed (each\n"
           "command's own status is in its output), 2 bad batch options or an\n"
           "unreadable FILE, 1 anything else\n");
}

void command_help(const command &c) {
    printf("usage: lvmeta [options] %s %s %s\n\n%s.\n", c.service, c.name, c.usage, c.summary);
    struct extra {
        const char *name, *text;
    } extras[] = {
        {"year", "  --year Y             only titles of year Y (first-air year for tv)"},
        {"adult", "  --adult              include adult titles (tv)"},
        {"movie", "  --movie              the id is a film's, not a TV show's"},
        {"media", "  --media M            media type (default podcast)"},
        {"limit", "  --limit N            number of results, 1-200 (default 50)"},
        {"country", "  --country C          store country (default US)"},
    };
    bool any = false;
    for (const extra &e : extras) {
        if (!takes_option(&c, e.name)) continue;
        if (!any) printf("\noptions:\n");
        any = true;
        printf("%s\n", e.text);
    }
    printf("\nSee lvmeta --help for the options every command takes.\n");
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

}  // namespace

const command *parse_words(const std::vector<const char *> &argv, parse_scope scope, options &o,
                           std::string *error) {
    error->clear();
    std::vector<const char *> words;
    struct value_option {
        const char *flag;
        const char **text;
        int *number;
        bool per_line;  // a batch line may set it
    } values[] = {
        {"--lang", &o.lang, nullptr, true},        {"--tmdb-key", &o.tmdb_key, nullptr, false},
        {"--omdb-key", &o.omdb_key, nullptr, false}, {"--media", &o.media, nullptr, true},
        {"--country", &o.country, nullptr, true},  {"--page", nullptr, &o.page, true},
        {"--year", nullptr, &o.year, true},        {"--limit", nullptr, &o.limit, true},
        {"--timeout-ms", nullptr, &o.timeout_ms, false},
        {"--ca-file", &o.ca_file, nullptr, false}, {"--user-agent", &o.user_agent, nullptr, false},
        {"--retries", nullptr, &o.retries, false}, {"--jobs", nullptr, &o.jobs, false},
        {"--cache", &o.cache, nullptr, false},
    };
    struct flag_option {
        const char *flag;
        bool *on;
        bool per_line;
    } flags[] = {
        {"--json", &o.json, false},     {"--verbose", &o.verbose, false},
        {"--offline", &o.offline, false}, {"--online", &o.online, false},
        {"--help", &o.help, false},     {"-h", &o.help, false},
        {"--adult", &o.adult, true},    {"--movie", &o.movie, true},
        {"--no-cache", &o.no_cache, false}, {"--refresh", &o.refresh, false},
    };
    std::vector<const char *> used;
    const size_t argc = argv.size();
    for (size_t i = 0; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "--override") == 0) {
            if (scope == SCOPE_BATCH_LINE) {
                *error = format("%s applies to the whole batch: give it before 'batch'", a);
                return nullptr;
            }
            if (i + 1 >= argc) {
                *error = format("%s needs a value", a);
                return nullptr;
            }
            o.overrides.push_back(argv[++i]);
            continue;
        }
        if (strcmp(a, "--") == 0) {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
            break;
        }
        if (a[0] != '-' || a[1] == '\0') {
            words.push_back(a);
            continue;
        }
        bool known = false, per_line = true;
        for (const flag_option &f : flags) {
            if (strcmp(a, f.flag) == 0) {
                *f.on = known = true;
                per_line = f.per_line;
                used.push_back(f.flag);
            }
        }
        for (const value_option &v : values) {
            if (strcmp(a, v.flag) != 0) continue;
            known = true;
            per_line = v.per_line;
            used.push_back(v.flag);
            if (i + 1 >= argc) {
                *error = format("%s needs a value", a);
                return nullptr;
            }
            const char *value = argv[++i];
            if (v.text) {
                *v.text = value;
            } else {
                long long n = 0;
                if (!to_int(value, -2147483647LL - 1, 2147483647LL, &n)) {
                    *error = format("%s needs a number, not '%s'", a, value);
                    return nullptr;
                }
                *v.number = static_cast<int>(n);
            }
        }
        if (!known) {
            *error = format("unknown option %s (see lvmeta --help)", a);
            return nullptr;
        }
        // Named without its value: a key given on a line must not reach the output.
        if (scope == SCOPE_BATCH_LINE && !per_line) {
            *error = format("%s applies to the whole batch: give it before 'batch'", a);
            return nullptr;
        }
    }

    if (o.retries < -1 || o.retries > 10) {
        *error = "--retries takes 0 to 10";
        return nullptr;
    }
    if (o.user_agent) {
        for (const char *p = o.user_agent; *p; ++p) {
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
                *error = "--user-agent must not hold control characters";
                return nullptr;
            }
        }
    }
    if (o.ca_file && access(o.ca_file, R_OK) != 0) {
        *error = format("cannot read --ca-file %s: %s", o.ca_file, strerror(errno));
        return nullptr;
    }
    if (words.empty()) return nullptr;
    bool jobs_given = false;
    for (const char *flag : used) jobs_given = jobs_given || strcmp(flag, "--jobs") == 0;
    if (strcmp(words[0], "batch") == 0) {
        if (scope == SCOPE_BATCH_LINE) {
            *error = "a batch line cannot run a batch";
            return nullptr;
        }
        o.args.assign(words.begin() + 1, words.end());
        if (o.args.size() > 1 && !o.help) {
            *error = "usage: lvmeta [options] batch [FILE]";
            return nullptr;
        }
        if (o.jobs < 1 || o.jobs > 64) {
            *error = "--jobs takes 1 to 64 workers";
            return nullptr;
        }
        return &k_batch;
    }
    if (strcmp(words[0], "cache") == 0 && scope == SCOPE_COMMAND_LINE && !jobs_given) {
        o.args.assign(words.begin() + 1, words.end());
        return &k_cache;
    }
    if (jobs_given) {
        *error = "--jobs is an option of lvmeta batch";
        return nullptr;
    }
    const command *c = find_command(words[0], words.size() > 1 ? words[1] : nullptr);
    if (!c) {
        *error = format("unknown command '%s%s%s' (see lvmeta --help)", words[0],
                        words.size() > 1 ? " " : "", words.size() > 1 ? words[1] : "");
        return nullptr;
    }
    if (o.help) return c;
    static const char *const per_command[] = {"--year", "--adult", "--movie", "--media",
                                              "--limit", "--country"};
    for (const char *flag : used) {
        for (const char *pc : per_command) {
            if (strcmp(flag, pc) == 0 && !takes_option(c, pc + 2)) {
                *error = format("%s %s does not take %s", c->service, c->name, flag);
                return nullptr;
            }
        }
    }
    o.args.assign(words.begin() + 2, words.end());
    int n = static_cast<int>(o.args.size());
    if (n < c->min_args || n > c->max_args) {
        *error = format("usage: lvmeta %s %s %s", c->service, c->name, c->usage);
        return nullptr;
    }
    if (c->run == run_discover && strcmp(o.args[0], "movie") != 0 && strcmp(o.args[0], "tv") != 0) {
        *error = format("discover takes movie or tv, not '%s'", o.args[0]);
        return nullptr;
    }
    return c;
}

namespace {

// ---- output -------------------------------------------------------------------

std::vector<row> read_rows() {
    std::vector<row> rows;
    int n = lvmeta_result_count();
    for (int i = 0; i < n; ++i) {
        row r;
        r.source = lvmeta_result_source(i);
        r.id = lvmeta_result_id(i);
        r.imdb_id = lvmeta_result_imdb_id(i);
        r.title = lvmeta_result_title(i);
        r.original_title = lvmeta_result_original_title(i);
        r.overview = lvmeta_result_overview(i);
        r.media_type = lvmeta_result_media_type(i);
        r.poster = lvmeta_result_poster_path(i);
        r.backdrop = lvmeta_result_backdrop_path(i);
        r.feed_url = lvmeta_result_feed_url(i);
        r.year = lvmeta_result_year(i);
        r.rating = lvmeta_result_rating_permille(i);
        r.popularity = lvmeta_result_popularity_permille(i);
        // TMDb hands out image paths; the other services full addresses.
        if (r.source == "TMDB" && !r.poster.empty()) r.poster_url = lvmeta_tmdb_image_url(r.poster.c_str(), "w500");
        else if (r.poster != "N/A") r.poster_url = r.poster;
        rows.push_back(r);
    }
    return rows;
}

std::string rating_text(int permille) {
    if (permille < 0) return "-";
    char text[32];
    snprintf(text, sizeof text, "%d.%d/10", permille / 100, permille / 10 % 10);
    return text;
}

// Display width of a UTF-8 text, counting each character once.
size_t width(const std::string &s) {
    size_t w = 0;
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

// The text cut to at most `max` characters, never inside a character.
std::string clip(const std::string &s, size_t max) {
    if (width(s) <= max) return s;
    std::string out;
    size_t w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80 && ++w > max - 1) break;
        out += s[i];
    }
    return out + "…";
}

void print_table(const std::vector<std::vector<std::string>> &cells) {
    std::vector<size_t> widths;
    for (const auto &line : cells)
        for (size_t c = 0; c < line.size(); ++c) {
            if (widths.size() <= c) widths.push_back(0);
            if (width(line[c]) > widths[c]) widths[c] = width(line[c]);
        }
    for (const auto &line : cells) {
        std::string out;
        for (size_t c = 0; c < line.size(); ++c) {
            out += line[c];
            if (c + 1 < line.size()) out += std::string(widths[c] - width(line[c]) + 2, ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        printf("%s\n", out.c_str());
    }
}

void print_rows(const std::vector<row> &rows) {
    if (rows.empty()) {
        printf("no results\n");
        return;
    }
    bool feeds = false;
    for (const row &r : rows) feeds = feeds || !r.feed_url.empty();
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"TITLE", "YEAR", "TYPE", "RATING", "ID", "IMDB", feeds ? "FEED" : "POSTER"});
    for (const row &r : rows)
        cells.push_back({clip(r.title.empty() ? "(untitled)" : r.title, 42),
                         r.year > 0 ? std::to_string(r.year) : "-", r.media_type.empty() ? "-" : r.media_type,
                         rating_text(r.rating), r.id, r.imdb_id.empty() ? "-" : r.imdb_id,
                         feeds ? r.feed_url : (r.poster_url.empty() ? "-" : r.poster_url)});
    print_table(cells);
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
    if (c.show & SHOW_FIELDS)
        for (size_t i = 1; i < o.args.size(); ++i)
            out.fields.push_back({o.args[i], lvmeta_omdb_field(o.args[i])});
    for (int i = first_warning; i < lvmeta_warning_count(); ++i) out.warnings.push_back(lvmeta_warning(i));
    return out;
}

void print_outcome(const command &c, const outcome &out, FILE *notes) {
    if (c.show & SHOW_ROWS) print_rows(out.rows);
    if (c.show & SHOW_PAGING)
        printf("\npage %d of %d, %d results\n", out.page, out.total_pages, out.total_results);
    if (c.show & SHOW_SEASONS) {
        printf("\n%zu seasons\n", out.seasons.size());
        std::vector<std::vector<std::string>> cells = {{"SEASON", "POSTER"}};
        for (const auto &s : out.seasons)
            cells.push_back({s.first == 0 ? "0 (specials)" : std::to_string(s.first),
                             s.second.empty() ? "-" : s.second});
        if (!out.seasons.empty()) print_table(cells);
        if (out.last_season >= 0)
            printf("last aired episode: season %d, episode %d\n", out.last_season, out.last_episode);
        else
            printf("last aired episode: none\n");
    }
    if (c.show & SHOW_RUNTIME_VOTES) {
        if (c.show & SHOW_ROWS) printf("\n");
        if (strcmp(c.name, "votes") != 0)
            printf(out.runtime >= 0 ? "runtime: %d min\n" : "runtime: unknown\n", out.runtime);
        if (strcmp(c.name, "runtime") != 0) {
            if (out.has_votes) printf("votes: %llu\n", out.votes);
            else printf("votes: unknown\n");
        }
    }
    if (c.show & SHOW_FIELDS) {
        std::vector<std::vector<std::string>> cells;
        for (const auto &f : out.fields) cells.push_back({f.first + ":", f.second.empty() ? "-" : f.second});
        print_table(cells);
    }
    for (const std::string &w : out.warnings) fprintf(notes, "warning: %s\n", w.c_str());
}

static void json_add_str(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const std::string &s) {
    yyjson_mut_obj_add_strncpy(doc, obj, key, s.data(), s.size());
}

void add_json_members(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c,
                      const outcome &out) {
    yyjson_mut_obj_add_str(doc, root, "service", c.service);
    yyjson_mut_obj_add_str(doc, root, "command", c.name);
    if (c.show & SHOW_ROWS) {
        yyjson_mut_val *rows = yyjson_mut_obj_add_arr(doc, root, "results");
        for (const row &r : out.rows) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, rows);
            const std::pair<const char *, const std::string *> texts[] = {
                {"source", &r.source},       {"id", &r.id},
                {"imdb_id", &r.imdb_id},     {"title", &r.title},
                {"original_title", &r.original_title}, {"overview", &r.overview},
                {"media_type", &r.media_type}, {"poster_path", &r.poster},
                {"poster_url", &r.poster_url}, {"backdrop_path", &r.backdrop},
                {"feed_url", &r.feed_url},
            };
            for (const auto &t : texts) json_add_str(doc, o, t.first, *t.second);
            yyjson_mut_obj_add_int(doc, o, "year", r.year);
            yyjson_mut_obj_add_int(doc, o, "rating_permille", r.rating);
            yyjson_mut_obj_add_int(doc, o, "popularity_permille", r.popularity);
        }
    }
    if (c.show & SHOW_PAGING) {
        yyjson_mut_obj_add_int(doc, root, "page", out.page);
        yyjson_mut_obj_add_int(doc, root, "total_pages", out.total_pages);
        yyjson_mut_obj_add_int(doc, root, "total_results", out.total_results);
    }
    if (c.show & SHOW_SEASONS) {
        yyjson_mut_val *seasons = yyjson_mut_obj_add_arr(doc, root, "seasons");
        for (const auto &s : out.seasons) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, seasons);
            yyjson_mut_obj_add_int(doc, o, "number", s.first);
            json_add_str(doc, o, "poster_url", s.second);
        }
        yyjson_mut_val *last = yyjson_mut_obj_add_obj(doc, root, "last_episode");
        yyjson_mut_obj_add_int(doc, last, "season", out.last_season);
        yyjson_mut_obj_add_int(doc, last, "episode", out.last_episode);
    }
    if (c.show & SHOW_RUNTIME_VOTES) {
        yyjson_mut_obj_add_int(doc, root, "runtime_minutes", out.runtime);
        if (out.has_votes) yyjson_mut_obj_add_uint(doc, root, "votes", out.votes);
        else yyjson_mut_obj_add_null(doc, root, "votes");
    }
    if (c.show & SHOW_FIELDS) {
        yyjson_mut_val *fields = yyjson_mut_obj_add_obj(doc, root, "fields");
        for (const auto &f : out.fields) {
            yyjson_mut_val *key = yyjson_mut_strncpy(doc, f.first.data(), f.first.size());
            yyjson_mut_val *value = yyjson_mut_strncpy(doc, f.second.data(), f.second.size());
            yyjson_mut_obj_add(fields, key, value);
        }
    }
    yyjson_mut_val *warnings = yyjson_mut_obj_add_arr(doc, root, "warnings");
    for (const std::string &w : out.warnings) yyjson_mut_arr_add_strncpy(doc, warnings, w.data(), w.size());
}

namespace {

bool print_json(const command &c, const outcome &out) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return false;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    add_json_members(doc, root, c, out);
    size_t len = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_PRETTY_TWO_SPACES, &len);
    yyjson_mut_doc_free(doc);
    if (!text) return false;
    printf("%s\n", text);
    free(text);
    return true;
}

const char *env(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    options o;
    std::vector<const char *> words(argv + 1, argv + argc);
    std::string error;
    const command *c = parse_words(words, SCOPE_COMMAND_LINE, o, &error);
    if (!c) {
        if (!error.empty()) {
            fprintf(stderr, "%s%s\n", error.rfind("usage:", 0) == 0 ? "" : "lvmeta: ", error.c_str());
            return EXIT_ARGUMENT;
        }
        usage(o.help ? stdout : stderr);
        return o.help ? EXIT_OK : EXIT_ARGUMENT;
    }
    const bool batch = c == &k_batch;
    if (o.help) {
        if (c == &k_cache) cache_help();
        else if (batch) batch_help();
        else command_help(*c);
        return EXIT_OK;
    }
    if (c == &k_cache) return run_cache_command(o);

    const char *tmdb_key = o.tmdb_key ? o.tmdb_key : env("TMDB_API_KEY");
    const char *omdb_key = o.omdb_key ? o.omdb_key : env("OMDB_API_KEY");
    bool offline = o.offline || (!o.online && !tmdb_key && !omdb_key);

    // A batch installs backends of its own and answers offline from the
    // bundled table directly; a single command goes through the library's
    // fake backend or the network one.
    online_backend backend;
    batch_backend from{nullptr, offline, nullptr, {tmdb_key, omdb_key, nullptr, nullptr}};
    if (offline) {
        if (batch) from.io = offline_io();
        else if (!offline_install()) return EXIT_INTERNAL;
        tmdb_key = omdb_key = k_offline_key;
    } else {
        if (!backend.open(o)) return EXIT_NETWORK;
        from.io = backend.io();
        from.online = &backend;
        if (!batch) {
            if (from.io) lvmeta_set_io(from.io);
            else lvmeta_use_curl();
        }
    }
    if (tmdb_key) lvmeta_tmdb_set_key(tmdb_key);
    if (omdb_key) lvmeta_omdb_set_key(omdb_key);
    if (o.lang) lvmeta_set_language(o.lang);

    if (batch) {
        from.keys[2] = tmdb_key;
        from.keys[3] = omdb_key;
        int st = run_batch(o, o.args.empty() ? nullptr : o.args[0], from);
        lvmeta_set_io(nullptr);
        lvmeta_shutdown();
        return st;
    }

    int rc = c->run(o);
    if (o.verbose)
        fprintf(stderr, "request: %s\nstatus: %ld\n", lvmeta_last_url(), lvmeta_last_http_code());
    if (rc != LVMETA_OK) {
        std::string message = lvmeta_last_error();
        if (offline && rc == LVMETA_ERR_TRANSPORT) {
            fprintf(stderr, "lvmeta: offline mode has no bundled answer for this query. It holds:\n");
            for (const std::string &q : offline_queries()) fprintf(stderr, "  %s\n", q.c_str());
            fprintf(stderr, "Set TMDB_API_KEY and OMDB_API_KEY to ask the services themselves.\n");
        } else {
            fprintf(stderr, "lvmeta: %s\n", message.c_str());
            if (rc == LVMETA_ERR_NO_IO)
                fprintf(stderr, "lvmeta: this build has no network backend; use --offline\n");
        }
        for (int i = 0; i < lvmeta_warning_count(); ++i) fprintf(stderr, "warning: %s\n", lvmeta_warning(i));
        lvmeta_shutdown();
        return exit_status_of(rc);
    }

    outcome out = read_outcome(*c, o);
    bool printed = true;
    if (o.json) printed = print_json(*c, out);
    else print_outcome(*c, out, stderr);
    lvmeta_shutdown();
    return printed ? EXIT_OK : EXIT_INTERNAL;
}

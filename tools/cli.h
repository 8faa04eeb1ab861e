// What the tool's parts share: the options, the command table, parsing one
// command's words (args.cpp), each command's client call and reading its
// result (commands.cpp), and printing that (output.cpp).
#ifndef LVMETA_TOOL_CLI_H
#define LVMETA_TOOL_CLI_H

#include <stdio.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lvmeta_client.h"
#include "yyjson.h"

// Exit statuses, one per class of result code, and the batch's own.
enum exit_status {
    EXIT_OK = 0,
    EXIT_INTERNAL = 1,
    EXIT_ARGUMENT = 2,
    EXIT_KEY = 3,
    EXIT_NETWORK = 4,
    EXIT_SERVICE = 5,
    EXIT_NOT_FOUND = 6,
    EXIT_LINES_FAILED = 7,  // a batch ran, and at least one of its commands failed
};

// What each exit status means, for the help and the manual page.
struct exit_meaning {
    int status;
    const char *meaning;
};
extern const exit_meaning k_exit_meanings[8];

// What the command line asked for.
struct options {
    bool json = false, verbose = false, offline = false, online = false, help = false,
         version = false;
    int page = 1;
    const char *lang = nullptr;
    const char *tmdb_key = nullptr, *omdb_key = nullptr;
    int timeout_ms = 10000;
    // The network backend's settings; 0 or null keeps its default.
    const char *ca_file = nullptr, *user_agent = nullptr;
    int retries = -1;
    int jobs = 4;  // calls in flight in a batch, threads of an identify scan
    // The response cache: another file, none, or every answer asked again
    // (and whether a stale copy may then stand in for a failure); how many
    // days past its freshness a copy may stand in (-1: the default, 0:
    // never).
    const char *cache = nullptr;
    bool no_cache = false, refresh = false, stale_ok = false;
    int stale_max_days = -1;
    // Per-command options.
    int year = 0;
    bool adult = false, movie = false, episodes = false;
    const char *media = nullptr, *country = nullptr;
    int limit = 50;
    std::vector<const char *> overrides;
    // Settings that may also come from the configuration file (config.cpp).
    const char *config = nullptr;
    const char *tmdb_key_file = nullptr, *omdb_key_file = nullptr;
    const char *tmdb_bearer = nullptr;
    long long cache_max_bytes = 0;  // 0: the backend's default
    struct rate_limit {
        const char *host;
        int max_requests;
        long per_ms;
    };
    std::vector<rate_limit> rate_limits;
    // --rate-limit "SERVICE=N/PERIOD", checked and added to rate_limits.
    std::vector<const char *> rate_limit_flags;
    std::vector<const char *> args;
    // A service named without a command: its commands are listed.
    const char *service_only = nullptr;
};

// What a command shows after its operation.
enum show_flags {
    SHOW_ROWS = 1,
    SHOW_PAGING = 2,
    SHOW_SEASONS = 4,
    SHOW_RUNTIME_VOTES = 8,
    SHOW_FIELDS = 16,
    SHOW_EPISODES = 32,
    // Details of a title, shown from a client's result (details.cpp).
    SHOW_DETAILS = 64,
};

struct command {
    const char *service, *name, *usage, *summary;
    int min_args, max_args;
    unsigned number_args;  // bit i set: argument i is a whole number of 1 or more
    int show;
    // Starts the command's client call; done gets its result (see
    // lvmeta_client.h). Arguments reach it checked.
    int (*start)(lvmeta_client *client, const options &o, lvmeta_done done, void *user);
    const char *nothing_found;  // the tool's words when the service finds nothing
};

extern const command k_commands[];
extern const size_t k_command_count;
// The tool's own commands: a file of the commands above, the response
// cache, the queries the offline answers cover, and file names read by the
// name parser.
extern const command k_batch, k_cache, k_samples, k_parse, k_identify;
// The command a batch line runs for c with options o: c itself, but for
// tmdb tv without --episodes, which a batch runs as its one-row form.
const command *batch_form(const command *c, const options &o);
// The tool's own commands, beside the services': the one list of them.
extern const command *const k_own_commands[5];

// Where a command's words come from: the tool's own command line, or one
// line of a batch, which may not set what belongs to the whole run.
enum parse_scope { SCOPE_COMMAND_LINE, SCOPE_BATCH_LINE };

// Parses a command's words (options and arguments, without the program
// name). Returns the command; null with *error set when the words are
// wrong, or with *error empty when they hold no command (or only --help,
// --version or a service's name). Values in o point into words, which must
// outlive o.
const command *parse_words(const std::vector<const char *> &words, parse_scope scope, options &o,
                           std::string *error);

// A base-URL mapping as the network backend takes it: an https base, '=',
// and an http or https one.
bool override_ok(std::string_view mapping);

// An option as its documents show it: "--page", "N" (null for a flag), the
// commands that alone take it ("tmdb discover, batch"; null: every one), its
// help (lines after the first continue it), and whether its value is a path.
struct option_doc {
    const char *name, *value, *commands, *help;
    bool takes_path;
};
std::vector<option_doc> option_docs();

// Writes a document made from the option and command tables: a completion
// script ("bash", "zsh", "fish") or the manual page ("man"). False for
// another name.
bool write_generated(FILE *out, const char *what);

// Help texts, all made from the option and command tables.
void print_usage(FILE *out);
void print_service_help(FILE *out, const char *service);
void print_command_help(const command &c);
// The options only some commands take, those of c.
void print_command_options(FILE *out, const command &c);

// A failed operation in the tool's words: the exit status, one line for
// the user, and the library's own text (shown with --verbose).
struct failure {
    int status;
    std::string text, library_text;
};
// What a failed call left: its code, the library's text, the HTTP status and
// the service's own words.
struct call_failure {
    int rc;
    std::string library_text;
    long http;
    std::string said;
};
failure describe_failure(const command &c, const call_failure &what, bool offline);
// The same for a finished call.
failure describe_failure(const command &c, const lvmeta_result *r, bool offline);

// A service as the tool speaks of it: "TMDb", the environment variable and
// option a key comes from (null for a service without keys), and the host
// its requests go to.
struct service_facts {
    const char *service, *title, *key_env, *key_flag, *host;
};
const service_facts &service_of(const command &c);
// The service of that name ("tmdb"), or null.
const service_facts *find_service(const char *name);

// How to ask the service itself instead of the bundled answers.
std::string online_hint(const command &c);

// A warning of the library in the tool's words (unknown ones as they are).
std::string tool_warning(const std::string &library_text);

// The service of a command as its users write it: "TMDb", "OMDb", "iTunes".
const char *service_title(const command &c);

struct row {
    std::string source, id, imdb_id, title, original_title, overview, media_type, poster,
        poster_url, backdrop, feed_url;
    int year, rating, popularity;
};

struct episode {
    long long number = -1;
    std::string title, released, imdb_id;
    int rating = -1;  // thousandths of 10, as the rows have it
};

// What a command shows of its call's result.
struct outcome {
    std::vector<row> rows;
    int page = 0, total_pages = 0, total_results = 0;
    std::vector<std::pair<int, std::string>> seasons;
    int last_season = -1, last_episode = -1;
    int runtime = -1;
    unsigned long long votes = 0;
    bool has_votes = false;
    std::vector<std::pair<std::string, std::string>> fields;
    int season = -1, total_seasons = -1;
    std::vector<episode> episodes;
    std::vector<std::string> warnings;
};

// Reads what the command's call left in r, outside texts masked; image
// URLs are made by client.
outcome read_outcome(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r);

// The warnings of r in the tool's words.
std::vector<std::string> result_warnings(const lvmeta_result *r);

// The width of the terminal tables are printed on: their long cells are
// clipped and their columns fit it. 0 (standard output is no terminal):
// whole texts.
void set_table_width(size_t columns);

// The command's table on stdout; warnings go to `notes`.
void print_outcome(const command &c, const outcome &out, FILE *notes);

// The first members of every JSON document: the schema's version, the
// service and the command.
void add_json_header(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c);
// The members the command's outcome adds, warnings last.
void add_json_members(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c,
                      const outcome &out);
void add_json_warnings(yyjson_mut_doc *doc, yyjson_mut_val *root,
                       const std::vector<std::string> &warnings);

// A successful result of c: its table on stdout, warnings on `notes`.
void print_result(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r,
                  FILE *notes);
// Its JSON members, the header first and warnings last.
void add_result_json(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c, const options &o,
                     lvmeta_client *client, const lvmeta_result *r);
// The result as one pretty JSON document on stdout; false when it could
// not be made.
bool print_result_json(const command &c, const options &o, lvmeta_client *client, const lvmeta_result *r);
// Writes doc to standard output and frees it: on one line (JSON Lines) or
// pretty, with a newline after; false when memory ran out.
bool write_json(yyjson_mut_doc *doc, bool one_line);

// "1 season", "2 seasons".
std::string count_of(long long n, const char *singular, const char *plural);

#endif

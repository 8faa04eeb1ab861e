// What a single command and a batch of commands share: the options, the
// command table, parsing one command's words, and reading and printing what
// its operation left in the library.
#ifndef LVMETA_TOOL_CLI_H
#define LVMETA_TOOL_CLI_H

#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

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

int exit_status_of(int rc);

// What the command line asked for.
struct options {
    bool json = false, verbose = false, offline = false, online = false, help = false;
    int page = 1;
    const char *lang = nullptr;
    const char *tmdb_key = nullptr, *omdb_key = nullptr;
    int timeout_ms = 10000;
    // The network backend's settings; 0 or null keeps its default.
    const char *ca_file = nullptr, *user_agent = nullptr;
    int retries = -1;
    int jobs = 4;  // batch workers
    // The response cache: another file, none, or every answer asked again.
    const char *cache = nullptr;
    bool no_cache = false, refresh = false;
    // Per-command options.
    int year = 0;
    bool adult = false, movie = false;
    const char *media = nullptr, *country = nullptr;
    int limit = 50;
    std::vector<const char *> overrides;
    std::vector<const char *> args;
};

struct command {
    const char *service, *name, *usage, *summary;
    int min_args, max_args;
    const char *extra_options;  // names of the per-command options it takes
    int show;
    int (*run)(const options &o);
};

// Where a command's words come from: the tool's own command line, or one
// line of a batch, which may not set what belongs to the whole run.
enum parse_scope { SCOPE_COMMAND_LINE, SCOPE_BATCH_LINE };

// Parses a command's words (options and arguments, without the program
// name). Returns the command; null with *error set when the words are
// wrong, or with *error empty when they hold no command (or only --help).
// Values in o point into words, which must outlive o.
const command *parse_words(const std::vector<const char *> &words, parse_scope scope, options &o,
                           std::string *error);

struct row {
    std::string source, id, imdb_id, title, original_title, overview, media_type, poster,
        poster_url, backdrop, feed_url;
    int year, rating, popularity;
};

// What a command shows of the state its operation left.
struct outcome {
    std::vector<row> rows;
    int page = 0, total_pages = 0, total_results = 0;
    std::vector<std::pair<int, std::string>> seasons;
    int last_season = -1, last_episode = -1;
    int runtime = -1;
    unsigned long long votes = 0;
    bool has_votes = false;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> warnings;
};

// Reads the state the command's operation left; warnings from index
// first_warning on (the list grows across operations until shutdown).
outcome read_outcome(const command &c, const options &o, int first_warning = 0);

// The command's table on stdout; warnings go to `notes`.
void print_outcome(const command &c, const outcome &out, FILE *notes);

// Adds the members of the command's JSON document to root.
void add_json_members(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c,
                      const outcome &out);

#endif

// lvmeta parse: media file names read by the library's name parser, one
// line of output per name in input order: a table row, or one JSON object
// (JSON Lines) with --json.
#include "parse_cmd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "cli.h"
#include "display.h"
#include "lvmeta_name.h"
#include "yyjson.h"

namespace {

// A longer line on standard input is no file name; it is reported, not read.

// Owns one parse.
struct parsed {
    // Null when the parse failed; print_name() tests it before anything reads through it, and the
    // accessors below are called only after that test.
    lvmeta_name *n;
    explicit parsed(std::string_view name) : n(lvmeta_name_parse(name.data(), name.size())) {}
    ~parsed() { lvmeta_name_free(n); }
    // Two copies would hold the same n and free it twice, so a parse can't be copied.
    parsed(const parsed &) = delete;
    parsed &operator=(const parsed &) = delete;
};

// "S01E05", "S01E01-E04", "S02E01E03", "S03", "E12"; "-" when neither.
std::string episode_text(const lvmeta_name *n) {
    std::string out;
    char part[32];
    if (lvmeta_name_season(n) >= 0) {
        snprintf(part, sizeof part, "S%02d", lvmeta_name_season(n));
        out = part;
    }
    size_t count = lvmeta_name_episode_count(n);
    // Only three or more consecutive episodes fold into a range. 1,2,3,4 gives "E01-E04", while
    // 1,2 stays "E01E02" and 1,2,4 stays "E01E02E04", since one gap clears run and ends the loop.
    bool run = count > 2;
    for (size_t i = 1; i < count && run; ++i)
        run = lvmeta_name_episode(n, i) == lvmeta_name_episode(n, i - 1) + 1;
    for (size_t i = 0; i < count; ++i) {
        // In a run only the first and last episode are written; the dash goes before the last.
        if (run && i > 0 && i + 1 < count) continue;
        snprintf(part, sizeof part, "%sE%02d", run && i > 0 ? "-" : "", lvmeta_name_episode(n, i));
        out += part;
    }
    return out.empty() ? "-" : out;
}

void print_row(std::string_view input, const lvmeta_name *n) {
    std::string title = *lvmeta_name_title(n) ? printable(lvmeta_name_title(n)) : "-";
    if (lvmeta_name_year(n) >= 0) title += " (" + std::to_string(lvmeta_name_year(n)) + ")";
    // Each id brings its own two leading spaces, so a row without ids ends right after the episode
    // column.
    std::string ids;
    if (lvmeta_name_tmdb_id(n) >= 0) ids += "  tmdb " + std::to_string(lvmeta_name_tmdb_id(n));
    if (*lvmeta_name_imdb_id(n)) ids += std::string("  ") + lvmeta_name_imdb_id(n);
    const char *type = *lvmeta_name_type(n) ? lvmeta_name_type(n) : "-";
    printf("%s  %s  %s  %s%s\n", printable(input).c_str(), type, title.c_str(),
           episode_text(n).c_str(), ids.c_str());
}

// A negative number means the name didn't say; 0 is a real value, so season 0 is written as 0 and
// not as null.
void add_int_or_null(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, int v) {
    if (v >= 0) yyjson_mut_obj_add_int(doc, obj, key, v);
    else yyjson_mut_obj_add_null(doc, obj, key);
}

void add_text_or_null(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const std::string &s) {
    // The strncpy form copies the text into doc, which must outlive s, often a temporary made from
    // a C string at the call. The key is not copied, so pass a literal.
    if (s.empty()) yyjson_mut_obj_add_null(doc, obj, key);
    else yyjson_mut_obj_add_strncpy(doc, obj, key, s.data(), s.size());
}

// One JSON line; false when it could not be made.
bool print_json_line(std::string_view input, const lvmeta_name *n) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return false;
    yyjson_mut_doc_set_root(doc, parse_json(doc, input, n));
    return write_json(doc, true);
}

// Prints one name; false when memory ran out.
bool print_name(const options &o, std::string_view name) {
    parsed p(name);
    if (!p.n) return false;
    if (o.json) return print_json_line(name, p.n);
    print_row(name, p.n);
    return true;
}

// Names from standard input, one a line. Returns the exit status.
int parse_stdin(const options &o) {
    int status = EXIT_OK;
    // A skipped line or a failed one marks the status, but reading goes on with the next line.
    bool read = read_name_lines([&](long long number, const std::string *line) {
        if (!line) {
            fprintf(stderr, "lvmeta: line %lld of standard input is longer than 4 MiB; skipped\n", number);
            status = EXIT_INTERNAL;
        } else if (!print_name(o, *line)) {
            fprintf(stderr, "lvmeta: out of memory\n");
            status = EXIT_INTERNAL;
        }
    });
    // A read error outranks whatever the lines before it gave.
    return read ? status : EXIT_INTERNAL;
}

}  // namespace

bool read_name_lines(const std::function<void(long long number, const std::string *line)> &take) {
    std::string line;
    bool too_long = false;
    long long number = 0;
    auto flush_line = [&]() {
        // Blank and overlong lines are counted too, so the number matches the line's place in the
        // input.
        ++number;
        if (too_long) {
            take(number, nullptr);
        } else {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Spaces and tabs alone make a line blank; around a name they are kept.
            if (line.find_first_not_of(" \t") != std::string::npos) take(number, &line);
        }
        line.clear();
        too_long = false;
    };
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        for (std::string_view rest(chunk, got); !rest.empty();) {
            size_t nl = rest.find('\n');
            std::string_view piece = rest.substr(0, nl);
            // Tested before appending, so line never grows past the limit however long the input
            // line is. Once too_long is set, it stays set until the newline, and flush_line() then
            // passes null instead of the text.
            if (line.size() + piece.size() > k_max_name_line) too_long = true;
            else line.append(piece);
            // No newline left in this chunk: the partial line waits in line for the next fread.
            if (nl == std::string_view::npos) break;
            flush_line();
            rest.remove_prefix(nl + 1);
        }
    }
    // fread returns 0 both at the end and on an error. On an error the unfinished last line is
    // dropped.
    if (ferror(stdin)) {
        fprintf(stderr, "lvmeta: cannot read standard input: %s\n", strerror(errno));
        return false;
    }
    // The last line may lack a newline. Input that ends in one leaves line empty here, so no extra
    // line is counted.
    if (!line.empty() || too_long) flush_line();
    return true;
}

yyjson_mut_val *parse_json(yyjson_mut_doc *doc, std::string_view input, const lvmeta_name *n) {
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    // A file name can hold any bytes, but JSON text must be UTF-8.
    std::string in = valid_utf8(input);
    yyjson_mut_obj_add_strncpy(doc, root, "input", in.data(), in.size());
    add_text_or_null(doc, root, "type", lvmeta_name_type(n));
    add_text_or_null(doc, root, "title", lvmeta_name_title(n));
    add_int_or_null(doc, root, "year", lvmeta_name_year(n));
    add_int_or_null(doc, root, "season", lvmeta_name_season(n));
    // Repeats the first entry of "episodes". Index 0 is asked for even when the count is 0, so
    // null here depends on a negative answer.
    add_int_or_null(doc, root, "episode", lvmeta_name_episode(n, 0));
    yyjson_mut_val *eps = yyjson_mut_arr(doc);
    for (size_t i = 0; i < lvmeta_name_episode_count(n); ++i)
        yyjson_mut_arr_add_int(doc, eps, lvmeta_name_episode(n, i));
    yyjson_mut_obj_add_val(doc, root, "episodes", eps);
    add_int_or_null(doc, root, "tmdb_id", lvmeta_name_tmdb_id(n));
    add_text_or_null(doc, root, "imdb_id", lvmeta_name_imdb_id(n));
    return root;
}

int run_parse_command(const options &o) {
    int status = EXIT_OK;
    for (const char *arg : o.args) {
        int st = EXIT_OK;
        if (strcmp(arg, "-") == 0) {
            st = parse_stdin(o);
        } else if (!print_name(o, arg)) {
            fprintf(stderr, "lvmeta: out of memory\n");
            st = EXIT_INTERNAL;
        }
        // A later success doesn't clear an earlier failure, and the remaining names are still
        // handled.
        if (st != EXIT_OK) status = st;
    }
    return status;
}

void parse_help() {
    // This text is printf's format string, so a literal percent sign added here must be doubled.
    printf("usage: lvmeta [options] parse NAME...\n"
           "       lvmeta [options] parse -\n"
           "\n"
           "What media file names say: film or episode, title, year, season,\n"
           "episodes, and the TMDb or IMDb id a name may carry ({tmdb-603},\n"
           "[tmdbid-603], tt0133093). A NAME may be a path: the folders above\n"
           "the file (\"Season 2\", \"Title (Year)\") are read too, '/' and '\\'\n"
           "alike. '-' reads names from standard input, one a line (blank lines\n"
           "are skipped). Nothing is asked of the network.\n"
           "\n"
           "  --json   one JSON object a name (JSON Lines, see docs/json.md)\n");
}

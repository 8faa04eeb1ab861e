// lvmeta identify: media file names (given, on standard input, or found in
// folders) matched to their titles on TMDb through one scan of the library,
// one line of output per name in input order: a table row, or one JSON
// object (JSON Lines) with --json.
#include "identify_cmd.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calls.h"
#include "cli.h"
#include "display.h"
#include "lvmeta_client.h"
#include "lvmeta_name.h"
#include "outside_text.h"
#include "parse_cmd.h"
#include "yyjson.h"

// Identifies media names in three stages: gather the inputs, run them through one scan, print a
// line for each. Arguments, standard input and walked folders all feed one ordered list, in which
// an entry that could not be read carries an error instead of going to the scan. A parallel list
// of scan indexes ties results back to inputs, so failed entries keep their place in the output.
// Identities are read out of the scan and printed before it is freed. Results go to standard
// output, notices to standard error.
const command k_identify = {"identify", "", "NAME...|FOLDER|-", "media files matched to their titles on TMDb", 1, INT_MAX, 0, 0, nullptr, nullptr};

namespace {

// A longer line on standard input is no file name; it is reported, not read.
// Folders deeper than this below a folder given are not walked.
constexpr int k_max_depth = 32;

// One input: a name to identify, or what kept it from being one.
struct input {
    // For a folder that failed this is its path; for an overlong line of standard input it is
    // empty, which print_row shows as "-".
    std::string name;
    // Empty means the name goes to the scan. Otherwise it may hold raw bytes of a path, so both
    // printers pass it through printable.
    std::string error;
};

bool is_video(const std::string &file) {
    static const char *const k_extensions[] = {"mkv", "mp4", "m4v", "avi", "mov", "wmv", "mpg", "mpeg",
                                               "ts", "m2ts", "webm", "flv", "vob", "ogv", "divx", "3gp"};
    size_t dot = file.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".mkv" is no video while "a.MKV" is
    // one after lowercasing.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = file.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char *e : k_extensions)
        if (ext == e) return true;
    return false;
}

// The video files below folder, sorted by name within each folder. A
// folder met twice (a symlink loop, or two links to one folder) is walked
// once; one that cannot be read becomes an input with its error.
void walk(const std::string &folder, int depth, std::set<std::pair<dev_t, ino_t>> &seen,
          std::vector<input> &out) {
    // stat follows symbolic links, so a linked folder is walked and is recorded in seen under the
    // device and inode of its target.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        out.push_back({folder, std::string("cannot read ") + folder + ": " + strerror(errno)});
        return;
    }
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    // The folder given has depth 0, so 32 levels below it are read and a folder on the 33rd
    // becomes an input with an error. This also bounds the recursion.
    if (depth > k_max_depth) {
        out.push_back({folder, "folders nested too deep: " + folder});
        return;
    }
    DIR *d = opendir(folder.c_str());
    if (!d) {
        out.push_back({folder, std::string("cannot read folder ") + folder + ": " + strerror(errno)});
        return;
    }
    // All names are read and the directory closed before any subfolder is entered, so only one
    // directory is open at a time however deep the walk goes. Sorting compares bytes, which puts
    // "B" before "a", and makes the order independent of readdir's.
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (const std::string &n : names) {
        std::string path = prefix + n;
        struct stat s;
        if (stat(path.c_str(), &s) != 0) continue;  // a dangling link
        // A subfolder is walked at its place in the sorted order, between the files around it.
        // Only folders are recorded in seen, so a file reached through two links is listed twice.
        if (S_ISDIR(s.st_mode)) walk(path, depth + 1, seen, out);
        else if (S_ISREG(s.st_mode) && is_video(n)) out.push_back({path, ""});
    }
}

// Names from standard input, one a line, as parse reads them. False when
// standard input cannot be read.
bool read_stdin(std::vector<input> &out) {
    return read_name_lines([&](long long number, const std::string *line) {
        // A null line stands for one that was too long; it still becomes an input, so it gets its
        // own line of output and fails the run's status.
        if (line) out.push_back({*line, ""});
        else out.push_back({"", "line " + std::to_string(number) + " of standard input is longer than 4 MiB"});
    });
}

void add_int_or_null(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, int v) {
    // Negative means unknown, so 0 stays a number, as for season 0. yyjson stores the key's
    // pointer without copying it, so keys must outlive the document; literals do.
    if (v >= 0) yyjson_mut_obj_add_int(doc, obj, key, v);
    else yyjson_mut_obj_add_null(doc, obj, key);
}

void add_text(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const char *s) {
    std::string t = valid_utf8(masked(s));
    // The copying call is needed because t is gone when this function returns, while the document
    // is written later.
    yyjson_mut_obj_add_strncpy(doc, obj, key, t.data(), t.size());
}

// One JSON line; false when it could not be made.
bool print_json_line(const input &in, const lvmeta_identity *id) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return false;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    // Every line carries the same keys, input, parsed, match, confidence, candidates and error,
    // with null where there is nothing to tell, so a reader need not test for missing ones.
    add_text(doc, root, "input", in.name.c_str());
    const lvmeta_name *parsed = lvmeta_identity_parsed(id);
    // Holds a parse made here when the identity has none, and stays null when parsed is borrowed
    // from the identity, so the free at the end never touches the scan's own data.
    lvmeta_name *own = nullptr;
    if (!parsed) parsed = own = lvmeta_name_parse(in.name.data(), in.name.size());
    if (parsed) yyjson_mut_obj_add_val(doc, root, "parsed", parse_json(doc, in.name, parsed));
    else yyjson_mut_obj_add_null(doc, root, "parsed");
    if (lvmeta_identity_matched(id)) {
        yyjson_mut_val *m = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_int(doc, m, "tmdb_id", lvmeta_identity_tmdb_id(id));
        add_text(doc, m, "media_type", lvmeta_identity_media_type(id));
        add_text(doc, m, "title", lvmeta_identity_title(id));
        add_int_or_null(doc, m, "year", lvmeta_identity_year(id));
        add_int_or_null(doc, m, "season", lvmeta_identity_season(id));
        add_int_or_null(doc, m, "episode", lvmeta_identity_episode(id));
        if (*lvmeta_identity_episode_title(id)) add_text(doc, m, "episode_title", lvmeta_identity_episode_title(id));
        else yyjson_mut_obj_add_null(doc, m, "episode_title");
        yyjson_mut_obj_add_val(doc, root, "match", m);
    } else {
        yyjson_mut_obj_add_null(doc, root, "match");
    }
    yyjson_mut_obj_add_real(doc, root, "confidence", lvmeta_identity_confidence(id));
    yyjson_mut_val *cands = yyjson_mut_arr(doc);
    for (int i = 0; i < lvmeta_identity_candidate_count(id); ++i) {
        yyjson_mut_val *c = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_int(doc, c, "tmdb_id", lvmeta_identity_candidate_tmdb_id(id, i));
        add_text(doc, c, "media_type", lvmeta_identity_candidate_media_type(id, i));
        add_text(doc, c, "title", lvmeta_identity_candidate_title(id, i));
        add_int_or_null(doc, c, "year", lvmeta_identity_candidate_year(id, i));
        yyjson_mut_obj_add_real(doc, c, "score", lvmeta_identity_candidate_score(id, i));
        yyjson_mut_arr_append(cands, c);
    }
    yyjson_mut_obj_add_val(doc, root, "candidates", cands);
    // The input's own error has to be tested first: such an input has a null id too and would
    // otherwise be reported as out of memory.
    std::string error = !in.error.empty() ? printable(in.error)
                        : !id                                  ? "out of memory"
                        : lvmeta_identity_code(id) != LVMETA_OK ? shown(lvmeta_identity_error(id))
                                                               : "";
    if (error.empty()) yyjson_mut_obj_add_null(doc, root, "error");
    else yyjson_mut_obj_add_strncpy(doc, root, "error", error.data(), error.size());
    lvmeta_name_free(own);
    return write_json(doc, true);
}

// file  title (year)  SxxEyy  confidence; the failure in place of the title.
void print_row(const input &in, const lvmeta_identity *id) {
    std::string file = printable(in.name.empty() ? "-" : in.name);
    if (!in.error.empty() || !id || lvmeta_identity_code(id) != LVMETA_OK) {
        std::string why = !in.error.empty() ? printable(in.error)
                          : !id              ? "out of memory"
                                             : shown(lvmeta_identity_error(id));
        printf("%s  error: %s\n", file.c_str(), why.c_str());
        return;
    }
    // No match is an answer, not a failure: the row has dashes for title and episode, and the exit
    // status is not affected.
    if (!lvmeta_identity_matched(id)) {
        printf("%s  -  -  0.00\n", file.c_str());
        return;
    }
    std::string title = shown(lvmeta_identity_title(id));
    if (lvmeta_identity_year(id) >= 0) title += " (" + std::to_string(lvmeta_identity_year(id)) + ")";
    // Season 1 with episode 2 gives S01E02, season 1 alone S01, and an episode without a season
    // leaves the dash. Two digits are a minimum, so episode 123 gives S01E123; two ints of ten
    // digits still fit in the 32 bytes.
    char ep[32] = "-";
    if (lvmeta_identity_season(id) >= 0 && lvmeta_identity_episode(id) >= 0)
        snprintf(ep, sizeof ep, "S%02dE%02d", lvmeta_identity_season(id), lvmeta_identity_episode(id));
    else if (lvmeta_identity_season(id) >= 0)
        snprintf(ep, sizeof ep, "S%02d", lvmeta_identity_season(id));
    printf("%s  %s  %s  %.2f\n", file.c_str(), title.c_str(), ep, lvmeta_identity_confidence(id));
}

}  // namespace

int run_identify_command(const options &o, const client_source &source) {
    if (source.offline)
        fprintf(stderr, "lvmeta: no key set: answers come from the bundled samples only "
                        "(set TMDB_API_KEY, --tmdb-key or --online)\n");
    std::vector<input> inputs;
    for (const char *arg : o.args) {
        struct stat st;
        // "-" is tested before stat, so it means standard input even where a folder has that name.
        // An argument that is no folder is taken as a name as it stands: it need not exist or end
        // in a video extension.
        if (strcmp(arg, "-") == 0) {
            if (!read_stdin(inputs)) return EXIT_INTERNAL;
        } else if (stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) {
            // seen is new for each argument, so a folder given twice is walked and listed twice.
            std::set<std::pair<dev_t, ino_t>> seen;
            walk(arg, 0, seen, inputs);
        } else {
            inputs.push_back({arg, ""});
        }
    }

    std::string error;
    int status = EXIT_ARGUMENT;
    lvmeta_client *client = make_client(source, o, o.lang, &error, &status);
    if (!client) {
        fprintf(stderr, "lvmeta: %s\n", error.c_str());
        return status;
    }
    lvmeta_scan *scan = lvmeta_scan_new(client);
    // The client is released before the scan is checked, which covers success and failure alike;
    // the scan must therefore hold on to whatever it needs of it.
    lvmeta_client_free(client);
    if (!scan) {
        fprintf(stderr, "lvmeta: out of memory\n");
        return EXIT_INTERNAL;
    }
    // Scan entry of each input; -1 for an input that failed before.
    std::vector<int> entry;
    // Counts the names added, relying on the scan numbering its entries from 0 in the order they
    // are added. If the second of three inputs failed, entry becomes 0, -1, 1.
    int added = 0;
    for (const input &in : inputs) {
        if (!in.error.empty()) {
            entry.push_back(-1);
            continue;
        }
        if (lvmeta_scan_add(scan, in.name.data(), in.name.size()) != LVMETA_OK) {
            fprintf(stderr, "lvmeta: out of memory\n");
            lvmeta_scan_free(scan);
            return EXIT_INTERNAL;
        }
        entry.push_back(added++);
    }
    // An error here ends the run before any line is printed; the failure of a single name shows up
    // in the code of its identity instead.
    if (lvmeta_scan_run(scan, o.jobs) != LVMETA_OK) {
        fprintf(stderr, "lvmeta: out of memory\n");
        lvmeta_scan_free(scan);
        return EXIT_INTERNAL;
    }
    status = EXIT_OK;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const lvmeta_identity *id = entry[i] >= 0 ? lvmeta_scan_identity(scan, entry[i]) : nullptr;
        // A failed input changes the exit status but does not stop the loop, so the names after it
        // are still printed.
        bool failed = !inputs[i].error.empty() || !id || lvmeta_identity_code(id) != LVMETA_OK;
        if (failed) status = EXIT_LINES_FAILED;
        if (o.json) {
            if (!print_json_line(inputs[i], id)) {
                fprintf(stderr, "lvmeta: out of memory\n");
                status = EXIT_INTERNAL;
            }
        } else {
            print_row(inputs[i], id);
        }
    }
    if (o.verbose) fprintf(stderr, "requests: %ld\n", lvmeta_scan_requests(scan));
    lvmeta_scan_free(scan);
    return status;
}

// The range and default of --jobs and the exit status numbers are plain text here, so a change to
// either has to be repeated in this message.
void identify_help() {
    printf("usage: lvmeta [options] identify [--json] [--jobs N] NAME...\n"
           "       lvmeta [options] identify FOLDER...\n"
           "       lvmeta [options] identify -\n"
           "\n"
           "Media files matched to their films and shows on TMDb: each name is\n"
           "read as 'lvmeta parse' reads it, then searched, and the best match is\n"
           "shown with a confidence from 0 to 1 (an episode with its title). A\n"
           "FOLDER is walked for video files; '-' reads names from standard\n"
           "input, one a line. Names that share a title share its search, and\n"
           "the episodes of a season share one lookup of it.\n"
           "\n"
           "  --json     one JSON object a name (JSON Lines, see docs/json.md)\n"
           "  --jobs N   names identified at once, 1-64 (default 4)\n"
           "\n"
           "exit status: 0 every name answered (matched or not), 7 a name failed,\n"
           "2 bad arguments\n");
}

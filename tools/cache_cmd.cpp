// The tool's response cache: its file under the user's cache folder, the
// --verbose lines the backend's cache hook prints, and `lvmeta cache`.
#include "cache_cmd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "display.h"
#ifdef LVMETA_TOOL_HAS_CURL
#include "lvmeta_cache.h"
#include "lvmeta_curl_io.h"
#endif

namespace {

constexpr char k_cache_name[] = "lvmeta/cache.sqlite";

// An empty variable counts as unset, so an empty XDG_CACHE_HOME falls through to HOME.
const char *env(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

// The order of the tests is the precedence: --no-cache wins even over --cache. With
// XDG_CACHE_HOME=/x the result is /x/lvmeta/cache.sqlite; a relative value is passed over, and
// HOME=/home/u then gives /home/u/.cache/lvmeta/cache.sqlite.
std::string cache_path(const options &o) {
    if (o.no_cache) return "";
    if (o.cache) return o.cache;
    const char *xdg = env("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + k_cache_name;
    const char *home = env("HOME");
    return home ? std::string(home) + "/.cache/" + k_cache_name : "";
}

void cache_make_folder(const options &o, const std::string &path) {
    if (o.cache || path.empty()) return;
    // Each missing folder on the way, like mkdir -p; a failure shows later
    // as a cache that cannot be opened, which passes requests through.
    size_t last = path.rfind('/');
    // The search starts at 1 to step over the root slash. For /home/u/.cache/lvmeta/cache.sqlite
    // it tries /home, /home/u, /home/u/.cache and /home/u/.cache/lvmeta, and leaves the file
    // itself to whoever opens it. A folder that is already there gives EEXIST and the walk goes
    // on.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return;
    // The tool's own folder holds what was searched for: whoever made it
    // (a build script, an older release), only its user may look in.
    struct stat st;
    std::string folder = path.substr(0, last);
    // The mask 077 picks the group and other bits: 0755 leaves 055 and is narrowed to 0700, while
    // 0700 leaves 0 and is not touched. Only the last folder is changed, never its parents, which
    // other programs share.
    if (last != std::string::npos && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 077) != 0)
        chmod(folder.c_str(), 0700);
}

#ifdef LVMETA_TOOL_HAS_CURL

namespace {

// Divides by 1024 until the value is below 1024 or the unit is GiB, the last in the table. 512
// gives "512 B", 1536 gives "1.5 KiB", and 2 TiB stays "2048.0 GiB". Plain bytes are printed
// without a decimal.
std::string size_text(long long bytes) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB"};
    double v = double(bytes);
    int u = 0;
    while (v >= 1024 && u < 3) v /= 1024, ++u;
    char text[32];
    snprintf(text, sizeof text, u ? "%.1f %s" : "%.0f %s", v, units[u]);
    return text;
}

}  // namespace

void cache_notice(void *ctx, int event, const char *text) {
    // A null ctx counts as not verbose.
    bool verbose = ctx && *static_cast<const bool *>(ctx);
    // What changes which file is used, or whether one is, is always told;
    // the rest passes by on its own and is told with --verbose.
    bool always = event == LVMETA_CURL_CACHE_REFUSED || event == LVMETA_CURL_CACHE_RECOVERED ||
                  event == LVMETA_CURL_CACHE_BYPASSED;
    if (!always && !verbose) return;
    std::string t = printable(text ? text : "");
    if (event == LVMETA_CURL_CACHE_STALE)
        fprintf(stderr, "cache: the request failed; answered from a stale copy of %s\n", t.c_str());
    else
        fprintf(stderr, "cache: %s\n", t.c_str());
}

namespace {

// Builds the whole document in memory and prints it in one go; if memory runs out, nothing is
// printed.
void print_stats_json(const std::string &path, bool exists, const lvcache_summary &s) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strncpy(doc, root, "path", path.data(), path.size());
    yyjson_mut_obj_add_bool(doc, root, "exists", exists);
    yyjson_mut_obj_add_bool(doc, root, "usable", s.usable != 0);
    const std::pair<const char *, long long> sizes[] = {
        {"entries", s.entries}, {"fresh_entries", s.fresh_entries}, {"bytes", s.bytes},
        {"max_bytes", s.max_bytes}, {"file_bytes", s.file_bytes}};
    for (const auto &n : sizes) yyjson_mut_obj_add_int(doc, root, n.first, n.second);
    // Each table entry pairs a name with a pointer to a member of the totals, so a counter added
    // to the table shows up here and in print_stats alike. yyjson keeps the key's pointer without
    // copying it, so the names must outlive the document.
    for (const lvcache_counter_field &c : lvcache_counter_fields)
        yyjson_mut_obj_add_uint(doc, root, c.name, s.totals.*c.field);
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_PRETTY_TWO_SPACES, nullptr);
    // The written text is an allocation of its own, so the document can go first. With no
    // allocator given it comes from malloc, hence the plain free below.
    yyjson_mut_doc_free(doc);
    if (text) printf("%s\n", text);
    free(text);
}

void print_stats(const std::string &path, bool exists, const lvcache_summary &s) {
    // usable is looked at only when the file exists; a file not made yet is not reported as
    // broken.
    printf("file:     %s%s\n", printable(path.c_str()).c_str(),
           !exists ? " (not made yet)" : s.usable ? "" : " (cannot be used now)");
    printf("on disk:  %s\n", size_text(s.file_bytes).c_str());
    printf("answers:  %lld (%lld fresh), %s of %s\n", s.entries, s.fresh_entries,
           size_text(s.bytes).c_str(), size_text(s.max_bytes).c_str());
    for (const lvcache_counter_field &c : lvcache_counter_fields)
        printf("%-14s %llu\n", c.name, static_cast<unsigned long long>(s.totals.*c.field));
}

}  // namespace

// Settles everything that needs no cache first: a wrong word, then a missing path, then the path
// command. Only stats and clear get as far as opening the file, and both leave through the close
// at the end.
int run_cache_command(const options &o) {
    // Without an argument the empty word matches none of the three commands and ends in the usage
    // text.
    const char *what = o.args.empty() ? "" : o.args[0];
    bool stats = strcmp(what, "stats") == 0, clear = strcmp(what, "clear") == 0;
    if (!stats && !clear && strcmp(what, "path") != 0) {
        fprintf(stderr, "usage: lvmeta [options] cache stats|clear|path\n");
        return EXIT_ARGUMENT;
    }
    std::string path = cache_path(o);
    if (path.empty()) {
        fprintf(stderr, "lvmeta: no cache file (--no-cache, or no home folder)\n");
        return EXIT_ARGUMENT;
    }
    if (!stats && !clear) {
        // Answered before the file is looked for, so it works when no cache has been made yet.
        printf("%s\n", printable(path.c_str()).c_str());
        return EXIT_OK;
    }
    // Looking must not make, lay out, move or write a file: stats looks
    // only. Clearing opens the file as a request would.
    bool exists = access(path.c_str(), F_OK) == 0;
    lvcache_summary s{};
    // Without a file nothing else fills the summary, so stats then shows zeros beside this limit.
    s.max_bytes = LVCACHE_DEFAULT_MAX_BYTES;
    lvcache_options co{};
    // The hook reads a bool through a non-const pointer, and o is const, so it gets a local copy.
    // The copy lives until after lvcache_close, as notices may come while the cache is open.
    bool verbose = o.verbose;
    co.notify = cache_notice;
    co.notify_ctx = &verbose;
    co.read_only = stats;
    // A missing file is not opened, so clear does not create one just to empty it. c is then null
    // without being an error, which is why the uses below test it.
    lvcache *c = exists ? lvcache_open(path.c_str(), &co) : nullptr;
    if (exists && !c) {
        fprintf(stderr, "lvmeta: out of memory\n");
        return EXIT_INTERNAL;
    }
    int status = EXIT_OK;
    if (clear) {
        // With no file there is nothing to remove, and clear reports success.
        if (c && lvcache_clear(c) != 0) {
            fprintf(stderr, "lvmeta: cannot clear %s\n", printable(path.c_str()).c_str());
            status = EXIT_INTERNAL;
        } else {
            printf("cleared %s\n", printable(path.c_str()).c_str());
        }
    } else {
        // A failed summary changes only the exit status; the stats are still printed with what s
        // holds.
        if (c && lvcache_summarize(c, &s) != 0) status = EXIT_INTERNAL;
        if (o.json) print_stats_json(path, exists, s);
        else print_stats(path, exists, s);
    }
    lvcache_close(c);
    return status;
}

#else

// Without the network backend the same two functions exist, so callers need no conditional code of
// their own.
void cache_notice(void *, int, const char *) {}

// Every word, even path, ends here with the network status, as no cache file is ever used in this
// build.
int run_cache_command(const options &) {
    fprintf(stderr, "lvmeta: this build has no network backend, and so no cache\n");
    return EXIT_NETWORK;
}

#endif

// Compiled in both builds. The text repeats rules kept in code, such as the path order of
// cache_path, so a change there needs one here.
void cache_help() {
    printf("usage: lvmeta [options] cache stats|clear|path\n"
           "\n"
           "Answers of the services are kept in a cache file when lvmeta goes online:\n"
           "lvmeta/cache.sqlite under $XDG_CACHE_HOME, or ~/.cache when that is not\n"
           "set (--cache PATH names another file, --no-cache turns it off). A kept\n"
           "answer is used while it is fresh (as the service says, else 1 hour for\n"
           "airing-today and on-the-air lists, 6 hours for searches and discover\n"
           "lists, 24 hours for the rest), then asked again, with its ETag or date\n"
           "when it has one. --refresh asks again for every answer. When the network\n"
           "or the service fails, a stale answer up to 7 days past its freshness is\n"
           "used, and said so on stderr (--stale-max-days N, 0: never); with\n"
           "--refresh the command fails instead, unless --stale-ok. The file and its\n"
           "folder are private to you; one that another user owns or may write is\n"
           "not used.\n"
           "\n"
           "  stats   what the file holds, and its hits, misses and errors so far\n"
           "          (--json for one JSON document); changes nothing\n"
           "  clear   removes every kept answer\n"
           "  path    the file this command line would use\n");
}

// lvmeta: a command-line host of the metadata library. It offers every
// operation of the library, prints the rows as an aligned table or as one
// JSON document, and runs offline from bundled answers when no key is set.
// Arguments are parsed in args.cpp, commands run in commands.cpp, and
// output.cpp prints; this file sets up the run and ends it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch.h"
#include "calls.h"
#include "cache_cmd.h"
#include "cli.h"
#include "config.h"
#include "details.h"
#include "display.h"
#include "identify_cmd.h"
#include "lvmeta.h"
#include "network.h"
#include "offline.h"
#include "online.h"
#include "outside_text.h"
#include "parse_cmd.h"

namespace {

bool g_stdout_was_closed = false;

// A closed standard stream would hand its number to the next file opened
// (the cache, a CA file) and output would land there: each is held open on
// /dev/null instead, and a closed stdout still ends as a write error.
void hold_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) g_stdout_was_closed = true;
        int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held != fd && held >= 0) close(held);
    }
}

// Every run ends here: output that did not reach stdout fails the run.
int finish(int status) {
    bool failed = fflush(stdout) != 0 || ferror(stdout) || g_stdout_was_closed;
    if (!failed) return status;
    int err = errno;
    if (g_stdout_was_closed || err == 0) fprintf(stderr, "lvmeta: write error\n");
    else fprintf(stderr, "lvmeta: write error: %s\n", strerror(err));
    return EXIT_INTERNAL;
}

// Columns of the terminal on standard output, else 0: the terminal's own
// size, else $COLUMNS, else 80.
size_t terminal_width() {
    if (isatty(STDOUT_FILENO) != 1) return 0;
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char *columns = getenv("COLUMNS");
    long n = columns ? strtol(columns, nullptr, 10) : 0;
    return n >= 20 && n <= 1000 ? static_cast<size_t>(n) : 80;
}

// The queries the bundled answers cover.
void print_samples() {
    for (const std::string &q : offline_queries()) printf("%s\n", printable(q).c_str());
}

// One command: its call on a client of the run, then its result (a table,
// or JSON with --json) or its failure in the tool's words.
int run_single(const command &c, const options &o, const client_source &source, bool offline) {
    std::string error;
    int status = EXIT_ARGUMENT;
    if (!detail_numbers_ok(c, o, &error)) {
        fprintf(stderr, "lvmeta: %s\n", error.c_str());
        return status;
    }
    lvmeta_client *client = make_client(source, o, o.lang, &error, &status);
    if (!client) {
        fprintf(stderr, "lvmeta: %s\n", error.c_str());
        return status;
    }
    call_end end = call_and_wait(c, client, o);
    const lvmeta_result *r = end.result;
    if (!r) {
        lvmeta_client_free(client);
        fprintf(stderr, "lvmeta: out of memory\n");
        return EXIT_INTERNAL;
    }
    if (o.verbose) report_request(end.report, lvmeta_result_url(r), lvmeta_result_http_status(r));
    int rc = lvmeta_result_code(r);
    int refused = rc == LVMETA_OK ? stale_refusal(o, end.report) : -1;
    if (refused >= 0) {
        status = refused;
    } else if (rc != LVMETA_OK) {
        failure f = describe_failure(c, r, offline);
        fprintf(stderr, "lvmeta: %s\n", shown(f.text).c_str());
        if (o.verbose && f.library_text != f.text)
            fprintf(stderr, "lvmeta: library: %s\n", shown(f.library_text).c_str());
        for (const std::string &w : result_warnings(r)) fprintf(stderr, "warning: %s\n", shown(w).c_str());
        status = f.status;
    } else if (o.json) {
        status = print_result_json(c, o, client, r) ? EXIT_OK : EXIT_INTERNAL;
    } else {
        print_result(c, o, client, r, stderr);
        status = EXIT_OK;
    }
    if (o.verbose)
        for (int i = 0; i < lvmeta_result_warning_count(r); ++i)
            fprintf(stderr, "lvmeta: library: warning: %s\n", shown(lvmeta_result_warning(r, i)).c_str());
    lvmeta_result_free(end.result);
    lvmeta_client_free(client);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    hold_standard_streams();
    set_table_width(terminal_width());
    // The build writes the completion scripts and the manual page this way.
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "--generate") == 0) {
        FILE *out = argc == 4 ? fopen(argv[3], "w") : stdout;
        bool written = out && write_generated(out, argv[2]);
        if (argc == 4 && out && fclose(out) != 0) written = false;
        if (!written) fprintf(stderr, "lvmeta: cannot generate '%s'\n", printable(argv[2]).c_str());
        return finish(written ? EXIT_OK : EXIT_INTERNAL);
    }
    options o;
    std::vector<const char *> words(argv + 1, argv + argc);
    std::string error;
    const command *c = parse_words(words, SCOPE_COMMAND_LINE, o, &error);
    if (!error.empty()) {
        fprintf(stderr, "%s%s\n", error.rfind("usage:", 0) == 0 ? "" : "lvmeta: ", error.c_str());
        return finish(EXIT_ARGUMENT);
    }
    if (o.version) {
        printf("lvmeta %s\n", LVMETA_TOOL_VERSION);
        return finish(EXIT_OK);
    }
    if (!c) {
        FILE *out = o.help ? stdout : stderr;
        if (o.service_only) print_service_help(out, o.service_only);
        else print_usage(out);
        return finish(o.help ? EXIT_OK : EXIT_ARGUMENT);
    }
    if (o.help) {
        if (c == &k_cache) cache_help();
        else if (c == &k_batch) batch_help();
        else if (c == &k_parse) parse_help();
        else if (c == &k_identify) identify_help();
        else print_command_help(*c);
        return finish(EXIT_OK);
    }
    if (!rate_limits_valid(o)) return finish(EXIT_ARGUMENT);
    if (c == &k_cache) {
        // The cache is the network side's: its module reads it.
        const network_module *net = network();
        return finish(net ? net->run_cache_command(o) : run_cache_command(o));
    }
    // Names are read here and now: no backend, no key.
    if (c == &k_parse) return finish(run_parse_command(o));
    if (c == &k_samples) {
        print_samples();
        return finish(EXIT_OK);
    }

    if (!settle_settings(o, &error)) {
        fprintf(stderr, "lvmeta: %s\n", error.c_str());
        return finish(EXIT_ARGUMENT);
    }
    // Without any key the tool tours its bundled answers, unless told to go online.
    bool offline = o.offline || (!o.online && !o.tmdb_key && !o.tmdb_bearer && !o.omdb_key);
    const char *const in_use[] = {o.tmdb_key, o.omdb_key, o.tmdb_bearer};
    set_secret_keys(in_use, 3);

    // Every command runs on clients of the library: offline on its fake
    // backend with the bundled answers, else on the network module's.
    const bool batch = c == &k_batch;
    online_backend backend;
    client_source source;
    source.offline = offline;
    if (offline) {
        if (!offline_install()) return finish(EXIT_INTERNAL);
        source.tmdb_key = source.omdb_key = k_offline_key;
    } else {
        if (!backend.open(o, batch || c == &k_identify)) return finish(EXIT_NETWORK);
        source.backend = backend.backend();
        source.tmdb_key = o.tmdb_key;
        source.omdb_key = o.omdb_key;
        source.tmdb_bearer = o.tmdb_bearer;
    }

    int st = c == &k_identify ? run_identify_command(o, source)
             : batch          ? run_batch(o, o.args.empty() ? nullptr : o.args[0], source, offline ? nullptr : &backend)
                              : run_single(*c, o, source, offline);
    // The bundled routes are the library's process-wide state.
    lvmeta_shutdown();
    return finish(st);
}

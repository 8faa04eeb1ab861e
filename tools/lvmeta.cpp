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

// --verbose: where the request went (after --override, keys masked) and
// how it was answered. Offline, the library's own URL.
void print_samples() {
    for (const std::string &q : offline_queries()) printf("%s\n", printable(q).c_str());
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
    const char *tmdb_key = o.tmdb_key, *omdb_key = o.omdb_key;
    // Without any key the tool tours its bundled answers, unless told to go online.
    bool offline = o.offline || (!o.online && !tmdb_key && !o.tmdb_bearer && !omdb_key);
    const char *const in_use[] = {tmdb_key, omdb_key, o.tmdb_bearer};
    set_secret_keys(in_use, 3);

    // A batch installs backends of its own and answers offline from the
    // bundled table directly; a single command goes through the library's
    // fake backend or the network one.
    const bool batch = c == &k_batch || c == &k_identify;
    online_backend backend;
    batch_backend from{nullptr, offline, nullptr, nullptr, nullptr};
    if (offline) {
        if (batch) from.io = masking_io(offline_io());
        else if (!offline_install()) return finish(EXIT_INTERNAL);
        tmdb_key = omdb_key = k_offline_key;
    } else {
        if (!backend.open(o, batch)) return finish(EXIT_NETWORK);
        from.io = masking_io(backend.io());
        from.online = &backend;
        if (!batch) {
            if (from.io) lvmeta_set_io(from.io);
            else lvmeta_use_curl();
        }
    }
    if (tmdb_key) lvmeta_tmdb_set_key(tmdb_key);
    else if (o.tmdb_bearer && !offline) lvmeta_tmdb_set_bearer(o.tmdb_bearer);
    if (omdb_key) lvmeta_omdb_set_key(omdb_key);
    if (o.lang) lvmeta_set_language(o.lang);

    if (c == &k_identify) {
        int st = run_identify_command(o, from.io, tmdb_key, offline);
        lvmeta_shutdown();
        return finish(st);
    }
    if (batch) {
        from.tmdb_key = tmdb_key;
        from.omdb_key = omdb_key;
        int st = run_batch(o, o.args.empty() ? nullptr : o.args[0], from);
        lvmeta_set_io(nullptr);
        lvmeta_shutdown();
        return finish(st);
    }

    if (c->show & SHOW_DETAILS) {
        clear_request_report();
        int st = run_details(*c, o, offline ? nullptr : from.io, tmdb_key, offline);
        lvmeta_shutdown();
        return finish(st);
    }


    clear_request_report();
    int rc = c->run(o);
    const request_report &sent = last_request_report();
    if (o.verbose) report_request(sent, lvmeta_last_url(), lvmeta_last_http_code());
    int status = EXIT_OK;
    if (rc == LVMETA_OK) {
        int refused = stale_refusal(o, sent);
        if (refused >= 0) {
            lvmeta_shutdown();
            return finish(refused);
        }
    }
    if (rc != LVMETA_OK) {
        failure f = describe_failure(*c, rc, offline);
        fprintf(stderr, "lvmeta: %s\n", shown(f.text).c_str());
        if (o.verbose && f.library_text != f.text)
            fprintf(stderr, "lvmeta: library: %s\n", shown(f.library_text).c_str());
        for (int i = 0; i < lvmeta_warning_count(); ++i)
            fprintf(stderr, "warning: %s\n", shown(tool_warning(lvmeta_warning(i))).c_str());
        status = f.status;
    } else {
        outcome out = read_outcome(*c, o);
        if (o.json) status = print_json(*c, out) ? EXIT_OK : EXIT_INTERNAL;
        else print_outcome(*c, out, stderr);
    }
    if (o.verbose)
        for (int i = 0; i < lvmeta_warning_count(); ++i)
            fprintf(stderr, "lvmeta: library: warning: %s\n", printable(lvmeta_warning(i)).c_str());
    lvmeta_shutdown();
    return finish(status);
}

// lvmeta batch. Each line's command is a call on a client of the library,
// with its own result: lines are read as they are needed, the engine keeps
// at most --jobs calls in flight, and each line is printed from its result
// in input order once every line before it has been. Only a window of lines
// is ever between reading and printing, so memory follows --jobs and the
// window, never the length of the input. When standard output fails, no
// further line is read and the calls in flight are dropped.
#include "batch.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "batch_engine.h"
#include "batch_output.h"
#include "batch_progress.h"
#include "batch_reader.h"
#include "cli.h"
#include "outside_text.h"

namespace {

// Lines read ahead of the output, per call in flight.
constexpr size_t k_lines_per_job = 8;

int run_lines(const options &o, FILE *in, size_t total, const client_source &source,
              const online_backend *online) {
    line_reader reader(in);
    progress_bar bar;
    batch_output out(o, source.offline);
    const size_t window = k_lines_per_job * static_cast<size_t>(o.jobs);
    bool output_ok = true;
    size_t done = 0;
    call_engine engine(o, source, online);
    auto draw = [&](progress p, bool force) {
        p.total = total;
        p.done = done;
        bar.draw(p, force);
    };
    engine.run_in_order(reader, o, window, [&](const progress &p) { draw(p, false); },
                        [&](const line_job &j) {
                            bar.clear();
                            output_ok = out.print(j);
                            ++done;
                            draw(engine.counters(), false);
                            return output_ok;
                        });
    engine.stop();
    draw(engine.counters(), true);
    bar.clear();
    bool read_ok = !reader.failed();
    out.print_summary(output_ok, read_ok);
    if (!output_ok) return EXIT_INTERNAL;
    if (!read_ok) return EXIT_ARGUMENT;
    return out.status();
}

}  // namespace

int run_batch(const options &o, const char *path, const client_source &source, const online_backend *online) {
    bool from_stdin = !path || strcmp(path, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "lvmeta: cannot read %s: %s\n", shown(path).c_str(), strerror(errno));
        return EXIT_ARGUMENT;
    }
    size_t total = isatty(STDERR_FILENO) == 1 ? count_commands(in) : 0;
    int status = run_lines(o, in, total, source, online);
    if (!from_stdin) fclose(in);
    return status;
}

void batch_help() {
    printf("usage: lvmeta [options] batch [FILE]\n"
           "\n"
           "Runs the commands of FILE (standard input when FILE is absent or -), one a\n"
           "line, written as on the command line without 'lvmeta': the service and\n"
           "command words, arguments and per-command options, with shell-style quoting.\n"
           "Blank lines and words from a '#' on are skipped. A line may set --page,\n"
           "--lang and the options of its command; everything else is the batch's own,\n"
           "given before 'batch'. Up to --jobs commands run at once through one backend;\n"
           "results print in input order: each command's table under a header naming\n"
           "its line, or with --json one JSON object a line (JSON Lines) holding\n"
           "\"line\", \"exit\" (the status the command alone would have given),\n"
           "\"error\" (its error text or null) and the command's own --json members.\n"
           "Lines are read as they are needed, so a file of any length runs in the same\n"
           "memory. A progress bar shows on standard error when that is a terminal,\n"
           "naming the rate limit a request waits for; the last line on standard error\n"
           "sums the lines up and names the failed ones (\"50 lines: 47 succeeded, 3\n"
           "failed (lines 20, 33, 43)\"). When standard output fails, the batch stops.\n");
    print_command_options(stdout, k_batch);
    printf("\n"
           "exit status: 0 every command succeeded, 7 at least one failed (each\n"
           "command's own status is in its output), 2 bad batch options or an\n"
           "unreadable FILE, 1 anything else\n");
}

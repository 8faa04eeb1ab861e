// lvmeta batch. The library keeps one state for the whole process and an
// operation is not atomic with the reads of its results, so two commands
// never run through the library at once. Each line goes through three
// steps, and only a window of lines is ever between the first and the last:
//  1. The main thread reads the line as it is needed, and runs its command
//     once through a backend that only notes the URL asked for and fails.
//     An operation makes at most one request, so that is the command's
//     request, built by the library itself (keys, language, escaping) and
//     never by the tool.
//  2. Workers fetch those URLs through the real backend, --jobs at a time,
//     and keep each answer (status and body, or the transport error) with
//     its line. They start no new request while the answers kept and not
//     yet printed pass a bound of bytes, unless it is the request the
//     output waits for.
//  3. The main thread runs each command again, in input order, through the
//     same backend, now handing over the answer kept for that line, and
//     reads and prints the results right after the call, while nothing
//     else touches the library. The answer and the line go once printed.
// So memory follows --jobs and the window, never the length of the input.
// When standard output fails, no further line is read and the workers stop.
#include "batch.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch_line.h"
#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#include "online.h"
#include "outside_text.h"
#include "yyjson.h"

namespace {

// Longest line read whole; a longer one fails alone.
constexpr size_t k_max_line = 64 * 1024;
// Answer bytes kept and not yet printed past which no new request starts.
constexpr size_t k_answer_budget = 32u << 20;
// Lines read ahead of the output, per worker.
constexpr size_t k_lines_per_job = 8;
// Failed line numbers the summary names.
constexpr size_t k_named_failures = 10;
// Warnings the library may hold before a reset: its list only grows.
constexpr int k_warnings_before_reset = 4096;

// Lines of a file, one at a time, each at most k_max_line bytes.
class line_reader {
public:
    explicit line_reader(FILE *in) : in_(in) {}

    // The next line without its end; false at the end of the input or on a
    // read error. *too_long when the line was longer than the bound (its
    // start is kept, the rest skipped).
    bool next(std::string *line, bool *too_long) {
        line->clear();
        *too_long = false;
        int ch = EOF;
        bool any = false;
        while ((ch = getc_unlocked(in_)) != EOF) {
            any = true;
            if (ch == '\n') break;
            if (line->size() < k_max_line) line->push_back(static_cast<char>(ch));
            else *too_long = true;
        }
        if (!any) return false;
        ++number_;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }

    int number() const { return number_; }
    bool failed() const { return ferror(in_) != 0; }

private:
    FILE *in_;
    int number_ = 0;
};

// One command of the batch.
struct line_job {
    int number = 0;                  // 1-based line number in the input
    std::vector<std::string> words;  // the line's words; o points into them
    options o;
    const command *c = nullptr;      // null when the line does not parse
    std::string error;               // why it does not
    std::string url;                 // its request, empty when it makes none
    // The answer, filled in by a worker under the run's lock.
    bool fetched = false;
    int rc = 0;
    long status = 0;
    char *body = nullptr, *err = nullptr;
    size_t bytes = 0;                // of body and err, counted against the budget
    request_report report;           // how the backend answered: where, and from what
};

// Reads a line into a job: its words, its command parsed with the batch's
// options as defaults, or why it has none. False for a blank line or a
// comment.
bool parse_line(const std::string &line, bool too_long, const options &defaults, line_job *j) {
    if (too_long) {
        j->error = "the line is longer than " + std::to_string(k_max_line) + " bytes";
        return true;
    }
    if (!split_words(line, &j->words, &j->error)) return true;
    if (j->words.empty()) return false;
    std::vector<const char *> argv;
    for (const std::string &w : j->words) argv.push_back(w.c_str());
    j->o = defaults;
    j->o.args.clear();
    j->o.overrides.clear();
    j->o.rate_limits.clear();
    j->c = parse_words(argv, SCOPE_BATCH_LINE, j->o, &j->error);
    if (!j->c && j->error.empty()) j->error = "no command on this line";
    return true;
}

// The commands of a regular file, counted in a pass of their own so that
// the progress bar knows its end; 0 for anything else (a pipe, a terminal).
size_t count_commands(FILE *in) {
    struct stat st;
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    off_t start = ftello(in);
    if (start < 0) return 0;
    line_reader r(in);
    std::string line, error;
    std::vector<std::string> words;
    bool too_long = false;
    size_t n = 0;
    while (r.next(&line, &too_long))
        if (too_long || !split_words(line, &words, &error) || !words.empty()) ++n;
    clearerr(in);
    return fseeko(in, start, SEEK_SET) == 0 ? n : 0;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// What the progress bar shows: lines done of the total (0 when unknown),
// requests answered with the times of the first and the latest answer, and
// the rate limit a request is waiting for ("" when none).
struct progress {
    size_t done = 0, total = 0, answered = 0;
    double first_answer = -1, last_answer = -1;
    long retries = 0;
    std::string waiting_for;
};

// The progress bar on standard error, drawn only when that is a terminal.
class progress_bar {
public:
    progress_bar() : on_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

    bool on() const { return on_; }
    double now() const { return seconds_since(start_); }

    // Redraws at most ten times a second unless forced.
    void draw(const progress &p, bool force = false) {
        if (!on_) return;
        double now = seconds_since(start_);
        if (!force && now - last_ < 0.1) return;
        last_ = now;
        // A rate needs two answers a while apart: one answer, or answers
        // that all came at once, say nothing of the pace.
        double span = p.last_answer - p.first_answer;
        double rate = p.answered >= 2 && span >= 0.5 ? static_cast<double>(p.answered - 1) / span : 0;
        char rate_text[32] = "--/s";
        if (rate > 0) snprintf(rate_text, sizeof rate_text, "%.1f/s", rate);
        std::string tail;
        if (!p.waiting_for.empty()) {
            tail = "waiting for " + p.waiting_for;
        } else if (p.total && p.done >= p.total) {
            tail = "ETA 0:00";
        } else if (p.total && rate > 0) {
            long s = static_cast<long>(static_cast<double>(p.total - p.done) / rate + 0.5);
            char eta[40];
            snprintf(eta, sizeof eta, "ETA %ld:%02ld", s / 60, s % 60);
            tail = eta;
        } else {
            tail = "ETA --:--";
        }
        std::string count = std::to_string(p.done);
        std::string bar;
        if (p.total) {
            constexpr size_t width = 24;
            size_t filled = std::min(width, width * p.done / p.total);
            bar = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
            count += "/" + std::to_string(p.total);
        }
        fprintf(stderr, "\r%s%s  %s  retries %ld  %s\033[K", bar.c_str(), count.c_str(), rate_text,
                p.retries, tail.c_str());
        fflush(stderr);
        shown_ = true;
    }

    // Takes the bar off its line, before other output or at the end.
    void clear() {
        if (!on_ || !shown_) return;
        fputs("\r\033[K", stderr);
        fflush(stderr);
        shown_ = false;
    }

private:
    bool on_;
    std::chrono::steady_clock::time_point start_;
    double last_ = -1;
    bool shown_ = false;
};

// The host of a URL, for the rate limit it waits for.
std::string url_host(const std::string &url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class batch_run {
public:
    batch_run(const options &o, const batch_backend &from, FILE *in, size_t total)
        : o_(o), from_(from), reader_(in) {
        progress_.total = total;
    }

    ~batch_run() {
        stop_workers();
        for (auto &j : queue_) release_answer(*j);
    }

    int run() {
        lvmeta_set_io(from_.io ? &batch_io_ : nullptr);  // none in this build: each line says so
        if (from_.io)
            for (int i = 0; i < o_.jobs; ++i) workers_.emplace_back([this] { fetch_loop(); });
        size_t window = k_lines_per_job * static_cast<size_t>(o_.jobs);
        bool output_ok = true;
        for (;;) {
            read_ahead(window);
            if (queue_.empty()) break;
            line_job &j = *queue_.front();
            wait_for_answer(j);
            int status = EXIT_OK;
            output_ok = replay_and_print(j, &status);
            count_line(j, status);
            {
                std::lock_guard<std::mutex> lk(mu_);
                held_bytes_ -= j.bytes;
                ++progress_.done;
                progress_.retries = from_.online ? from_.online->retries() : 0;
                bar_.draw(progress_);
            }
            release_answer(j);
            queue_.pop_front();
            work_cv_.notify_all();
            if (!output_ok) break;
        }
        stop_workers();
        {
            std::lock_guard<std::mutex> lk(mu_);
            progress_.waiting_for.clear();
            bar_.draw(progress_, true);
        }
        bar_.clear();
        lvmeta_set_io(nullptr);
        bool read_ok = !reader_.failed();
        print_summary(output_ok, read_ok);
        if (!output_ok) return EXIT_INTERNAL;
        if (!read_ok) return EXIT_ARGUMENT;
        return failed_ == 0 ? EXIT_OK : EXIT_LINES_FAILED;
    }

private:
    // Step 1, for the lines the window has room for: read, parse, and note
    // each command's request for the workers.
    void read_ahead(size_t window) {
        std::string line;
        bool too_long = false;
        while (!input_done_ && queue_.size() < window) {
            if (!reader_.next(&line, &too_long)) {
                input_done_ = true;
                std::lock_guard<std::mutex> lk(mu_);
                no_more_fetches_ = true;
                work_cv_.notify_all();
                break;
            }
            auto j = std::make_unique<line_job>();
            j->number = reader_.number();
            if (!parse_line(line, too_long, o_, j.get())) continue;
            if (j->c && from_.io) find_request(*j);
            if (!j->url.empty()) {
                std::lock_guard<std::mutex> lk(mu_);
                to_fetch_.push_back(j.get());
                work_cv_.notify_one();
            }
            queue_.push_back(std::move(j));
        }
    }

    void find_request(line_job &j) {
        keep_warnings_bounded();
        lvmeta_set_language(j.o.lang);
        current_ = &j;
        discovering_ = true;
        j.c->run(j.o);
        discovering_ = false;
        current_ = nullptr;
    }

    // The library's warnings only grow until a shutdown: a long batch starts
    // it afresh now and then, with the run's keys set again.
    void keep_warnings_bounded() {
        if (lvmeta_warning_count() < k_warnings_before_reset) return;
        lvmeta_shutdown();
        if (from_.tmdb_key) lvmeta_tmdb_set_key(from_.tmdb_key);
        if (from_.omdb_key) lvmeta_omdb_set_key(from_.omdb_key);
    }

    // The one record the library calls: it notes the URL while a line's
    // request is being found, and hands over the fetched answer after.
    static int batch_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
        batch_run *run = static_cast<batch_run *>(ctx);
        line_job *j = run->current_;
        if (run->discovering_) {
            if (j) j->url = url;
            return -1;
        }
        if (!j || !j->fetched || j->url != url) {
            *out_err = strdup("batch: the command asked for another request than the one fetched");
            return -1;
        }
        j->url.clear();  // handed over once
        *out_body = j->body;
        *out_err = j->err;
        *http_code = j->status;
        j->body = j->err = nullptr;
        return j->rc;
    }

    static void batch_free(void *ctx, void *p) {
        const tamrex_io *io = static_cast<batch_run *>(ctx)->from_.io;
        if (io && io->free_buf) io->free_buf(io->ctx, p);
        else free(p);
    }

    // Step 2, on each worker: the next request, within the byte budget.
    void fetch_loop() {
        for (;;) {
            line_job *j;
            {
                std::unique_lock<std::mutex> lk(mu_);
                work_cv_.wait(lk, [&] {
                    if (stop_ || (no_more_fetches_ && to_fetch_.empty())) return true;
                    return !to_fetch_.empty() &&
                           (held_bytes_ < k_answer_budget || to_fetch_.front() == awaited_);
                });
                if (stop_ || to_fetch_.empty()) return;
                j = to_fetch_.front();
                to_fetch_.pop_front();
            }
            char *body = nullptr, *err = nullptr;
            long status = 0;
            clear_request_report();
            int rc = from_.io->http_get(from_.io->ctx, j->url.c_str(), &body, &status, &err);
            request_report report = last_request_report();
            {
                std::lock_guard<std::mutex> lk(mu_);
                j->report = std::move(report);
                j->rc = rc;
                j->status = status;
                j->body = body;
                j->err = err;
                j->bytes = (body ? strlen(body) : 0) + (err ? strlen(err) : 0);
                held_bytes_ += j->bytes;
                j->fetched = true;
                ++progress_.answered;
                double now = bar_.now();
                if (progress_.first_answer < 0) progress_.first_answer = now;
                progress_.last_answer = now;
            }
            done_cv_.notify_all();
        }
    }

    void stop_workers() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stop_ = true;
        }
        work_cv_.notify_all();
        for (std::thread &t : workers_) t.join();
        workers_.clear();
    }

    void wait_for_answer(line_job &j) {
        std::unique_lock<std::mutex> lk(mu_);
        awaited_ = &j;
        work_cv_.notify_all();
        while (!j.url.empty() && !j.fetched) {
            done_cv_.wait_for(lk, std::chrono::milliseconds(100));
            progress_.retries = from_.online ? from_.online->retries() : 0;
            progress_.waiting_for = from_.online && from_.online->waiting_for_limit()
                                        ? limit_named(j) : std::string();
            bar_.draw(progress_);
        }
        progress_.waiting_for.clear();
        awaited_ = nullptr;
    }

    // "iTunes' 20/min limit" for a line whose service has a limit.
    std::string limit_named(const line_job &j) const {
        std::string limit = from_.online->limit_text(url_host(j.url).c_str());
        if (limit.empty() || !j.c) return "";
        std::string title = service_title(*j.c);
        return title + (title.back() == 's' ? "' " : "'s ") + limit + " limit";
    }

    void release_answer(line_job &j) {
        batch_free(this, j.body);
        batch_free(this, j.err);
        j.body = j.err = nullptr;
    }

    void count_line(const line_job &j, int status) {
        ++lines_;
        if (status == EXIT_OK) return;
        ++failed_;
        if (failed_numbers_.size() < k_named_failures) failed_numbers_.push_back(j.number);
    }

    // The last line on standard error, terminal or not.
    void print_summary(bool output_ok, bool read_ok) {
        std::string text = count_of(static_cast<long long>(lines_), "line", "lines") + ": " +
                           std::to_string(lines_ - failed_) + " succeeded, " +
                           std::to_string(failed_) + " failed";
        if (failed_) {
            text += failed_ == 1 ? " (line " : " (lines ";
            for (size_t i = 0; i < failed_numbers_.size(); ++i)
                text += (i ? ", " : "") + std::to_string(failed_numbers_[i]);
            if (failed_ > failed_numbers_.size())
                text += " and " + std::to_string(failed_ - failed_numbers_.size()) + " more";
            text += ")";
        }
        if (!output_ok) text += "; stopped: standard output could not be written";
        else if (!read_ok) text += "; stopped: the input could not be read";
        fprintf(stderr, "%s\n", text.c_str());
    }

    // Step 3: runs the line's command, reads what it left and prints it;
    // false when the output could not be written.
    bool replay_and_print(line_job &j, int *status) {
        std::string error = j.error;
        int rc = LVMETA_ERR_INVALID_ARG, line_status = EXIT_ARGUMENT;
        outcome out;
        if (j.c) {
            keep_warnings_bounded();
            lvmeta_set_language(j.o.lang);
            int first_warning = lvmeta_warning_count();
            current_ = &j;
            rc = j.c->run(j.o);
            current_ = nullptr;
            release_answer(j);
            const request_report &sent = j.report;
            if (o_.verbose) {
                static const char *const k_from[] = {"", ", from cache (fresh)", ", from cache (revalidated)",
                                                     ", from cache (stale)"};
                bar_.clear();
                fprintf(stderr, "line %d: request: %s status: %ld%s\n", j.number,
                        shown(sent.seen ? sent.url : std::string(lvmeta_last_url())).c_str(),
                        lvmeta_last_http_code(), sent.seen ? k_from[sent.answered_from] : "");
            }
            // Asked to refresh, a line that only a stale copy answered fails
            // as its request did (the copy was said on stderr as it came).
            if (rc == LVMETA_OK && sent.seen && sent.answered_from == request_report::STALE &&
                o_.refresh && !o_.stale_ok) {
                rc = LVMETA_ERR_TRANSPORT;
                error = stale_copy_text(sent) + " (--stale-ok prints it)";
                line_status = sent.failed_status ? EXIT_SERVICE : EXIT_NETWORK;
            } else if (rc == LVMETA_OK) {
                out = read_outcome(*j.c, j.o, first_warning);
            } else {
                failure f = describe_failure(*j.c, rc, from_.offline);
                error = f.text;
                line_status = f.status;
                if (o_.verbose && f.library_text != f.text)
                    fprintf(stderr, "line %d: library: %s\n", j.number, shown(f.library_text).c_str());
                for (int i = first_warning; i < lvmeta_warning_count(); ++i) out.warnings.push_back(tool_warning(lvmeta_warning(i)));
            }
        }
        *status = rc == LVMETA_OK ? EXIT_OK : line_status;
        bar_.clear();
        bool ok = o_.json ? print_json_line(j, *status, error, out) : print_section(j, rc, *status, error, out);
        return fflush(stdout) == 0 && !ferror(stdout) && ok;
    }

    bool print_section(const line_job &j, int rc, int status, const std::string &error, const outcome &out) {
        if (lines_ > 0) printf("\n");
        if (j.c) printf("== line %d: %s\n", j.number, shown(quoted_words(j.words)).c_str());
        else printf("== line %d\n", j.number);
        if (rc == LVMETA_OK) print_outcome(*j.c, out, stdout);
        else {
            printf("error (exit %d): %s\n", status, shown(error).c_str());
            for (const std::string &w : out.warnings) printf("warning: %s\n", shown(w).c_str());
        }
        return true;
    }

    bool print_json_line(const line_job &j, int status, const std::string &error, const outcome &out) {
        yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
        if (!doc) return false;
        yyjson_mut_val *root = yyjson_mut_obj(doc);
        yyjson_mut_doc_set_root(doc, root);
        yyjson_mut_obj_add_int(doc, root, "line", j.number);
        yyjson_mut_obj_add_int(doc, root, "exit", status);
        if (status == EXIT_OK) {
            yyjson_mut_obj_add_null(doc, root, "error");
            add_json_members(doc, root, *j.c, out);
        } else {
            std::string text = shown(error);
            yyjson_mut_obj_add_strncpy(doc, root, "error", text.data(), text.size());
            if (j.c) add_json_header(doc, root, *j.c);
            add_json_warnings(doc, root, out.warnings);
        }
        return write_json(doc, true);
    }

    const options &o_;
    const batch_backend &from_;
    line_reader reader_;
    std::deque<std::unique_ptr<line_job>> queue_;  // read and not yet printed, in order
    bool input_done_ = false;
    progress_bar bar_;
    size_t lines_ = 0, failed_ = 0;
    std::vector<int> failed_numbers_;
    std::vector<std::thread> workers_;

    std::mutex mu_;  // guards the answers and everything below
    std::condition_variable work_cv_, done_cv_;
    std::deque<line_job *> to_fetch_;  // requests no worker has taken yet, in order
    size_t held_bytes_ = 0;
    const line_job *awaited_ = nullptr;  // the line the output waits for
    bool no_more_fetches_ = false, stop_ = false;
    progress progress_;

    // The line the library is running, and whether its request is being
    // found or answered: main thread only.
    line_job *current_ = nullptr;
    bool discovering_ = false;

    const tamrex_io batch_io_ = {this, batch_get, nullptr, batch_free};
};

}  // namespace

int run_batch(const options &o, const char *path, const batch_backend &from) {
    bool from_stdin = !path || strcmp(path, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "lvmeta: cannot read %s: %s\n", shown(path).c_str(), strerror(errno));
        return EXIT_ARGUMENT;
    }
    size_t total = isatty(STDERR_FILENO) == 1 ? count_commands(in) : 0;
    int status;
    {
        batch_run run(o, from, in, total);
        status = run.run();
    }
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
           "given before 'batch'. Requests run on several workers through one backend;\n"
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

// lvmeta batch. The library keeps one state for the whole process and an
// operation is not atomic with the reads of its results, so two commands
// never run through the library at once. A batch runs in three steps:
//  1. Each command runs once, in input order, through a backend that only
//     notes the URL asked for and fails. An operation makes at most one
//     request, so that is the command's request, built by the library
//     itself (keys, language, escaping) and never by the tool.
//  2. Workers fetch those URLs through the real backend, --jobs at a time,
//     and keep each answer (status and body, or the transport error) with
//     its line.
//  3. The main thread runs each command again, in input order, through a
//     backend that hands over the answer kept for that line, and reads and
//     prints the results right after the call, while nothing else touches
//     the library. It follows the workers line by line: output starts with
//     the first answer, each answer is released once printed, and the
//     workers run at most a window of lines ahead of it.
#include "batch.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#include "online.h"
#include "yyjson.h"

namespace {

// Splits a line into words as a POSIX shell does: blanks separate words,
// '...' keeps every character, "..." keeps every character but the escapes
// \" \\ \$ \`, a backslash elsewhere keeps the next character, and a '#'
// at the start of a word comments out the rest of the line. False with
// *error set for an open quote or a backslash at the end.
bool split_words(std::string_view line, std::vector<std::string> *words, std::string *error) {
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char ch = line[i];
        if (ch == ' ' || ch == '\t') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else if (ch == '#' && !in_word) {
            break;
        } else if (ch == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) {
                *error = "unterminated ' quote";
                return false;
            }
            word.append(line.substr(i + 1, end - i - 1));
            in_word = true;
            i = end;
        } else if (ch == '"') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '\\' && j + 1 < line.size() && strchr("\"\\$`", line[j + 1])) ++j;
                word += line[j];
            }
            if (j >= line.size()) {
                *error = "unterminated \" quote";
                return false;
            }
            in_word = true;
            i = j;
        } else if (ch == '\\') {
            if (i + 1 >= line.size()) {
                *error = "line ends in a backslash";
                return false;
            }
            word += line[++i];
            in_word = true;
        } else {
            word += ch;
            in_word = true;
        }
    }
    if (in_word) words->push_back(word);
    return true;
}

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
};

bool read_all(FILE *in, std::string *text) {
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) text->append(chunk, n);
    return !ferror(in);
}

// The lines holding a command, parsed with the batch's options as defaults.
std::vector<std::unique_ptr<line_job>> parse_lines(const std::string &text, const options &defaults) {
    std::vector<std::unique_ptr<line_job>> jobs;
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        auto j = std::make_unique<line_job>();
        j->number = number;
        bool control = false;
        for (char ch : line) control = control || (static_cast<unsigned char>(ch) < 0x20 && ch != '\t');
        if (control) j->error = "the line holds a control character";
        else if (!split_words(line, &j->words, &j->error)) j->words.clear();
        if (j->words.empty() && j->error.empty()) continue;  // blank or a comment

        if (j->error.empty()) {
            std::vector<const char *> argv;
            for (const std::string &w : j->words) argv.push_back(w.c_str());
            j->o = defaults;
            j->o.args.clear();
            j->o.overrides.clear();
            j->c = parse_words(argv, SCOPE_BATCH_LINE, j->o, &j->error);
            if (!j->c && j->error.empty()) j->error = "no command on this line";
        }
        jobs.push_back(std::move(j));
    }
    return jobs;
}

// A text from a line or an answer made fit for a terminal and a log: the
// keys masked and control characters replaced.
std::string shown(std::string text, const batch_backend &from) {
    for (const char *key : from.keys) {
        if (!key || !*key) continue;
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, strlen(key), "***");
    }
    return printable(text);
}

// The line's words as a shell would read them back.
std::string quoted_words(const line_job &j) {
    std::string out;
    for (const std::string &w : j.words) {
        if (!out.empty()) out += ' ';
        bool plain = !w.empty() && w.find_first_of(" \t'\"\\#$`*?[]{}()<>|&;~") == std::string::npos;
        if (plain) {
            out += w;
            continue;
        }
        out += '\'';
        for (char ch : w) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        out += '\'';
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The progress bar on standard error, drawn only when that is a terminal.
class progress_bar {
public:
    progress_bar(size_t total, const online_backend *online)
        : on_(isatty(STDERR_FILENO) == 1), total_(total), online_(online),
          start_(std::chrono::steady_clock::now()) {}

    // Redraws at most ten times a second unless forced.
    void draw(size_t done, bool force = false) {
        if (!on_) return;
        double now = seconds_since(start_);
        if (!force && now - last_ < 0.1) return;
        last_ = now;
        double rate = now > 0 ? static_cast<double>(done) / now : 0;
        char eta[32] = "--:--";
        if (done == total_) {
            snprintf(eta, sizeof eta, "0:00");
        } else if (rate > 0) {
            long s = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
            snprintf(eta, sizeof eta, "%ld:%02ld", s / 60, s % 60);
        }
        constexpr int width = 24;
        int filled = total_ ? static_cast<int>(width * done / total_) : width;
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
        bar[width] = '\0';
        fprintf(stderr, "\r[%s] %zu/%zu  %.1f/s  retries %ld  ETA %s\033[K", bar, done, total_, rate,
                online_ ? online_->retries() : 0L, eta);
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
    size_t total_;
    const online_backend *online_;
    std::chrono::steady_clock::time_point start_;
    double last_ = -1;
    bool shown_ = false;
};

class batch_run {
public:
    batch_run(const options &o, const batch_backend &from, std::vector<std::unique_ptr<line_job>> jobs)
        : o_(o), from_(from), jobs_(std::move(jobs)), bar_(jobs_.size(), from.online) {}

    ~batch_run() {
        for (auto &j : jobs_) release_answer(*j);
    }

    int run() {
        if (from_.io) {
            find_requests();
            lvmeta_set_io(&replay_io_);
        } else {
            lvmeta_set_io(nullptr);  // no backend in this build: each line says so
        }
        size_t window = 8 * static_cast<size_t>(o_.jobs);
        std::vector<std::thread> workers;
        size_t n_workers = std::min(static_cast<size_t>(o_.jobs), fetches_.size());
        for (size_t i = 0; i < n_workers; ++i) workers.emplace_back([this, window] { fetch_loop(window); });

        bool all_ok = true, printed = true;
        {
            std::lock_guard<std::mutex> lk(mu_);
            done_lines_ += jobs_.size() - fetches_.size();
            bar_.draw(done_lines_, true);
        }
        for (auto &j : jobs_) {
            wait_for_answer(*j);
            int status = EXIT_OK;
            printed = replay_and_print(*j, &status) && printed;
            all_ok = all_ok && status == EXIT_OK;
            {
                std::lock_guard<std::mutex> lk(mu_);
                if (j->fetched) ++replayed_fetches_;
                bar_.draw(done_lines_);
            }
            work_cv_.notify_all();
        }
        for (std::thread &t : workers) t.join();
        {
            std::lock_guard<std::mutex> lk(mu_);
            bar_.draw(done_lines_, true);
        }
        bar_.clear();
        lvmeta_set_io(nullptr);
        if (fflush(stdout) != 0 || ferror(stdout) || !printed) return EXIT_INTERNAL;
        return all_ok ? EXIT_OK : EXIT_LINES_FAILED;
    }

private:
    // Step 1: every command once through the backend that notes its URL.
    void find_requests() {
        lvmeta_set_io(&discover_io_);
        for (auto &j : jobs_) {
            if (!j->c) continue;
            current_ = j.get();
            lvmeta_set_language(j->o.lang);
            j->c->run(j->o);
            current_ = nullptr;
            if (!j->url.empty()) fetches_.push_back(j.get());
        }
        lvmeta_set_io(nullptr);
    }

    static int discover_get(void *ctx, const char *url, char **, long *, char **) {
        line_job *j = static_cast<batch_run *>(ctx)->current_;
        if (j) j->url = url;
        return -1;
    }

    // Step 2, on each worker: the next request within the window.
    void fetch_loop(size_t window) {
        for (;;) {
            line_job *j;
            {
                std::unique_lock<std::mutex> lk(mu_);
                work_cv_.wait(lk, [&] {
                    return next_fetch_ >= fetches_.size() || next_fetch_ < replayed_fetches_ + window;
                });
                if (next_fetch_ >= fetches_.size()) return;
                j = fetches_[next_fetch_++];
            }
            char *body = nullptr, *err = nullptr;
            long status = 0;
            int rc = from_.io->http_get(from_.io->ctx, j->url.c_str(), &body, &status, &err);
            {
                std::lock_guard<std::mutex> lk(mu_);
                j->rc = rc;
                j->status = status;
                j->body = body;
                j->err = err;
                j->fetched = true;
                ++done_lines_;
            }
            done_cv_.notify_all();
        }
    }

    void wait_for_answer(const line_job &j) {
        std::unique_lock<std::mutex> lk(mu_);
        while (!j.url.empty() && !j.fetched) {
            done_cv_.wait_for(lk, std::chrono::milliseconds(100));
            bar_.draw(done_lines_);
        }
    }

    // Step 3: the command again, answered from what its worker fetched.
    static int replay_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
        line_job *j = static_cast<batch_run *>(ctx)->current_;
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

    static void replay_free(void *ctx, void *p) {
        const tamrex_io *io = static_cast<batch_run *>(ctx)->from_.io;
        if (io && io->free_buf) io->free_buf(io->ctx, p);
        else free(p);
    }

    void release_answer(line_job &j) {
        replay_free(this, j.body);
        replay_free(this, j.err);
        j.body = j.err = nullptr;
    }

    // Runs the line's command, reads what it left and prints it; false when
    // the output could not be made.
    bool replay_and_print(line_job &j, int *status) {
        std::string error = j.error;
        int rc = LVMETA_ERR_INVALID_ARG, line_status = EXIT_ARGUMENT;
        outcome out;
        if (j.c) {
            lvmeta_set_language(j.o.lang);
            int first_warning = lvmeta_warning_count();
            current_ = &j;
            rc = j.c->run(j.o);
            current_ = nullptr;
            release_answer(j);
            if (o_.verbose) {
                bar_.clear();
                fprintf(stderr, "line %d: request: %s status: %ld\n", j.number,
                        shown(lvmeta_last_url(), from_).c_str(), lvmeta_last_http_code());
            }
            if (rc == LVMETA_OK) {
                out = read_outcome(*j.c, j.o, first_warning);
            } else {
                failure f = describe_failure(*j.c, rc, from_.offline);
                error = f.text;
                line_status = f.status;
                if (o_.verbose && f.library_text != f.text)
                    fprintf(stderr, "line %d: library: %s\n", j.number, shown(f.library_text, from_).c_str());
                for (int i = first_warning; i < lvmeta_warning_count(); ++i) out.warnings.push_back(tool_warning(lvmeta_warning(i)));
            }
        }
        *status = rc == LVMETA_OK ? EXIT_OK : line_status;
        bar_.clear();
        bool ok = o_.json ? print_json_line(j, *status, error, out) : print_section(j, rc, *status, error, out);
        fflush(stdout);
        return ok;
    }

    bool print_section(const line_job &j, int rc, int status, const std::string &error, const outcome &out) {
        if (&j != jobs_.front().get()) printf("\n");
        if (j.c) printf("== line %d: %s\n", j.number, shown(quoted_words(j), from_).c_str());
        else printf("== line %d\n", j.number);
        if (rc == LVMETA_OK) print_outcome(*j.c, out, stdout);
        else {
            printf("error (exit %d): %s\n", status, shown(error, from_).c_str());
            for (const std::string &w : out.warnings) printf("warning: %s\n", shown(w, from_).c_str());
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
            std::string text = shown(error, from_);
            yyjson_mut_obj_add_strncpy(doc, root, "error", text.data(), text.size());
            if (j.c) add_json_header(doc, root, *j.c);
            add_json_warnings(doc, root, out.warnings);
        }
        size_t len = 0;
        char *text = yyjson_mut_write(doc, 0, &len);
        yyjson_mut_doc_free(doc);
        if (!text) return false;
        fwrite(text, 1, len, stdout);
        fputc('\n', stdout);
        free(text);
        return true;
    }

    const options &o_;
    const batch_backend &from_;
    std::vector<std::unique_ptr<line_job>> jobs_;
    std::vector<line_job *> fetches_;  // the lines that make a request, in order
    progress_bar bar_;

    std::mutex mu_;  // guards the answers and the counters below
    std::condition_variable work_cv_, done_cv_;
    size_t next_fetch_ = 0, replayed_fetches_ = 0, done_lines_ = 0;
    line_job *current_ = nullptr;  // the line the library is running, main thread only

    const tamrex_io discover_io_ = {this, discover_get, nullptr, nullptr};
    const tamrex_io replay_io_ = {this, replay_get, nullptr, replay_free};
};

}  // namespace

int run_batch(const options &o, const char *path, const batch_backend &from) {
    bool from_stdin = !path || strcmp(path, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "lvmeta: cannot read %s: %s\n", path, strerror(errno));
        return EXIT_ARGUMENT;
    }
    std::string text;
    bool read = read_all(in, &text);
    if (!from_stdin) fclose(in);
    if (!read) {
        fprintf(stderr, "lvmeta: cannot read %s\n", from_stdin ? "standard input" : path);
        return EXIT_ARGUMENT;
    }
    batch_run run(o, from, parse_lines(text, o));
    return run.run();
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
           "A progress bar shows on standard error when that is a terminal.\n");
    print_command_options(stdout, k_batch);
    printf("\n"
           "exit status: 0 every command succeeded, 7 at least one failed (each\n"
           "command's own status is in its output), 2 bad batch options or an\n"
           "unreadable FILE, 1 anything else\n");
}

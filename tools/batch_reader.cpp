// Reading a batch's lines and parsing each into its command.
#include "batch_reader.h"

#include <sys/stat.h>

#include "batch_line.h"
#include "calls.h"

// Frees the result and the line's own client, but not client, which is borrowed from the engine.
// Copying a job is deleted, so neither is freed twice.
line_job::~line_job() {
    lvmeta_result_free(result);
    lvmeta_client_free(own_client);
}

bool line_reader::next(std::string *line, bool *too_long) {
    line->clear();
    *too_long = false;
    // An int, not a char, so that the byte 0xFF stays distinct from EOF.
    int ch = EOF;
    bool any = false;
    while ((ch = getc_unlocked(in_)) != EOF) {
        any = true;
        if (ch == '\n') break;
        // Past the bound the loop still reads up to the newline, so the next call starts at a true
        // line start.
        if (line->size() < k_max_line) line->push_back(static_cast<char>(ch));
        else *too_long = true;
    }
    // An empty line has read its newline and counts; only an end with no byte before it stops. A
    // last line without a newline is still returned.
    if (!any) return false;
    ++number_;
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
}

namespace {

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
    // These pointers end up in j->o, so j->words must not change from here on.
    for (const std::string &w : j->words) argv.push_back(w.c_str());
    j->o = defaults;
    j->o.args.clear();
    j->o.overrides.clear();
    j->o.rate_limits.clear();
    j->c = batch_form(parse_words(argv, SCOPE_BATCH_LINE, j->o, &j->error), j->o);
    if (!j->c && j->error.empty()) j->error = "no command on this line";
    // On a bad number the command stays set beside the error, so the line fails but can still be
    // printed with its words.
    if (j->c) detail_numbers_ok(*j->c, j->o, &j->error);
    return true;
}

}  // namespace

std::unique_ptr<line_job> next_job(line_reader &reader, const options &defaults) {
    std::string line;
    bool too_long = false;
    while (reader.next(&line, &too_long)) {
        auto j = std::make_unique<line_job>();
        j->number = reader.number();
        // Skipped lines have already raised the reader's number, so the numbers reported match the
        // input.
        if (parse_line(line, too_long, defaults, j.get())) return j;
    }
    return nullptr;
}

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
    // Counts by parse_line's rule: overlong and unsplittable lines count because they become
    // failed jobs, while blank lines and comments do not.
    while (r.next(&line, &too_long))
        if (too_long || !split_words(line, &words, &error) || !words.empty()) ++n;
    clearerr(in);
    return fseeko(in, start, SEEK_SET) == 0 ? n : 0;
}

// The lines of a batch: read one at a time as they are needed, each parsed
// into its command with the batch's options as defaults.
#ifndef LVMETA_TOOL_BATCH_READER_H
#define LVMETA_TOOL_BATCH_READER_H

#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "lvmeta_client.h"
#include "online.h"

class call_engine;

// Longest line read whole; a longer one fails alone.
constexpr size_t k_max_line = 64 * 1024;

// One line of the batch, from its reading to its printing.
struct line_job {
    int number = 0;                  // 1-based line number in the input
    std::vector<std::string> words;  // the line's words; o points into them
    options o;
    const command *c = nullptr;      // null when the line does not parse
    std::string error;               // why it makes no call: it does not parse, or its arguments are wrong
    int error_status = EXIT_ARGUMENT;
    // Filled in when its call ends, under the engine's lock.
    bool finished = false;
    lvmeta_result *result = nullptr;  // null: the call could not be made
    request_report report;            // how its last request was answered
    size_t bytes = 0;                 // of the answer, counted against the engine's budget
    lvmeta_client *client = nullptr;  // the call's client, for image URLs; owned by the engine
    lvmeta_client *own_client = nullptr;  // a client of this line alone, freed with it
    lvmeta_call *call = nullptr;      // its request in flight, while there is one
    call_engine *engine = nullptr;    // the engine running its call
    ~line_job();
    line_job() = default;
    line_job(const line_job &) = delete;
    line_job &operator=(const line_job &) = delete;
};

// Lines of a file, one at a time, each at most k_max_line bytes.
class line_reader {
public:
    explicit line_reader(FILE *in) : in_(in) {}

    // The next line without its end; false at the end of the input or on a
    // read error. *too_long when the line was longer than the bound (its
    // start is kept, the rest skipped).
    bool next(std::string *line, bool *too_long);

    int number() const { return number_; }
    bool failed() const { return ferror(in_) != 0; }

private:
    FILE *in_;
    int number_ = 0;
};

// The next line that holds a command or fails to (blank lines and
// comments skipped), parsed with defaults; null at the end of the input.
std::unique_ptr<line_job> next_job(line_reader &reader, const options &defaults);

// The commands of a regular file, counted in a pass of their own so that
// the progress bar knows its end; 0 for anything else (a pipe, a terminal).
size_t count_commands(FILE *in);

#endif

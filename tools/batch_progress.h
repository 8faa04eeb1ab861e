// The progress bar of a batch on standard error, drawn only when that is a
// terminal.
#ifndef LVMETA_TOOL_BATCH_PROGRESS_H
#define LVMETA_TOOL_BATCH_PROGRESS_H

#include <stddef.h>

#include <chrono>
#include <string>

// What the progress bar shows: lines done of the total (0 when unknown),
// requests answered with the times of the first and the latest answer, and
// the rate limit a request is waiting for ("" when none).
struct progress {
    size_t done = 0, total = 0, answered = 0;
    double first_answer = -1, last_answer = -1;
    long retries = 0;
    std::string waiting_for;
};

class progress_bar {
public:
    progress_bar();

    bool on() const { return on_; }
    // Seconds since the bar was made.
    double now() const;

    // Redraws at most ten times a second unless forced.
    void draw(const progress &p, bool force = false);

    // Takes the bar off its line, before other output or at the end.
    void clear();

private:
    bool on_;
    std::chrono::steady_clock::time_point start_;
    double last_ = -1;
    bool shown_ = false;
};

#endif

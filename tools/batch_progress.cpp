// Drawing the batch's progress bar: count, rate, retries, and the time to
// go or the rate limit a request waits for.
#include "batch_progress.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>

progress_bar::progress_bar() : on_(isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

double progress_bar::now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void progress_bar::draw(const progress &p, bool force) {
    if (!on_) return;
    double t = now();
    if (!force && t - last_ < 0.1) return;
    last_ = t;
    // A rate needs two answers a while apart: one answer, or answers that
    // all came at once, say nothing of the pace.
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
    fprintf(stderr, "\r%s%s  %s  retries %ld  %s\033[K", bar.c_str(), count.c_str(), rate_text, p.retries,
            tail.c_str());
    fflush(stderr);
    shown_ = true;
}

void progress_bar::clear() {
    if (!on_ || !shown_) return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    shown_ = false;
}

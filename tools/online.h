// The network backend the tool installs when it is not offline.
#ifndef LVMETA_TOOL_ONLINE_H
#define LVMETA_TOOL_ONLINE_H

#include <string>

#include "lvmeta_client.h"

struct lvmeta_curl;
struct options;

// How the last request of the calling thread ended, as the backend told.
struct request_report {
    bool seen = false;          // a request went through the backend
    std::string url;            // where it went (after --override), keys masked
    enum from { NETWORK, FRESH, REVALIDATED, STALE } answered_from = NETWORK;
    long long kept_since_s = 0; // a kept answer's date
    long failed_status = 0;     // STALE: the failed answer's status; 0: none came
    std::string failure;        // STALE without an answer: the transport's text
};

// The report of the calling thread's last request; cleared by the next.
const request_report &last_request_report();
void clear_request_report();

// "stale copy from 2026-12-20; the service did not answer" (or "... the
// service answered HTTP 503"): what the tool says of a stale stand-in.
std::string stale_copy_text(const request_report &r);

// --verbose: where the request went (after --override) and how it was
// answered; `url` and `status` stand in when the backend told nothing.
void report_request(const request_report &r, const std::string &url, long status);

// After a successful command: a stale copy that answered is said on stderr;
// with --refresh and without --stale-ok the run fails as its request did.
// Returns the exit status to end with, or -1 to go on.
int stale_refusal(const options &o, const request_report &r);

// Checks every --rate-limit of o and adds it to o.rate_limits, after those
// of the configuration file so that it wins; false after printing why.
bool rate_limits_valid(options &o);

class online_backend {
public:
    online_backend() = default;
    ~online_backend();
    online_backend(const online_backend &) = delete;
    online_backend &operator=(const online_backend &) = delete;

    // Sets up the backend from the options (timeouts, overrides, trust,
    // User-Agent, retries, the cache); false after printing why. With
    // say_stale, every stale stand-in is told on stderr as it happens (a
    // batch); else the caller reads last_request_report().
    bool open(const options &o, bool say_stale);

    // The backend record clients are made with; null in a build without a
    // network backend. Valid until destruction.
    const lvmeta_backend *backend() const;

    // Requests retried so far (429, 503 and the like).
    long retries() const;

    // Whether a request is waiting for its turn under a rate limit now.
    bool waiting_for_limit() const;

    // The rate limit of host as people write it ("20/min", "40/s"), or ""
    // when it has none.
    std::string limit_text(const char *host) const;

private:
    lvmeta_curl *curl_ = nullptr;
};

#endif

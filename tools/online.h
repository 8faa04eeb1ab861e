// The network backend the tool installs when it is not offline.
#ifndef LVMETA_TOOL_ONLINE_H
#define LVMETA_TOOL_ONLINE_H

#include <string>

#include "tamrex_io.h"

struct lvmeta_curl;
struct options;

// Checks every --rate-limit of o; false after printing why.
bool rate_limits_valid(const options &o);

class online_backend {
public:
    online_backend() = default;
    ~online_backend();
    online_backend(const online_backend &) = delete;
    online_backend &operator=(const online_backend &) = delete;

    // Sets up the backend from the options (timeouts, overrides, trust,
    // User-Agent, retries); false after printing why.
    bool open(const options &o);

    // The record to install, or to call directly; null in a build without
    // a network backend. Valid until destruction.
    const tamrex_io *io() const;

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

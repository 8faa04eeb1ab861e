// Helpers shared by the curl backend's tests: owning a backend and running
// one request through its record the way the library does.
#ifndef LVMETA_CURL_TEST_UTIL_H
#define LVMETA_CURL_TEST_UTIL_H

#include <memory>
#include <string>

#include "lvmeta_curl_io.h"

struct curl_deleter {
    void operator()(lvmeta_curl *c) const { lvmeta_curl_free(c); }
};
using curl_backend = std::unique_ptr<lvmeta_curl, curl_deleter>;

constexpr char kBase[] = "https://api.themoviedb.org";
constexpr char kItunesBase[] = "https://itunes.apple.com";
constexpr char kOmdbBase[] = "https://www.omdbapi.com";

// Settings of a test backend: both timeouts at timeout_ms, and retries
// that wait little.
inline lvmeta_curl_options test_options(long timeout_ms = 5000) {
    lvmeta_curl_options o;
    lvmeta_curl_options_init(&o);
    o.connect_timeout_ms = o.total_timeout_ms = timeout_ms;
    o.retry_base_ms = 20;
    o.max_retry_wait_ms = 1500;
    return o;
}

// A backend made with o whose three service bases go to target (no
// override when target is empty), without a rate limit unless limited.
inline curl_backend make_backend(const lvmeta_curl_options &o, const std::string &target,
                                 bool limited = false) {
    curl_backend b(lvmeta_curl_new(&o));
    for (const char *base : {kBase, kItunesBase, kOmdbBase}) {
        if (b && !target.empty() &&
            lvmeta_curl_add_override(b.get(), (std::string(base) + "=" + target).c_str()) != 0)
            b.reset();
    }
    for (const char *host : {"api.themoviedb.org", "itunes.apple.com"}) {
        if (b && !limited && lvmeta_curl_set_rate_limit(b.get(), host, 0, 0) != 0) b.reset();
    }
    return b;
}

inline curl_backend make_backend(long timeout_ms, const std::string &target) {
    return make_backend(test_options(timeout_ms), target);
}

inline lvmeta_curl_counters counters(const lvmeta_curl *c) {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(c, &n, sizeof n);
    return n;
}

struct answer {
    int rc = 0;
    long code = 0;
    bool has_body = false;
    std::string body;
    bool has_err = false;
    std::string err;
};

// One GET through the record; both texts go back through free_buf, NULLs
// included, as the library hands them back.
inline answer fetch(const tamrex_io *io, const std::string &url) {
    char *body = nullptr, *err = nullptr;
    answer a;
    a.rc = io->http_get(io->ctx, url.c_str(), &body, &a.code, &err);
    a.has_body = body != nullptr;
    a.has_err = err != nullptr;
    if (body) a.body = body;
    if (err) a.err = err;
    io->free_buf(io->ctx, body);
    io->free_buf(io->ctx, err);
    return a;
}

#endif

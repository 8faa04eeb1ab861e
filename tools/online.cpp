// Sets up the libcurl backend for the tool. Builds without libcurl (a cross
// build) offer the offline mode only.
#include "online.h"

#include <stdio.h>

#include "cache_cmd.h"
#include "cli.h"
#include "lvmeta.h"
#ifdef LVMETA_TOOL_HAS_CURL
#include "lvmeta_curl_io.h"
#endif

#ifdef LVMETA_TOOL_HAS_CURL

online_backend::~online_backend() {
    if (!curl_) return;
    lvmeta_set_io(nullptr);
    lvmeta_curl_free(curl_);
}

bool online_backend::open(const options &o) {
    lvmeta_curl_options opts;
    lvmeta_curl_options_init(&opts);
    opts.connect_timeout_ms = opts.total_timeout_ms = o.timeout_ms;
    opts.ca_file = o.ca_file;
    opts.user_agent = o.user_agent;
    // The option counts retries, the backend attempts; 0 attempts is its default.
    if (o.retries >= 0) opts.max_attempts = o.retries + 1;
    std::string cache = cache_path(o);
    cache_make_folder(o, cache);
    opts.cache_file = cache.empty() ? nullptr : cache.c_str();
    opts.cache_stale_if_error = 1;
    opts.cache_revalidate = o.refresh;
    if (o.verbose) opts.cache_notify = cache_notice;
    curl_ = lvmeta_curl_new(&opts);
    if (!curl_) {
        fprintf(stderr, "lvmeta: cannot set up the network backend\n");
        return false;
    }
    for (const char *mapping : o.overrides) {
        if (lvmeta_curl_add_override(curl_, mapping) != LVMETA_CURL_OK) {
            fprintf(stderr, "lvmeta: bad --override '%s' (want https://host=http://host:port)\n", mapping);
            return false;
        }
    }
    return true;
}

const tamrex_io *online_backend::io() const { return lvmeta_curl_io(curl_); }

long online_backend::retries() const {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(curl_, &n, sizeof n);
    return static_cast<long>(n.retries);
}

#else

online_backend::~online_backend() {}

// Without a backend the library still checks arguments and keys first and
// then refuses the request with LVMETA_ERR_NO_IO, which main explains.
bool online_backend::open(const options &) { return true; }
const tamrex_io *online_backend::io() const { return nullptr; }
long online_backend::retries() const { return 0; }

#endif

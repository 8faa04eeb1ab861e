// Sets up the libcurl backend for the tool. Builds without libcurl (a cross
// build) offer the offline mode only.
#include "online.h"

#include <stdio.h>

#include <string>

#include "cache_cmd.h"
#include "cli.h"
#include "lvmeta.h"
#include "outside_text.h"
#ifdef LVMETA_TOOL_HAS_CURL
#include "lvmeta_curl_io.h"
#endif

#ifdef LVMETA_TOOL_HAS_CURL

namespace {

// The host each service's requests go to, as the library builds them.
constexpr struct {
    const char *service, *host;
} k_service_hosts[] = {
    {"tmdb", "api.themoviedb.org"},
    {"omdb", "www.omdbapi.com"},
    {"itunes", "itunes.apple.com"},
};

// Units of a rate limit's period.
constexpr struct {
    const char *name;
    long ms;
} k_period_units[] = {
    {"ms", 1}, {"min", 60000}, {"s", 1000}, {"m", 60000}, {"h", 3600000}, {"day", 86400000}, {"d", 86400000},
};

bool whole_number(const std::string &s, long long most, long long *out) {
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::stoll(s);
    return *out <= most;
}

// Reads "SERVICE=N/PERIOD" into a host and a limit; false with *error set.
bool parse_rate_limit(const std::string &spec, const char **host, int *max, long *per_ms, std::string *error) {
    *error = "bad --rate-limit '" + spec + "' (want SERVICE=N/PERIOD, such as itunes=20/min)";
    size_t eq = spec.find('='), slash = spec.find('/');
    if (eq == std::string::npos || slash == std::string::npos || slash < eq) return false;
    std::string service = spec.substr(0, eq), count = spec.substr(eq + 1, slash - eq - 1),
                period = spec.substr(slash + 1);
    *host = nullptr;
    for (const auto &s : k_service_hosts)
        if (service == s.service) *host = s.host;
    if (!*host) {
        *error = "bad --rate-limit '" + spec + "': the service is tmdb, omdb or itunes";
        return false;
    }
    long long n = 0;
    if (!whole_number(count, 100000, &n)) {
        *error = "bad --rate-limit '" + spec + "': N is a whole number from 0 to 100000";
        return false;
    }
    size_t digits = period.find_first_not_of("0123456789");
    if (digits == std::string::npos) return false;
    long long times = 1;
    if (digits > 0 && (!whole_number(period.substr(0, digits), LVMETA_CURL_MAX_RATE_PERIOD_MS, &times) || times == 0))
        return false;
    std::string unit = period.substr(digits);
    for (const auto &u : k_period_units) {
        if (unit != u.name) continue;
        if (times > LVMETA_CURL_MAX_RATE_PERIOD_MS / u.ms) {
            *error = "bad --rate-limit '" + spec + "': the period is at most 31 days";
            return false;
        }
        *max = static_cast<int>(n);
        *per_ms = static_cast<long>(times * u.ms);
        return true;
    }
    return false;
}

}  // namespace

bool rate_limits_valid(const options &o) {
    for (const char *spec : o.rate_limits) {
        const char *host = nullptr;
        int max = 0;
        long per_ms = 0;
        std::string error;
        if (!parse_rate_limit(spec, &host, &max, &per_ms, &error)) {
            fprintf(stderr, "lvmeta: %s\n", shown(error).c_str());
            return false;
        }
    }
    return true;
}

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
            fprintf(stderr, "lvmeta: bad --override '%s' (want https://host=http://host:port)\n", shown(mapping).c_str());
            return false;
        }
    }
    for (const char *spec : o.rate_limits) {
        const char *host = nullptr;
        int max = 0;
        long per_ms = 0;
        std::string error;
        if (!parse_rate_limit(spec, &host, &max, &per_ms, &error) ||
            lvmeta_curl_set_rate_limit(curl_, host, max, per_ms) != LVMETA_CURL_OK) {
            fprintf(stderr, "lvmeta: %s\n", shown(error).c_str());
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

bool online_backend::waiting_for_limit() const {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(curl_, &n, sizeof n);
    return n.limiter_waiting > 0;
}

std::string online_backend::limit_text(const char *host) const {
    int max = 0;
    long per_ms = 0;
    if (lvmeta_curl_get_rate_limit(curl_, host, &max, &per_ms) != LVMETA_CURL_OK || max == 0) return "";
    const struct {
        long ms;
        const char *name;
    } whole[] = {{86400000, "day"}, {3600000, "h"}, {60000, "min"}, {1000, "s"}};
    for (const auto &u : whole)
        if (per_ms == u.ms) return std::to_string(max) + "/" + u.name;
    if (per_ms % 1000 == 0) return std::to_string(max) + "/" + std::to_string(per_ms / 1000) + "s";
    return std::to_string(max) + "/" + std::to_string(per_ms) + "ms";
}

#else

bool rate_limits_valid(const options &) { return true; }

online_backend::~online_backend() {}

// Without a backend the library still checks arguments and keys first and
// then refuses the request with LVMETA_ERR_NO_IO, which main explains.
bool online_backend::open(const options &) { return true; }
const tamrex_io *online_backend::io() const { return nullptr; }
long online_backend::retries() const { return 0; }
bool online_backend::waiting_for_limit() const { return false; }
std::string online_backend::limit_text(const char *) const { return ""; }

#endif

// The network backend of a run, through the module that holds it: loaded
// here on the first command that needs it, never for an offline one; and
// what it tells of each request, kept for --verbose and --refresh.
#include "online.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "cli.h"
#include "display.h"
#include "network.h"
#include "outside_text.h"

namespace {

// Each thread's last request: a single command reads it after its
// operation, on the thread that ran it.
thread_local request_report t_last;

}  // namespace

const request_report &last_request_report() { return t_last; }
void clear_request_report() { t_last = request_report(); }

void report_request(const request_report &r, const std::string &url, long status) {
    static const char *const k_from[] = {"", ", from cache (fresh)", ", from cache (revalidated)",
                                         ", from cache (stale)"};
    fprintf(stderr, "request: %s\nstatus: %ld%s\n", shown(r.seen ? r.url : url).c_str(), status,
            r.seen ? k_from[r.answered_from] : "");
}

int stale_refusal(const options &o, const request_report &r) {
    if (!r.seen || r.answered_from != request_report::STALE) return -1;
    // Offline first: a stale copy answers, and says so. Asked to refresh,
    // the run fails as the request did, unless told otherwise.
    fprintf(stderr, "lvmeta: %s\n", stale_copy_text(r).c_str());
    if (o.verbose && !r.failure.empty()) fprintf(stderr, "lvmeta: library: %s\n", shown(r.failure).c_str());
    if (o.refresh && !o.stale_ok) return r.failed_status ? EXIT_SERVICE : EXIT_NETWORK;
    return -1;
}

std::string stale_copy_text(const request_report &r) {
    char day[32] = "an unknown day";
    time_t t = time_t(r.kept_since_s);
    struct tm tm;
    if (r.kept_since_s > 0 && localtime_r(&t, &tm)) strftime(day, sizeof day, "%Y-%m-%d", &tm);
    std::string text = std::string("stale copy from ") + day;
    if (r.failed_status > 0) return text + "; the service answered HTTP " + std::to_string(r.failed_status);
    return text + "; the service did not answer";
}

namespace {

// The longest period the backend takes for a rate limit: 31 days.
constexpr long long k_max_rate_period_ms = 31LL * 86400000;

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
bool parse_rate_limit(const std::string &limit_text, const char **host, int *max, long *per_ms, std::string *error) {
    *error = "bad --rate-limit '" + limit_text + "' (want SERVICE=N/PERIOD, such as itunes=20/min)";
    size_t eq = limit_text.find('='), slash = limit_text.find('/');
    if (eq == std::string::npos || slash == std::string::npos || slash < eq) return false;
    std::string service = limit_text.substr(0, eq), count = limit_text.substr(eq + 1, slash - eq - 1),
                period = limit_text.substr(slash + 1);
    const service_facts *facts = find_service(service.c_str());
    *host = facts ? facts->host : nullptr;
    if (!*host) {
        *error = "bad --rate-limit '" + limit_text + "': the service is tmdb, omdb or itunes";
        return false;
    }
    long long n = 0;
    if (!whole_number(count, 100000, &n)) {
        *error = "bad --rate-limit '" + limit_text + "': N is a whole number from 0 to 100000";
        return false;
    }
    size_t digits = period.find_first_not_of("0123456789");
    if (digits == std::string::npos) return false;
    long long times = 1;
    if (digits > 0 && (!whole_number(period.substr(0, digits), k_max_rate_period_ms, &times) || times == 0))
        return false;
    std::string unit = period.substr(digits);
    for (const auto &u : k_period_units) {
        if (unit != u.name) continue;
        if (times > k_max_rate_period_ms / u.ms) {
            *error = "bad --rate-limit '" + limit_text + "': the period is at most 31 days";
            return false;
        }
        *max = static_cast<int>(n);
        *per_ms = static_cast<long>(times * u.ms);
        return true;
    }
    return false;
}

}  // namespace

bool rate_limits_valid(options &o) {
    for (const char *limit_text : o.rate_limit_flags) {
        const char *host = nullptr;
        int max = 0;
        long per_ms = 0;
        std::string error;
        if (!parse_rate_limit(limit_text, &host, &max, &per_ms, &error)) {
            fprintf(stderr, "lvmeta: %s\n", shown(error).c_str());
            return false;
        }
        o.rate_limits.push_back({host, max, per_ms});
    }
    return true;
}

#ifdef LVMETA_TOOL_NETWORK_MODULE

namespace {

// A batch tells every stale stand-in as it happens.
bool g_say_stale = false;

void note_request(const request_report &r) {
    t_last = r;
    if (g_say_stale && r.answered_from == request_report::STALE)
        fprintf(stderr, "lvmeta: %s (%s)\n", stale_copy_text(r).c_str(), printable(r.url).c_str());
}

// The folder of the running program, from the kernel's own link.
std::string program_folder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash) return "";
    *slash = '\0';
    return path;
}

const network_module *load() {
    std::string folder = program_folder();
    // Installed: <prefix>/bin/lvmeta and <prefix>/<libdir>/lvmeta/; in the
    // build folder the module lies beside the program.
    const std::string places[] = {folder + "/" LVMETA_TOOL_NETWORK_MODULE_FROM_BIN,
                                  folder + "/" LVMETA_TOOL_NETWORK_MODULE_NAME};
    std::string why;
    for (const std::string &place : places) {
        if (access(place.c_str(), F_OK) != 0) continue;
        void *handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *e = dlerror();
            why = e ? e : "cannot be loaded";
            continue;
        }
        auto entry = reinterpret_cast<const network_module *(*)()>(dlsym(handle, LVMETA_NETWORK_ENTRY));
        const network_module *m = entry ? entry() : nullptr;
        if (m && strcmp(m->version, LVMETA_TOOL_VERSION) == 0 && m->options_size == sizeof(options)) return m;
        why = place + " belongs to another build of lvmeta";
        dlclose(handle);
    }
    fprintf(stderr, "lvmeta: cannot load the network backend: %s\n",
            printable(why.empty() ? places[0] + " is missing" : why).c_str());
    return nullptr;
}

}  // namespace

const network_module *network() {
    static const network_module *const module = load();
    return module;
}

online_backend::~online_backend() {
    if (!curl_) return;
    network()->close(curl_);
}

bool online_backend::open(const options &o, bool say_stale) {
    g_say_stale = say_stale;
    const network_module *m = network();
    curl_ = m ? m->open(o, note_request) : nullptr;
    return curl_ != nullptr;
}

const lvmeta_backend *online_backend::backend() const { return network()->backend(curl_); }

long online_backend::retries() const { return network()->retries(curl_); }

bool online_backend::waiting_for_limit() const { return network()->waiting_for_limit(curl_); }

std::string online_backend::limit_text(const char *host) const {
    return network()->limit_text(curl_, host);
}

#else

// Builds without libcurl (a cross build) offer the offline mode only. The
// library still checks arguments and keys first and then refuses the
// request with LVMETA_ERR_NO_IO, which the tool explains.
const network_module *network() { return nullptr; }
online_backend::~online_backend() {}
bool online_backend::open(const options &, bool) { return true; }
const lvmeta_backend *online_backend::backend() const { return nullptr; }
long online_backend::retries() const { return 0; }
bool online_backend::waiting_for_limit() const { return false; }
std::string online_backend::limit_text(const char *) const { return ""; }

#endif

// Sets up the libcurl backend for the tool, and keeps what it tells of each
// request for --verbose and --refresh. Builds without libcurl (a cross
// build) offer the offline mode only.
#include "online.h"

#include <stdio.h>
#include <time.h>

#include "cache_cmd.h"
#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#ifdef LVMETA_TOOL_HAS_CURL
#include "lvmeta_curl_io.h"
#endif

namespace {

// Each thread's last request: a single command reads it after its
// operation, on the thread that ran it.
thread_local request_report t_last;

}  // namespace

const request_report &last_request_report() { return t_last; }
void clear_request_report() { t_last = request_report(); }

std::string stale_copy_text(const request_report &r) {
    char day[32] = "an unknown day";
    time_t t = time_t(r.kept_since_s);
    struct tm tm;
    if (r.kept_since_s > 0 && localtime_r(&t, &tm)) strftime(day, sizeof day, "%Y-%m-%d", &tm);
    std::string text = std::string("stale copy from ") + day;
    if (r.failed_status > 0) return text + "; the service answered HTTP " + std::to_string(r.failed_status);
    return text + "; the service did not answer";
}

#ifdef LVMETA_TOOL_HAS_CURL

namespace {

void record_request(void *ctx, const lvmeta_curl_request_report *r) {
    static constexpr request_report::from k_from[] = {
        request_report::NETWORK, request_report::FRESH, request_report::REVALIDATED,
        request_report::STALE};
    request_report &t = t_last;
    t.seen = true;
    t.url = r->url ? r->url : "";
    t.answered_from = r->answered_from >= 0 && r->answered_from <= LVMETA_CURL_STALE
                          ? k_from[r->answered_from]
                          : request_report::NETWORK;
    t.kept_since_s = r->kept_since_s;
    t.failed_status = r->failed_status;
    t.failure = r->failure ? r->failure : "";
    if (ctx && t.answered_from == request_report::STALE)
        fprintf(stderr, "lvmeta: %s (%s)\n", stale_copy_text(t).c_str(), printable(t.url).c_str());
}

}  // namespace

online_backend::~online_backend() {
    if (!curl_) return;
    lvmeta_set_io(nullptr);
    lvmeta_curl_free(curl_);
}

bool online_backend::open(const options &o, bool say_stale) {
    verbose_ = o.verbose;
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
    opts.cache_stale_if_error = o.stale_max_days != 0;
    if (o.stale_max_days > 0) opts.cache_stale_max_s = o.stale_max_days * 86400LL;
    opts.cache_revalidate = o.refresh;
    opts.cache_notify = cache_notice;
    opts.cache_notify_ctx = &verbose_;
    opts.request_done = record_request;
    opts.request_done_ctx = say_stale ? this : nullptr;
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
bool online_backend::open(const options &, bool) { return true; }
const tamrex_io *online_backend::io() const { return nullptr; }
long online_backend::retries() const { return 0; }

#endif

// The tool's network side, built as the module lvmeta-online.so: the
// libcurl backend set up from the tool's options, and the cache commands.
#include <stdio.h>
#include <string.h>

#include "cache_cmd.h"
#include "cli.h"
#include "lvmeta_curl_io.h"
#include "network.h"
#include "online.h"

namespace {

// What the backend tells of each request, passed on to the tool.
void (*g_note)(const request_report &r) = nullptr;
// Static because opts.cache_notify_ctx gets its address: the pointer outlives the call to
// open_backend, which a local or the caller's options record need not.
bool g_verbose = false;

// Turns the backend's C report into the tool's own record. The texts become std::string copies,
// with null read as "", so the tool can keep the report without regard to how long r lives.
void record_request(void *, const lvmeta_curl_request_report *r) {
    // Indexed by the backend's answered_from value, so the entries have to stay in the order of
    // its constants, with STALE last.
    static constexpr request_report::from k_from[] = {
        request_report::NETWORK, request_report::FRESH, request_report::REVALIDATED,
        request_report::STALE};
    request_report t;
    t.seen = true;
    t.url = r->url ? r->url : "";
    // A value outside the table counts as NETWORK instead of reading past the array.
    t.answered_from = r->answered_from >= 0 && r->answered_from <= LVMETA_CURL_STALE
                          ? k_from[r->answered_from]
                          : request_report::NETWORK;
    t.kept_since_s = r->kept_since_s;
    t.failed_status = r->failed_status;
    t.failure = r->failure ? r->failure : "";
    if (g_note) g_note(t);
}

// On success the caller owns the handle and gives it back through network_module::close. Each
// failure after lvmeta_curl_new frees it here first, since the caller only gets null.
lvmeta_curl *open_backend(const options &o, void (*note)(const request_report &r)) {
    g_note = note;
    g_verbose = o.verbose;
    lvmeta_curl_options opts;
    // Fills in the backend's defaults first; the options set only under a condition below keep
    // them otherwise.
    lvmeta_curl_options_init(&opts);
    opts.connect_timeout_ms = opts.total_timeout_ms = o.timeout_ms;
    opts.ca_file = o.ca_file;
    opts.user_agent = o.user_agent;
    // The option counts retries, the backend attempts; 0 attempts is its default.
    if (o.retries >= 0) opts.max_attempts = o.retries + 1;
    // opts.cache_file points into this string, so it has to stay alive at least until
    // lvmeta_curl_new has returned.
    std::string cache = cache_path(o);
    cache_make_folder(o, cache);
    opts.cache_file = cache.empty() ? nullptr : cache.c_str();
    // 0 days turns stale answers off, a positive count also caps their age (7 days give 604800
    // seconds), and a negative one allows them under the backend's default cap.
    opts.cache_stale_if_error = o.stale_max_days != 0;
    if (o.stale_max_days > 0) opts.cache_stale_max_s = o.stale_max_days * 86400LL;
    opts.cache_revalidate = o.refresh;
    if (o.cache_max_bytes > 0) opts.cache_max_bytes = o.cache_max_bytes;
    opts.cache_notify = cache_notice;
    opts.cache_notify_ctx = &g_verbose;
    opts.request_done = record_request;
    lvmeta_curl *curl = lvmeta_curl_new(&opts);
    if (!curl) {
        fprintf(stderr, "lvmeta: cannot set up the network backend\n");
        return nullptr;
    }
    for (const char *mapping : o.overrides) {
        if (lvmeta_curl_add_override(curl, mapping) != LVMETA_CURL_OK) {
            fprintf(stderr, "lvmeta: bad --override '%s' (want https://host=http://host:port)\n", mapping);
            lvmeta_curl_free(curl);
            return nullptr;
        }
    }
    // Set in list order: the limits from the command line come last, so they win over those of the
    // configuration file for the same host.
    for (const options::rate_limit &r : o.rate_limits) {
        if (lvmeta_curl_set_rate_limit(curl, r.host, r.max_requests, r.per_ms) != LVMETA_CURL_OK) {
            fprintf(stderr, "lvmeta: cannot set the rate limit of %s\n", r.host);
            lvmeta_curl_free(curl);
            return nullptr;
        }
    }
    return curl;
}

long retries(lvmeta_curl *curl) {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(curl, &n, sizeof n);
    return static_cast<long>(n.retries);
}

bool waiting_for_limit(lvmeta_curl *curl) {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(curl, &n, sizeof n);
    return n.limiter_waiting > 0;
}

// Writes the period in the largest unit it equals exactly, else in seconds or milliseconds: 20
// requests per 60000 ms give "20/min", per 7200000 ms "20/7200s", per 1500 ms "20/1500ms".
std::string limit_text(lvmeta_curl *curl, const char *host) {
    int max = 0;
    long per_ms = 0;
    if (lvmeta_curl_get_rate_limit(curl, host, &max, &per_ms) != LVMETA_CURL_OK || max == 0) return "";
    const struct {
        long ms;
        const char *name;
    } whole[] = {{86400000, "day"}, {3600000, "h"}, {60000, "min"}, {1000, "s"}};
    for (const auto &u : whole)
        if (per_ms == u.ms) return std::to_string(max) + "/" + u.name;
    if (per_ms % 1000 == 0) return std::to_string(max) + "/" + std::to_string(per_ms / 1000) + "s";
    return std::to_string(max) + "/" + std::to_string(per_ms) + "ms";
}

// Each request performed at once through the blocking record, until the
// backend answers requests of its own accord.
const lvmeta_backend *blocking_backend(lvmeta_curl *curl) {
    // Static because the caller receives a pointer to it. Each call fills it anew, so it stands
    // for the handle passed last.
    static lvmeta_backend record;
    record = {sizeof record, curl,
              [](void *ctx, const lvmeta_http_request *request, lvmeta_call *call) {
                  const tamrex_io *io = lvmeta_curl_io(static_cast<lvmeta_curl *>(ctx));
                  char *body = nullptr, *err = nullptr;
                  lvmeta_http_answer answer{};
                  int rc = io->http_get(io->ctx, request->url, &body, &answer.status, &err);
                  answer.error = rc == 0 ? nullptr : err && *err ? err : "the request failed";
                  answer.body = body;
                  answer.body_len = body ? strlen(body) : 0;
                  // The answer only points into body and err, so both buffers are freed after the
                  // call has been completed with it.
                  lvmeta_call_complete(call, &answer);
                  io->free_buf(io->ctx, body);
                  io->free_buf(io->ctx, err);
              },
              nullptr};
    return &record;
}

// Filled by position, so the order has to follow the members of network_module. The version and
// the record size are what the tool compares before it calls anything here.
const network_module k_module = {
    LVMETA_TOOL_VERSION, sizeof(options), open_backend, lvmeta_curl_free, lvmeta_curl_io, blocking_backend, retries,
    waiting_for_limit, limit_text, run_cache_command,
};

}  // namespace

// C linkage keeps the symbol name equal to LVMETA_NETWORK_ENTRY, which the tool looks up with
// dlsym; default visibility keeps it exported even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const network_module *lvmeta_network_module(void) {
    return &k_module;
}

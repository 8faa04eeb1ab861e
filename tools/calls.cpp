// Clients from the tool's options, and a single command's call on one.
#include "calls.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>

#include "display.h"

lvmeta_client *make_client(const client_source &source, const options &o, const char *language,
                           std::string *error, int *status) {
    lvmeta_client_options opts{};
    opts.struct_size = sizeof opts;
    opts.tmdb_key = source.tmdb_key;
    // With a v3 key the token is not sent anyway; without one it stands in.
    opts.tmdb_bearer = source.tmdb_key ? nullptr : source.tmdb_bearer;
    opts.omdb_key = source.omdb_key;
    opts.language = language;
    opts.timeout_ms = o.timeout_ms > 0 ? o.timeout_ms : 0;
    opts.use_fake = source.offline;
    if (!source.offline) opts.backend = source.backend;
    lvmeta_client *c = nullptr;
    int rc = lvmeta_client_new(&opts, &c);
    if (rc == LVMETA_OK) return c;
    *status = rc == LVMETA_ERR_OOM ? EXIT_INTERNAL : EXIT_ARGUMENT;
    if (rc == LVMETA_ERR_INVALID_ARG && language)
        *error = "--lang takes up to 8 language tags separated by commas, not '" + printable(language) + "'";
    else
        *error = lvmeta_strerror(rc);
    return nullptr;
}

namespace {

// The one result a single command waits for.
struct waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    call_end end;
};

void wake(void *user, lvmeta_result *r) {
    waiter *w = static_cast<waiter *>(user);
    // How the request was answered is told on the thread completing it.
    request_report report = last_request_report();
    std::lock_guard<std::mutex> lk(w->mu);
    w->end.result = r;
    w->end.report = std::move(report);
    w->done = true;
    w->cv.notify_all();
}

// Arguments reach here checked for emptiness; season and episode numbers
// may be 0 (specials, a pilot).
bool whole_number(const char *s) {
    if (!*s || strlen(s) > 9) return false;
    for (const char *p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

call_end call_and_wait(const command &c, lvmeta_client *client, const options &o) {
    waiter w;
    clear_request_report();
    if (c.start(client, o, wake, &w) != LVMETA_OK) return {};
    std::unique_lock<std::mutex> lk(w.mu);
    w.cv.wait(lk, [&] { return w.done; });
    return std::move(w.end);
}

bool detail_numbers_ok(const command &c, const options &o, std::string *error) {
    if (!(c.show & SHOW_DETAILS)) return true;
    static constexpr const char *k_names[] = {"tmdb-id", "season", "episode"};
    for (size_t i = 0; i < o.args.size() && i < 3; ++i) {
        if (whole_number(o.args[i]) && (i > 0 || strtol(o.args[i], nullptr, 10) >= 1)) continue;
        *error = std::string(k_names[i]) + " must be a whole number of " + (i == 0 ? "1" : "0") +
                 " or more, not '" + printable(o.args[i]) + "'";
        return false;
    }
    return true;
}

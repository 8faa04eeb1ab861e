// Helpers of the cache tests: a clock the test moves, a
// record of the cache's notices, and one request through the cache the way
// the backend makes it.
#ifndef LVMETA_CACHE_TEST_UTIL_H
#define LVMETA_CACHE_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "lvmeta_cache.h"
#include "temp_dir.h"

struct cache_closer {
    void operator()(lvcache *c) const { lvcache_close(c); }
};
using cache_ptr = std::unique_ptr<lvcache, cache_closer>;

// The bytes of a file; empty for anything else.
inline std::string read_all(const std::string &path) {
    if (!std::filesystem::is_regular_file(path)) return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The notices a cache gave, in order.
struct notice_log {
    std::mutex mu;
    std::vector<std::pair<int, std::string>> seen;

    static void hook(void *ctx, int event, const char *text) {
        notice_log *log = static_cast<notice_log *>(ctx);
        std::lock_guard<std::mutex> g(log->mu);
        log->seen.emplace_back(event, text);
    }
    int count(int event) {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const auto &s : seen) n += s.first == event;
        return n;
    }
};

// Milliseconds since the epoch, moved by the test.
struct test_clock {
    int64_t ms = 1767225600000;  // 2026-01-01T00:00:00Z
    static int64_t now(void *ctx) { return static_cast<test_clock *>(ctx)->ms; }
    void advance_s(long long s) { ms += s * 1000; }
};

// The response headers of an answer, as texts that outlive the call.
struct headers {
    std::string cache_control = {}, expires = {}, date = {}, age = {}, etag = {}, last_modified = {};
    lvcache_headers view() const {
        auto p = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
        return {p(cache_control), p(expires), p(date), p(age), p(etag), p(last_modified)};
    }
};

// One request through the cache: what lvcache_begin found, what the answer
// given in its place made lvcache_finish choose, and what would go back.
struct exchange {
    int found = LVCACHE_NONE;
    std::string etag_sent, modified_sent;
    int use = LVCACHE_USE_NETWORK;
    long status = 0;
    std::string body;
};

// Asks the cache only: what a request for url would find.
inline exchange probe(lvcache *c, const std::string &url, bool revalidate = false) {
    lvcache_lookup l;
    exchange x;
    x.found = lvcache_begin(c, url.c_str(), revalidate, &l);
    if (l.etag) x.etag_sent = l.etag;
    if (l.last_modified) x.modified_sent = l.last_modified;
    if (l.body) x.body.assign(l.body, l.body_len);
    x.status = l.status;
    lvcache_lookup_free(&l);
    return x;
}

// A request that goes out unless fresh, answered by (ok, status, body, h).
inline exchange request(lvcache *c, const std::string &url, bool ok, long status,
                        const std::string &body, const headers &h = {}, bool stale_if_error = true,
                        bool revalidate = false) {
    lvcache_lookup l;
    exchange x;
    x.found = lvcache_begin(c, url.c_str(), revalidate, &l);
    if (l.etag) x.etag_sent = l.etag;
    if (l.last_modified) x.modified_sent = l.last_modified;
    if (x.found == LVCACHE_FRESH) {
        x.status = l.status;
        x.body.assign(l.body, l.body_len);
    } else {
        lvcache_answer a{ok, status, body.empty() ? nullptr : body.c_str(), body.size(), h.view()};
        x.use = lvcache_finish(c, &l, &a, stale_if_error);
        if (x.use == LVCACHE_USE_NETWORK) {
            x.status = ok ? status : 0;
            x.body = body;
        } else {
            x.status = l.status;
            x.body.assign(l.body, l.body_len);
        }
    }
    lvcache_lookup_free(&l);
    return x;
}

// A 200 answer with body and headers h stored for url, over any entry.
inline void store(lvcache *c, const std::string &url, const std::string &body,
                  const headers &h = {}) {
    request(c, url, true, 200, body, h, true, /*revalidate=*/true);
}

// The first column of the first row of sql on the file at path, through a
// connection of its own, as text ("" for none); for changing a file, the
// statements run whole.
inline std::string sql_text(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
}
inline bool sql_run(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

inline lvcache_summary summary_of(lvcache *c) {
    lvcache_summary s;
    lvcache_summarize(c, &s);
    return s;
}

#endif

// The response cache in the curl backend, against a loopback HTTPS server:
// what goes out and what comes back for hits, misses, expiry, no-store,
// no-cache, revalidation, failures, stale answers and the size cap, from
// one thread or eight, and through the library's own request path.
#include <string.h>

#include <mutex>
#include <thread>

#include "cache_test_util.h"
#include "curl_test_util.h"
#include "local_server.h"
#include "lvmeta.h"
#include "lvmeta_curl_internal.h"

namespace {

constexpr char kKey[] = "c0ffee11c0ffee22c0ffee33c0ffee44";
const std::string kBody = R"({"id":1399,"name":"Game of Thrones"})";

reply answer_with(const std::string &headers, const std::string &body = kBody) {
    reply r;
    r.body = body;
    r.headers = headers;
    return r;
}

class CachedBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        ASSERT_FALSE(dir.path.empty());
        make();
    }
    void make(long long cap = 0, bool stale_if_error = true, bool revalidate = false,
              const std::string &target = "") {
        backend.reset();
        lvmeta_curl_options o = test_options();
        o.ca_pem = test_ca_pem().c_str();
        o.max_attempts = 1;  // failures come back at once
        o.cache_file = path.c_str();
        o.cache_max_bytes = cap;
        o.cache_stale_if_error = stale_if_error;
        o.cache_revalidate = revalidate;
        o.cache_notify = notice_log::hook;
        o.cache_notify_ctx = &log;
        o.request_done = [](void *ctx, const lvmeta_curl_request_report *r) {
            CachedBackend *t = static_cast<CachedBackend *>(ctx);
            std::lock_guard<std::mutex> g(t->reports_mu);
            t->reports.push_back({r->url, r->answered_from, r->kept_since_s, r->failed_status,
                                  r->failure ? r->failure : ""});
        };
        o.request_done_ctx = this;
        backend = make_backend(o, target.empty() ? server.base() : target);
        ASSERT_TRUE(backend);
        ASSERT_NE(backend->cache, nullptr);
        lvcache_set_clock(backend->cache, test_clock::now, &clock);
    }
    static std::string url(const std::string &path) {
        return kBase + path + "?api_key=" + kKey + "&language=en-US";
    }
    answer get(const std::string &path) { return fetch(lvmeta_curl_io(backend.get()), url(path)); }

    struct report {
        std::string url;
        int from;
        long long kept_since_s;
        long failed_status;
        std::string failure;
    };

    local_server server{tls_server()};
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    notice_log log;
    std::mutex reports_mu;  // the hook is called from each requesting thread
    std::vector<report> reports;
    test_clock clock;
    curl_backend backend;
};

TEST_F(CachedBackend, SecondRequestIsAnsweredWithoutTheNetwork) {
    server.route("/3/tv/1399", answer_with("Cache-Control: max-age=600\r\n"));
    answer first = get("/3/tv/1399");
    answer second = get("/3/tv/1399");
    ASSERT_EQ(first.rc, 0) << first.err;
    EXPECT_EQ(second.rc, 0);
    EXPECT_EQ(second.code, 200);
    EXPECT_EQ(second.body, kBody);
    EXPECT_FALSE(second.has_err);
    EXPECT_EQ(server.hits("/3/tv/1399"), 1);
    lvmeta_curl_counters n = counters(backend.get());
    EXPECT_EQ(n.requests, 1u);
    EXPECT_EQ(n.cache_hits, 1u);
    EXPECT_EQ(n.cache_misses, 1u);
    EXPECT_EQ(n.cache_stores, 1u);

    // Another backend on the same file (a later run) finds it too.
    make();
    EXPECT_EQ(get("/3/tv/1399").body, kBody);
    EXPECT_EQ(server.hits("/3/tv/1399"), 1);
}

TEST_F(CachedBackend, ExpiresAfterMaxAge) {
    server.route("/3/tv/1", std::vector<reply>{answer_with("Cache-Control: max-age=60\r\n"),
                                               answer_with("Cache-Control: max-age=60\r\n", "{\"v\":2}")});
    get("/3/tv/1");
    clock.advance_s(59);
    EXPECT_EQ(get("/3/tv/1").body, kBody);
    EXPECT_EQ(server.hits("/3/tv/1"), 1);
    clock.advance_s(1);
    EXPECT_EQ(get("/3/tv/1").body, "{\"v\":2}");
    EXPECT_EQ(server.hits("/3/tv/1"), 2);
}

// Each case: two requests of one path whose answers carry the headers given;
// how many reach the server, and how many of those are answered 304.
TEST_F(CachedBackend, WhatGoesOutForEachKindOfAnswer) {
    const struct {
        const char *name;
        const char *headers;
        std::string etag, last_modified;
        int requests, not_modified;
    } cases[] = {
        {"no freshness given: a day for details", "", "", "", 1, 0},
        {"no-store", "Cache-Control: no-store\r\n", "", "", 2, 0},
        {"no-cache with an etag", "Cache-Control: no-cache\r\n", "\"v1\"", "", 2, 1},
        {"max-age=0 with an etag", "Cache-Control: max-age=0\r\n", "\"v1\"", "", 2, 1},
        {"max-age=0 with last-modified", "Cache-Control: max-age=0\r\n", "",
         "Wed, 31 Dec 2025 10:00:00 GMT", 2, 1},
        {"Expires in the past, no validator", "Expires: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "", "",
         2, 0},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string p = "/3/tv/" + std::to_string(100 + i++);
        reply r = answer_with(c.headers);
        r.etag = c.etag;
        r.last_modified = c.last_modified;
        server.route(p, r);
        answer first = get(p), second = get(p);
        EXPECT_EQ(first.body, kBody) << c.name;
        EXPECT_EQ(second.code, 200) << c.name << ": a 304 comes back as the kept 200";
        EXPECT_EQ(second.body, kBody) << c.name;
        EXPECT_EQ(server.hits(p), c.requests) << c.name;
    }
    EXPECT_EQ(server.stats().not_modified, 3);
    EXPECT_EQ(counters(backend.get()).cache_revalidations, 3u);
    // The conditional headers went out as kept.
    int conditional = 0;
    for (const seen_request &s : server.seen()) {
        if (!s.if_none_match.empty()) {
            EXPECT_EQ(s.if_none_match, "\"v1\"");
        }
        if (!s.if_modified_since.empty()) {
            EXPECT_EQ(s.if_modified_since, "Wed, 31 Dec 2025 10:00:00 GMT");
        }
        conditional += !s.if_none_match.empty() || !s.if_modified_since.empty();
    }
    EXPECT_EQ(conditional, 3);
}

TEST_F(CachedBackend, NothingKeptOfFailuresOrEmptyAnswers) {
    const struct {
        int status;
        const char *body;
    } cases[] = {{401, R"({"status_code":7})"}, {404, R"({"status_code":34})"}, {429, "{}"},
                 {500, "oops"},                  {503, "busy"},                  {200, ""},
                 {204, ""}};
    for (const auto &c : cases) {
        std::string p = "/3/tv/" + std::to_string(c.status) + (c.body[0] ? "" : "0");
        reply r = answer_with("Cache-Control: max-age=600\r\n", c.body);
        r.status = c.status;
        server.route(p, r);
        answer first = get(p), second = get(p);
        EXPECT_EQ(first.code, c.status);
        EXPECT_EQ(second.code, c.status);
        EXPECT_EQ(second.body, c.body);
        EXPECT_EQ(server.hits(p), 2) << c.status;
    }
    EXPECT_EQ(counters(backend.get()).cache_stores, 0u);
}

TEST_F(CachedBackend, StaleAnswerStandsInForAFailure) {
    reply fresh = answer_with("Cache-Control: max-age=60\r\n");
    reply busy = answer_with("Retry-After: 1\r\n", "{}");
    busy.status = 503;
    reply gone;
    gone.drop = true;
    server.route("/3/tv/7", std::vector<reply>{fresh, busy, busy, gone});
    get("/3/tv/7");
    clock.advance_s(120);

    answer stale = get("/3/tv/7");
    EXPECT_EQ(stale.rc, 0);
    EXPECT_EQ(stale.code, 200);
    EXPECT_EQ(stale.body, kBody);
    ASSERT_EQ(log.count(LVMETA_CURL_CACHE_STALE), 1);
    EXPECT_EQ(log.seen[0].second, server.base() + "/3/tv/7?language=en-US") << "where it came from";

    make(0, /*stale_if_error=*/false);
    answer refused = get("/3/tv/7");
    EXPECT_EQ(refused.code, 503) << "without the option the failure comes back";

    make();
    answer dropped = get("/3/tv/7");  // no answer at all
    EXPECT_EQ(dropped.rc, 0);
    EXPECT_FALSE(dropped.has_err);
    EXPECT_EQ(dropped.body, kBody);
    EXPECT_EQ(counters(backend.get()).cache_stale_served, 1u);
}

TEST_F(CachedBackend, RevalidateOptionAsksEveryTime) {
    reply r = answer_with("Cache-Control: max-age=600\r\n");
    r.etag = "\"v7\"";
    server.route("/3/tv/8", r);
    get("/3/tv/8");
    make(0, true, /*revalidate=*/true);
    answer again = get("/3/tv/8");
    EXPECT_EQ(again.code, 200);
    EXPECT_EQ(again.body, kBody);
    EXPECT_EQ(server.hits("/3/tv/8"), 2);
    EXPECT_EQ(server.stats().not_modified, 1);
}

TEST_F(CachedBackend, EvictsBeyondTheCap) {
    make(10000);
    const std::string big(3000, 'x');
    for (int i = 0; i < 4; ++i) {
        server.route("/3/tv/" + std::to_string(i), answer_with("", big));
        get("/3/tv/" + std::to_string(i));
        clock.advance_s(2);
    }
    EXPECT_EQ(counters(backend.get()).cache_evictions, 1u);
    get("/3/tv/0");  // evicted: asked again
    get("/3/tv/3");  // kept
    EXPECT_EQ(server.hits("/3/tv/0"), 2);
    EXPECT_EQ(server.hits("/3/tv/3"), 1);
}

TEST_F(CachedBackend, EightThreadsShareIt) {
    constexpr int kThreads = 8, kEach = 20;
    std::vector<std::thread> threads;
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([this, t] {
                for (int i = 0; i < kEach; ++i) get("/3/tv/" + std::to_string(t * 100 + i));
            });
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
    EXPECT_EQ(server.stats().requests, kThreads * kEach) << "the second pass asked nothing";
    lvmeta_curl_counters n = counters(backend.get());
    EXPECT_EQ(n.cache_hits, uint64_t(kThreads * kEach));
    EXPECT_EQ(n.cache_errors, 0u);
    EXPECT_EQ(get("/3/tv/705").body, "/3/tv/705?api_key=***&language=en-US")
        << "the unscripted server echoes the target; the kept copy shows no key";
}

// Through the library: the second search gives the same rows without a
// request, and the key never reaches the file.
TEST_F(CachedBackend, LibraryRescanSendsNothing) {
    server.route("/3/search/multi",
                 answer_with("", R"({"page":1,"total_pages":1,"total_results":1,"results":[)"
                                 R"({"id":27205,"media_type":"movie","title":"Inception",)"
                                 R"("release_date":"2010-07-15","vote_average":8.4}]})"));
    lvmeta_set_io(lvmeta_curl_io(backend.get()));
    ASSERT_EQ(lvmeta_tmdb_set_key(kKey), 0);
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(lvmeta_tmdb_search_multi("inception", 1), 0) << lvmeta_last_error();
        EXPECT_EQ(lvmeta_last_http_code(), 200);
        ASSERT_EQ(lvmeta_result_count(), 1);
        EXPECT_STREQ(lvmeta_result_title(0), "Inception");
        EXPECT_EQ(lvmeta_result_year(0), 2010);
    }
    lvmeta_set_io(nullptr);
    lvmeta_shutdown();
    EXPECT_EQ(server.hits("/3/search/multi"), 1);
    backend.reset();
    std::string bytes = read_all(path) + read_all(path + "-wal");
    EXPECT_NE(bytes.find("query=inception"), std::string::npos);
    EXPECT_EQ(bytes.find(kKey), std::string::npos);
}

// What the backend tells of each request: where it went, after the
// override and with the key masked, and how it was answered.
TEST_F(CachedBackend, EachRequestIsReported) {
    reply kept = answer_with("Cache-Control: max-age=60\r\n");
    kept.etag = "\"r1\"";
    reply busy = answer_with("", "{}");
    busy.status = 503;
    reply gone;
    gone.drop = true;
    server.route("/3/tv/9", std::vector<reply>{kept, kept, busy, gone});
    const long long stored_s = clock.ms / 1000;
    const struct {
        const char *name;
        long long advance_s;
        int from;
        long failed_status;
        bool failure_text;
    } cases[] = {
        {"first: the network", 0, LVMETA_CURL_FROM_NETWORK, 0, false},
        {"fresh: nothing sent", 10, LVMETA_CURL_FROM_CACHE, 0, false},
        {"stale, 304", 60, LVMETA_CURL_REVALIDATED, 0, false},
        {"stale, 503", 60, LVMETA_CURL_STALE, 503, false},
        {"stale, no answer", 0, LVMETA_CURL_STALE, 0, true},
    };
    for (const auto &c : cases) {
        clock.advance_s(c.advance_s);
        reports.clear();
        answer a = get("/3/tv/9");
        EXPECT_EQ(a.body, kBody) << c.name;
        ASSERT_EQ(reports.size(), 1u) << c.name;
        const report &r = reports[0];
        EXPECT_EQ(r.url, server.base() + "/3/tv/9?api_key=***&language=en-US") << c.name;
        EXPECT_EQ(r.from, c.from) << c.name;
        EXPECT_EQ(r.failed_status, c.failed_status) << c.name;
        EXPECT_EQ(!r.failure.empty(), c.failure_text) << c.name << ": " << r.failure;
        EXPECT_EQ(r.failure.find(kKey), std::string::npos) << c.name;
        if (c.from == LVMETA_CURL_FROM_NETWORK) EXPECT_EQ(r.kept_since_s, 0) << c.name;
        else EXPECT_GE(r.kept_since_s, stored_s) << c.name;
    }
    EXPECT_EQ(reports[0].kept_since_s, stored_s + 70) << "the 304 confirmed it then";
}

// Two runs on one file, sent to two servers by their overrides: each gets
// its own server's answer, and neither stands in for the other's failure.
TEST_F(CachedBackend, AnswersOfTwoServersNeverMix) {
    local_server other{tls_server()};
    ASSERT_TRUE(other.listening());
    server.route("/3/tv/5", answer_with("Cache-Control: max-age=600\r\n", "{\"from\":\"one\"}"));
    reply dead;
    dead.drop = true;
    other.route("/3/tv/5", std::vector<reply>{answer_with("", "{\"from\":\"two\"}"), dead});
    EXPECT_EQ(get("/3/tv/5").body, "{\"from\":\"one\"}");
    make(0, true, false, other.base());
    EXPECT_EQ(get("/3/tv/5").body, "{\"from\":\"two\"}");
    make();
    EXPECT_EQ(get("/3/tv/5").body, "{\"from\":\"one\"}") << "kept for the first server";
    EXPECT_EQ(server.hits("/3/tv/5"), 1);
    make(0, true, true, other.base());  // --refresh against a server that does not answer
    EXPECT_EQ(get("/3/tv/5").body, "{\"from\":\"two\"}") << "its own stale copy, not the first server's";
}

TEST(CachedBackendOptions, NoFileNoCache) {
    lvmeta_curl_options o = test_options();
    curl_backend b = make_backend(o, "");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->cache, nullptr);
    o.cache_file = "/tmp/x.sqlite";
    o.cache_max_bytes = -1;
    EXPECT_EQ(lvmeta_curl_new(&o), nullptr);
}

}  // namespace

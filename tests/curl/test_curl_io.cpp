// The curl backend against a local HTTP server: statuses, bodies, limits,
// compression, redirects, overrides, timeouts, refused connections, error
// texts, threads, and the library's GET path through the installed record.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "curl_test_util.h"
#include "local_server.h"
#include "lvmeta_curl_internal.h"
#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The texts a transport failure may never show: the URL, its key, its path.
void expect_no_url(const answer &a, const std::string &path) {
    ASSERT_TRUE(a.has_err) << "a transport failure describes itself";
    EXPECT_FALSE(a.err.empty());
    for (const std::string &bad : {std::string("://"), std::string(kKey), std::string("api_key"),
                                   std::string("?"), path})
        EXPECT_EQ(a.err.find(bad), std::string::npos) << "'" << bad << "' in: " << a.err;
}

class CurlIo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        backend = make_backend(5000, server.base());
        ASSERT_TRUE(backend);
    }

    // The service URL of path (which may hold a query), key appended.
    static std::string url(const std::string &path) {
        return kBase + path + (path.find('?') == std::string::npos ? "?" : "&") + "api_key=" + kKey;
    }
    answer get(const std::string &path) { return fetch(lvmeta_curl_io(backend.get()), url(path)); }

    local_server server;
    curl_backend backend;
};

TEST(CurlBackend, RecordAndOptions) {
    curl_backend b(lvmeta_curl_new(nullptr));
    ASSERT_TRUE(b);
    const tamrex_io *io = lvmeta_curl_io(b.get());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->ctx, b.get());
    EXPECT_NE(io->http_get, nullptr);
    EXPECT_NE(io->free_buf, nullptr);
    EXPECT_EQ(io->http_post, nullptr);
    io->free_buf(io->ctx, nullptr);

    EXPECT_EQ(lvmeta_curl_io(nullptr), nullptr);
    lvmeta_curl_free(nullptr);
    for (int bad = 0; bad < 2; ++bad) {
        lvmeta_curl_options o;
        lvmeta_curl_options_init(&o);
        (bad ? o.total_timeout_ms : o.connect_timeout_ms) = -1;
        EXPECT_EQ(lvmeta_curl_new(&o), nullptr) << bad;
    }
}

TEST(CurlBackend, OverrideForms) {
    curl_backend b(lvmeta_curl_new(nullptr));
    ASSERT_TRUE(b);
    struct row {
        const char *mapping;
        int rc;
    } rows[] = {
        {"https://api.themoviedb.org=http://127.0.0.1:8080", LVMETA_CURL_OK},
        {"https://www.omdbapi.com/=https://proxy.example/omdb/", LVMETA_CURL_OK},
        {"https://itunes.apple.com=http://127.0.0.1:1/x=y", LVMETA_CURL_OK},
        {nullptr, LVMETA_CURL_ERR_INVALID},
        {"", LVMETA_CURL_ERR_INVALID},
        {"https://api.themoviedb.org", LVMETA_CURL_ERR_INVALID},
        {"=http://127.0.0.1:8080", LVMETA_CURL_ERR_INVALID},
        {"https://=http://127.0.0.1:8080", LVMETA_CURL_ERR_INVALID},
        {"http://api.themoviedb.org=http://127.0.0.1:8080", LVMETA_CURL_ERR_INVALID},
        {"https://api.themoviedb.org=", LVMETA_CURL_ERR_INVALID},
        {"https://api.themoviedb.org=http://", LVMETA_CURL_ERR_INVALID},
        {"https://api.themoviedb.org=ftp://127.0.0.1", LVMETA_CURL_ERR_INVALID},
    };
    for (const row &r : rows)
        EXPECT_EQ(lvmeta_curl_add_override(b.get(), r.mapping), r.rc) << (r.mapping ? r.mapping : "NULL");
    EXPECT_EQ(lvmeta_curl_add_override(nullptr, "https://a.b=http://c"), LVMETA_CURL_ERR_INVALID);
}

TEST(CurlBackend, OverrideMapping) {
    curl_backend b(lvmeta_curl_new(nullptr));
    ASSERT_TRUE(b);
    for (const char *m : {"https://api.themoviedb.org=http://127.0.0.1:9",
                          "https://api.themoviedb.org/3/tv=http://first-match-wins",
                          "https://www.omdbapi.com/=https://proxy/omdb/",
                          "https://itunes.apple.com=http://127.0.0.1:7/base"})
        ASSERT_EQ(lvmeta_curl_add_override(b.get(), m), LVMETA_CURL_OK) << m;
    struct row {
        const char *in, *out;
    } rows[] = {
        {"https://api.themoviedb.org/3/tv/1?api_key=K", "http://127.0.0.1:9/3/tv/1?api_key=K"},
        {"https://api.themoviedb.org", "http://127.0.0.1:9"},
        {"https://api.themoviedb.org?x=1", "http://127.0.0.1:9?x=1"},
        {"https://api.themoviedb.org#f", "http://127.0.0.1:9#f"},
        {"https://www.omdbapi.com/?i=tt1&apikey=K", "https://proxy/omdb/?i=tt1&apikey=K"},
        {"https://itunes.apple.com/search?term=x", "http://127.0.0.1:7/base/search?term=x"},
        // A longer host or another port is another server.
        {"https://api.themoviedb.org.evil/3", "https://api.themoviedb.org.evil/3"},
        {"https://api.themoviedb.org:8443/3", "https://api.themoviedb.org:8443/3"},
        {"https://www.omdbapi.com", "https://www.omdbapi.com"},
        {"http://api.themoviedb.org/3", "http://api.themoviedb.org/3"},
        {"https://other.example/x", "https://other.example/x"},
    };
    for (const row &r : rows) {
        char *got = lvcurl_map_url(b.get(), r.in);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, r.out) << r.in;
        free(got);
    }
}

TEST(CurlBackend, ScrubsUrlPieces) {
    const char *urls[] = {"https://api.themoviedb.org/3/x?query=Fun&api_key=SECRETKEY",
                          "http://127.0.0.1:1/3/x?query=Fun&api_key=SECRETKEY"};
    struct row {
        const char *in, *out;
    } rows[] = {
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
        {"Could not resolve host: api.themoviedb.org", "Could not resolve host: api.themoviedb.org"},
        {"bad URL 'https://api.themoviedb.org/3/x?query=Fun&api_key=SECRETKEY' here",
         "bad URL [...] here"},
        {"key SECRETKEY, again:SECRETKEY", "key [...] [...]"},
        {"path /3/x and query=Fun a&b at@host #frag", "path [...] and [...] [...] [...] [...]"},
        {"Fun is too short a value to hide", "Fun is too short a value to hide"},
        {"  spaced\tout  ", "  spaced\tout  "},
        {"", ""},
    };
    for (const row &r : rows) {
        char *got = lvcurl_scrub(r.in, urls, 2);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, r.out) << r.in;
        free(got);
    }
}

TEST_F(CurlIo, AnswersAnyStatus) {
    struct row {
        const char *path;
        int status;
        const char *body;
    } rows[] = {
        {"/ok", 200, "{\"page\":1,\"results\":[]}"},
        {"/empty", 204, ""},
        {"/unauthorized", 401, "{\"status_code\":7,\"status_message\":\"Invalid API key\"}"},
        {"/missing", 404, "{\"status_code\":34}"},
        {"/busy", 429, "{\"status_code\":25}"},
        {"/broken", 500, "oops"},
    };
    for (const row &r : rows) {
        reply rep;
        rep.status = r.status;
        rep.body = r.body;
        server.route(r.path, rep);
    }
    for (const row &r : rows) {
        answer a = get(r.path);
        EXPECT_EQ(a.rc, 0) << r.path << ": " << a.err;
        EXPECT_EQ(a.code, r.status) << r.path;
        EXPECT_EQ(a.body, r.body) << r.path;
        EXPECT_EQ(a.has_body, r.body[0] != '\0') << r.path << ": an empty body is NULL";
        EXPECT_FALSE(a.has_err) << r.path;
    }
}

TEST_F(CurlIo, RequestCarriesTargetAndHeaders) {
    answer a = get("/3/search/multi?query=Fight%20Club&page=2");
    ASSERT_EQ(a.rc, 0) << a.err;
    std::string target = std::string("/3/search/multi?query=Fight%20Club&page=2&api_key=") + kKey;
    EXPECT_EQ(a.body, target) << "the server echoes what it was asked";
    std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, target);
    EXPECT_EQ(seen[0].user_agent, "libtamrex-lumivue-metadata-client/" LVMETA_VERSION);
    EXPECT_NE(seen[0].accept_encoding.find("gzip"), std::string::npos) << seen[0].accept_encoding;
}

TEST_F(CurlIo, DecodesCompressedAnswers) {
    // gzip of the text below.
    static const char gz[] =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x2a\x48\x4c\x4f\x55\xb2\x32\xd4\x51\x2a\x4a\x2d"
        "\x2e\xcd\x29\x29\x56\xb2\x8a\xae\x56\xca\x4c\x51\xb2\x32\xd0\x51\x2a\xc9\x2c\xc9\x01\x4a\x2a\xb9"
        "\x65\xa6\x67\x94\x28\x38\xe7\x94\x26\x29\xd5\xea\x40\x64\x0d\xf1\xca\x1a\xe1\x95\x35\xc6\x2b\x6b"
        "\x82\x57\xd6\x14\xaf\xac\x19\x5e\x59\x73\xec\xb2\xb1\x40\xe1\xfc\x92\xc4\x9c\x78\x50\x50\x00\xfd"
        "\x6f\x58\x0b\x00\xd3\xc2\x69\xfa\x16\x01\x00\x00";
    std::string text = "{\"page\":1,\"results\":[";
    for (int i = 0; i < 8; ++i)
        text += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"title\":\"Fight Club\"}";
    text += "],\"total_pages\":1}";

    reply good;
    good.headers = "Content-Type: application/json\r\nContent-Encoding: gzip\r\n";
    good.body.assign(gz, sizeof gz - 1);
    server.route("/gzip", good);
    reply corrupt = good;
    corrupt.body.replace(10, std::string::npos, "\xff\xff\xff\xff");  // a reserved block type
    server.route("/corrupt", corrupt);

    answer a = get("/gzip");
    EXPECT_EQ(a.rc, 0) << a.err;
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.body, text);

    answer bad = get("/corrupt");
    EXPECT_NE(bad.rc, 0) << "an answer that does not decode is no answer";
    EXPECT_FALSE(bad.has_body);
    expect_no_url(bad, "/corrupt");
}

TEST_F(CurlIo, RefusesOversizedAnswers) {
    const size_t limit = LVMETA_CURL_MAX_BODY;
    struct row {
        const char *path;
        size_t size;
        bool content_length;
        bool accepted;
    } rows[] = {
        {"/at-limit", limit, false, true},
        {"/over-announced", limit + 1, true, false},    // refused from its Content-Length
        {"/over-streamed", limit + 1, false, false},    // refused while it arrives
    };
    for (const row &r : rows) {
        reply rep;
        rep.body.assign(r.size, 'x');
        rep.content_length = r.content_length;
        server.route(r.path, std::move(rep));
        answer a = get(r.path);
        if (r.accepted) {
            EXPECT_EQ(a.rc, 0) << r.path << ": " << a.err;
            EXPECT_EQ(a.body.size(), r.size) << r.path;
        } else {
            EXPECT_NE(a.rc, 0) << r.path;
            EXPECT_FALSE(a.has_body) << r.path;
            EXPECT_NE(a.err.find("larger than"), std::string::npos) << r.path << ": " << a.err;
            expect_no_url(a, r.path);
        }
    }
}

TEST_F(CurlIo, FollowsRedirectsOnTheSameHostOnly) {
    reply landed;
    landed.body = "landed";
    server.route("/hop0", landed);
    for (int n = 1; n <= LVMETA_CURL_MAX_REDIRECTS + 1; ++n) {
        reply hop;
        hop.status = 302;
        hop.headers = "Location: " + std::string(kBase) + "/hop" + std::to_string(n - 1) + "\r\n";
        server.route("/hop" + std::to_string(n), hop);
    }
    auto redirect_to = [this](const char *path, int status, const std::string &location) {
        reply r;
        r.status = status;
        r.body = "moved";
        if (!location.empty()) r.headers = "Location: " + location + "\r\n";
        server.route(path, r);
    };
    redirect_to("/relative", 301, "/hop0?from=relative");
    redirect_to("/plain-http", 307, server.base() + "/hop0");
    redirect_to("/other-host", 302, std::string(kOmdbBase) + "/hop0");
    redirect_to("/other-port", 308, std::string(kBase) + ":8443/hop0");
    redirect_to("/absolute", 303, std::string(kBase) + "/hop0?from=absolute");
    redirect_to("/ftp", 302, "ftp://127.0.0.1/hop0");
    redirect_to("/malformed", 302, "https://bad host/");
    redirect_to("/nowhere", 302, "");

    struct row {
        const char *path;
        bool answered;
        long code;
        const char *body;      // answered: the body; failed: a piece of the error text
        int landings;          // requests that reached /hop0
    } rows[] = {
        {"/hop1", true, 200, "landed", 1},
        {"/hop3", true, 200, "landed", 1},
        {"/hop4", false, 0, "more than 3 redirects", 0},
        {"/relative", true, 200, "landed", 1},
        {"/absolute", true, 200, "landed", 1},
        {"/plain-http", false, 0, "another host refused", 0},
        {"/other-host", false, 0, "another host refused", 0},
        {"/other-port", false, 0, "another host refused", 0},
        {"/ftp", false, 0, "another host refused", 0},
        {"/malformed", false, 0, "invalid URL", 0},
        {"/nowhere", true, 302, "moved", 0},
    };
    for (const row &r : rows) {
        int before = server.hits("/hop0");
        answer a = get(r.path);
        EXPECT_EQ(server.hits("/hop0") - before, r.landings) << r.path;
        if (r.answered) {
            EXPECT_EQ(a.rc, 0) << r.path << ": " << a.err;
            EXPECT_EQ(a.code, r.code) << r.path;
            EXPECT_EQ(a.body, r.body) << r.path;
        } else {
            EXPECT_NE(a.rc, 0) << r.path;
            EXPECT_FALSE(a.has_body) << r.path;
            EXPECT_NE(a.err.find(r.body), std::string::npos) << r.path << ": " << a.err;
            expect_no_url(a, r.path);
        }
    }
    EXPECT_EQ(server.hits("/hop0"), 4);
    std::vector<seen_request> seen = server.seen();
    bool relative_resolved = false;
    for (const seen_request &s : seen) relative_resolved |= s.target == "/hop0?from=relative";
    EXPECT_TRUE(relative_resolved) << "a relative target keeps the request's https base";
}

TEST_F(CurlIo, ReachesPlainHttpOnlyThroughOverride) {
    const tamrex_io *io = lvmeta_curl_io(backend.get());
    answer plain = fetch(io, server.base() + "/direct?api_key=" + kKey);
    EXPECT_NE(plain.rc, 0);
    EXPECT_NE(plain.err.find("not https"), std::string::npos) << plain.err;
    expect_no_url(plain, "/direct");

    std::string tls_url = "https://127.0.0.1:" + std::to_string(server.port()) + "/tls?api_key=" + kKey;
    answer tls = fetch(io, tls_url);
    EXPECT_NE(tls.rc, 0) << "an https URL is never fetched as plain http";
    expect_no_url(tls, "/tls");

    EXPECT_EQ(server.seen().size(), 0u);
    answer through = get("/through");
    EXPECT_EQ(through.rc, 0) << through.err;
    EXPECT_EQ(server.hits("/through"), 1);
}

TEST_F(CurlIo, TimesOutOnSilentServer) {
    reply silent;
    silent.hang = true;
    server.route("/silent", silent);
    curl_backend quick = make_backend(300, server.base());
    ASSERT_TRUE(quick);

    auto start = std::chrono::steady_clock::now();
    answer a = fetch(lvmeta_curl_io(quick.get()), url("/silent"));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(a.rc, 0);
    EXPECT_FALSE(a.has_body);
    EXPECT_NE(a.err.find("timed out"), std::string::npos) << a.err;
    expect_no_url(a, "/silent");
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(CurlIo, RefusedConnectionTextHoldsNoUrl) {
    refusing_port closed;
    ASSERT_NE(closed.port(), 0);
    curl_backend b = make_backend(5000, "http://127.0.0.1:" + std::to_string(closed.port()));
    ASSERT_TRUE(b);
    answer a = fetch(lvmeta_curl_io(b.get()), url("/3/movie/550"));
    EXPECT_NE(a.rc, 0);
    EXPECT_FALSE(a.has_body);
    EXPECT_EQ(a.err.find("curl error 7:"), 0u) << a.err;
    expect_no_url(a, "/3/movie/550");
}

TEST_F(CurlIo, ConcurrentRequestsFromEightThreads) {
    constexpr int kThreads = 8, kRounds = 25;
    reply missing;
    missing.status = 404;
    missing.body = "no such thing";
    server.route("/missing", missing);
    const tamrex_io *io = lvmeta_curl_io(backend.get());
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRounds; ++n) {
                std::string path = "/echo?t=" + std::to_string(t) + "&n=" + std::to_string(n);
                answer a = fetch(io, url(path));
                if (a.rc != 0 || a.code != 200 || a.body != path + "&api_key=" + kKey) ++bad;
                answer l = fetch(io, url("/missing"));
                if (l.rc != 0 || l.code != 404 || l.body != "no such thing") ++bad;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(server.seen().size(), size_t(2 * kThreads * kRounds));
    // One pooled connection per thread at most, each one kept.
    lvmeta_curl_counters n = counters(backend.get());
    EXPECT_EQ(n.requests, uint64_t(2 * kThreads * kRounds));
    EXPECT_LE(server.stats().connections, kThreads);
    EXPECT_EQ(n.connections, uint64_t(server.stats().connections));
    EXPECT_EQ(n.retries, 0u);
}

TEST_F(CurlIo, InstalledRecordServesLibraryGetPath) {
    lv_test_reset_state();
    lvmeta_set_io(lvmeta_curl_io(backend.get()));
    lvbuf body;
    EXPECT_EQ(lv_http_get(url("/3/movie/550").c_str(), &body), LVMETA_OK);
    ASSERT_NE(body.p, nullptr);
    EXPECT_EQ(std::string(body.p), std::string("/3/movie/550?api_key=") + kKey);
    EXPECT_EQ(lvmeta_last_http_code(), 200);
    EXPECT_STREQ(lvmeta_last_url(), "https://api.themoviedb.org/3/movie/550?api_key=***");
    lv_buf_free(&body);

    refusing_port closed;
    curl_backend refused = make_backend(5000, "http://127.0.0.1:" + std::to_string(closed.port()));
    ASSERT_TRUE(refused);
    lvmeta_set_io(lvmeta_curl_io(refused.get()));
    EXPECT_EQ(lv_http_get(url("/3/movie/550").c_str(), &body), LVMETA_ERR_TRANSPORT);
    std::string err = lvmeta_last_error();
    EXPECT_EQ(err.find("transport: curl error 7:"), 0u) << err;
    EXPECT_EQ(err.find(kKey), std::string::npos) << err;
    EXPECT_EQ(body.p, nullptr);
    lv_test_reset_state();
}

TEST_F(CurlIo, LibraryOperationsFromEightThreadsThroughTheOverride) {
    reply show, search;
    show.body = fixture("tmdb_tv_details_1399.json");
    search.body = fixture("tmdb_search_multi_game_of_thrones.json");
    ASSERT_FALSE(show.body.empty());
    server.route("/3/tv/1399", show);
    server.route("/3/search/multi", search);
    lv_test_reset_state();
    lvmeta_set_io(lvmeta_curl_io(backend.get()));
    ASSERT_EQ(lvmeta_tmdb_set_key(kKey), LVMETA_OK);

    constexpr int kThreads = 8, kRounds = 10;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&failed] {
            for (int n = 0; n < kRounds; ++n) {
                if (lvmeta_tmdb_tv_detail(1399) != LVMETA_OK) ++failed;
                if (lvmeta_tmdb_search_multi("game of thrones", 1) != LVMETA_OK) ++failed;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(failed.load(), 0) << lvmeta_last_error();
    EXPECT_GE(lvmeta_result_count(), 1);
    EXPECT_EQ(server.hits("/3/tv/1399"), kThreads * kRounds);
    EXPECT_EQ(server.hits("/3/search/multi"), kThreads * kRounds);
    for (const seen_request &r : server.seen()) {
        EXPECT_NE(r.target.find(std::string("api_key=") + kKey), std::string::npos) << r.target;
    }
    EXPECT_EQ(std::string(lvmeta_last_url()).find(kKey), std::string::npos);
    lv_test_reset_state();
}

}  // namespace

// The curl backend against a server that means harm: redirects that spell
// the same server in ever new ways, certificates that fail one way each,
// oversized headers, and rate limits at the edge of the clock's range.
// Every server is a loopback one of the test's own, and every request is
// bounded by the backend's timeouts.
#include <gtest/gtest.h>

#include <limits.h>

#include <atomic>
#include <iterator>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "curl_test_util.h"
#include "local_server.h"
#include "lvmeta_curl_internal.h"

namespace {

using ms = std::chrono::milliseconds;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

std::string tmdb_url(const std::string &path) { return kBase + path + "?api_key=" + kKey; }

curl_backend trusting_backend(const local_server &server, lvmeta_curl_options o = test_options()) {
    o.ca_pem = test_ca_pem().c_str();
    return make_backend(o, server.base());
}

reply redirect_to(const std::string &location) {
    reply r;
    r.status = 302;
    r.headers = "Location: " + location + "\r\n";
    return r;
}

size_t pool_servers(lvmeta_curl *c) { return lvcurl_pool_servers(c); }

TEST(CurlHostile, OriginsAreNormalised) {
    struct row {
        const char *url;
        const char *origin;  // "" when the URL names no server
    } rows[] = {
        {"https://api.themoviedb.org/3/x", "https://api.themoviedb.org"},
        {"HTTPS://API.TheMovieDB.org:443/3/x", "https://api.themoviedb.org"},
        {"https://x@api.themoviedb.org/3", "https://api.themoviedb.org"},
        {"https://u:p@api.themoviedb.org:/3", "https://api.themoviedb.org"},
        {"https://api.themoviedb.org:0443?q", "https://api.themoviedb.org"},
        {"http://127.0.0.1:80/a", "http://127.0.0.1"},
        {"http://127.0.0.1:8080#f", "http://127.0.0.1:8080"},
        {"https://[::1]:443/", "https://[::1]"},
        {"https://h:99999/", ""},
        {"https://h:12ab/", ""},
        {"ftp://h/", ""},
        {"no scheme", ""},
        {"https:///path", ""},
    };
    for (const row &r : rows) {
        char out[LVCURL_ORIGIN_MAX];
        size_t n = lvcurl_origin(r.url, out, sizeof out);
        EXPECT_EQ(n ? std::string(out, n) : std::string(), r.origin) << r.url;
    }
    std::string long_host = "https://" + std::string(300, 'a') + "/";
    char out[LVCURL_ORIGIN_MAX];
    EXPECT_EQ(lvcurl_origin(long_host.c_str(), out, sizeof out), 0u);
}

// A redirect to the same server spelt another way still meets the override
// (it never heads for the real host) and shares the one connection.
TEST(CurlHostile, SameServerRedirectsStayOnTheOverride) {
    local_server server(tls_server());
    ASSERT_TRUE(server.listening());
    const char *targets[] = {
        "https://api.themoviedb.org:443/3/landed",
        "https://API.themoviedb.org/3/landed",
        "https://x@api.themoviedb.org/3/landed",
        "https://user:pass@API.TheMovieDB.org:443/3/landed",
        "/3/landed",
    };
    for (size_t i = 0; i < std::size(targets); ++i)
        server.route("/r/" + std::to_string(i), redirect_to(std::string(targets[i]) + "?api_key=" + kKey));
    curl_backend b = trusting_backend(server);
    ASSERT_TRUE(b);
    for (size_t i = 0; i < std::size(targets); ++i) {
        const char *target = targets[i];
        std::string path = "/r/" + std::to_string(i);
        answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url(path));
        EXPECT_EQ(a.rc, 0) << target << ": " << a.err;
        EXPECT_EQ(a.code, 200) << target;
        EXPECT_EQ(a.body, std::string("/3/landed?api_key=") + kKey) << target;
    }
    EXPECT_EQ(server.stats().connections, 1);
    EXPECT_EQ(pool_servers(b.get()), 1u);
}

// Redirects to a new user name each time: one server in the pool, its
// connections within the bound, sequential or at once.
TEST(CurlHostile, UserNamesInRedirectsDoNotGrowThePool) {
    local_server server(tls_server());
    ASSERT_TRUE(server.listening());
    std::atomic<int> serial{0};
    server.route("/hop", handler([&](const seen_request &) {
                     return redirect_to("https://u" + std::to_string(++serial) +
                                        "@api.themoviedb.org/3/ok?api_key=" + kKey);
                 }));
    server.set_latency_ms(2);
    lvmeta_curl_options o = test_options();
    o.max_host_connections = 4;
    curl_backend b = trusting_backend(server, o);
    ASSERT_TRUE(b);
    const tamrex_io *io = lvmeta_curl_io(b.get());
    for (int i = 0; i < 60; ++i) ASSERT_EQ(fetch(io, tmdb_url("/hop")).rc, 0) << i;
    EXPECT_EQ(server.stats().connections, 1);

    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i)
                if (fetch(io, tmdb_url("/hop")).rc != 0) ++bad;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(server.stats().connections, 4);
    EXPECT_EQ(pool_servers(b.get()), 1u);
}

// A server whose handles have all gone idle past the bound is forgotten.
TEST(CurlHostile, IdleServersAreDropped) {
    local_server first(tls_server()), second(tls_server());
    lvmeta_curl_options o = test_options();
    o.idle_timeout_ms = 50;
    o.ca_pem = test_ca_pem().c_str();
    curl_backend b = make_backend(o, "");
    ASSERT_TRUE(b);
    ASSERT_EQ(lvmeta_curl_add_override(b.get(), (std::string(kBase) + "=" + first.base()).c_str()), 0);
    ASSERT_EQ(lvmeta_curl_add_override(b.get(), (std::string(kOmdbBase) + "=" + second.base()).c_str()), 0);
    const tamrex_io *io = lvmeta_curl_io(b.get());
    EXPECT_EQ(fetch(io, tmdb_url("/a")).rc, 0);
    EXPECT_EQ(fetch(io, std::string(kOmdbBase) + "/?apikey=k").rc, 0);
    EXPECT_EQ(pool_servers(b.get()), 2u);
    std::this_thread::sleep_for(ms(150));
    EXPECT_EQ(fetch(io, tmdb_url("/b")).rc, 0);
    EXPECT_EQ(pool_servers(b.get()), 1u);
}

// Each failure says what went wrong, not a neighbour's cause.
TEST(CurlHostile, DiagnosticsNameTheCause) {
    struct row {
        const char *name;
        server_cert cert;
        std::string header;  // an extra response header line
        const char *says;
        const char *never;
    } rows[] = {
        {"expired certificate", server_cert::expired, "", "has expired", "not signed by"},
        {"certificate not yet valid", server_cert::not_yet_valid, "", "is not valid yet", "not signed by"},
        {"certificate of another host", server_cert::other_host, "", "names another host",
         "not signed by"},
        {"header too large", server_cert::good, "X-Pad: " + std::string(200 * 1024, 'a') + "\r\n",
         "response header too large", "out of memory"},
    };
    for (const row &r : rows) {
        server_options so = tls_server();
        so.cert = r.cert;
        local_server server(so);
        ASSERT_TRUE(server.listening()) << r.name;
        reply big;
        big.headers = r.header;
        server.route("/3/x", big);
        curl_backend b = trusting_backend(server);
        ASSERT_TRUE(b) << r.name;
        answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url("/3/x"));
        EXPECT_NE(a.rc, 0) << r.name;
        EXPECT_NE(a.err.find(r.says), std::string::npos) << r.name << ": " << a.err;
        EXPECT_EQ(a.err.find(r.never), std::string::npos) << r.name << ": " << a.err;
        EXPECT_EQ(a.err.find(kKey), std::string::npos) << r.name << ": " << a.err;
    }
}

TEST(CurlHostile, RatePeriodsAreBounded) {
    curl_backend b(lvmeta_curl_new(nullptr));
    ASSERT_TRUE(b);
    struct row {
        int max;
        long per_ms;
        int rc;
    } rows[] = {
        {1, LONG_MAX, LVMETA_CURL_ERR_INVALID},
        {1, LVMETA_CURL_MAX_RATE_PERIOD_MS + 1, LVMETA_CURL_ERR_INVALID},
        {1, 0, LVMETA_CURL_ERR_INVALID},
        {1, LVMETA_CURL_MAX_RATE_PERIOD_MS, LVMETA_CURL_OK},
        {0, LONG_MAX, LVMETA_CURL_OK},  // no limit: the period does not count
    };
    for (const row &r : rows)
        EXPECT_EQ(lvmeta_curl_set_rate_limit(b.get(), "h.example", r.max, r.per_ms), r.rc)
            << r.max << "/" << r.per_ms;
    // A refused call leaves the earlier limit in force.
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "h.example", 3, 1000), LVMETA_CURL_OK);
    EXPECT_EQ(lvmeta_curl_set_rate_limit(b.get(), "h.example", 1, LONG_MAX), LVMETA_CURL_ERR_INVALID);
    int max = -1;
    long per = -1;
    ASSERT_EQ(lvmeta_curl_get_rate_limit(b.get(), "H.EXAMPLE", &max, &per), LVMETA_CURL_OK);
    EXPECT_EQ(max, 3);
    EXPECT_EQ(per, 1000);
    ASSERT_EQ(lvmeta_curl_get_rate_limit(b.get(), "itunes.apple.com", &max, &per), LVMETA_CURL_OK);
    EXPECT_EQ(max, 20);
    EXPECT_EQ(per, 60000);
    ASSERT_EQ(lvmeta_curl_get_rate_limit(b.get(), "nowhere.example", &max, &per), LVMETA_CURL_OK);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(per, 0);

    // The longest period holds: a second turn is never within reach, and the
    // arithmetic on the far slot stays defined.
    lvcurl_limits l;
    ASSERT_TRUE(lvcurl_limits_init(&l));
    EXPECT_EQ(lvcurl_limits_set(&l, "h", 1, 1, LONG_MAX), LVMETA_CURL_ERR_INVALID);
    ASSERT_EQ(lvcurl_limits_set(&l, "h", 1, 1, LVMETA_CURL_MAX_RATE_PERIOD_MS), LVMETA_CURL_OK);
    int64_t now = lvcurl_now_ms();
    EXPECT_GE(lvcurl_limits_admit(&l, "h", 1, now + 1000), now);
    EXPECT_EQ(lvcurl_limits_admit(&l, "h", 1, now + 1000), -1);
    lvcurl_limits_close(&l);
}

}  // namespace

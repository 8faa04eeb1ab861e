// The curl backend in the field's conditions, against a local HTTPS server:
// connection reuse and its bounds, the host's CAs, the rate limits, retries
// of busy answers and failed connections, the User-Agent, the options'
// growth and the counters.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "curl_test_util.h"
#include "local_server.h"
#include "lvmeta_curl_internal.h"
#include "temp_dir.h"

namespace {

using ms = std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// tmdb_url puts this key in each URL it builds, so a test can search an error text for it and
// require that it is absent.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The path must carry no query of its own, since "?api_key=" is appended as it stands: "/ua"
// becomes kBase + "/ua?api_key=" + kKey.
std::string tmdb_url(const std::string &path) { return kBase + path + "?api_key=" + kKey; }

// Waits up to a second for the server's open connections to drop to n.
long open_connections_settle(local_server &server, long n) {
    // The server may notice a close a little after the client makes it, so one read would race.
    // This polls up to 100 times, 10 ms apart, and returns the last count even when n was not
    // reached, so the caller's EXPECT_EQ prints the real number.
    for (int i = 0; i < 100 && server.stats().open != n; ++i) std::this_thread::sleep_for(ms(10));
    return server.stats().open;
}

// Measured on the steady clock, so a change of the wall clock cannot bend a result. The duration
// is cut down to whole milliseconds, not rounded.
long elapsed_ms(steady::time_point since) {
    return long(std::chrono::duration_cast<ms>(steady::now() - since).count());
}

// An HTTP date (IMF-fixdate) of a wall-clock time.
std::string http_date(time_t t) {
    char buf[64];
    tm g;
    // UTC, because the format below ends in a literal "GMT". The date takes 29 characters and a
    // NUL, well inside the buffer.
    gmtime_r(&t, &g);
    strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
}

// A backend that trusts the test CA and sends every service to server.
curl_backend trusting_backend(const local_server &server, lvmeta_curl_options o = test_options(),
                              bool limited = false) {
    // o is a copy, so the caller's options keep their own ca_pem; whatever they held there is
    // replaced for this backend.
    o.ca_pem = test_ca_pem().c_str();
    return make_backend(o, server.base(), limited);
}

TEST(CurlReuse, SequentialRequestsShareOneConnectionAndHandshake) {
    local_server server(tls_server());
    ASSERT_TRUE(server.listening());
    reply closing;
    // The server closes the connection after it has sent this answer, unlike the numbered movie
    // paths, which leave it open.
    closing.close = true;
    server.route("/closing", closing);
    curl_backend b = trusting_backend(server);
    ASSERT_TRUE(b);
    const tamrex_io *io = lvmeta_curl_io(b.get());
    for (int i = 0; i < 20; ++i) {
        answer a = fetch(io, tmdb_url("/3/movie/" + std::to_string(i)));
        ASSERT_EQ(a.rc, 0) << a.err;
        // No route is set for these paths, and the expected body is the request's own path and
        // query. An answer that belonged to another request would therefore show.
        EXPECT_EQ(a.body, "/3/movie/" + std::to_string(i) + "?api_key=" + kKey);
    }
    // The reuse is checked from both ends: the server's own statistics and the backend's counters
    // must agree on one connection and one handshake for the 20 requests.
    EXPECT_EQ(server.stats().connections, 1);
    EXPECT_EQ(server.stats().handshakes, 1);
    lvmeta_curl_counters n = counters(b.get());
    EXPECT_EQ(n.requests, 20u);
    EXPECT_EQ(n.connections, 1u);
    EXPECT_EQ(n.tls_handshakes, 1u);

    // A server that closes after its answer costs a new connection next time.
    EXPECT_EQ(fetch(io, tmdb_url("/closing")).rc, 0);
    // "/closing" still travelled on the first connection. This request finds it closed and opens
    // another, so both counts go from 1 to 2, and the reconnect must not count as a retry.
    EXPECT_EQ(fetch(io, tmdb_url("/after")).rc, 0);
    n = counters(b.get());
    EXPECT_EQ(n.connections, 2u);
    EXPECT_EQ(n.tls_handshakes, 2u);
    EXPECT_EQ(server.stats().connections, 2);
    EXPECT_EQ(n.retries, 0u);
    EXPECT_EQ(n.limiter_wait_ms, 0u);

    // Two connections were made but the server closed the first, so one is left open until the
    // backend is freed.
    EXPECT_EQ(open_connections_settle(server, 1), 1);
    // io was obtained from this backend and is not used again after the reset.
    b.reset();
    EXPECT_EQ(open_connections_settle(server, 0), 0) << "freeing the backend closes its connections";
}

TEST(CurlReuse, IdleConnectionsCloseAfterTheBound) {
    struct row {
        long idle_timeout_ms;
        int pause_ms;
        long connections;
    } rows[] = {
        {0, 300, 1},    // the default bound keeps it
        {100, 300, 2},  // gone by the second request
    };
    for (const row &r : rows) {
        // A fresh server for each row, so its connection count starts from zero.
        local_server server(tls_server());
        lvmeta_curl_options o = test_options();
        o.idle_timeout_ms = r.idle_timeout_ms;
        curl_backend b = trusting_backend(server, o);
        ASSERT_TRUE(b);
        EXPECT_EQ(fetch(lvmeta_curl_io(b.get()), tmdb_url("/one")).rc, 0);
        // The pause is 300 ms in both rows. It outlasts the 100 ms bound, so the second row needs
        // a second connection; in the first row, 0 selects the default and the connection is still
        // there.
        std::this_thread::sleep_for(ms(r.pause_ms));
        EXPECT_EQ(fetch(lvmeta_curl_io(b.get()), tmdb_url("/two")).rc, 0);
        EXPECT_EQ(server.stats().connections, r.connections) << r.idle_timeout_ms;
        EXPECT_EQ(counters(b.get()).connections, uint64_t(r.connections)) << r.idle_timeout_ms;
        EXPECT_EQ(open_connections_settle(server, 1), 1) << "an idle connection is closed, not left";
    }
}

TEST(CurlReuse, ThreadsShareAtMostTheHostBoundOfConnections) {
    constexpr int kThreads = 8, kRounds = 12;
    struct row {
        int max_host_connections;
        // The most connections the server may see. Eight threads with one request each at a time
        // never need more than 8; with max_host_connections at 2 they have to take turns on two.
        long bound;
    } rows[] = {{0, 8}, {2, 2}};
    for (const row &r : rows) {
        local_server server(tls_server());
        // The delay makes requests overlap, so the threads really compete for connections instead
        // of finding one idle each time.
        server.set_latency_ms(5);
        lvmeta_curl_options o = test_options();
        o.max_host_connections = r.max_host_connections;
        curl_backend b = trusting_backend(server, o);
        ASSERT_TRUE(b);
        const tamrex_io *io = lvmeta_curl_io(b.get());
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the threads are joined before those variables leave
            // scope.
            threads.emplace_back([&, t] {
                for (int n = 0; n < kRounds; ++n) {
                    // Unique for each request as long as kRounds stays at 100 or less: thread 3 in
                    // round 5 asks for "/3/tv/305". A body handed to the wrong thread is then
                    // counted as bad.
                    std::string path = "/3/tv/" + std::to_string(t * 100 + n);
                    answer a = fetch(io, tmdb_url(path));
                    if (a.rc != 0 || a.body != path + "?api_key=" + kKey) ++bad;
                }
            });
        }
        // Joined before the counts are read, so no request is still under way when the two sides
        // are compared.
        for (std::thread &th : threads) th.join();
        EXPECT_EQ(bad.load(), 0) << r.bound;
        // Only a range is checked, since how many connections are opened up to the bound depends
        // on how the threads are scheduled.
        EXPECT_LE(server.stats().connections, r.bound);
        EXPECT_GE(server.stats().connections, 1);
        lvmeta_curl_counters n = counters(b.get());
        EXPECT_EQ(n.requests, uint64_t(kThreads * kRounds));
        EXPECT_EQ(n.connections, uint64_t(server.stats().connections));
        EXPECT_EQ(n.tls_handshakes, uint64_t(server.stats().handshakes));
    }
}

TEST(CurlReuse, OffersHttp2) {
    // Without this feature bit libcurl cannot offer "h2", so the test is skipped, not failed.
    if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2))
        GTEST_SKIP() << "this libcurl has no HTTP/2";
    local_server server(tls_server());
    curl_backend b = trusting_backend(server);
    ASSERT_TRUE(b);
    EXPECT_EQ(fetch(lvmeta_curl_io(b.get()), tmdb_url("/alpn")).rc, 0);
    std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Position 0 means that "h2" leads the client's ALPN list, as its first preference. Only the
    // offer is checked, not the protocol the connection ended up using.
    EXPECT_EQ(seen[0].alpn_offered.find("h2"), 0u) << seen[0].alpn_offered;
}

TEST(CurlTrust, HostGivenCAs) {
    local_server server(tls_server());
    ASSERT_TRUE(server.listening());
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    // The rows below keep bare pointers into file, hashed.path and missing, so these strings have
    // to live until the loop ends.
    std::string file = dir.path + "/ca.pem";
    ASSERT_TRUE(write_test_ca_file(file));
    temp_dir hashed;
    ASSERT_TRUE(write_test_ca_dir(hashed.path));
    std::string missing = dir.path + "/missing.pem";

    // The first three rows each name the test CA in one way only, so each option is shown to work
    // by itself. The last three name no usable CA and must fail.
    struct row {
        const char *name;
        const char *ca_file, *ca_dir, *ca_pem;
        const char *error;  // NULL: the answer arrives
    } rows[] = {
        {"ca_file", file.c_str(), nullptr, nullptr, nullptr},
        {"ca_dir", nullptr, hashed.path.c_str(), nullptr, nullptr},
        {"ca_pem", nullptr, nullptr, test_ca_pem().c_str(), nullptr},
        {"default store", nullptr, nullptr, nullptr, "curl error 60:"},
        {"empty texts", "", "", "", "curl error 60:"},
        {"unreadable file", missing.c_str(), nullptr, nullptr, "curl error 77:"},
    };
    for (const row &r : rows) {
        lvmeta_curl_options o = test_options();
        o.ca_file = r.ca_file;
        o.ca_dir = r.ca_dir;
        o.ca_pem = r.ca_pem;
        curl_backend b = make_backend(o, server.base());
        ASSERT_TRUE(b) << r.name;
        answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url("/3/configuration"));
        if (!r.error) {
            EXPECT_EQ(a.rc, 0) << r.name << ": " << a.err;
            EXPECT_EQ(a.code, 200) << r.name;
            continue;
        }
        EXPECT_NE(a.rc, 0) << r.name;
        // The text has to begin with libcurl's number: 60 when the server's certificate does not
        // verify, 77 when the CA file cannot be read. Empty strings must behave like unset options
        // and give 60, not 77.
        EXPECT_EQ(a.err.find(r.error), 0u) << r.name << ": " << a.err;
        // The failure also has to point the host at the options that settle it.
        EXPECT_NE(a.err.find("ca_file, ca_dir or ca_pem option"), std::string::npos)
            << r.name << ": " << a.err;
        // Neither the key from the URL nor the local directory of the CA file may appear in the
        // text.
        EXPECT_EQ(a.err.find(kKey), std::string::npos) << a.err;
        EXPECT_EQ(a.err.find(dir.path), std::string::npos) << a.err;
        EXPECT_EQ(counters(b.get()).retries, 0u) << r.name << ": a refusal is not retried";
    }
    // Six rows ran against this one server, and the three with a usable CA account for the 3
    // requests. The others stop in the TLS handshake, before any HTTP, and so before the key, is
    // sent.
    EXPECT_EQ(server.seen().size(), 3u) << "no request reached an unverified server";
}

TEST(CurlTrust, TextsAreCopied) {
    local_server server(tls_server());
    std::string pem = test_ca_pem();
    std::string agent = "Player/1.0";
    lvmeta_curl_options o = test_options();
    o.ca_pem = pem.c_str();
    o.user_agent = agent.c_str();
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    // The same length is written over the old text, so the pointers given to the backend stay
    // valid but now lead to x's. A backend that had kept the pointers would find no certificate
    // and send the wrong agent.
    pem.assign(pem.size(), 'x');
    agent.assign(agent.size(), 'x');
    EXPECT_EQ(fetch(lvmeta_curl_io(b.get()), tmdb_url("/copied")).rc, 0);
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].user_agent, "Player/1.0");
}

TEST(CurlOptions, UserAgent) {
    local_server server;
    struct row {
        const char *set;
        const char *sent;  // NULL: the backend is refused
    } rows[] = {
        {nullptr, "libtamrex-lumivue-metadata-client/" LVMETA_VERSION},
        {"", "libtamrex-lumivue-metadata-client/" LVMETA_VERSION},
        {"MediaPlayer/4.2 (Android 14)", "MediaPlayer/4.2 (Android 14)"},
        {"Bad\r\nX-Injected: 1", nullptr},
        {"Bad\tTab", nullptr},
    };
    for (const row &r : rows) {
        lvmeta_curl_options o = test_options();
        o.user_agent = r.set;
        // Built directly instead of through make_backend, because a refusal shows as a null result
        // of lvmeta_curl_new itself. The override to the local server is then added by hand for
        // the accepted rows.
        curl_backend b(lvmeta_curl_new(&o));
        // A CR LF in the agent would start a header line of its own, so the text is refused
        // outright rather than cleaned up; a tab is refused too.
        if (!r.sent) {
            EXPECT_FALSE(b) << r.set;
            continue;
        }
        ASSERT_TRUE(b);
        ASSERT_EQ(lvmeta_curl_add_override(b.get(), (std::string(kBase) + "=" + server.base()).c_str()),
                  LVMETA_CURL_OK);
        // Forgets the earlier rows' requests, so that exactly one is seen for this row.
        server.reset();
        EXPECT_EQ(fetch(lvmeta_curl_io(b.get()), tmdb_url("/ua")).rc, 0);
        ASSERT_EQ(server.seen().size(), 1u);
        EXPECT_EQ(server.seen()[0].user_agent, r.sent);
    }
}

TEST(CurlOptions, SizeLetsTheStructGrow) {
    // A host built against a later header: the options and fields this
    // build does not know.
    struct later_options {
        // Must stay the first member: the backend gets &o.known and learns only from size how far
        // the struct reaches beyond it.
        lvmeta_curl_options known;
        long unknown[2];
    };
    struct row {
        const char *name;
        size_t size;
        long unknown;
        bool made;
    } rows[] = {
        {"zero-initialised", 0, 0, true},
        {"this release", sizeof(lvmeta_curl_options), 0, true},
        {"the oldest fields", offsetof(lvmeta_curl_options, user_agent), 0, true},
        {"later, unknown fields zero", sizeof(later_options), 0, true},
        {"later, an unknown field set", sizeof(later_options), 7, false},
        {"too small", sizeof(size_t), 0, false},
    };
    for (const row &r : rows) {
        later_options o;
        // Clears the padding and the unknown tail as well, so a row differs from all-zero only in
        // the fields set below.
        memset(&o, 0, sizeof o);
        o.known.size = r.size;
        o.known.total_timeout_ms = 1000;
        // The last unknown field is the one set, so a check that stopped after the first one would
        // miss the 7. A later host that uses an option this build lacks is refused, not silently
        // ignored.
        o.unknown[1] = r.unknown;
        curl_backend b(lvmeta_curl_new(&o.known));
        EXPECT_EQ(bool(b), r.made) << r.name;
    }
    // A null pointer must simply be tolerated; there is nothing to check but that the call
    // returns.
    lvmeta_curl_options_init(nullptr);

    for (int field = 0; field < 7; ++field) {
        lvmeta_curl_options o = test_options();
        long *numbers[] = {&o.connect_timeout_ms, &o.total_timeout_ms, &o.idle_timeout_ms,
                           &o.retry_base_ms, &o.max_retry_wait_ms};
        // Fields 0 to 4 go through the table of long pointers; 5 and 6 are set by name, being no
        // part of that table. Each pass makes one field negative and leaves the others as
        // test_options set them.
        if (field < 5) *numbers[field] = -1;
        else if (field == 5) o.max_host_connections = -1;
        else o.max_attempts = -1;
        EXPECT_FALSE(curl_backend(lvmeta_curl_new(&o))) << "negative field " << field;
    }
}

TEST(CurlLimits, AdmissionsFollowEachHostsWindow) {
    // Null options are accepted and give the defaults, including the built-in rate limits that the
    // first three rows rely on.
    curl_backend b(lvmeta_curl_new(nullptr));
    ASSERT_TRUE(b);
    // Mixed case on purpose: the row further down asks for "example.org" and has to meet this
    // limit.
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "Example.ORG", 2, 1000), LVMETA_CURL_OK);
    struct row {
        const char *host;
        int requests;
        int64_t last_not_before_ms;  // the last admission's offset from the first
        int64_t last_before_ms;
    } rows[] = {
        {"api.themoviedb.org", 41, 1000, 1500},   // 40 per second
        {"API.themoviedb.org", 40, 1000, 2500},   // the same host: the next second's 40
        {"itunes.apple.com", 21, 60000, 62000},   // 20 per minute
        {"www.omdbapi.com", 100, 0, 500},         // no limit
        {"example.org", 5, 2000, 2500},           // set above, case aside
    };
    // The second row carries on in the window the first row used, so its offset is taken from the
    // very first TMDb admission: 41 + 40 = 81 in all, two windows of 40 and one more.
    int64_t first_tmdb = -1;
    for (const row &r : rows) {
        size_t len = strlen(r.host);
        // The result is a time on the clock of lvcurl_now_ms, or -1 for a refusal; a last argument
        // of -1 sets no bound on the turn.
        int64_t first = lvcurl_limits_admit(&b->limits, r.host, len, -1), last = first;
        if (first_tmdb < 0) first_tmdb = first;
        // Only the second row's host begins with a capital A, which marks it as the continuation.
        if (r.host[0] == 'A') first = first_tmdb;
        // With 2 per 1000 ms, the five requests to example.org fall at about 0, 0, 1000, 1000 and
        // 2000 ms, so the last offset must lie from 2000 up to 2500.
        for (int i = 1; i < r.requests; ++i) last = lvcurl_limits_admit(&b->limits, r.host, len, -1);
        EXPECT_GE(last - first, r.last_not_before_ms) << r.host;
        EXPECT_LT(last - first, r.last_before_ms) << r.host;
    }
    // A turn past the bound is refused and not taken.
    int64_t now = lvcurl_now_ms();
    // The 21 admissions above used up the first minute and began the next, so after the first 20
    // the turn lies far beyond now + 1000. The 16 is the length of the host name.
    EXPECT_EQ(lvcurl_limits_admit(&b->limits, "itunes.apple.com", 16, now + 1000), -1);
    // A maximum of 0 lifts the limit, and a window of 0 is accepted with it, while a maximum of 1
    // with a window of 0 is refused below. The next admission then comes at once.
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "itunes.apple.com", 0, 0), LVMETA_CURL_OK);
    EXPECT_LT(lvcurl_limits_admit(&b->limits, "itunes.apple.com", 16, now + 1000), now + 500);

    struct bad {
        const char *host;
        int max;
        long per_ms;
    } bads[] = {{nullptr, 1, 1}, {"", 1, 1}, {"h", -1, 1}, {"h", 100001, 1}, {"h", 1, 0}};
    for (const bad &x : bads)
        EXPECT_EQ(lvmeta_curl_set_rate_limit(b.get(), x.host, x.max, x.per_ms), LVMETA_CURL_ERR_INVALID)
            << (x.host ? x.host : "NULL") << " " << x.max << " " << x.per_ms;
    EXPECT_EQ(lvmeta_curl_set_rate_limit(nullptr, "h", 1, 1), LVMETA_CURL_ERR_INVALID);
}

TEST(CurlLimits, RequestsKeepToTheLimitOfTheirServiceBeforeOverrides) {
    local_server server;
    // The last argument keeps the rate limits in force; the tests that leave it out expect no
    // limiter wait.
    curl_backend b = make_backend(test_options(), server.base(), true);
    ASSERT_TRUE(b);
    // The limit is set for the service's own host although the requests go to the local server, so
    // it must be looked up before the override is applied.
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "api.themoviedb.org", 3, 300), LVMETA_CURL_OK);
    const tamrex_io *io = lvmeta_curl_io(b.get());
    auto start = steady::now();
    // At 3 per 300 ms, the seven requests start at about 0, 0, 0, 300, 300, 300 and 600 ms. That
    // is why the total must reach 590 ms, with 10 ms of slack.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(fetch(io, tmdb_url("/3/limited")).rc, 0);
    long took = elapsed_ms(start);
    // OMDb goes to the same server, unlimited.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(fetch(io, std::string(kOmdbBase) + "/?i=tt" + std::to_string(i) + "&apikey=K").rc, 0);
    // Were the limit tied to the address actually contacted, these seven would queue behind the
    // TMDb requests and take far longer than 250 ms.
    EXPECT_LT(elapsed_ms(start) - took, 250) << "OMDb has no limit";

    EXPECT_GE(took, 590);
    EXPECT_LT(took, 2000);
    std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 14u);
    // Each request is compared with the one three places before it, which tests any window of 300
    // ms and not just windows counted from the start.
    for (size_t i = 3; i < 7; ++i)
        EXPECT_GE(seen[i].at - seen[i - 3].at, ms(290)) << "no 300 ms holds 4 requests: " << i;
    // The fourth and the seventh request each wait about 300 ms, near 600 in total.
    EXPECT_GE(counters(b.get()).limiter_wait_ms, 550u);
}

// A route whose first answers are busy and whose last is good.
std::vector<reply> busy_then_ok(int busy, int status, const std::string &retry_after) {
    // One more element than the busy count: busy = 2 gives busy, busy, good. The last keeps the
    // default status.
    std::vector<reply> seq(size_t(busy) + 1);
    for (int i = 0; i < busy; ++i) {
        seq[size_t(i)].status = status;
        seq[size_t(i)].body = "busy";
        // An empty retry_after leaves the header out altogether, which is the case where the
        // backend falls back to its own backoff.
        if (!retry_after.empty()) seq[size_t(i)].headers = "Retry-After: " + retry_after + "\r\n";
    }
    seq.back().body = "good";
    return seq;
}

TEST(CurlRetry, BusyAnswers) {
    // An hour to either side, so the time the rows take to run cannot turn one case into the
    // other.
    std::string far_date = http_date(time(nullptr) + 3600);
    std::string past_date = http_date(time(nullptr) - 3600);
    struct row {
        const char *name;
        const char *base;     // the service asked
        int busy;             // busy answers before a good one
        int status;
        std::string retry_after;
        int max_attempts;     // 0: the default
        long total_ms;
        // Attempts, the first included, so the loop expects hits - 1 retries. For "three attempts
        // at most", five busy answers are ready but the default stops after 3, giving 2 retries
        // and a 429.
        int hits;             // requests the server answers
        long code;            // the status handed back
        // "429 with Retry-After 1" waits a second between its two requests, hence at least 950 ms.
        // Where the wait is beyond the cap or the total timeout, the small maximum shows that the
        // busy answer is handed back at once, with no shortened wait.
        long min_ms, max_ms;  // how long the request takes
    } rows[] = {
        {"429 with Retry-After 1", kBase, 1, 429, "1", 0, 5000, 2, 200, 950, 1900},
        {"503 with backoff", kBase, 1, 503, "", 0, 5000, 2, 200, 10, 900},
        {"429 with a date past", kBase, 2, 429, past_date, 0, 5000, 3, 200, 0, 900},
        {"Retry-After beyond the cap", kBase, 1, 429, "5", 0, 5000, 1, 429, 0, 900},
        {"a date beyond the cap", kBase, 1, 429, far_date, 0, 5000, 1, 429, 0, 900},
        {"garbage Retry-After: backoff", kBase, 1, 429, "soon", 0, 5000, 2, 200, 10, 900},
        {"three attempts at most", kBase, 5, 429, "0", 0, 5000, 3, 429, 0, 900},
        {"attempts as set", kBase, 5, 503, "0", 5, 5000, 5, 503, 0, 900},
        {"retries off", kBase, 1, 429, "0", 1, 5000, 1, 429, 0, 900},
        {"a wait past the total timeout", kBase, 1, 429, "1", 0, 800, 1, 429, 0, 700},
        {"iTunes 403", kItunesBase, 1, 403, "0", 0, 5000, 2, 200, 0, 900},
        {"TMDb 403 is an answer", kBase, 1, 403, "0", 0, 5000, 1, 403, 0, 900},
        {"OMDb 403 is an answer", kOmdbBase, 1, 403, "0", 0, 5000, 1, 403, 0, 900},
        {"500 is an answer", kBase, 1, 500, "0", 0, 5000, 1, 500, 0, 900},
    };
    local_server server;
    int n = 0;
    for (const row &r : rows) {
        // A path of its own for each row, so hits on the shared server count from zero.
        std::string path = "/busy" + std::to_string(n++);
        server.route(path, busy_then_ok(r.busy, r.status, r.retry_after));
        lvmeta_curl_options o = test_options(r.total_ms);
        o.max_attempts = r.max_attempts;
        curl_backend b = make_backend(o, server.base());
        ASSERT_TRUE(b);
        auto start = steady::now();
        // r.base decides what a status means: a 403 is busy for iTunes and retried, but final for
        // TMDb and OMDb.
        answer a = fetch(lvmeta_curl_io(b.get()), std::string(r.base) + path + "?api_key=" + kKey);
        long took = elapsed_ms(start);
        // rc is 0 even when the last answer is a 429 or 503: it tells that an answer arrived, and
        // code carries the status.
        EXPECT_EQ(a.rc, 0) << r.name << ": " << a.err;
        EXPECT_EQ(a.code, r.code) << r.name;
        EXPECT_EQ(a.body, r.code == 200 ? "good" : "busy") << r.name;
        EXPECT_EQ(server.hits(path), r.hits) << r.name;
        EXPECT_EQ(counters(b.get()).retries, uint64_t(r.hits - 1)) << r.name;
        EXPECT_EQ(counters(b.get()).requests, uint64_t(r.hits)) << r.name;
        EXPECT_GE(took, r.min_ms) << r.name;
        EXPECT_LT(took, r.max_ms) << r.name;
    }
}

TEST(CurlRetry, RetryAfterDateIsWaitedFor) {
    local_server server;
    // Shared with the handler, which runs while the test thread waits in fetch, hence the atomics.
    std::atomic<int> calls{0};
    std::atomic<long long> not_before_ms{0};
    server.route("/dated", handler([&](const seen_request &) {
        reply r;
        if (calls++ == 0) {
            // The next whole second: a wait of at most 1 s.
            time_t next = time(nullptr) + 1;
            // An HTTP date holds whole seconds only, so this is the exact moment the header names.
            // Asked at 10.3 s, it is 11 s and the wait is about 700 ms.
            not_before_ms = (long long)next * 1000;
            r.status = 429;
            r.headers = "Retry-After: " + http_date(next) + "\r\n";
        } else {
            r.body = "good";
        }
        return r;
    }));
    curl_backend b = make_backend(test_options(), server.base());
    ASSERT_TRUE(b);
    answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url("/dated"));
    EXPECT_EQ(a.code, 200) << a.err;
    std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // at is compared with a time taken from time(), so it has to come from a clock that counts
    // from the Unix epoch.
    long long second_ms =
        std::chrono::duration_cast<ms>(seen[1].at.time_since_epoch()).count();
    EXPECT_GE(second_ms, not_before_ms.load() - 20) << "asked again before the date";
    EXPECT_LT(second_ms, not_before_ms.load() + 500);
}

TEST(CurlRetry, TotalTimeoutHoldsAcrossRetries) {
    // Every answer is busy and slow; the attempts stop at the total timeout
    // and the last answer is handed back.
    local_server server;
    reply slow;
    slow.status = 503;
    slow.body = "busy";
    slow.headers = "Retry-After: 0\r\n";
    slow.latency_ms = 300;
    server.route("/slow", slow);
    lvmeta_curl_options o = test_options(700);
    // Far more attempts than fit in the time, so only the 700 ms can end the retries.
    o.max_attempts = 10;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    auto start = steady::now();
    answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url("/slow"));
    long took = elapsed_ms(start);
    EXPECT_EQ(a.rc, 0) << a.err;
    EXPECT_EQ(a.code, 503);
    EXPECT_EQ(a.body, "busy");
    // Answers arrive at about 300 and 600 ms. A third attempt could not finish by 700, so the
    // server sees two or three requests, depending on whether it is begun, and the 503 already
    // received is returned with rc 0.
    EXPECT_GE(server.hits("/slow"), 2);
    EXPECT_LE(server.hits("/slow"), 3);
    EXPECT_LT(took, 1000);
}

TEST(CurlRetry, FailedConnectionsAreTriedOnceMore) {
    // Has to outlive the loop, because the refused rows depend on nothing else listening on this
    // port.
    refusing_port closed;
    std::string refused = "http://127.0.0.1:" + std::to_string(closed.port());
    local_server server;
    reply drop;
    // The connection is closed without an answer.
    drop.drop = true;
    reply good;
    good.body = "good";
    server.route("/drop-once", std::vector<reply>{drop, good});
    // The good answer in third place must not be reached: a failed connection gets one more
    // attempt, although busy answers get up to three in all.
    server.route("/drop-twice", std::vector<reply>{drop, drop, good});
    reply silent;
    silent.hang = true;
    server.route("/silent", silent);

    struct row {
        const char *name;
        std::string target, path;
        int max_attempts;
        long timeout_ms;
        int rc;
        // Attempts, including those that never got a connection: "refused" counts 2 requests and
        // so 1 retry.
        uint64_t requests;
        const char *text;  // the answer's body, or a piece of the failure text
    } rows[] = {
        {"refused", refused, "/x", 0, 5000, -1, 2, "curl error 7:"},
        {"refused, retries off", refused, "/x", 1, 5000, -1, 1, "curl error 7:"},
        {"closed unanswered once", server.base(), "/drop-once", 0, 5000, 0, 2, "good"},
        {"closed unanswered twice", server.base(), "/drop-twice", 0, 5000, -1, 2, "curl error 52:"},
        {"a timeout is not retried", server.base(), "/silent", 0, 300, -1, 1, "timed out"},
    };
    for (const row &r : rows) {
        lvmeta_curl_options o = test_options(r.timeout_ms);
        o.max_attempts = r.max_attempts;
        curl_backend b = make_backend(o, r.target);
        ASSERT_TRUE(b);
        answer a = fetch(lvmeta_curl_io(b.get()), tmdb_url(r.path));
        EXPECT_EQ(a.rc, r.rc) << r.name;
        // libcurl's 7 means that it could not connect, 52 that the server closed without sending
        // anything. Rows with rc 0 look in the body instead.
        EXPECT_NE((r.rc ? a.err : a.body).find(r.text), std::string::npos) << r.name << ": " << a.err;
        EXPECT_EQ(a.err.find(kKey), std::string::npos) << a.err;
        lvmeta_curl_counters n = counters(b.get());
        EXPECT_EQ(n.requests, r.requests) << r.name;
        EXPECT_EQ(n.retries, r.requests - 1) << r.name;
    }
}

TEST(CurlRetry, RetryTimingHelpers) {
    struct row {
        const char *value;
        int64_t min_ms, max_ms;  // -1, -1: not a Retry-After
    } rows[] = {
        {"0", 0, 0},
        {"1", 1000, 1000},
        {" 120 ", 120000, 120000},
        {"99999999999999999999", -1, -1},
        {"1.5", -1, -1},
        {"-1", -1, -1},
        {"", -1, -1},
        {"soon", -1, -1},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 0, 0},  // past
        {nullptr, -1, -1},
    };
    for (const row &r : rows) {
        // For rows with -1, -1 the two checks together admit only -1. A date in the past is still
        // a valid value and gives 0, ask again now, while a number too large to hold is rejected
        // and does not wrap.
        int64_t got = lvcurl_retry_after_ms(r.value);
        EXPECT_GE(got, r.min_ms) << (r.value ? r.value : "NULL");
        EXPECT_LE(got, r.max_ms) << (r.value ? r.value : "NULL");
    }
    // Part of the current second has already passed, so a date 30 s ahead leaves between 29 and 30
    // s; the lower bound allows another second for a slow run.
    int64_t ahead = lvcurl_retry_after_ms(http_date(time(nullptr) + 30).c_str());
    EXPECT_GT(ahead, 28000);
    EXPECT_LE(ahead, 30000);

    // The helper takes the seed by pointer, so the same atomic serves all 400 calls and the waits
    // can differ from one to the next.
    std::atomic<uint64_t> seed{42};
    int64_t lowest = INT64_MAX, highest = 0;
    for (int i = 0; i < 200; ++i) {
        // The base of 500 ms applies before the second attempt and doubles before the third, each
        // spread by a quarter either way: 500 gives 375 to 625, 1000 gives 750 to 1250.
        int64_t second = lvcurl_backoff_ms(500, 2, &seed);
        int64_t third = lvcurl_backoff_ms(500, 3, &seed);
        EXPECT_GE(second, 375);
        EXPECT_LE(second, 625);
        EXPECT_GE(third, 750);
        EXPECT_LE(third, 1250);
        lowest = std::min(lowest, second);
        highest = std::max(highest, second);
    }
    // The second attempt's range is 250 ms wide, and 200 samples must cover more than 150 of it; a
    // fixed wait would give 0.
    EXPECT_GT(highest - lowest, 150) << "the waits are spread";
}

}  // namespace

// The backend record on the engine: calls from many threads completed from
// the one engine thread, request and answer headers, cancels of a call in
// flight, waiting for a connection or for its turn, freeing the backend
// with calls in flight, a server that resets every connection, and the CA
// bundle read once.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "curl_test_util.h"
#include "local_server.h"
#include "lvmeta_client.h"
#include "temp_dir.h"

namespace {

using ms = std::chrono::milliseconds;
using steady = std::chrono::steady_clock;

// The body the show routes answer with. The reset test compares it byte for byte with what
// arrives, so what reaches the caller must be exactly this text.
constexpr char kShow[] = "{\"id\":1399,\"name\":\"Game of Thrones\",\"first_air_date\":\"2011-04-17\"}";

struct client_deleter {
    // Lets client_ptr release the client through the library's own call. The tests declare the
    // client after the backend, so at scope end the client goes first and the backend whose record
    // it was given goes second.
    void operator()(lvmeta_client *c) const { lvmeta_client_free(c); }
};
using client_ptr = std::unique_ptr<lvmeta_client, client_deleter>;

// Builds a client on the backend's record. It gives back an empty pointer when lvmeta_client_new
// returns anything but LVMETA_OK, which is why callers assert on the result before they use it.
client_ptr client_on(lvmeta_curl *b, int timeout_ms = 0) {
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "k";
    o.timeout_ms = timeout_ms;
    o.backend = lvmeta_curl_backend(b);
    lvmeta_client *c = nullptr;
    return client_ptr(lvmeta_client_new(&o, &c) == LVMETA_OK ? c : nullptr);
}

// Results of async calls, gathered as their done callbacks run.
struct gathered {
    // Guards the four vectors below. An index means the same call in each of them, because done
    // appends to all four under one hold of this lock.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> codes;
    std::vector<std::string> errors;
    std::vector<std::string> etags;
    std::vector<pthread_t> threads;

    // Runs on whichever thread completes the call, and that thread's id is recorded for the tests
    // to compare. The user pointer is the gathered object itself, so the object has to outlive the
    // calls that were given it.
    static void done(void *user, lvmeta_result *r) {
        auto *g = static_cast<gathered *>(user);
        std::lock_guard<std::mutex> hold(g->mu);
        g->codes.push_back(lvmeta_result_code(r));
        g->errors.push_back(lvmeta_result_error(r));
        g->etags.push_back(lvmeta_result_header(r, "ETag"));
        g->threads.push_back(pthread_self());
        // Freed after the code, error text and header have been stored in the vectors, since they
        // are read out of the result.
        lvmeta_result_free(r);
        // Notified with mu still held, so a waiter cannot see the last count, return and let the
        // test destroy cv while this call is still using it.
        g->cv.notify_all();
    }
    // Waits up to limit for n results; the count then.
    size_t wait_for(size_t n, ms limit) {
        std::unique_lock<std::mutex> hold(mu);
        // The predicate is tested before any waiting, so a limit of 0 simply reads the present
        // count. A timeout is no error here: the caller compares the returned count with n.
        cv.wait_for(hold, limit, [&] { return codes.size() >= n; });
        return codes.size();
    }
};

// Counts request_done reports: one per request the engine ended.
struct report_count {
    // Raised inside the backend's callback and read by the test thread without a lock, hence
    // atomic.
    std::atomic<int> n{0};
    static void note(void *ctx, const lvmeta_curl_request_report *) {
        ++static_cast<report_count *>(ctx)->n;
    }
    // Polls every 5 ms until the count is at least want or the limit has passed. A higher count
    // also passes, so this shows that enough reports came, not that there were no extra ones.
    bool reaches(int want, ms limit) {
        auto until = steady::now() + limit;
        while (n.load() < want && steady::now() < until) std::this_thread::sleep_for(ms(5));
        return n.load() >= want;
    }
};

// A TCP server on 127.0.0.1 that resets every connection it accepts.
class resetting_server {
public:
    // Any failing step returns early with port_ still 0 and no thread started, and the test checks
    // for that port before it goes on.
    resetting_server() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        sockaddr *addr = reinterpret_cast<sockaddr *>(&a);
        // The port in the address was left 0, so the kernel picks a free one at bind. getsockname
        // then writes the chosen port back into the same struct, where port_ is taken from.
        if (fd_ < 0 || bind(fd_, addr, sizeof a) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, addr, &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                // Waiting at most 50 ms at a time lets the loop look at stop_ again. A plain
                // blocking accept would leave the destructor's join waiting for a connection that
                // may not come.
                if (poll(&p, 1, 50) <= 0) continue;
                int k = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (k < 0) continue;
                ++accepted_;
                // Lingering switched on with a time of zero makes close send a reset instead of
                // the usual orderly shutdown, so the client sees a connection error and not an
                // empty answer.
                linger l{1, 0};
                setsockopt(k, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                close(k);
            }
        });
    }
    ~resetting_server() {
        // The order matters: the flag ends the loop, the join waits for the thread to leave it,
        // and the descriptor is closed last because the thread polls it until then.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    long accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long> accepted_{0};
    std::thread thread_;
};

TEST(CurlEngine, CallsFromManyThreadsCompleteOnTheEngineThread) {
    local_server server;
    // Slows each answer down so that the calls of the four threads overlap and compete for the
    // connections.
    server.set_latency_ms(10);
    reply show;
    show.body = kShow;
    show.etag = "\"v1\"";
    server.route("/3/tv/1399", show);
    lvmeta_curl_options o = test_options();
    o.max_host_connections = 4;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    client_ptr client = client_on(b.get());
    ASSERT_TRUE(client);

    constexpr int kThreads = 4, kCalls = 40;
    gathered g;
    std::vector<pthread_t> callers;
    std::mutex callers_mu;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            {
                std::lock_guard<std::mutex> hold(callers_mu);
                callers.push_back(pthread_self());
            }
            // The async calls return without an answer, so each thread queues its 40 at once and
            // ends. The 160 results are then awaited together.
            for (int i = 0; i < kCalls; ++i)
                EXPECT_EQ(
                    lvmeta_client_tmdb_tv_detail_async(client.get(), 1399, gathered::done, &g), 0);
        });
    for (std::thread &t : threads) t.join();
    ASSERT_EQ(g.wait_for(kThreads * kCalls, ms(20000)), size_t(kThreads * kCalls));

    // Taken after wait_for has returned, because wait_for locks the same mutex and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> hold(g.mu);
    for (size_t i = 0; i < g.codes.size(); ++i) {
        EXPECT_EQ(g.codes[i], LVMETA_OK) << g.errors[i];
        EXPECT_EQ(g.etags[i], "\"v1\"") << "the answer's headers come through the record";
        EXPECT_TRUE(pthread_equal(g.threads[i], g.threads[0])) << "one engine thread completes all";
        for (pthread_t caller : callers) EXPECT_FALSE(pthread_equal(g.threads[i], caller));
    }
    // The server counts connections accepted over its whole life, not those open at one moment. At
    // most 4 for 160 calls therefore also shows that connections are reused.
    EXPECT_LE(server.stats().connections, 4) << "the server's bound holds for the record too";
    EXPECT_EQ(counters(b.get()).requests, uint64_t(kThreads * kCalls));
}

// The request's headers go out as given: the Bearer token reaches the
// server and nothing else (the report, the cache file).
TEST(CurlEngine, RequestHeadersReachTheServerOnly) {
    constexpr char kToken[] = "tok-6f1c0ffee5ecret";
    local_server server;
    reply show;
    show.body = kShow;
    // Keeps the answer fresh for ten minutes, so the second round can be met from the cache file
    // without asking the server.
    show.headers = "Cache-Control: max-age=600\r\n";
    server.route("/3/tv/1399", show);
    temp_dir dir;
    std::string file = dir.file("cache.sqlite");
    // Declared before the backend, so it is still alive for as long as the callback may append to
    // it.
    std::vector<std::string> reported;
    lvmeta_curl_options o = test_options();
    o.cache_file = file.c_str();
    o.request_done = [](void *ctx, const lvmeta_curl_request_report *r) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(r->url);
    };
    o.request_done_ctx = &reported;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    // Filled in by hand because client_on sets an API key, while this test needs the bearer token.
    lvmeta_client_options co{};
    co.struct_size = sizeof co;
    co.tmdb_bearer = kToken;
    co.backend = lvmeta_curl_backend(b.get());
    lvmeta_client *raw = nullptr;
    ASSERT_EQ(lvmeta_client_new(&co, &raw), LVMETA_OK);
    client_ptr client(raw);

    for (int round = 0; round < 2; ++round) {  // the network, then the kept answer
        lvmeta_result *r = lvmeta_client_tmdb_tv_detail(client.get(), 1399);
        EXPECT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
        lvmeta_result_free(r);
    }
    std::vector<seen_request> seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kToken);
    EXPECT_EQ(counters(b.get()).cache_hits, 1u);
    // Two reports against one request seen by the server: the answer from the cache is reported
    // too, so its URL is checked as well.
    ASSERT_EQ(reported.size(), 2u);
    for (const std::string &url : reported) EXPECT_EQ(url.find(kToken), std::string::npos) << url;
    // The backend is freed before the files are read, so it is no longer writing to them.
    b.reset();
    // SQLite may keep recent pages in the write-ahead log beside the database, so both are
    // searched. A log that is gone by now leaves bytes empty and passes.
    for (const char *suffix : {"", "-wal"}) {
        FILE *f = fopen((file + suffix).c_str(), "rb");
        std::string bytes;
        for (int ch; f && (ch = fgetc(f)) != EOF;) bytes += char(ch);
        if (f) fclose(f);
        EXPECT_EQ(bytes.find(kToken), std::string::npos) << "no token in " << file << suffix;
    }
}

// A hook on the engine thread that asks for a blocking request is refused
// at once instead of waiting for itself.
TEST(CurlEngine, ABlockingRequestFromTheEngineThreadIsRefused) {
    local_server server;
    reply show;
    show.body = kShow;
    server.route("/3/tv/1399", show);
    // Carries the io handle into the callback and the inner answer out of it. The options need its
    // address before the backend exists, so io stays null until it is filled in below, ahead of
    // the first request.
    struct hook {
        const tamrex_io *io = nullptr;
        answer inner;
        int calls = 0;
    } h;
    lvmeta_curl_options o = test_options();
    o.request_done = [](void *ctx, const lvmeta_curl_request_report *) {
        auto *k = static_cast<hook *>(ctx);
        // The inner request is made on the first report alone. Without the count, a report for the
        // inner request would start another one, and so on.
        if (k->calls++ == 0) k->inner = fetch(k->io, std::string(kBase) + "/3/tv/1399?api_key=k");
    };
    o.request_done_ctx = &h;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    h.io = lvmeta_curl_io(b.get());
    client_ptr client = client_on(b.get(), 3000);
    ASSERT_TRUE(client);
    auto started = steady::now();
    lvmeta_result *r = lvmeta_client_tmdb_tv_detail(client.get(), 1399);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    lvmeta_result_free(r);
    // Lies below the client's own timeout of 3000 ms, so an engine thread that waited for itself
    // until that timeout would fail here.
    EXPECT_LT(steady::now() - started, ms(2000));
    EXPECT_EQ(h.inner.rc, -1);
    EXPECT_NE(h.inner.err.find("own thread"), std::string::npos) << h.inner.err;
}

// A call whose client stops waiting is dropped by the engine, whether its
// transfer runs or it waits for a connection: each ends long before the
// backend's own timeout, and the connection it held serves the next call.
TEST(CurlEngine, CancelEndsCallsInFlightAndQueued) {
    local_server server;
    reply hang;
    hang.hang = true;
    server.route("/3/tv/1", hang);
    reply show;
    show.body = kShow;
    server.route("/3/tv/1399", show);
    report_count reports;
    lvmeta_curl_options o = test_options(10000);
    // With a single connection to the host, one hanging call holds it and the other has to queue,
    // which covers both cases in one run.
    o.max_host_connections = 1;
    o.request_done = report_count::note;
    o.request_done_ctx = &reports;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    client_ptr client = client_on(b.get(), 300);
    ASSERT_TRUE(client);

    auto started = steady::now();
    std::vector<std::thread> threads;
    std::atomic<int> timed_out{0};
    for (int t = 0; t < 2; ++t)  // the second waits for the one connection
        threads.emplace_back([&] {
            lvmeta_result *r = lvmeta_client_tmdb_tv_detail(client.get(), 1);
            if (lvmeta_result_code(r) == LVMETA_ERR_TRANSPORT) ++timed_out;
            lvmeta_result_free(r);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(timed_out.load(), 2);
    // The client gives up after 300 ms by itself, which says nothing about the engine. The reports
    // show that the engine ended both calls too, and they may arrive a little after the threads
    // have been joined.
    EXPECT_TRUE(reports.reaches(2, ms(3000))) << "both cancelled calls were completed";
    EXPECT_LT(steady::now() - started, ms(5000));

    lvmeta_result *r = lvmeta_client_tmdb_tv_detail(client.get(), 1399);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    lvmeta_result_free(r);
}

// A call waiting for its turn under a rate limit is dropped as well, and no
// longer counts as waiting.
TEST(CurlEngine, CancelEndsACallWaitingForItsTurn) {
    local_server server;
    reply show;
    show.body = kShow;
    server.route("/3/tv/1399", show);
    report_count reports;
    lvmeta_curl_options o = test_options(10000);
    o.request_done = report_count::note;
    o.request_done_ctx = &reports;
    curl_backend b = make_backend(o, server.base(), true);
    ASSERT_TRUE(b);
    // One request per 60 seconds: the second call would wait far longer for its turn than the
    // client's 300 ms.
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "api.themoviedb.org", 1, 60000), 0);
    client_ptr client = client_on(b.get(), 300);
    ASSERT_TRUE(client);
    int codes[2];
    for (int &code : codes) {  // the first takes the minute's one turn
        lvmeta_result *r = lvmeta_client_tmdb_tv_detail(client.get(), 1399);
        code = lvmeta_result_code(r);
        lvmeta_result_free(r);
    }
    EXPECT_EQ(codes[0], LVMETA_OK);
    EXPECT_EQ(codes[1], LVMETA_ERR_TRANSPORT);
    EXPECT_TRUE(reports.reaches(2, ms(3000)));
    // Read after both reports have come, since the engine may drop the call slightly later than
    // the client stops waiting for it.
    EXPECT_EQ(counters(b.get()).limiter_waiting, 0u);
    // The dropped call did not reach the server; the one request is the first call's.
    EXPECT_EQ(server.stats().requests, 1);
}

TEST(CurlEngine, FreeCompletesCallsInFlight) {
    local_server server;
    reply hang;
    hang.hang = true;
    server.route("/3/tv/1", hang);
    lvmeta_curl_options o = test_options(10000);
    o.max_host_connections = 2;
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    // Longer than the 3 seconds allowed for the free below, so a call that ended by its client's
    // timeout could not make this test pass.
    client_ptr client = client_on(b.get(), 20000);
    ASSERT_TRUE(client);
    gathered g;
    constexpr int kCalls = 5;  // two transfers, three waiting for a connection
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(lvmeta_client_tmdb_tv_detail_async(client.get(), 1, gathered::done, &g), 0);
    // Gives the engine time to take up the calls. The check after it makes sure that none has
    // ended on its own before the backend is freed.
    std::this_thread::sleep_for(ms(100));
    EXPECT_EQ(g.wait_for(1, ms(0)), 0u);

    auto started = steady::now();
    b.reset();
    EXPECT_LT(steady::now() - started, ms(3000));
    // The zero limit is the point: the callbacks must have run by the time reset returned, with no
    // further waiting granted.
    ASSERT_EQ(g.wait_for(kCalls, ms(0)), size_t(kCalls)) << "every call ended before free returned";
    // Read without the lock: all five calls have delivered their result, so no callback is left to
    // change the vectors.
    for (size_t i = 0; i < g.codes.size(); ++i) {
        EXPECT_EQ(g.codes[i], LVMETA_ERR_TRANSPORT);
        EXPECT_NE(g.errors[i].find("closed"), std::string::npos) << g.errors[i];
    }
}

// Every connection reset: each request fails with curl's text after its
// one retry, none hangs, and the engine keeps serving another server.
TEST(CurlEngine, SurvivesAServerThatResetsEveryConnection) {
    resetting_server resets;
    ASSERT_NE(resets.port(), 0);
    local_server good;
    reply show;
    show.body = kShow;
    good.route("/3/tv/1399", show);
    // Made without a server, because the two API bases go to different ones: the first to the
    // resetting server, the second to the good one.
    curl_backend b = make_backend(test_options(), "");
    ASSERT_TRUE(b);
    ASSERT_EQ(lvmeta_curl_add_override(b.get(), (std::string(kBase) + "=" + resets.base()).c_str()), 0);
    ASSERT_EQ(lvmeta_curl_add_override(b.get(), (std::string(kOmdbBase) + "=" + good.base()).c_str()), 0);
    ASSERT_EQ(lvmeta_curl_set_rate_limit(b.get(), "api.themoviedb.org", 0, 0), 0);
    const tamrex_io *io = lvmeta_curl_io(b.get());

    constexpr int kThreads = 4, kRounds = 10;
    std::atomic<int> failed{0}, said_curl{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                answer a = fetch(io, std::string(kBase) + "/3/tv/1?api_key=k");
                // A failure must come without a body, so a request that reported an error and
                // still handed over data would leave the total below 40.
                if (a.rc != 0 && !a.has_body) ++failed;
                if (a.err.find("curl error") != std::string::npos) ++said_curl;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), kThreads * kRounds);
    EXPECT_EQ(said_curl.load(), kThreads * kRounds);
    EXPECT_EQ(counters(b.get()).retries, uint64_t(kThreads * kRounds)) << "one retry each";
    // A lower bound of one accepted connection per request, 4 times 10. The exact number of
    // attempts is checked through the retry counter instead.
    EXPECT_GE(resets.accepted(), long(kThreads * kRounds));

    // Goes through the same backend after the 40 failures, so it shows that the engine thread is
    // still running and able to connect.
    answer ok = fetch(io, std::string(kOmdbBase) + "/3/tv/1399?apikey=k");
    EXPECT_EQ(ok.rc, 0) << ok.err;
    EXPECT_EQ(ok.body, kShow);
}

// The CA bundle is read once per backend, not once per connection: each
// request here costs a new connection and handshake.
TEST(CurlEngine, TheCaFileIsReadOncePerBackend) {
    local_server server(tls_server());
    reply closing;
    closing.body = kShow;
    // Makes the server close after each reply, so no connection can be reused and the next request
    // needs a new handshake.
    closing.close = true;
    server.route("/3/tv/1399", closing);
    temp_dir dir;
    std::string ca = dir.file("ca.pem");
    ASSERT_TRUE(write_test_ca_file(ca));
    // Non-blocking, so that reading an empty queue fails at once and ends the counting loop
    // instead of hanging the test.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Placed between writing the file and making the backend: the write's own open is not counted,
    // while an open at any later point is, whether at creation or at a request.
    ASSERT_GE(inotify_add_watch(watch, ca.c_str(), IN_OPEN), 0);

    lvmeta_curl_options o = test_options();
    o.ca_file = ca.c_str();
    curl_backend b = make_backend(o, server.base());
    ASSERT_TRUE(b);
    // Events are read after each request: the kernel folds like events
    // that wait unread into one.
    int opens = 0;
    auto count_opens = [&] {
        // Aligned because the bytes are read in place as inotify_event. One read may return
        // several events, each a fixed header followed by len bytes of name, so the inner loop
        // steps by both.
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
                if (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) ++opens;
    };
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        answer a = fetch(lvmeta_curl_io(b.get()), std::string(kBase) + "/3/tv/1399?api_key=k");
        ASSERT_EQ(a.rc, 0) << a.err;
        count_opens();
    }
    // Proves that the six requests really made six handshakes. If connections had been reused, a
    // single open of the file would say nothing.
    EXPECT_EQ(counters(b.get()).tls_handshakes, uint64_t(kRequests));
    close(watch);
    EXPECT_EQ(opens, 1);
}

}  // namespace

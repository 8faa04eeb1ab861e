// lvmeta batch against a loopback HTTPS server with a test CA: answers that
// differ per query and arrive out of order, a failing line among good ones,
// one backend for all workers, the backend's options and retries, and keys
// that never reach the output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "batch_json.h"
#include "local_server.h"
#include "tool_runner.h"

namespace {

const char *const k_tmdb_key = "tmdb-secret-4b1d";
const char *const k_omdb_key = "omdb-secret-77e0";

// The raw value of a query parameter of a request target.
std::string param(const std::string &target, const std::string &name) {
    size_t at = target.find("?" + name + "=");
    if (at == std::string::npos) at = target.find("&" + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return target.substr(at, target.find('&', at) - at);
}

// A server answering TMDb searches with the query as the title, OMDb ids
// with "Title of <id>", and 404 for one TMDb find; a query "slowN" takes
// N x 40 ms, so that early lines can finish last.
struct fixture_server {
    local_server server;
    temp_dir dir;
    std::string ca_file;

    explicit fixture_server(server_options o) : server(o) {
        ca_file = dir.file("ca.pem");
        write_test_ca_file(ca_file);
        server.route("/3/search/multi", handler([](const seen_request &req) {
            std::string q = param(req.target, "query");
            reply r;
            r.body = "{\"page\":1,\"total_pages\":1,\"total_results\":1,\"results\":[{\"id\":7,"
                     "\"media_type\":\"movie\",\"title\":\"" + q + "\"}]}";
            if (q.rfind("slow", 0) == 0) r.latency_ms = 40 * atoi(q.c_str() + 4);
            return r;
        }));
        server.route("/", handler([](const seen_request &req) {
            std::string id = param(req.target, "i");
            reply r;
            r.body = "{\"Response\":\"True\",\"Title\":\"Title of " + id + "\",\"imdbID\":\"" + id +
                     "\",\"Type\":\"movie\",\"Year\":\"2001\"}";
            return r;
        }));
        reply missing;
        missing.status = 404;
        missing.body = "{\"status_code\":34,\"status_message\":\"The resource could not be found.\"}";
        server.route("/3/find/tt404", missing);
    }

    // The tool's options sending both services here.
    std::vector<std::string> options(bool with_ca = true) const {
        std::vector<std::string> o = {"--tmdb-key", k_tmdb_key, "--omdb-key", k_omdb_key,
                                      "--override", "https://api.themoviedb.org=" + server.base(),
                                      "--override", "https://www.omdbapi.com=" + server.base()};
        if (with_ca) o.insert(o.end(), {"--ca-file", ca_file});
        return o;
    }
};

tool_result batch(std::vector<std::string> args, const std::string &input, bool terminal_err = false) {
    tool_run r;
    r.args = std::move(args);
    r.input = input;
    r.terminal_err = terminal_err;
    r.env = "no_proxy=127.0.0.1";
    return run_tool(r);
}

void expect_no_key(const tool_result &r) {
    for (const char *key : {k_tmdb_key, k_omdb_key})
        EXPECT_FALSE(contains(r.out + r.err, key)) << "key " << key << " shown";
}

TEST(BatchOnline, EachLineGetsItsOwnAnswerInInputOrder) {
    fixture_server s(tls_server());
    ASSERT_TRUE(s.server.listening());
    // Line k is slower than line k+1, so the answers arrive in reverse.
    std::string input;
    std::vector<std::string> titles;
    for (int i = 0; i < 12; ++i) {
        if (i == 5) {
            input += "tmdb find tt404\n";
            titles.push_back("");
        } else if (i % 3 == 1) {
            std::string id = "tt00000" + std::to_string(10 + i);
            input += "omdb id " + id + "\n";
            titles.push_back("Title of " + id);
        } else {
            std::string q = "slow" + std::to_string(12 - i);
            input += "tmdb search " + q + "  # line " + std::to_string(i + 1) + "\n";
            titles.push_back(q);
        }
    }
    std::vector<std::string> args = s.options();
    args.insert(args.end(), {"--user-agent", "scan-test/1.0", "--verbose", "--json", "--jobs", "4", "batch"});
    tool_result r = batch(args, input);
    EXPECT_EQ(r.status, 7) << r.err;
    expect_no_key(r);

    json_lines lines(r.out);
    ASSERT_EQ(lines.size(), titles.size()) << r.out;
    for (size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        ASSERT_TRUE(lines[i]);
        EXPECT_EQ(num(lines[i], "line"), static_cast<long long>(i + 1));
        if (titles[i].empty()) {
            // Not found, in the service's own words.
            EXPECT_EQ(num(lines[i], "exit"), 6);
            EXPECT_EQ(str(lines[i], "error"), "TMDb HTTP 404: The resource could not be found.");
        } else {
            EXPECT_EQ(num(lines[i], "exit"), 0) << str(lines[i], "error");
            EXPECT_EQ(str(yyjson_arr_get_first(yyjson_obj_get(lines[i], "results")), "title"), titles[i]);
        }
    }

    // One request a line, each with the keys and the User-Agent given, over
    // at most one connection per worker: one backend serves them all.
    std::vector<seen_request> seen = s.server.seen();
    EXPECT_EQ(seen.size(), titles.size());
    for (const seen_request &q : seen) {
        EXPECT_EQ(q.user_agent, "scan-test/1.0");
        EXPECT_TRUE(contains(q.target, k_tmdb_key) || contains(q.target, k_omdb_key)) << q.target;
    }
    EXPECT_LE(s.server.stats().connections, 4);
    // --verbose names each line's request, keys masked.
    EXPECT_TRUE(contains(r.err, "line 1: request: " + s.server.base() + "/3/search/multi?query=slow12")) << r.err;
    EXPECT_TRUE(contains(r.err, "api_key=***"));
}

TEST(BatchOnline, WithoutTheTestCaEveryLineFailsVerification) {
    fixture_server s(tls_server());
    ASSERT_TRUE(s.server.listening());
    tool_result r = batch(
        [&] {
            std::vector<std::string> a = s.options(false);
            a.insert(a.end(), {"--json", "batch"});
            return a;
        }(),
        "tmdb search one\nomdb id tt0000001\n");
    EXPECT_EQ(r.status, 7);
    expect_no_key(r);
    json_lines lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(num(lines[i], "exit"), 4);
        EXPECT_TRUE(contains(str(lines[i], "error"), "certificate is not trusted (--ca-file")) << str(lines[i], "error");
    }
}

TEST(BatchOnline, BusyAnswersAreRetriedAndCountedOnTheProgressBar) {
    server_options o = tls_server();
    o.rate_limit = 1;
    o.rate_window_ms = 400;
    o.retry_after = "1";
    fixture_server s(o);
    ASSERT_TRUE(s.server.listening());
    const std::string input = "omdb id tt0000001\nomdb id tt0000002\nomdb id tt0000003\n";

    std::vector<std::string> args = s.options();
    args.insert(args.end(), {"--jobs", "1", "batch"});
    tool_result retried = batch(args, input, true);
    EXPECT_EQ(retried.status, 0) << retried.out;
    expect_no_key(retried);
    EXPECT_TRUE(contains(retried.err, "3/3")) << retried.err;
    EXPECT_TRUE(contains(retried.err, "retries 2")) << retried.err;
    for (const char *id : {"tt0000001", "tt0000002", "tt0000003"}) EXPECT_TRUE(contains(retried.out, id));

    // Without retries, each busy answer ends its line as the service's error.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    args = s.options();
    args.insert(args.end(), {"--retries", "0", "--json", "batch"});
    tool_result refused = batch(args, input);
    EXPECT_EQ(refused.status, 7);
    json_lines lines(refused.out);
    ASSERT_EQ(lines.size(), 3u) << refused.out;
    int busy = 0;
    for (size_t i = 0; i < 3; ++i) busy += num(lines[i], "exit") == 5;
    EXPECT_EQ(busy, 2) << refused.out;
}

// Output that cannot be written ends the batch: no further line is read
// and the workers stop, so most of the requests are never made.
TEST(BatchOnline, OutputFailureStopsTheRequests) {
    fixture_server s(tls_server());
    ASSERT_TRUE(s.server.listening());
    std::string input;
    for (int i = 0; i < 200; ++i) input += "omdb id tt" + std::to_string(1000000 + i) + "\n";
    std::vector<std::string> args = s.options();
    args.insert(args.end(), {"--jobs", "2", "batch"});
    tool_run r;
    r.args = args;
    r.input = input;
    r.env = "no_proxy=127.0.0.1";
    r.stdout_to = "> /dev/full";
    tool_result got = run_tool(r);
    EXPECT_EQ(got.status, 1) << got.err;
    EXPECT_TRUE(contains(got.err, "stopped: standard output could not be written")) << got.err;
    EXPECT_LT(s.server.seen().size(), 40u) << "requests went on after the output failed";
}

// A line held back by a rate limit says which limit on the progress bar.
TEST(BatchOnline, TheProgressBarNamesARateLimitWait) {
    fixture_server s(tls_server());
    ASSERT_TRUE(s.server.listening());
    reply none;
    none.body = "{\"resultCount\":0,\"results\":[]}";
    s.server.route("/search", none);
    std::vector<std::string> args = s.options();
    args.insert(args.end(), {"--override", "https://itunes.apple.com=" + s.server.base(), "--rate-limit",
                             "itunes=1/s", "--jobs", "3", "batch"});
    tool_result r = batch(args, "itunes search a\nitunes search b\nitunes search c\n", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "waiting for iTunes' 1/s limit")) << r.err;
    EXPECT_TRUE(contains(r.err, "3 lines: 3 succeeded, 0 failed")) << r.err;
}

// Calls in flight need no thread each: at --jobs 64 the process counts a
// handful of threads all along (sampled every 10 ms while it runs).
TEST(BatchOnline, SixtyFourJobsRunOnAFewThreads) {
    fixture_server s(tls_server());
    ASSERT_TRUE(s.server.listening());
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::string input;
    for (int i = 0; i < 40; ++i) input += "tmdb search slow1-" + std::to_string(i) + "\n";
    std::string in = dir.file("in"), err = dir.file("err"), outcome = dir.file("outcome");
    ASSERT_TRUE(write_text(in, input));
    std::string cmd = "env -u TMDB_API_KEY -u OMDB_API_KEY no_proxy=127.0.0.1 XDG_CACHE_HOME=" + dir.path +
                      " XDG_CONFIG_HOME=" + dir.path + " " LVMETA_TOOL_RUNNER;
    std::vector<std::string> args = s.options();
    args.insert(args.end(), {"--json", "--jobs", "64", "batch"});
    for (const std::string &a : args) cmd += " " + shell_quote(a);
    // env runs the tool in its own process, so $! is the tool's; a bounded
    // loop (30 s) samples it until it exits.
    cmd += " <" + in + " >/dev/null 2>" + err +
           " & pid=$!; peak=0; i=0; while [ $i -lt 3000 ] && grep -qs '^State:[[:space:]]*[^Z]' /proc/$pid/status; do"
           " n=$(sed -n 's/^Threads:[[:space:]]*//p' /proc/$pid/status 2>/dev/null);"
           " [ \"${n:-0}\" -gt $peak ] && peak=$n; i=$((i+1)); sleep 0.01; done; wait $pid; echo \"$? $peak\" >" +
           outcome;
    ASSERT_EQ(system(cmd.c_str()), 0);
    int status = -1, peak = -1;
    ASSERT_EQ(sscanf(slurp(outcome).c_str(), "%d %d", &status, &peak), 2) << slurp(outcome);
    EXPECT_EQ(status, 0) << slurp(err);
    EXPECT_TRUE(contains(slurp(err), "40 lines: 40 succeeded, 0 failed")) << slurp(err);
    EXPECT_GE(peak, 1);
    EXPECT_LE(peak, 4) << "threads at --jobs 64";
    EXPECT_EQ(s.server.seen().size(), 40u);
}

}  // namespace

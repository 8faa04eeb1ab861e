// What the tool loads at start: an offline run never loads libcurl, which
// comes with a module loaded only for the commands that go online.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

// Each case runs the tool with LD_DEBUG=files, which makes the glibc dynamic linker report the
// files it loads on standard error, and looks there for libcurl. The text on standard input
// matters to the batch case. The second test checks that an online command really gets as far as a
// connection attempt.
TEST(ToolStart, OnlyCommandsThatGoOnlineLoadLibcurl) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool loads_curl;
    } cases[] = {
        {"an offline command", {"tmdb", "tv", "1399"}, false},
        {"an offline batch", {"--offline", "batch"}, false},
        {"help", {"--help"}, false},
        {"the samples", {"samples"}, false},
        {"an online command", {"--online", "--no-cache", "--override", "https://itunes.apple.com=http://127.0.0.1:9",
                               "itunes", "lookup", "1"}, true},
        {"the cache", {"cache", "path"}, true},
    };
    for (const Case &c : cases) {
        tool_run r;
        r.args = c.args;
        r.env = "LD_DEBUG=files";
        r.input = "tmdb tv 1399\n";
        tool_result got = run_tool(r);
        // Only rules out a run without an exit status; the online case is expected to fail.
        EXPECT_NE(got.status, -1) << c.name;
        EXPECT_EQ(contains(got.err, "file=libcurl"), c.loads_curl) << c.name << "\n" << got.err.substr(0, 2000);
    }
}

// The override points at a local port where nothing should listen, so the refused connection must
// come back as status 4.
TEST(ToolStart, AnOnlineCommandAnswersThroughTheModule) {
    tool_result r = run_tool({"--online", "--no-cache", "--override", "https://itunes.apple.com=http://127.0.0.1:9",
                              "itunes", "lookup", "1"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "lvmeta: cannot reach iTunes: cannot connect to the server\n")) << r.err;
}

}  // namespace

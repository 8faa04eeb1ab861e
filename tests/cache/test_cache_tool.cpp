// The tool's cache against the loopback HTTPS server: where its file goes,
// a second run and a second batch that ask nothing, --refresh, --no-cache,
// the cache commands, and the --verbose lines for a stale answer and for a
// file that had to be made anew.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "local_server.h"
#include "tool_runner.h"

namespace {

constexpr char kKey[] = "tmdb-secret-5ca1ab1e";
const std::string kShow =
    R"({"id":1399,"name":"Game of Thrones","first_air_date":"2011-04-17","seasons":[]})";

reply show(const std::string &headers) {
    reply r;
    r.body = kShow;
    r.headers = headers;
    return r;
}

class CacheTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(write_test_ca_file(ca_file));
    }
    // The tool sent to the server, with the cache file of the test.
    tool_result run(std::vector<std::string> args, const std::string &env = "") {
        std::vector<std::string> all = {"--tmdb-key", kKey, "--ca-file", ca_file, "--retries", "0",
                                        "--override", "https://api.themoviedb.org=" + server.base(),
                                        "--cache", cache};
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(all, env);
    }

    local_server server{tls_server()};
    temp_dir dir;
    std::string ca_file = dir.file("ca.pem");
    std::string cache = dir.file("answers.sqlite");
};

TEST(CacheToolPath, FollowsTheEnvironmentAndTheOptions) {
    const struct {
        const char *name, *env;
        std::vector<std::string> args;
        int status;
        const char *out;
    } cases[] = {
        {"XDG_CACHE_HOME", "XDG_CACHE_HOME=/x/c HOME=/h", {}, 0, "/x/c/lvmeta/cache.sqlite\n"},
        {"a relative XDG_CACHE_HOME is ignored", "XDG_CACHE_HOME=rel HOME=/h", {}, 0,
         "/h/.cache/lvmeta/cache.sqlite\n"},
        {"HOME", "XDG_CACHE_HOME= HOME=/h", {}, 0, "/h/.cache/lvmeta/cache.sqlite\n"},
        {"--cache", "XDG_CACHE_HOME=/x/c", {"--cache", "/y/f.db"}, 0, "/y/f.db\n"},
        {"an escape sequence is shown replaced", "", {"--cache", "/y/\x1b[31m\x9b.db"}, 0,
         "/y/\xEF\xBF\xBD[31m\xEF\xBF\xBD.db\n"},
        {"--no-cache", "XDG_CACHE_HOME=/x/c", {"--no-cache"}, 2, ""},
        {"no home at all", "XDG_CACHE_HOME= HOME=", {}, 2, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"cache", "path"});
        tool_result r = run_tool(args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
    EXPECT_EQ(run_tool({"cache", "sizes"}).status, 2);
    EXPECT_EQ(run_tool({"cache"}).status, 2);
    tool_result help = run_tool({"cache", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "stats")) << help.out;
}

TEST_F(CacheTool, SecondRunAsksNothing) {
    server.route("/3/tv/1399", show("Cache-Control: max-age=3600\r\n"));
    tool_result first = run({"tmdb", "tv", "1399"});
    ASSERT_EQ(first.status, 0) << first.err;
    tool_result second = run({"tmdb", "tv", "1399"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    EXPECT_TRUE(contains(second.out, "Game of Thrones"));
    EXPECT_EQ(server.hits("/3/tv/1399"), 1);

    tool_result stats = run({"--json", "cache", "stats"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    for (const char *member : {"\"entries\": 1", "\"hits\": 1", "\"misses\": 1", "\"stores\": 1",
                               "\"errors\": 0", "\"usable\": true"})
        EXPECT_TRUE(contains(stats.out, member)) << member << " in " << stats.out;
    std::string bytes = slurp(cache) + slurp(cache + "-wal");
    EXPECT_FALSE(bytes.empty());
    EXPECT_FALSE(contains(bytes, kKey));

    // --refresh asks again, fresh as the kept answer is.
    tool_result refreshed = run({"--refresh", "tmdb", "tv", "1399"});
    EXPECT_EQ(refreshed.out, first.out);
    EXPECT_EQ(server.hits("/3/tv/1399"), 2);

    // --no-cache neither reads nor writes it.
    tool_result uncached = run({"--no-cache", "tmdb", "tv", "1399"});
    EXPECT_EQ(uncached.out, first.out);
    EXPECT_EQ(server.hits("/3/tv/1399"), 3);

    tool_result cleared = run({"cache", "clear"});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(contains(run({"--json", "cache", "stats"}).out, "\"entries\": 0"));
    run({"tmdb", "tv", "1399"});
    EXPECT_EQ(server.hits("/3/tv/1399"), 4);
}

TEST_F(CacheTool, RefreshRevalidatesWithTheEtag) {
    reply r = show("Cache-Control: max-age=3600\r\n");
    r.etag = "\"s1\"";
    server.route("/3/tv/1399", r);
    tool_result first = run({"tmdb", "tv", "1399"});
    tool_result again = run({"--refresh", "tmdb", "tv", "1399"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(server.stats().not_modified, 1);
}

TEST_F(CacheTool, DefaultFileIsMadeUnderTheCacheFolder) {
    server.route("/3/tv/1399", show(""));
    tool_result r = run_tool({"--tmdb-key", kKey, "--ca-file", ca_file, "--override",
                              "https://api.themoviedb.org=" + server.base(), "tmdb", "tv", "1399"},
                             "XDG_CACHE_HOME=" + dir.file("xdg"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access(dir.file("xdg/lvmeta/cache.sqlite").c_str(), F_OK), 0);
    // Offline runs keep nothing.
    tool_result offline = run_tool({"--offline", "tmdb", "tv", "1399"}, "XDG_CACHE_HOME=" + dir.file("off"));
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_NE(access(dir.file("off").c_str(), F_OK), 0);
}

TEST_F(CacheTool, VerboseSaysWhenAStaleAnswerStoodIn) {
    reply busy;
    busy.status = 503;
    busy.body = "{}";
    server.route("/3/tv/1399", std::vector<reply>{show("Cache-Control: max-age=0\r\n"), busy});
    tool_result first = run({"tmdb", "tv", "1399"});
    tool_result stale = run({"--verbose", "tmdb", "tv", "1399"});
    EXPECT_EQ(stale.status, 0) << stale.err;
    EXPECT_EQ(stale.out, first.out);
    EXPECT_TRUE(contains(stale.err, "cache: the request failed; answered from a stale copy of "
                                    "https://api.themoviedb.org/3/tv/1399?append_to_response=credits%2Cexternal_ids%2Cimages"
                                    "&include_image_language=en%2Cnull&language=en-US"))
        << stale.err;
    EXPECT_FALSE(contains(stale.err, kKey));
    tool_result quiet = run({"tmdb", "tv", "1399"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_FALSE(contains(quiet.err, "cache:")) << quiet.err;
    EXPECT_EQ(run({"--no-cache", "tmdb", "tv", "1399"}).status, 5) << "the failure itself";
}

TEST_F(CacheTool, VerboseSaysWhenTheFileWasMadeAnew) {
    server.route("/3/tv/1399", show(""));
    ASSERT_TRUE(write_text(cache, std::string(8192, '\x17')));
    tool_result r = run({"--verbose", "tmdb", "tv", "1399"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Game of Thrones"));
    EXPECT_TRUE(contains(r.err, "cache: " + cache + " could not be read as a cache; moved aside to " +
                                    cache + ".corrupt"))
        << r.err;
    EXPECT_EQ(access((cache + ".corrupt").c_str(), F_OK), 0);
    EXPECT_TRUE(contains(run({"--json", "cache", "stats"}).out, "\"entries\": 1"));
}

TEST_F(CacheTool, SecondBatchAsksNothing) {
    std::string lines;
    for (int id = 1; id <= 12; ++id) {
        lines += "tmdb tv " + std::to_string(id) + "\n";
        server.route("/3/tv/" + std::to_string(id), show(""));
    }
    tool_run batch;
    batch.args = {"--tmdb-key", kKey, "--ca-file", ca_file, "--override",
                  "https://api.themoviedb.org=" + server.base(), "--cache", cache, "--json", "batch"};
    batch.input = lines;
    tool_result a = run_tool(batch);
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(server.stats().requests, 12);
    for (int id = 1; id <= 12; ++id) {
        reply changed = show("");
        changed.body.replace(changed.body.find("Game"), 4, "Gone");
        server.route("/3/tv/" + std::to_string(id), changed);  // were it asked, it would show
    }
    tool_result b = run_tool(batch);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(server.stats().requests, 12);
}

}  // namespace

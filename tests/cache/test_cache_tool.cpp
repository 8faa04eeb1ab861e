// The tool's cache against the loopback HTTPS server: where its file goes,
// a second run and a second batch that ask nothing, --refresh, --no-cache,
// the cache commands, stale copies said and --refresh failing, what
// --verbose says, private files, and recovery that keeps other files.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "local_server.h"
#include "tool_runner.h"

namespace {

// Distinctive enough to search for: the tests look for this text in the tool's messages and in the
// raw bytes of the cache file, where it must not turn up.
constexpr char kKey[] = "tmdb-secret-5ca1ab1e";
// The same body serves whatever id is asked for, so tests tell replies apart by headers, hit
// counts or an edited name, not by the id in the JSON.
const std::string kShow =
    R"({"id":1399,"name":"Game of Thrones","first_air_date":"2011-04-17","seasons":[]})";

// Each header in the string has to end with its own CRLF, as the callers write it. An empty string
// gives a reply that says nothing about caching.
reply show(const std::string &headers) {
    reply r;
    r.body = kShow;
    r.headers = headers;
    return r;
}

// Each test gets a new server, folder and cache path, so hit counts start at zero and no kept
// answer leaks from one test into the next.
class CacheTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        ASSERT_TRUE(write_test_ca_file(ca_file));
    }
    // The tool sent to the server, with the cache file of the test.
    tool_result run(std::vector<std::string> args, const std::string &env = "") {
        // With retries at 0 a failing request reaches the server once, which keeps the hit counts
        // exact and the scripted reply lists in step with the runs.
        std::vector<std::string> all = {"--tmdb-key", kKey, "--ca-file", ca_file, "--retries", "0",
                                        "--override", "https://api.themoviedb.org=" + server.base(),
                                        "--cache", cache};
        // The test's own words go last, so the command follows the options and a second --cache
        // given by a test takes the place of the one above.
        all.insert(all.end(), args.begin(), args.end());
        return run_tool(all, env);
    }

    local_server server{tls_server()};
    // Must stay above the two paths below: members are initialized in declaration order, and both
    // paths are built from this folder.
    temp_dir dir;
    std::string ca_file = dir.file("ca.pem");
    // Not const on purpose: run() reads it at each call, so a test can point later runs at another
    // file by assigning to it.
    std::string cache = dir.file("answers.sqlite");
};

TEST(CacheToolPath, FollowsTheEnvironmentAndTheOptions) {
    // An empty XDG_CACHE_HOME counts as unset and falls through to HOME; with neither, or with
    // --no-cache, there is no path to print and the status is 2. In the escape case the bytes 1b
    // and 9b each become EF BF BD (U+FFFD), while the harmless "[31m" between them stays.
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
    // An unknown subcommand and a missing one are both usage errors, while asking for help
    // succeeds and prints to standard output.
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
    // The first run missed and stored its answer; the second was served from the file, so the
    // count stays at 1.
    EXPECT_EQ(server.hits("/3/tv/1399"), 1);

    // The counters are kept in the cache itself: this run reads the miss and store of the first
    // run and the hit of the second.
    tool_result stats = run({"--json", "cache", "stats"});
    EXPECT_EQ(stats.status, 0) << stats.err;
    for (const char *member : {"\"entries\": 1", "\"hits\": 1", "\"misses\": 1", "\"stores\": 1",
                               "\"errors\": 0", "\"usable\": true"})
        EXPECT_TRUE(contains(stats.out, member)) << member << " in " << stats.out;
    // SQLite may hold recent writes in the -wal file before they reach the main one, so both are
    // searched for the key.
    std::string bytes = slurp(cache) + slurp(cache + "-wal");
    // Without this, the search for the key below would pass on a file that was never written.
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
    // Asking again after the clear shows that the answer itself is gone, not just its count: the
    // fourth request follows the first run, --refresh and --no-cache.
    run({"tmdb", "tv", "1399"});
    EXPECT_EQ(server.hits("/3/tv/1399"), 4);
}

TEST_F(CacheTool, RefreshRevalidatesWithTheEtag) {
    reply r = show("Cache-Control: max-age=3600\r\n");
    // The quotes are part of an HTTP entity tag, so they belong in the value.
    r.etag = "\"s1\"";
    server.route("/3/tv/1399", r);
    tool_result first = run({"tmdb", "tv", "1399"});
    tool_result again = run({"--refresh", "tmdb", "tv", "1399"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, first.out);
    // A 304 carries no body, so the equal output above had to come from the kept copy.
    EXPECT_EQ(server.stats().not_modified, 1);
}

TEST_F(CacheTool, DefaultFileIsMadeUnderTheCacheFolder) {
    server.route("/3/tv/1399", show(""));
    // Calls run_tool directly, because run() always adds --cache and would hide the default path.
    // The xdg folder does not exist yet, so the tool has to make the whole chain of folders.
    tool_result r = run_tool({"--tmdb-key", kKey, "--ca-file", ca_file, "--override",
                              "https://api.themoviedb.org=" + server.base(), "tmdb", "tv", "1399"},
                             "XDG_CACHE_HOME=" + dir.file("xdg"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access(dir.file("xdg/lvmeta/cache.sqlite").c_str(), F_OK), 0);
    // Offline runs keep nothing.
    tool_result offline = run_tool({"--offline", "tmdb", "tv", "1399"}, "XDG_CACHE_HOME=" + dir.file("off"));
    EXPECT_EQ(offline.status, 0) << offline.err;
    // Not even the folder may appear, which is stricter than checking for the cache file alone.
    EXPECT_NE(access(dir.file("off").c_str(), F_OK), 0);
}

// The day a copy kept now will be said to be from, as the tool prints it
// with TZ=UTC.
std::string today_utc() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    // A date such as 2011-04-17 takes 10 characters and the ending null, so 16 bytes leave room.
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return day;
}

// A kept copy and a service that then fails: what the run prints, says
// and ends with. Offline first, a stale copy answers and says so; asked to
// refresh, the run fails as the request did, unless --stale-ok.
TEST_F(CacheTool, StaleCopiesAreSaidAndRefreshFails) {
    reply busy;
    busy.status = 503;
    busy.body = "{}";
    reply gone;
    // The connection is dropped with no HTTP answer at all, which the tool reports differently
    // from the 503 above: status 4 rather than 5 when the run fails.
    gone.drop = true;
    const std::string did_not = "lvmeta: stale copy from " + today_utc() + "; the service did not answer\n";
    // The configuration file's bound, which the flag beats.
    const std::string config = cache + ".toml";
    FILE *f = fopen(config.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("[cache]\nstale_max_days = 0\n", f);
    // Closing flushes the buffered text, so the tool finds the setting when it reads the file.
    fclose(f);
    // max-age=0 makes the copy stale at once, so a plain second run asks and meets the failure.
    // With max-age=3600 the copy is still fresh and only --refresh reaches the server. A failed
    // refresh still mentions the stale copy but prints nothing; a bound of 0 days drops the
    // mention too.
    const struct {
        const char *name;
        const char *cache_control;
        reply failure;
        std::vector<std::string> args;
        int status;
        bool shown;
        std::string said;  // "" : no stale copy is mentioned
    } cases[] = {
        {"stale, no answer", "max-age=0", gone, {}, 0, true, did_not},
        {"stale, 503", "max-age=0", busy, {}, 0, true,
         "lvmeta: stale copy from " + today_utc() + "; the service answered HTTP 503\n"},
        {"--refresh, no answer", "max-age=3600", gone, {"--refresh"}, 4, false, did_not},
        {"--refresh, 503", "max-age=3600", busy, {"--refresh"}, 5, false,
         "lvmeta: stale copy from " + today_utc() + "; the service answered HTTP 503\n"},
        {"--refresh --stale-ok", "max-age=3600", gone, {"--refresh", "--stale-ok"}, 0, true, did_not},
        {"--stale-max-days 0", "max-age=0", gone, {"--stale-max-days", "0"}, 4, false, ""},
        {"stale_max_days = 0 in the file", "max-age=0", gone, {"--config", config}, 4, false, ""},
        {"the flag beats the file", "max-age=0", gone, {"--config", config, "--stale-max-days", "9"}, 0,
         true, did_not},
    };
    // The show is 1399 each time, in a cache file of its own per case.
    const std::string first_cache = cache;
    int i = 0;
    for (const auto &c : cases) {
        cache = first_cache + "." + std::to_string(++i);
        // Replies are given in order: the good one fills the cache in the first run, the failure
        // meets the second.
        server.route("/3/tv/1399", std::vector<reply>{show(std::string("Cache-Control: ") + c.cache_control + "\r\n"),
                                                      c.failure});
        tool_result first = run({"tmdb", "tv", "1399"});
        ASSERT_EQ(first.status, 0) << c.name << ": " << first.err;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"tmdb", "tv", "1399"});
        // The tool prints the day in local time, so it needs UTC to agree with today_utc().
        tool_result r = run(args, "TZ=UTC");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.shown ? first.out : "") << c.name;
        // The if and else need no braces here, since the gtest macros are written to be used as
        // single statements.
        if (c.said.empty()) EXPECT_FALSE(contains(r.err, "stale copy")) << c.name << ": " << r.err;
        else EXPECT_TRUE(contains(r.err, c.said)) << c.name << ": " << r.err;
        EXPECT_FALSE(contains(r.err, kKey)) << c.name;
    }
}

// A batch says each stale copy it prints as it happens, with its URL.
TEST_F(CacheTool, BatchSaysEachStaleCopy) {
    reply gone;
    gone.drop = true;
    server.route("/3/tv/1", std::vector<reply>{show("Cache-Control: max-age=0\r\n"), gone});
    server.route("/3/tv/2", show("Cache-Control: max-age=3600\r\n"));
    // A batch reads its lines from standard input, which run() has no way to pass, so the whole
    // command is spelled out.
    tool_run batch;
    batch.args = {"--tmdb-key", kKey, "--ca-file", ca_file, "--retries", "0", "--override",
                  "https://api.themoviedb.org=" + server.base(), "--cache", cache, "batch"};
    batch.env = "TZ=UTC";
    batch.input = "tmdb tv 1\ntmdb tv 2\n";
    ASSERT_EQ(run_tool(batch).status, 0);
    tool_result again = run_tool(batch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "lvmeta: stale copy from " + today_utc() + "; the service did not answer (" +
                                        server.base() + "/3/tv/1?api_key=***&language=en-US)"))
        << again.err;
    EXPECT_FALSE(contains(again.err, "/3/tv/2")) << "a fresh copy is no news";
    EXPECT_FALSE(contains(again.err, kKey));

    // Asked to refresh, the line only a stale copy answered fails as its
    // request did, unless --stale-ok; --verbose names where each went.
    server.route("/3/tv/1", std::vector<reply>{gone});
    server.route("/3/tv/2", std::vector<reply>{gone});
    // A failed line reports its own status, 4, in the output, while the batch as a whole ends with
    // 7. The failed refresh leaves the kept copies in place, so the second case can still print
    // them.
    const struct {
        std::vector<std::string> flags;
        int status;
        const char *line_1;
    } cases[] = {
        {{"--refresh"}, 7, "error (exit 4): stale copy from "},
        {{"--refresh", "--stale-ok"}, 0, "== line 1"},
    };
    for (const auto &c : cases) {
        tool_run r = batch;
        // Options go in at the front because the command word, batch, is the last argument.
        // Working on a copy keeps one case's flags out of the next.
        r.args.insert(r.args.begin(), c.flags.begin(), c.flags.end());
        r.args.insert(r.args.begin(), "--verbose");
        tool_result got = run_tool(r);
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_TRUE(contains(got.out, c.line_1)) << got.out;
        // In a batch the verbose lines carry the number of the input line, so that messages of
        // different lines can be told apart.
        EXPECT_TRUE(contains(got.err, "line 1: request: " + server.base() + "/3/tv/1?api_key=***&language=en-US"))
            << got.err;
        EXPECT_TRUE(contains(got.err, ", from cache (stale)")) << got.err;
        EXPECT_FALSE(contains(got.err + got.out, kKey));
    }
}

// --verbose says where the request went (after --override, key masked) and
// how the cache answered it.
TEST_F(CacheTool, VerboseSaysHowTheCacheAnswered) {
    reply kept = show("Cache-Control: max-age=3600\r\n");
    kept.etag = "\"s1\"";
    reply busy;
    busy.status = 503;
    busy.body = "{}";
    // Three replies serve four runs: the first is stored, the fresh copy asks nothing, the second
    // has the same entity tag and becomes a 304, and the last is the 503.
    server.route("/3/tv/1399", std::vector<reply>{kept, kept, busy});
    const std::string sent = "request: " + server.base() +
                             "/3/tv/1399?append_to_response=credits%2Cexternal_ids%2Cimages"
                             "&include_image_language=en%2Cnull&api_key=***&language=en-US\n";
    // The cases build on each other and must stay in this order. The status shown is that of the
    // kept answer, so it reads 200 even where the server said 304 or 503. The newline after the
    // first 200 makes sure nothing about the cache follows it.
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *status;
    } cases[] = {
        {"first run", {}, "status: 200\n"},
        {"fresh copy", {}, "status: 200, from cache (fresh)\n"},
        {"refreshed: 304", {"--refresh"}, "status: 200, from cache (revalidated)\n"},
        {"refreshed: 503", {"--refresh", "--stale-ok"}, "status: 200, from cache (stale)\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--verbose", "tmdb", "tv", "1399"});
        tool_result r = run(args);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        // The two texts are searched for as one, so the status line has to come straight after its
        // request line.
        EXPECT_TRUE(contains(r.err, sent + c.status)) << c.name << ": " << r.err;
        EXPECT_TRUE(contains(r.out, "Game of Thrones")) << c.name;
        EXPECT_FALSE(contains(r.err, kKey)) << c.name;
    }
    // One less than the number of runs, as the fresh copy was printed without a request.
    EXPECT_EQ(server.hits("/3/tv/1399"), 3);
}

// A copy kept from a test server is never the service's answer: run
// against a server that does not answer, the run fails.
TEST_F(CacheTool, AnswersOfAnOverrideStayItsOwn) {
    server.route("/3/tv/1399", show("Cache-Control: max-age=3600\r\n"));
    // The copy is fresh for an hour, so if it were filed under the service's name alone, the run
    // below would print it and succeed.
    ASSERT_EQ(run({"tmdb", "tv", "1399"}).status, 0);
    std::string dead;
    {
        // The server goes away at the end of this block, leaving an address that was real a moment
        // ago and where nothing answers now.
        local_server closed{tls_server()};
        dead = closed.base();
    }
    tool_result r = run_tool({"--tmdb-key", kKey, "--ca-file", ca_file, "--retries", "0", "--override",
                              "https://api.themoviedb.org=" + dead, "--cache", cache, "tmdb", "tv", "1399"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(contains(r.out, "Game of Thrones"));
    EXPECT_FALSE(contains(r.err, "stale copy")) << r.err;
}

TEST_F(CacheTool, CacheFilesArePrivate) {
    server.route("/3/tv/1399", show(""));
    // A folder another program made open to all is made private.
    std::string xdg = dir.file("xdg");
    // Both folders exist beforehand with wider rights, so the check below shows that the tool
    // tightens a folder and does not merely create its own with the right mode.
    ASSERT_EQ(mkdir(xdg.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((xdg + "/lvmeta").c_str(), 0755), 0);
    tool_result r = run_tool({"--tmdb-key", kKey, "--ca-file", ca_file, "--override",
                              "https://api.themoviedb.org=" + server.base(), "tmdb", "tv", "1399"},
                             "XDG_CACHE_HOME=" + xdg);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat((xdg + "/lvmeta").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((xdg + "/lvmeta/cache.sqlite").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A cache others may write is not used, and the run says so.
    ASSERT_EQ(run({"tmdb", "tv", "1399"}).status, 0);
    // chmod sets the mode exactly, whereas a mode given when creating a file is narrowed by the
    // umask.
    ASSERT_EQ(chmod(cache.c_str(), 0666), 0);
    const std::string before = slurp(cache);
    tool_result planted = run({"tmdb", "tv", "1399"});
    EXPECT_EQ(planted.status, 0) << planted.err;
    EXPECT_TRUE(contains(planted.out, "Game of Thrones"));
    EXPECT_TRUE(contains(planted.err, "cache: " + cache + " may be written by other users; not caching"))
        << planted.err;
    // One request for the run with the default path, one that filled this cache, and one for the
    // run that refused to use it.
    EXPECT_EQ(server.hits("/3/tv/1399"), 3) << "asked the server, not the file";
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(slurp(cache) == before);
}

// Recovery keeps user data: only a damaged cache is moved aside, said so
// without --verbose; `cache stats` looks and changes nothing.
TEST_F(CacheTool, RecoveryKeepsOtherFilesAndStatsChangesNothing) {
    server.route("/3/tv/1399", show(""));
    ASSERT_EQ(run({"tmdb", "tv", "1399"}).status, 0);
    std::string bytes = slurp(cache);
    ASSERT_GT(bytes.size(), 200u);
    // The first 100 bytes are SQLite's file header. Leaving them whole keeps the file recognizable
    // as a database while everything after them is damaged; byte 100, for one, becomes 0xA5 ^ 0x64
    // = 0xC1.
    for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
    ASSERT_TRUE(write_text(cache, bytes));
    // Rights for the owner alone, so that the damage is what the tool objects to and not a file
    // others may write.
    ASSERT_EQ(chmod(cache.c_str(), 0600), 0);

    tool_result stats = run({"cache", "stats"});
    EXPECT_EQ(stats.status, 1) << stats.err;
    EXPECT_TRUE(slurp(cache) == bytes) << "stats changed the file";
    // The -wal and -shm files are what SQLite makes beside a database it opens in WAL mode, so
    // finding one would show that stats did more than look.
    for (const char *beside : {".corrupt", "-wal", "-shm"})
        EXPECT_NE(access((cache + beside).c_str(), F_OK), 0) << beside;

    tool_result r = run({"tmdb", "tv", "1399"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Game of Thrones"));
    EXPECT_TRUE(contains(r.err, "cache: " + cache + " could not be read as a cache; moved aside to " +
                                    cache + ".corrupt"))
        << r.err;
    // The damaged file is moved byte for byte, so whatever could still be rescued from it is kept.
    EXPECT_TRUE(slurp(cache + ".corrupt") == bytes);
    // The run that moved the damaged file also started a new cache under the old name and stored
    // its answer there.
    tool_result healthy = run({"--json", "cache", "stats"});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_TRUE(contains(healthy.out, "\"entries\": 1")) << healthy.out;

    // A file of the user's own given by mistake is left as it is.
    std::string notes = dir.file("notes.txt");
    // Plain text without SQLite's header, unlike the damaged cache above, which is why it is left
    // in place and not moved aside.
    ASSERT_TRUE(write_text(notes, "my notes\n"));
    ASSERT_EQ(chmod(notes.c_str(), 0600), 0);
    // This --cache comes after the one run() puts in, so it is the one used. The lookup still
    // succeeds, only without a cache.
    tool_result mistaken = run({"--cache", notes, "tmdb", "tv", "1399"});
    EXPECT_EQ(mistaken.status, 0) << mistaken.err;
    EXPECT_TRUE(contains(mistaken.err, "cache: " + notes + " is not a cache file; left alone, not caching"))
        << mistaken.err;
    EXPECT_EQ(slurp(notes), "my notes\n");
    EXPECT_NE(access((notes + ".corrupt").c_str(), F_OK), 0);
}

TEST_F(CacheTool, SecondBatchAsksNothing) {
    std::string lines;
    for (int id = 1; id <= 12; ++id) {
        lines += "tmdb tv " + std::to_string(id) + "\n";
        // No caching header is sent, so this also covers answers the tool keeps by its own default
        // lifetime.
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
        // "Game of Thrones" becomes "Gone of Thrones", so a line answered by the server would make
        // the second output differ.
        changed.body.replace(changed.body.find("Game"), 4, "Gone");
        server.route("/3/tv/" + std::to_string(id), changed);  // were it asked, it would show
    }
    tool_result b = run_tool(batch);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    // The total covers all routes since the server started, so 12 means the second batch sent
    // nothing at all.
    EXPECT_EQ(server.stats().requests, 12);
}

}  // namespace

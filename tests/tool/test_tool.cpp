// The lvmeta tool end to end in offline mode: every command's table and
// JSON output, and the exit status of each class of failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "yyjson.h"

namespace {

tool_result run(const std::vector<std::string> &args, const std::string &env = "") {
    return run_tool(args, env);
}

TEST(Tool, EveryCommandPrintsATableOffline) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shows;
    } cases[] = {
        {{"tmdb", "search", "game of thrones"},
         {"TITLE", "Game of Thrones", "2011", "tv", "1399",
          "https://image.tmdb.org/t/p/w500/", "page 1 of"}},
        {{"tmdb", "search", "star wars"}, {"person", "page 1 of"}},
        {{"tmdb", "discover", "movie"}, {"movie", "page 1 of 38020"}},
        {{"tmdb", "discover", "tv"}, {"tv", "page 1 of 7414"}},
        {{"tmdb", "airing-today"}, {"tv", "page 1 of 19"}},
        {{"tmdb", "on-the-air"}, {"tv", "page 1 of"}},
        {{"tmdb", "find", "tt0903747"}, {"Breaking Bad", "tt0903747"}},
        {{"tmdb", "tv", "1399"},
         {"Game of Thrones", "9 seasons", "0 (specials)", "last aired episode: season 8, episode 6"}},
        {{"tmdb", "external-ids", "1399"}, {"tt0944947"}},
        {{"tmdb", "external-ids", "--movie", "550"}, {"tt0137523", "movie"}},
        {{"omdb", "id", "tt1323594"}, {"Despicable Me", "2010", "7.6/10", "runtime: 95 min", "votes: 600845"}},
        {{"omdb", "title", "Game of Thrones"}, {"Game of Thrones", "tv", "2011", "runtime: 57 min"}},
        {{"omdb", "season", "tt0185906", "1"}, {"Band of Brothers"}},
        {{"omdb", "field", "tt1323594", "Director", "Genre"},
         {"Director:", "Pierre Coffin, Chris Renaud", "Genre:"}},
        {{"omdb", "runtime", "tt1323594"}, {"runtime: 95 min"}},
        {{"omdb", "votes", "tt1323594"}, {"votes: 600845"}},
        {{"itunes", "search", "gruber"},
         {"The Talk Show With John Gruber", "podcast", "http://feeds.muleradio.net/thetalkshow",
          "FEED", "page 1 of 1, 13 results"}},
        {{"itunes", "search", "--media", "movie", "Deadpool"}, {"Deadpool", "movie"}},
        {{"itunes", "lookup", "537879700"}, {"podcast"}},
    };
    for (const Case &c : cases) {
        tool_result r = run(c.args);
        std::string name = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        for (const std::string &s : c.shows) EXPECT_TRUE(contains(r.out, s)) << name << ": no '" << s << "' in\n" << r.out;
        EXPECT_FALSE(contains(r.out + r.err, "offline-demo-key")) << name;
    }
}

// Parses the tool's stdout as one JSON document.
struct json_out {
    yyjson_doc *doc = nullptr;
    explicit json_out(const std::string &text) : doc(yyjson_read(text.data(), text.size(), 0)) {}
    ~json_out() { yyjson_doc_free(doc); }
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
    yyjson_val *get(const char *key) const { return yyjson_obj_get(root(), key); }
};

std::string str(yyjson_val *v, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(v, key));
    return s ? s : "<none>";
}
long long num(yyjson_val *v, const char *key) { return yyjson_get_sint(yyjson_obj_get(v, key)); }

TEST(Tool, JsonOutputIsOneDocumentPerCommand) {
    {
        tool_result r = run({"--json", "tmdb", "search", "game of thrones"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        yyjson_val *rows = j.get("results");
        ASSERT_GT(yyjson_arr_size(rows), 0u);
        yyjson_val *first = yyjson_arr_get_first(rows);
        EXPECT_EQ(str(first, "title"), "Game of Thrones");
        EXPECT_EQ(str(first, "source"), "TMDB");
        EXPECT_EQ(num(first, "year"), 2011);
        EXPECT_EQ(str(first, "poster_url").rfind("https://image.tmdb.org/t/p/w500/", 0), 0u);
        EXPECT_EQ(num(j.root(), "page"), 1);
        EXPECT_EQ(num(j.root(), "total_results"), 13);
    }
    {
        tool_result r = run({"tmdb", "tv", "1399", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(yyjson_arr_size(j.get("seasons")), 9u);
        EXPECT_EQ(num(j.get("last_episode"), "season"), 8);
        EXPECT_EQ(num(j.get("last_episode"), "episode"), 6);
    }
    {
        tool_result r = run({"--json", "omdb", "id", "tt1323594"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(num(j.root(), "runtime_minutes"), 95);
        EXPECT_EQ(num(j.root(), "votes"), 600845);
        EXPECT_EQ(str(yyjson_arr_get_first(j.get("results")), "imdb_id"), "tt1323594");
    }
    {
        tool_result r = run({"--json", "omdb", "field", "tt1323594", "Director", "Nope"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(str(j.get("fields"), "Director"), "Pierre Coffin, Chris Renaud");
        EXPECT_EQ(str(j.get("fields"), "Nope"), "");
    }
    {
        tool_result r = run({"--json", "itunes", "search", "gruber"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        yyjson_val *first = yyjson_arr_get_first(j.get("results"));
        EXPECT_EQ(str(first, "feed_url"), "http://feeds.muleradio.net/thetalkshow");
        EXPECT_EQ(str(first, "media_type"), "podcast");
        EXPECT_EQ(num(j.root(), "total_pages"), 1);
    }
}

TEST(Tool, ExitStatusNamesTheClassOfFailure) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string env;
        int status;
        std::string err;
    } cases[] = {
        {"help", {"--help"}, "", 0, ""},
        {"command help", {"itunes", "search", "--help"}, "", 0, ""},
        {"no command", {}, "", 2, "usage"},
        {"unknown command", {"tmdb", "nope"}, "", 2, "unknown command"},
        {"unknown option", {"--nope", "tmdb", "search", "x"}, "", 2, "unknown option"},
        {"missing argument", {"tmdb", "search"}, "", 2, "usage: lvmeta tmdb search"},
        {"option of another command", {"tmdb", "search", "--year", "2000", "x"}, "", 2, "does not take"},
        {"library refuses the page", {"--page", "0", "tmdb", "search", "x"}, "", 2, "search_multi: query required, page >= 1"},
        {"library refuses the limit", {"itunes", "search", "--limit", "0", "x"}, "", 2, "itunes_search: limit >= 1"},
        {"retries out of range", {"--retries", "11", "tmdb", "search", "x"}, "", 2, "--retries takes 0 to 10"},
        {"control character in the user agent", {"--user-agent", "a\nb", "tmdb", "search", "x"}, "", 2, "must not hold control"},
        {"unreadable CA file", {"--ca-file", "/nonexistent/ca.pem", "tmdb", "search", "x"}, "", 2, "cannot read --ca-file /nonexistent/ca.pem"},
        {"missing key", {"--online", "tmdb", "search", "x"}, "", 3, "no TMDb key set"},
        {"missing omdb key", {"--online", "omdb", "id", "tt1"}, "", 3, "no OMDb key set"},
        {"not found", {"omdb", "id", "tt596799"}, "", 6, "OMDb: Incorrect IMDb ID."},
        {"no bundled answer", {"tmdb", "search", "casablanca"}, "", 4, "lvmeta tmdb search \"game of thrones\""},
        {"other language offline", {"--lang", "de-DE", "tmdb", "tv", "1399"}, "", 4, "no bundled answer"},
    };
    for (const Case &c : cases) {
        tool_result r = run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_TRUE(contains(r.err + r.out, c.err)) << c.name << ": no '" << c.err << "' in\n" << r.err;
    }
}

TEST(Tool, VerboseShowsTheUrlWithTheKeyMasked) {
    tool_result r = run({"--verbose", "tmdb", "search", "game of thrones"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "api_key=***")) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, "offline-demo-key"));
}

TEST(Tool, WarningsAreShown) {
    tool_result r = run({"itunes", "search", "--limit", "500", "gruber"});
    // The clamp turns the limit into 200, which has no bundled answer.
    EXPECT_TRUE(contains(r.err, "limit 500 clamped to 200")) << r.err;
}

}  // namespace

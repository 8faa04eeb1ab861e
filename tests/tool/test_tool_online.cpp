// The lvmeta tool against a loopback HTTPS server answering what the
// bundled samples do not hold: titles of every width lined up by display
// columns, escape sequences from answers kept off the terminal in tables
// and in messages, and error answers reported in the service's own words
// with the exit status of their class.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "local_server.h"
#include "tool_runner.h"

namespace {

// Each test scripts a loopback TLS server with canned replies, runs the tool as a child process
// against it, and compares exit status and output with what those replies call for. Routes must be
// registered before the run that needs them; gtest builds a fresh fixture for each test, so no
// route outlives its test. The fixture's run() adds the options that redirect all three services
// to the server, and checks after each run that the key is absent from both streams. Tests with
// several inputs keep them in a table and loop over it.
const char *const k_key = "tmdb-secret-0dd5";

struct online_tool : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        // The certificate file must exist before a run: the tool refuses an unreadable --ca-file
        // as a bad argument.
        ASSERT_TRUE(write_test_ca_file(ca_file));
    }
    // The fixed options come ahead of args, so a "--" among args could not turn them into plain
    // words. TMDb and OMDb get the same key, which lets one search of the output cover both.
    tool_result run(std::vector<std::string> args, const std::string &input = "") {
        std::vector<std::string> all = {"--tmdb-key", k_key, "--omdb-key", k_key, "--ca-file", ca_file,
                                        "--retries", "0", "--no-cache"};
        // All three services share one server, so their paths must not clash: TMDb is asked under
        // /3/, OMDb at / and iTunes at /search.
        for (const char *base : {"https://api.themoviedb.org", "https://www.omdbapi.com", "https://itunes.apple.com"})
            all.insert(all.end(), {"--override", std::string(base) + "=" + server.base()});
        all.insert(all.end(), args.begin(), args.end());
        tool_run r;
        r.args = all;
        r.input = input;
        // Keeps a proxy set in the environment from taking the loopback requests.
        r.env = "no_proxy=127.0.0.1";
        tool_result got = run_tool(r);
        // EXPECT rather than ASSERT: gtest's fatal macros return without a value, and this method
        // has one to return.
        EXPECT_FALSE(contains(got.out + got.err, k_key));
        return got;
    }
    local_server server{tls_server()};
    temp_dir dir;
    // Initialised from dir, so dir must stay declared above it.
    std::string ca_file = dir.file("ca.pem");
};

reply answer(int status, const std::string &body) {
    reply r;
    r.status = status;
    r.body = body;
    return r;
}

// Titles go into the JSON as they are: a caller writes a control character as a JSON escape and
// must not pass a bare quote.
std::string search_of(const std::vector<std::pair<std::string, int>> &titles) {
    std::string items;
    for (const auto &t : titles) {
        if (!items.empty()) items += ",";
        items += "{\"id\":1,\"media_type\":\"movie\",\"title\":\"" + t.first + "\",\"release_date\":\"" +
                 std::to_string(t.second) + "-01-01\"}";
    }
    return "{\"page\":1,\"total_pages\":1,\"total_results\":1,\"results\":[" + items + "]}";
}

// The widest title, eight double-width characters, takes 16 columns and two blanks follow, so the
// year starts 18 columns in. The accented title tells the ways of counting apart: 8 bytes, 7 code
// points, but 6 columns, hence 12 blanks.
TEST_F(online_tool, ColumnsLineUpByDisplayWidth) {
    // Each title with the columns it takes on a terminal.
    const struct {
        std::string title;
        size_t columns;
    } titles[] = {
        {"\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B\xE3\x81\xAE\xE7\xA5\x9E\xE9\x9A\xA0\xE3\x81\x97", 16},  // 千と千尋の神隠し
        {"Ame\xCC\x81lie", 6},                              // a combining acute accent
        {"\xF0\x9F\x8E\xAC Film", 7},                       // an emoji
        {"\xEA\xB8\xB0\xEC\x83\x9D\xEC\xB6\xA9", 6},        // 기생충
        {"Plain", 5},
    };
    std::vector<std::pair<std::string, int>> rows;
    for (const auto &t : titles) rows.push_back({t.title, 2001});
    server.route("/3/search/multi", answer(200, search_of(rows)));
    tool_result r = run({"tmdb", "search", "spirited"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    // With position 0, rfind can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(line.rfind("TITLE" + std::string(18 - 5, ' ') + "YEAR", 0), 0u) << line;
    for (const auto &t : titles) {
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.rfind(t.title + std::string(18 - t.columns, ' ') + "2001", 0), 0u) << line;
    }
}

TEST_F(online_tool, EscapeSequencesFromAnswersNeverReachTheTerminal) {
    // U+FFFD in UTF-8, expected once in place of each control character.
    const std::string rep = "\xEF\xBF\xBD";
    // The doubled backslashes leave JSON escapes in the body, so it is the tool that decodes them
    // to ESC, BEL and U+009B, the one-character form of "ESC [".
    server.route("/3/search/multi",
                 answer(200, search_of({{"Evil\\u001b]0;pwned\\u0007Title", 1999}, {"Red\\u001b[31m\\u009b2J", 2000}})));
    tool_result table = run({"tmdb", "search", "evil"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_TRUE(contains(table.out, "Evil" + rep + "]0;pwned" + rep + "Title")) << table.out;
    EXPECT_TRUE(contains(table.out, "Red" + rep + "[31m" + rep + "2J")) << table.out;
    // JSON keeps the text, escaped as JSON escapes it.
    tool_result json = run({"--json", "tmdb", "search", "evil"});
    EXPECT_TRUE(contains(json.out, "pwned")) << json.out;

    // The newline inside the message has to be replaced too, or an answer could start a line of
    // its own on standard error.
    server.route("/3/tv/7", answer(404, "{\"status_code\":34,\"status_message\":\"Gone\\u001b[2J\\nfor good\"}"));
    tool_result message = run({"--verbose", "tmdb", "tv", "7"});
    EXPECT_EQ(message.status, 6);
    EXPECT_TRUE(contains(message.err, "lvmeta: TMDb HTTP 404: Gone" + rep + "[2J" + rep + "for good\n")) << message.err;

    for (const tool_result *r : {&table, &json, &message})
        for (char control : {'\x1b', '\x07'}) EXPECT_FALSE(contains(r->out + r->err, std::string(1, control)));
    // In UTF-8, U+009B is the two bytes C2 9B, which the search for ESC and BEL above does not
    // cover.
    EXPECT_FALSE(contains(table.out, "\xC2\x9B"));
}

// Several messages hold a colon themselves, so text cut at a colon would fail here. The HTML body
// has no message to quote, which leaves the bare status. A 401 ends with 3, a 404 with 6, the
// other errors with 5.
TEST_F(online_tool, ErrorAnswersInTheServicesOwnWords) {
    server.route("/3/tv/404", answer(404, "{\"status_code\":34,\"status_message\":\"The resource you requested could not be found.\"}"));
    server.route("/3/tv/500", answer(500, "{\"status_code\":11,\"status_message\":\"Internal error: Something went wrong, contact TMDb.\"}"));
    server.route("/3/tv/401", answer(401, "{\"status_code\":7,\"status_message\":\"Invalid API key: You must be granted a valid key.\"}"));
    server.route("/3/tv/502", answer(502, "<html>Bad Gateway</html>"));
    server.route("/", answer(401, "{\"Response\":\"False\",\"Error\":\"Invalid API key!\"}"));
    server.route("/search", answer(400, "{\"errorMessage\":\"Invalid value(s) for key(s): [mediaType]\",\"queryParameters\":{}}"));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"tmdb", "tv", "404"}, 6, "lvmeta: TMDb HTTP 404: The resource you requested could not be found.\n"},
        {{"tmdb", "tv", "500"}, 5, "lvmeta: TMDb HTTP 500: Internal error: Something went wrong, contact TMDb.\n"},
        {{"tmdb", "tv", "401"}, 3, "lvmeta: TMDb refused the key (HTTP 401: Invalid API key: You must be granted a valid key.)\n"},
        {{"tmdb", "tv", "502"}, 5, "lvmeta: TMDb HTTP 502\n"},
        {{"omdb", "id", "tt1"}, 3, "lvmeta: OMDb refused the key (HTTP 401: Invalid API key!)\n"},
        {{"itunes", "search", "--media", "nope", "x"}, 5, "lvmeta: iTunes HTTP 400: Invalid value(s) for key(s): [mediaType]\n"},
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << " " << c.args[2] << "\n" << r.err;
        // Compares the whole stream, so an extra line of diagnostics fails as well.
        EXPECT_EQ(r.err, c.err);
    }
}

// A service that repeats the request, key and all, in an error message, a
// title or anywhere else: no channel of the tool shows the key.
TEST_F(online_tool, KeysEchoedByAServiceShowNowhere) {
    // A std::string, so that it can be joined to the literals below with +.
    const std::string k = k_key;
    // The key stands here twice: masking only its first occurrence would fail.
    server.route("/3/tv/401", answer(401, "{\"status_code\":7,\"status_message\":\"Invalid API key: GET "
                                          "/3/tv/401?api_key=" + k + " (key " + k + ")\"}"));
    server.route("/3/search/multi", answer(200, search_of({{"echo " + k, 2001}})));
    server.route("/", answer(200, "{\"Response\":\"True\",\"Title\":\"t?apikey=" + k +
                                      "\",\"imdbID\":\"tt1\",\"Type\":\"movie\",\"Year\":\"2001\"}"));
    const struct {
        const char *channel;
        std::vector<std::string> args;
        std::string input;
        // The same 401 gives 3 when the command runs alone and 7 inside a batch.
        int status;
        bool in_err;
        std::string shows;
    } cases[] = {
        {"stderr", {"tmdb", "tv", "401"}, "", 3, true, "(HTTP 401: Invalid API key: GET /3/tv/401?api_key=*** (key ***))"},
        {"verbose", {"--verbose", "tmdb", "tv", "401"}, "", 3, true, "&api_key=***&language=en-US"},
        {"stdout", {"tmdb", "search", "x"}, "", 0, false, "echo ***"},
        {"json", {"--json", "tmdb", "search", "x"}, "", 0, false, "\"title\": \"echo ***\""},
        {"omdb field", {"omdb", "field", "tt1", "Title"}, "", 0, false, "t?apikey=***"},
        {"batch line", {"batch"}, "tmdb search '" + k + "'\n", 0, false, "== line 1: tmdb search ***"},
        {"batch json", {"--json", "--verbose", "batch"}, "tmdb tv 401\n", 7, false, "api_key=*** (key ***)"},
    };
    for (const auto &c : cases) {
        tool_result r = run(c.args, c.input);  // run() checks that no key shows
        EXPECT_EQ(r.status, c.status) << c.channel << "\n" << r.err;
        const std::string &where = c.in_err ? r.err : r.out;
        EXPECT_TRUE(contains(where, c.shows)) << c.channel << ": no '" << c.shows << "' in\n" << where;
    }
}

// Keys that the mask itself is made of, or that stand in every line, end
// like any other (bounded: a run that loops is killed).
TEST_F(online_tool, MaskingEndsWhateverTheKey) {
    // Putting "***" in place of "*" leaves the key in the text again, so a search that went back
    // over its own replacement would never finish.
    server.route("/3/search/multi", answer(200, search_of({{"a * b *** c", 2001}})));
    for (const char *key : {"***", "*", "**"}) {
        // Built by hand, because run() would pass its own key.
        tool_run r;
        r.args = {"--tmdb-key", key, "--ca-file", ca_file, "--no-cache", "--verbose",
                  "--override", "https://api.themoviedb.org=" + server.base(), "batch"};
        r.input = "tmdb search '***'\ntmdb search '*'\ntmdb search x\n";
        // env(1) takes the first word without "=" as the command, so timeout starts the tool. If
        // it has to kill the tool it exits with 124, which fails the status check.
        r.env = "no_proxy=127.0.0.1 timeout 30";
        tool_result got = run_tool(r);
        EXPECT_EQ(got.status, 0) << key << "\n" << got.err;
        EXPECT_TRUE(contains(got.err, "3 lines: 3 succeeded, 0 failed")) << key << "\n" << got.err;
    }
}

// The table sits on the edges of the accepted range: 31 days pass and 32 do not, 100001 requests
// are too many, and 0 requests pass while a period of 0 does not. Most rows limit a service other
// than the one asked, so a bad value must be refused whatever the command.
TEST_F(online_tool, RateLimitOption) {
    const struct {
        const char *limit;
        const char *says;  // null: accepted
    } cases[] = {
        {"itunes=20/min", nullptr},
        {"tmdb=40/s", nullptr},
        {"omdb=1000/day", nullptr},
        {"itunes=20/60s", nullptr},
        {"itunes=0/s", nullptr},
        {"itunes=5/31d", nullptr},
        {"itunes", "want SERVICE=N/PERIOD"},
        {"imdb=1/s", "the service is tmdb, omdb or itunes"},
        {"itunes=x/s", "N is a whole number from 0 to 100000"},
        {"itunes=100001/s", "N is a whole number from 0 to 100000"},
        {"itunes=1/fortnight", "want SERVICE=N/PERIOD"},
        {"itunes=1/0s", "want SERVICE=N/PERIOD"},
        {"itunes=1/32day", "the period is at most 31 days"},
        {"itunes=1/99999999999999s", "want SERVICE=N/PERIOD"},
    };
    // An accepted limit goes on to a real request, so status 0 depends on this route.
    server.route("/3/tv/1", answer(200, "{\"id\":1,\"name\":\"One\",\"seasons\":[]}"));
    for (const auto &c : cases) {
        tool_result r = run({"--rate-limit", c.limit, "tmdb", "tv", "1"});
        if (!c.says) {
            EXPECT_EQ(r.status, 0) << c.limit << "\n" << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << c.limit;
            EXPECT_TRUE(contains(r.err, c.says)) << c.limit << ": " << r.err;
        }
    }
}

}  // namespace

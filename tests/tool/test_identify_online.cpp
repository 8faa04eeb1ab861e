// lvmeta identify against a loopback TMDb: its JSON Lines members, names
// from standard input, folders walked for video files (links that loop
// and folders that cannot be read included), its table, failures and exit
// statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local_server.h"
#include "tool_runner.h"
#include "yyjson.h"

namespace {

// Runs identify against a loopback server with canned TMDb answers and checks the JSON Lines, the
// table and the exit statuses. SetUp registers the answers, run starts the tool with its requests
// redirected to that server, lines_of parses the output, and at picks members by path. The parsed
// documents belong to the test, which hands them to free_all after its last look at them. Values
// returned by at point into those documents and end with them.
const char *const k_key = "tmdb-secret-1d3n";

reply json(const std::string &body, int status = 200) {
    reply r;
    r.status = status;
    r.body = body;
    return r;
}

// googletest builds a new fixture for each test, so hit counts, changed routes and the folder
// never carry over to the next one.
struct identify_tool : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        server.route("/3/search/movie", [](const seen_request &q) {
            // Only a query starting with Heat finds the film; other titles get an empty result,
            // which is how the Unknown names stay without a match. The series route below, in
            // contrast, answers whatever the query is.
            if (!contains(q.target, "query=Heat")) return json("{\"page\":1,\"results\":[]}");
            return json("{\"page\":1,\"results\":[{\"id\":949,\"title\":\"Heat\",\"release_date\":\"1995-12-15\","
                        "\"popularity\":40}]}");
        });
        server.route("/3/search/tv", json("{\"page\":1,\"results\":[{\"id\":1396,\"name\":\"Breaking Bad\","
                                          "\"first_air_date\":\"2008-01-20\",\"popularity\":90}]}"));
        server.route("/3/tv/1396/season/1",
                     json("{\"season_number\":1,\"episodes\":[{\"id\":62085,\"episode_number\":1,\"name\":\"Pilot\"}]}"));
        server.route("/3/search/multi", json("{\"page\":1,\"results\":[]}"));
    }
    // Tests start the tool through here, so that each run is also checked for a leaked key. With
    // --retries 0 a refused request fails at once, and with --no-cache a stored answer cannot
    // stand in for a request that a test counts.
    tool_result run(std::vector<std::string> args, const std::string &input = "") {
        std::vector<std::string> all = {"--tmdb-key", k_key, "--retries", "0", "--no-cache", "--override",
                                        "https://api.themoviedb.org=" + server.base()};
        all.insert(all.end(), args.begin(), args.end());
        tool_run r;
        r.args = all;
        r.env = "no_proxy=127.0.0.1";
        r.input = input;
        tool_result got = run_tool(r);
        EXPECT_FALSE(contains(got.out + got.err, k_key));
        return got;
    }
    local_server server;
    temp_dir dir;
};

// The lines of out, each parsed; the test fails on a line that is no object.
std::vector<yyjson_doc *> lines_of(const std::string &out) {
    std::vector<yyjson_doc *> docs;
    size_t at = 0;
    // Takes only lines that end in a newline. A last line without one is left out, and the
    // caller's check of the size shows it.
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        yyjson_doc *d = yyjson_read(out.data() + at, nl - at, 0);
        EXPECT_TRUE(d && yyjson_is_obj(yyjson_doc_get_root(d))) << out.substr(at, nl - at);
        // A line that failed to parse is stored as null, so that the indexes still match the
        // lines; at and yyjson_doc_free both accept null.
        docs.push_back(d);
    }
    return docs;
}

// The pointers stay in the vector but are dead afterwards, so this has to follow the last use of
// docs.
void free_all(std::vector<yyjson_doc *> &docs) {
    for (yyjson_doc *d : docs) yyjson_doc_free(d);
}

// The member at a path of names and indexes ("/match/tmdb_id", "/candidates/0/score").
yyjson_val *at(yyjson_doc *d, const std::string &path) {
    yyjson_val *v = yyjson_doc_get_root(d);
    // Starts at 1 to skip the leading slash and stops at the first missing member, so that a wrong
    // path gives null instead of a crash.
    for (size_t i = 1; v && i <= path.size();) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        // The container decides how a part is read: in "/candidates/0/score", "0" is an index
        // because candidates is an array, and "score" is a name because the element is an object.
        // A part that is no number makes std::stoul throw when it meets an array.
        v = yyjson_is_arr(v) ? yyjson_arr_get(v, std::stoul(part)) : yyjson_obj_get(v, part.c_str());
        i = end + 1;
    }
    return v;
}

TEST_F(identify_tool, JsonLinesInInputOrder) {
    // The names from standard input take the place of "-" between the two arguments. Its carriage
    // return is stripped and its empty and blank lines are skipped, which leaves two names there
    // and four lines in all.
    tool_result r = run({"identify", "--json", "Heat.1995.1080p.mkv", "-", "Unknown.Film.2001.mkv"},
                        "Breaking.Bad.S01E01.720p.mkv\r\n\n   \nHeat (1995).mkv\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<yyjson_doc *> docs = lines_of(r.out);
    ASSERT_EQ(docs.size(), 4u) << r.out;
    const char *inputs[] = {"Heat.1995.1080p.mkv", "Breaking.Bad.S01E01.720p.mkv", "Heat (1995).mkv",
                            "Unknown.Film.2001.mkv"};
    for (size_t i = 0; i < docs.size(); ++i) {
        SCOPED_TRACE(inputs[i]);
        EXPECT_STREQ(yyjson_get_str(at(docs[i], "/input")), inputs[i]);
        EXPECT_STREQ(yyjson_get_str(at(docs[i], "/parsed/input")), inputs[i]);
        EXPECT_TRUE(yyjson_is_arr(at(docs[i], "/candidates")));
        // Requires the member to be present with the value null: for a missing one at returns a
        // null pointer, which yyjson_is_null does not accept.
        EXPECT_TRUE(yyjson_is_null(at(docs[i], "/error")));
        // The type matters for the comparisons below: yyjson_get_real gives 0.0 for anything that
        // is not a real, so an absent confidence would otherwise pass as the zero expected of the
        // last line.
        EXPECT_TRUE(yyjson_is_real(at(docs[i], "/confidence")));
    }
    EXPECT_EQ(yyjson_get_int(at(docs[0], "/match/tmdb_id")), 949);
    EXPECT_STREQ(yyjson_get_str(at(docs[0], "/match/media_type")), "movie");
    EXPECT_EQ(yyjson_get_int(at(docs[0], "/match/year")), 1995);
    EXPECT_TRUE(yyjson_is_null(at(docs[0], "/match/season")));
    EXPECT_TRUE(yyjson_is_null(at(docs[0], "/match/episode_title")));
    EXPECT_GE(yyjson_get_real(at(docs[0], "/confidence")), 0.8);
    EXPECT_EQ(yyjson_get_int(at(docs[0], "/candidates/0/tmdb_id")), 949);
    EXPECT_TRUE(yyjson_is_real(at(docs[0], "/candidates/0/score")));

    EXPECT_EQ(yyjson_get_int(at(docs[1], "/match/tmdb_id")), 1396);
    EXPECT_STREQ(yyjson_get_str(at(docs[1], "/match/media_type")), "tv");
    EXPECT_EQ(yyjson_get_int(at(docs[1], "/match/season")), 1);
    EXPECT_EQ(yyjson_get_int(at(docs[1], "/match/episode")), 1);
    EXPECT_STREQ(yyjson_get_str(at(docs[1], "/match/episode_title")), "Pilot");
    EXPECT_EQ(yyjson_get_int(at(docs[1], "/parsed/season")), 1);

    EXPECT_TRUE(yyjson_is_null(at(docs[3], "/match")));
    EXPECT_EQ(yyjson_get_real(at(docs[3], "/confidence")), 0.0);
    free_all(docs);

    // Two names of one film share its search.
    EXPECT_EQ(server.hits("/3/search/movie"), 1 + 2);  // Heat, and Unknown with and without its year
}

// Two lines are expected from this tree. The .nfo file is no video, the upper-case .MKV is one,
// the loop link must not list the library again, and the dangling link gives no line in spite of
// its suffix. The files are empty, so names alone decide the match.
TEST_F(identify_tool, FoldersAreWalkedOnceForVideoFiles) {
    namespace fs = std::filesystem;
    fs::path lib = fs::path(dir.path) / "lib";
    fs::create_directories(lib / "Movies" / "Heat (1995)");
    fs::create_directories(lib / "Shows" / "Breaking Bad" / "Season 1");
    ASSERT_TRUE(write_text((lib / "Movies" / "Heat (1995)" / "heat.mkv").string(), ""));
    ASSERT_TRUE(write_text((lib / "Movies" / "Heat (1995)" / "heat.nfo").string(), ""));
    ASSERT_TRUE(write_text((lib / "Shows" / "Breaking Bad" / "Season 1" / "Breaking.Bad.S01E01.MKV").string(), ""));
    fs::create_directory_symlink(lib, lib / "Shows" / "loop");
    fs::create_symlink(lib / "nowhere", lib / "dangling.mkv");

    tool_result r = run({"identify", "--json", lib.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<yyjson_doc *> docs = lines_of(r.out);
    ASSERT_EQ(docs.size(), 2u) << r.out;
    // Directory iteration has no order of its own, so the tool has to provide one: Movies comes
    // before Shows.
    EXPECT_STREQ(yyjson_get_str(at(docs[0], "/input")), (lib / "Movies/Heat (1995)/heat.mkv").c_str());
    EXPECT_EQ(yyjson_get_int(at(docs[0], "/match/tmdb_id")), 949);
    EXPECT_EQ(yyjson_get_int(at(docs[1], "/match/tmdb_id")), 1396);
    free_all(docs);

    // A folder that cannot be read is a line of its own with its error
    // (root reads every folder, so this holds for other users only).
    if (geteuid() != 0) {
        fs::create_directories(lib / "locked");
        chmod((lib / "locked").c_str(), 0);
        tool_result locked = run({"identify", "--json", lib.string()});
        // Restored before the checks, so that no failure among them leaves an unreadable folder
        // behind.
        chmod((lib / "locked").c_str(), 0755);
        // Status 7 means that at least one input failed, even though the two videos are still
        // identified.
        EXPECT_EQ(locked.status, 7);
        EXPECT_TRUE(contains(locked.out, "cannot read folder")) << locked.out;
    }
}

TEST_F(identify_tool, TableAndFailures) {
    tool_result table = run({"identify", "Breaking.Bad.S01E01.mkv", "Unknown.2001.mkv"});
    EXPECT_EQ(table.status, 0) << table.err;
    // Columns are two spaces apart; a name without a match shows "-" for title and episode and
    // 0.00 as its confidence.
    EXPECT_TRUE(contains(table.out, "Breaking.Bad.S01E01.mkv  Breaking Bad (2008)  S01E01  0.95\n")) << table.out;
    EXPECT_TRUE(contains(table.out, "Unknown.2001.mkv  -  -  0.00\n")) << table.out;

    // A name without a title fails alone; the others are still answered.
    tool_result empty = run({"identify", "--json", "1080p.x264.mkv", "Heat.1995.mkv"});
    EXPECT_EQ(empty.status, 7);
    std::vector<yyjson_doc *> docs = lines_of(empty.out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_STRNE(yyjson_get_str(at(docs[0], "/error")), "");
    EXPECT_EQ(yyjson_get_int(at(docs[1], "/match/tmdb_id")), 949);
    free_all(docs);

    // Takes the place of SetUp's answer from here on, so runs that need Heat to be found must come
    // earlier.
    server.route("/3/search/movie", json("{\"status_code\":7,\"status_message\":\"Invalid API key\"}", 401));
    tool_result refused = run({"identify", "--json", "Heat.1995.mkv"});
    EXPECT_EQ(refused.status, 7);
    EXPECT_TRUE(contains(refused.out, "\"match\":null")) << refused.out;
    EXPECT_TRUE(contains(refused.out, "401")) << refused.out;

    // The values 0 and 65 lie just outside the range accepted for --jobs, and identify alone has
    // no name to work on. The first element spells out its type so that the loop can deduce the
    // type of the list.
    for (std::vector<std::string> bad : {std::vector<std::string>{"identify"},
                                         {"identify", "--jobs", "0", "x.mkv"},
                                         {"identify", "--jobs", "65", "x.mkv"}}) {
        EXPECT_EQ(run(bad).status, 2);
    }
}

}  // namespace

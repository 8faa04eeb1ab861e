// lvmeta parse: names from the command line and from standard input, one
// output line each in input order, as JSON Lines or as table rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_runner.h"
#include "yyjson.h"

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// One JSON line, compact, with every member in the documented order.
std::string canonical(const std::string &line) {
    yyjson_doc *doc = yyjson_read(line.data(), line.size(), 0);
    if (!doc) return "not JSON: " + line;
    char *text = yyjson_write(doc, 0, nullptr);
    std::string out = text ? text : "";
    free(text);
    yyjson_doc_free(doc);
    return out;
}

TEST(ToolParse, JsonLinesHoldEveryMemberInInputOrder) {
    tool_result r = run_tool({"parse", "--json", "Show.S01E02E03.720p.mkv", "Movies/Heat (1995)/heat.mkv",
                              "Joker (2019) [tmdbid-475557] tt7286456.mkv", "1080p.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    const char *const expected[] = {
        R"({"input":"Show.S01E02E03.720p.mkv","type":"episode","title":"Show","year":null,"season":1,"episode":2,"episodes":[2,3],"tmdb_id":null,"imdb_id":null})",
        R"({"input":"Movies/Heat (1995)/heat.mkv","type":"movie","title":"Heat","year":1995,"season":null,"episode":null,"episodes":[],"tmdb_id":null,"imdb_id":null})",
        R"({"input":"Joker (2019) [tmdbid-475557] tt7286456.mkv","type":"movie","title":"Joker","year":2019,"season":null,"episode":null,"episodes":[],"tmdb_id":475557,"imdb_id":"tt7286456"})",
        R"({"input":"1080p.mkv","type":null,"title":null,"year":null,"season":null,"episode":null,"episodes":[],"tmdb_id":null,"imdb_id":null})",
    };
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(canonical(lines[i]), expected[i]);
}

// Standard input: blank lines skipped, a CR before the line end dropped,
// the last line read without its newline, "-" in its place among names.
TEST(ToolParse, StandardInputKeepsOrderAndDropsLineEnds) {
    tool_run run;
    run.args = {"parse", "--json", "First.S01E01.mkv", "-", "Last.2001.mkv"};
    run.input = "\nA.S02E03.mkv\r\n   \n\r\nB (1999).mkv\n\nC.S03.720p";
    tool_result r = run_tool(run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> inputs;
    for (const std::string &line : lines_of(r.out)) {
        yyjson_doc *doc = yyjson_read(line.data(), line.size(), 0);
        ASSERT_NE(doc, nullptr) << line;
        inputs.push_back(yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(doc), "input")));
        yyjson_doc_free(doc);
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"First.S01E01.mkv", "A.S02E03.mkv", "B (1999).mkv",
                                                "C.S03.720p", "Last.2001.mkv"}));
}

// A line of over 4 MiB is no file name: it is reported and skipped, the
// names around it are read, and the run ends with status 1. A name of a
// megabyte is read.
TEST(ToolParse, OverlongLinesAreReportedAndSkipped) {
    tool_run run;
    run.args = {"parse", "--json", "-"};
    run.input = "A.S01E01.mkv\n" + std::string(5u << 20, 'x') + "\n" + std::string(1u << 20, 'y') +
                "/B.2001.mkv\n";
    tool_result r = run_tool(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "line 2 of standard input is longer than 4 MiB; skipped")) << r.err.substr(0, 200);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[0], R"("title":"A")")) << lines[0];
    EXPECT_TRUE(contains(lines[1], R"("title":"B","year":2001)")) << lines[1].substr(lines[1].size() - 200);
}

// Bytes that are not UTF-8 become U+FFFD in "input", so every line stays
// JSON; NUL bytes on standard input are escaped, not lost.
TEST(ToolParse, OutsideBytesKeepTheOutputValid) {
    tool_run run;
    run.args = {"parse", "--json", "-"};
    run.input = std::string("Caf\xE9.2010.mkv\nNul\0Byte.S01E01.mkv\n", 33);
    tool_result r = run_tool(run);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(canonical(lines[0]).rfind("{\"input\":\"Caf\xEF\xBF\xBD.2010.mkv\",\"type\":\"movie\"", 0), 0u)
        << lines[0];
    EXPECT_NE(canonical(lines[1]).find(R"("input":"Nul\u0000Byte.S01E01.mkv")"), std::string::npos) << lines[1];

    // The table shows outside text printable: no escape reaches the terminal.
    tool_result table = run_tool({"parse", "Esc\x1B[2J.S01E02.mkv"});
    ASSERT_EQ(table.status, 0);
    EXPECT_EQ(table.out.find('\x1B'), std::string::npos) << table.out;
    EXPECT_TRUE(contains(table.out, "episode")) << table.out;
}

TEST(ToolParse, TableRowsAndArgumentErrors) {
    tool_result r = run_tool({"parse", "Mad.Men.S03E01-E04.mkv", "Castle (2009).mkv", "[Group] Show - 03.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Mad.Men.S03E01-E04.mkv  episode  Mad Men  S03E01-E04\n"
              "Castle (2009).mkv  movie  Castle (2009)  -\n"
              "[Group] Show - 03.mkv  episode  Show  E03\n");

    tool_result none = run_tool({"parse"});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(contains(none.err, "usage: lvmeta [options] parse")) << none.err;
    tool_result bad = run_tool({"parse", "--year", "2000", "x.mkv"});
    EXPECT_EQ(bad.status, 2);
    tool_result help = run_tool({"parse", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "--json")) << help.out;
    // No key, no network: a key given is not used, and nothing is asked.
    tool_result online = run_tool({"--online", "--tmdb-key", "k", "parse", "--json", "A.S01E01.mkv"});
    EXPECT_EQ(online.status, 0) << online.err;
}

}  // namespace

// lvmeta batch offline, from the bundled answers: each line's own results in
// input order, shell-style words and comments, failing lines among good
// ones, what a line may set, the exit status and the progress bar.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "batch_json.h"
#include "tool_runner.h"

namespace {

tool_result batch(const std::vector<std::string> &args, const std::string &input,
                  bool terminal_err = false) {
    tool_run r;
    r.args = args;
    r.input = input;
    r.terminal_err = terminal_err;
    return run_tool(r);
}

// The summary a batch ends with on standard error.
std::string summary(size_t lines, const std::vector<int> &failed) {
    std::string text = std::to_string(lines) + (lines == 1 ? " line: " : " lines: ") +
                       std::to_string(lines - failed.size()) + " succeeded, " +
                       std::to_string(failed.size()) + " failed";
    for (size_t i = 0; i < failed.size(); ++i)
        text += (i ? ", " : failed.size() == 1 ? " (line " : " (lines ") + std::to_string(failed[i]);
    return text + (failed.empty() ? "\n" : ")\n");
}

// One line of a batch and what its JSON object must hold.
struct line_case {
    const char *text;
    int exit;
    const char *first_title;  // of "results"; null: no results member
    const char *error;        // part of "error"; null: error is null
};

// Writes the cases one a line between comments and blank lines, runs them
// and checks every object against its case, by line number.
void expect_lines(const std::vector<line_case> &cases, const std::vector<std::string> &options) {
    std::string input = "# a scan of the library\n\n";
    std::vector<int> numbers;
    int number = 3;
    for (const line_case &c : cases) {
        input += std::string(c.text) + "\n";
        numbers.push_back(number++);
        if (number % 3 == 0) {
            input += "   # an indented comment\n";
            ++number;
        }
    }
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("batch");
    tool_result r = batch(args, input);
    std::vector<int> failed;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].exit != 0) failed.push_back(numbers[i]);
    EXPECT_EQ(r.status, failed.empty() ? 0 : 7) << r.err;
    EXPECT_EQ(r.err, summary(cases.size(), failed)) << "a progress bar or a message on a pipe";
    EXPECT_FALSE(contains(r.out + r.err, "offline-demo-key"));

    json_lines lines(r.out);
    ASSERT_EQ(lines.size(), cases.size()) << r.out;
    for (size_t i = 0; i < cases.size(); ++i) {
        const line_case &c = cases[i];
        yyjson_val *o = lines[i];
        ASSERT_TRUE(o) << "line " << i << " is not JSON:\n" << r.out;
        EXPECT_EQ(num(o, "line"), numbers[i]) << c.text;
        EXPECT_EQ(num(o, "exit"), c.exit) << c.text;
        yyjson_val *err = yyjson_obj_get(o, "error");
        if (c.error) {
            EXPECT_TRUE(contains(str(o, "error"), c.error)) << c.text << ": " << str(o, "error");
        } else {
            EXPECT_TRUE(yyjson_is_null(err)) << c.text << ": " << str(o, "error");
        }
        yyjson_val *rows = yyjson_obj_get(o, "results");
        if (c.first_title) {
            EXPECT_EQ(str(yyjson_arr_get_first(rows), "title"), c.first_title) << c.text;
        } else {
            EXPECT_FALSE(rows) << c.text;
        }
    }
}

TEST(Batch, EachLinePrintsItsOwnResultsInInputOrder) {
    const std::vector<line_case> cases = {
        {"tmdb search \"game of thrones\"", 0, "Game of Thrones", nullptr},
        {"omdb id tt1323594", 0, "Despicable Me", nullptr},
        {"omdb id tt596799", 6, nullptr, "OMDb: Incorrect IMDb ID."},
        {"tmdb search 'star wars'", 0, "Star Wars spin off collection", nullptr},
        {"tmdb search casablanca", 6, nullptr, "no bundled answer"},
        {"itunes search gruber", 0, "The Talk Show With John Gruber", nullptr},
        {"tmdb nope", 2, nullptr, "unknown command 'tmdb nope'"},
        {"tmdb find tt0903747", 0, "Breaking Bad", nullptr},
        {"tmdb tv 1399", 0, "Game of Thrones", nullptr},
        {"omdb title 'Game of Thrones'", 0, "Game of Thrones", nullptr},
        // Its own row, never one of the line before.
        {"tmdb external-ids --movie 550", 0, "<none>", nullptr},
        {"tmdb movie 348", 0, nullptr, nullptr},
        {"tmdb tv 340258 --episodes", 0, "拉黑遇真爱", nullptr},
        {"tmdb season 1399 x", 2, nullptr, "season must be a whole number of 0 or more"},
        {"--lang fr_FR tmdb movie 348", 2, nullptr, "--lang takes up to 8 language tags"},
    };
    for (const char *jobs : {"1", "4", "16"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        expect_lines(cases, {"--jobs", jobs});
    }
}

TEST(Batch, LinesSplitIntoWordsAsAShellDoes) {
    const char *got = "Game of Thrones";
    expect_lines(
        {
            {"tmdb search 'game of thrones'", 0, got, nullptr},
            {"tmdb search game\\ of\\ thrones", 0, got, nullptr},
            {"tmdb search \"game \"'of'\" thrones\"", 0, got, nullptr},
            {"tmdb   search\t\"game of thrones\"   # what it finds", 0, got, nullptr},
            {"tmdb search \"game of thrones\"#x", 6, nullptr, "no bundled answer"},
            {"tmdb search game#of", 6, nullptr, "no bundled answer"},
            {"tmdb search 'game of thrones", 2, nullptr, "unterminated ' quote"},
            {"tmdb search \"game of \\\"thrones", 2, nullptr, "unterminated \" quote"},
            {"tmdb search game\\", 2, nullptr, "line ends in a backslash"},
            {"tmdb search \"\"", 2, nullptr, "<query> must not be empty"},
        },
        {});
}

TEST(Batch, TablesPrintUnderAHeaderNamingTheLine) {
    tool_result r = batch({"batch", "--jobs", "3"},
                          "omdb id tt1323594\n"
                          "\n"
                          "tmdb search 'game of thrones'  # the show\n"
                          "omdb id tt596799\n"
                          "itunes search --limit 500 gruber\n"
                          "tmdb search \"x\ty\"\n");
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err, summary(5, {4, 5, 6}));
    const std::vector<std::pair<std::string, std::string>> sections = {
        {"== line 1: omdb id tt1323594\n", "Despicable Me"},
        {"== line 3: tmdb search 'game of thrones'\n", "Game of Thrones: The Story So Far"},
        {"== line 4: omdb id tt596799\n", "error (exit 6): OMDb: Incorrect IMDb ID. (a bundled answer"},
        {"== line 5: itunes search --limit 500 gruber\n", "warning: iTunes gives at most 200 results: --limit 500 taken as 200"},
        // The tab of the query is shown replaced, never raw.
        {"== line 6: tmdb search 'x\xEF\xBF\xBDy'\n", "error (exit 6): no bundled answer for this query offline"},
    };
    size_t at = 0;
    for (size_t i = 0; i < sections.size(); ++i) {
        size_t head = r.out.find(sections[i].first, at);
        ASSERT_NE(head, std::string::npos) << "no '" << sections[i].first << "' after " << at << " in\n" << r.out;
        size_t end = i + 1 < sections.size() ? r.out.find(sections[i + 1].first, head) : r.out.size();
        std::string body = r.out.substr(head, end - head);
        EXPECT_TRUE(contains(body, sections[i].second)) << "no '" << sections[i].second << "' in\n" << body;
        at = head + 1;
    }
    EXPECT_FALSE(contains(r.out, "\t"));
}

TEST(Batch, LinesSetTheirOwnOptionsAndNothingOfTheWholeRun) {
    expect_lines(
        {
            // The batch's language is every line's default; a line may set its own.
            {"tmdb tv 1399", 6, nullptr, "no bundled answer"},
            {"--lang en-US tmdb tv 1399", 0, "Game of Thrones", nullptr},
            {"tmdb tv 1399", 6, nullptr, "no bundled answer"},
            {"tmdb external-ids --movie 550", 6, nullptr, "no bundled answer"},
            {"tmdb search --tmdb-key sekrit-line-key 'game of thrones'", 2, nullptr,
             "--tmdb-key applies to the whole batch"},
            {"--omdb-key=sekrit-line-key omdb id tt1323594", 2, nullptr, "--omdb-key applies to the whole batch"},
            {"--json tmdb find tt0903747", 2, nullptr, "--json applies to the whole batch"},
            {"--jobs 2 tmdb find tt0903747", 2, nullptr, "--jobs applies to the whole batch"},
            {"--offline tmdb find tt0903747", 2, nullptr, "--offline applies to the whole batch"},
            {"tmdb search --year 2000 x", 2, nullptr, "tmdb search does not take --year"},
            {"batch other.txt", 2, nullptr, "a batch line cannot run a batch"},
        },
        {"--lang", "fr-FR", "--tmdb-key", "sekrit-line-key", "--omdb-key", "sekrit-line-key", "--offline"});
}

TEST(Batch, ExitStatusAndInput) {
    temp_dir dir;
    ASSERT_TRUE(write_text(dir.file("ok.txt"), "omdb id tt1323594\ntmdb tv 1399\n"));
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shows;  // in stdout, or stderr when the batch did not run
        std::string err;    // all of stderr when the batch ran
    } cases[] = {
        {"every line succeeds", {"batch", dir.file("ok.txt")}, "", 0, "== line 2: tmdb tv 1399", summary(2, {})},
        {"- is standard input", {"--json", "batch", "-"}, "tmdb tv 1399\n", 0, "\"line\":1,\"exit\":0", summary(1, {})},
        {"no file is standard input", {"batch"}, "omdb id tt1323594", 0, "Despicable Me", summary(1, {})},
        {"crlf line ends", {"batch"}, "omdb id tt1323594\r\ntmdb tv 1399\r\n", 0, "9 seasons", summary(2, {})},
        {"one line fails", {"batch"}, "omdb id tt1323594\nomdb id tt596799\n", 7, "error (exit 6)", summary(2, {2})},
        {"only comments", {"batch"}, "# nothing\n\n   \n", 0, "", summary(0, {})},
        {"a line past the bound", {"batch"}, "tmdb tv 1399\ntmdb search " + std::string(70000, 'x') + "\ntmdb tv 1399\n",
         7, "error (exit 2): the line is longer than 65536 bytes", summary(3, {2})},
        {"help", {"batch", "--help"}, "", 0, "exit status: 0 every command succeeded, 7", ""},
        {"unreadable file", {"batch", dir.file("none.txt")}, "", 2, "cannot read", ""},
        {"two files", {"batch", "a", "b"}, "", 2, "usage: lvmeta [options] batch [FILE]", ""},
        {"no workers", {"--jobs", "0", "batch"}, "", 2, "--jobs must be 1 to 64", ""},
        {"jobs without batch", {"--jobs", "2", "tmdb", "tv", "1399"}, "", 2, "tmdb tv does not take --jobs", ""},
    };
    for (const Case &c : cases) {
        tool_result r = batch(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        const std::string &where = c.status == 2 ? r.err : r.out;
        EXPECT_TRUE(contains(where, c.shows)) << c.name << ": no '" << c.shows << "' in\n" << where.substr(0, 2000);
        if (c.status != 2) {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
    }
}

// The summary counts commands (not blank lines or comments) and names the
// failed ones by their line in the file, the first ten of them.
TEST(Batch, EndsWithASummaryOfTheLines) {
    std::string fifty;
    for (int n = 1; n <= 50; ++n) fifty += n == 20 || n == 33 || n == 43 ? "omdb id tt596799\n" : "tmdb tv 1399\n";
    std::string many = "# twelve failures\n";
    for (int n = 0; n < 12; ++n) many += "omdb id tt596799\n\n";
    const struct {
        const char *name;
        std::string input;
        std::string last_line;
    } cases[] = {
        {"three of fifty fail", fifty, "50 lines: 47 succeeded, 3 failed (lines 20, 33, 43)"},
        {"more failures than are named", many,
         "12 lines: 0 succeeded, 12 failed (lines 2, 4, 6, 8, 10, 12, 14, 16, 18, 20 and 2 more)"},
        {"one line", "tmdb tv 1399\n", "1 line: 1 succeeded, 0 failed"},
    };
    for (const auto &c : cases) {
        tool_result piped = batch({"batch"}, c.input);
        EXPECT_EQ(piped.err, c.last_line + "\n") << c.name;
        // On a terminal it is the last line too, after the bar is cleared.
        tool_result shown = batch({"--jobs", "3", "batch"}, c.input, true);
        std::string end = "\r\033[K" + c.last_line + "\r\n";
        ASSERT_GE(shown.err.size(), end.size()) << c.name;
        EXPECT_EQ(shown.err.substr(shown.err.size() - end.size()), end) << c.name << ": " << shown.err;
    }
}

// However long a batch, each line has its own warnings, and the keys and
// each line's language hold to the end.
TEST(Batch, ALongBatchKeepsItsKeysAcrossLibraryResets) {
    std::string input;
    for (int i = 0; i < 2500; ++i) input += "itunes search --limit 500 gruber\n";
    input += "omdb id tt1323594\n--lang en-US tmdb tv 1399\n";
    tool_result r = batch({"--json", "--jobs", "4", "batch"}, input);
    EXPECT_EQ(r.status, 7);
    json_lines lines(r.out);
    ASSERT_EQ(lines.size(), 2502u);
    // Each line has its own warning, before a reset and after.
    for (size_t i : {size_t(0), size_t(2499)}) {
        yyjson_val *warnings = yyjson_obj_get(lines[i], "warnings");
        EXPECT_EQ(yyjson_arr_size(warnings), 1u) << i;
        const char *first = yyjson_get_str(yyjson_arr_get_first(warnings));
        EXPECT_TRUE(first && contains(first, "--limit 500 taken as 200")) << i;
    }
    EXPECT_EQ(num(lines[2500], "exit"), 0) << str(lines[2500], "error");
    EXPECT_EQ(num(lines[2501], "exit"), 0) << str(lines[2501], "error");
    EXPECT_TRUE(contains(r.err, "2502 lines: 2 succeeded, 2500 failed")) << r.err;
}

TEST(Batch, ProgressShowsOnlyWhenStandardErrorIsATerminal) {
    const std::string input = "omdb id tt1323594\ntmdb tv 1399\nomdb id tt596799\n# done\n";
    tool_result on_terminal = batch({"batch"}, input, true);
    EXPECT_EQ(on_terminal.status, 7);
    for (const char *part : {"] 3/3", "retries 0", "ETA 0:00"})
        EXPECT_TRUE(contains(on_terminal.err, part)) << "no '" << part << "' in " << on_terminal.err;
    // Answers that all came at once give no rate: never one made of a
    // single sample.
    EXPECT_TRUE(contains(on_terminal.err, "--/s")) << on_terminal.err;
    for (char digit = '0'; digit <= '9'; ++digit)
        EXPECT_FALSE(contains(on_terminal.err, std::string(1, digit) + "/s")) << on_terminal.err;
    // The bar never reaches standard output, and its line is cleared before
    // the summary.
    EXPECT_FALSE(contains(on_terminal.out, "ETA"));
    EXPECT_TRUE(contains(on_terminal.err, "\r\033[K3 lines: 2 succeeded, 1 failed (line 3)\r\n")) << on_terminal.err;
    EXPECT_EQ(on_terminal.out, batch({"batch"}, input).out);

    tool_result on_pipe = batch({"batch"}, input);
    EXPECT_EQ(on_pipe.err, summary(3, {3}));
}

// Lines are read as they are needed and each goes once printed: a million
// lines (a hundred thousand under an emulator) run in the memory of a
// thousand. The peak is that of the largest child so far, so the short
// batch runs first, and the lines are written to a file and the output
// dropped, so that no child starts out with them.
TEST(Batch, ALongBatchRunsInTheMemoryOfAShortOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows with the work done";
#endif
    temp_dir dir;
    ASSERT_FALSE(dir.path.empty());
    auto peak_kb = [&](size_t lines) {
        std::string path = dir.file("lines");
        FILE *f = fopen(path.c_str(), "w");
        if (!f) return -1L;
        for (size_t i = 0; i < lines; ++i) fputs(i % 2 ? "omdb id tt1323594\n" : "tmdb find tt0903747\n", f);
        fclose(f);
        tool_run r;
        r.args = {"--json", "--jobs", "8", "batch", path};
        r.stdout_to = "> /dev/null";
        tool_result got = run_tool(r);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, std::to_string(lines) + " lines: " + std::to_string(lines) + " succeeded, 0 failed\n");
        struct rusage ru;
        getrusage(RUSAGE_CHILDREN, &ru);
        return ru.ru_maxrss;
    };
    // The runner starts with the emulator's name, or with a blank without one.
    const bool emulated = LVMETA_TOOL_RUNNER[0] != ' ';
    const size_t lines = emulated ? 100000 : 1000000;
    long small = peak_kb(1000);
    long large = peak_kb(lines);
    EXPECT_LE(large, small + 4096) << lines << " lines took " << large << " KB, a thousand " << small << " KB";
}

}  // namespace

// The lvmeta tool end to end in offline mode: every command's table and
// JSON output, the README's examples, the bundled queries, the conventions
// of its command line, its messages and the exit status of each class of
// failure, and failed writes to standard output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "batch_json.h"
#include "display.h"
#include "tool_runner.h"
#include "yyjson.h"

namespace {

// Serves the runs that need nothing but arguments. A test that needs standard input, a terminal, a
// redirect or words written as for a shell fills in a tool_run and calls run_tool itself.
tool_result run(const std::vector<std::string> &args, const std::string &env = "") {
    return run_tool(args, env);
}

// std::getline takes a newline at the very end as the end of the last line, not as the start of an
// empty one, and keeps blank lines within the text: "a\n\nb\n" gives "a", "" and "b". Empty text
// gives no lines. A "\r" stays on its line, which columns_of allows for.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The texts are looked for as substrings, so a case pins what a table tells and not its layout. A
// text with a newline at both ends, such as "\n1 season\n", pins a whole line. The values come
// from the bundled answers, so a change to those has to be carried over here.
TEST(Tool, EveryCommandPrintsATableOffline) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shows;
    } cases[] = {
        {{"tmdb", "search", "game of thrones"},
         {"TITLE", "Game of Thrones", "2011", "tv", "1399",
          "https://image.tmdb.org/t/p/w500/", "page 1 of 1, 13 results"}},
        {{"tmdb", "search", "star wars"}, {"person", "page 1 of"}},
        {{"tmdb", "discover", "movie"}, {"movie", "page 1 of 38020"}},
        {{"tmdb", "discover", "movie", "--year", "2020"}, {"Tenet", "2020"}},
        {{"tmdb", "discover", "tv"}, {"tv", "page 1 of 7414"}},
        {{"tmdb", "airing-today"}, {"tv", "page 1 of 19"}},
        {{"tmdb", "airing-today", "--page=2"}, {"Jeopardy!", "page 2 of 19, 363 results"}},
        {{"tmdb", "on-the-air"}, {"tv", "page 1 of"}},
        {{"tmdb", "find", "tt0903747"}, {"Breaking Bad", "tt0903747"}},
        {{"tmdb", "tv", "1399"},
         {"Game of Thrones", "9 seasons", "0 (specials)", "last aired episode: season 8, episode 6"}},
        {{"tmdb", "tv", "85844"}, {"\n1 season\n"}},
        {{"tmdb", "external-ids", "1399"}, {"tt0944947"}},
        {{"tmdb", "external-ids", "--movie", "550"}, {"tt0137523", "movie"}},
        {{"omdb", "id", "tt1323594"}, {"Despicable Me", "2010", "7.6/10", "runtime: 95 min", "votes: 600845"}},
        {{"omdb", "title", "Game of Thrones"}, {"Game of Thrones", "tv", "2011", "runtime: 57 min"}},
        {{"omdb", "season", "tt0185906", "1"},
         {"Band of Brothers", "season 1 of 1, 10 episodes", "EPISODE", "Currahee", "2001-09-09", "8.6/10", "tt1245384",
          "Points"}},
        {{"omdb", "field", "tt1323594", "Director", "Genre"},
         {"Director:", "Pierre Coffin, Chris Renaud", "Genre:"}},
        {{"omdb", "runtime", "tt1323594"}, {"runtime: 95 min"}},
        {{"omdb", "votes", "tt1323594"}, {"votes: 600845"}},
        {{"itunes", "search", "gruber"},
         {"The Talk Show With John Gruber", "podcast", "http://feeds.muleradio.net/thetalkshow",
          "FEED", "page 1 of 1, 13 results"}},
        {{"itunes", "search", "--media", "movie", "Deadpool"}, {"Deadpool", "movie"}},
        {{"itunes", "lookup", "537879700"}, {"podcast"}},
        {{"tmdb", "movie", "348"},
         {"Alien (1979) — movie 348", "tt0078748", "Alien Collection", "117 min", "8.2 (15577 votes)"}},
        {{"tmdb", "season", "1399", "0"}, {"Specials", "9 episodes", "S00E01", "S00E22"}},
        {{"tmdb", "episode", "1399", "1", "2"},
         {"The Kingsroad", "cast, in billing order", "Sean Bean", "Ned Stark", "Timothy Van Patten"}},
        {{"tmdb", "config"}, {"https://image.tmdb.org/t/p/", "w342", "h632"}},
        {{"tmdb", "tv", "85844"}, {"next: S01E07 2019-05-22 Episode 7"}},
        // Both requests answered offline: the show, then its season appended.
        {{"tmdb", "tv", "340258", "--episodes"}, {"1 season, 179 episodes", "\n1 episode\n", "S01E01  2026-10-19 Episode 1"}},
    };
    // The checks in this loop are EXPECTs, so one failing case does not keep the later ones from
    // being run and reported.
    for (const Case &c : cases) {
        tool_result r = run(c.args);
        // Reads the first two words without a bounds check, so a new case needs at least two
        // arguments.
        std::string name = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        for (const std::string &s : c.shows) EXPECT_TRUE(contains(r.out, s)) << name << ": no '" << s << "' in\n" << r.out;
        // The key of offline mode must show up in neither stream, and the poster and request URLs
        // make both worth checking.
        EXPECT_FALSE(contains(r.out + r.err, "offline-demo-key")) << name;
    }
}

// The README's examples, as the README writes them: every line of a code
// block that starts with "lvmeta " (two columns of them split apart), and
// every block of batch lines, run offline.
struct readme_examples {
    // Holds the text after "lvmeta ", still as one string with its quotes, ready for
    // tool_run::shell_words.
    std::vector<std::string> commands;
    // Each entry is the whole standard input of one batch run: the block's lines with a newline
    // after each, without its blank and '#' lines.
    std::vector<std::string> batches;
};

// Walks the file line by line with one bit of state, inside a code block or not. Commands are
// taken as their lines go by, but whether a block is batch input is known only at its closing
// fence, so its lines are also gathered in block until then.
readme_examples read_readme() {
    readme_examples ex;
    std::vector<std::string> block;
    bool in_block = false;
    // rfind with position 0 can match at the start alone, so this is a prefix test that does not
    // search the rest of the line.
    auto starts = [](const std::string &s, const char *p) { return s.rfind(p, 0) == 0; };
    for (const std::string &raw : lines_of(slurp(LVMETA_SOURCE_DIR "/README.md"))) {
        // Opening and closing fences take the same path, and an opening one with a language name
        // after the backquotes matches too. in_block tells which of the two it is.
        if (starts(raw, "```")) {
            if (in_block) {
                // Starts out true for a block with lines in it, and one line that does not look
                // like a batch line turns it false for good.
                bool batch = !block.empty();
                std::string text;
                for (const std::string &line : block) {
                    // Blank and comment lines count neither for nor against a batch. A block of
                    // nothing else leaves text empty and is turned away below.
                    if (line.empty() || line[0] == '#') continue;
                    // A line may also open with an option, as in "--json tmdb tv 1399". A line
                    // that starts with "lvmeta " fails here, so a block of commands is not taken
                    // for a batch as well.
                    batch = batch && (starts(line, "tmdb ") || starts(line, "omdb ") || starts(line, "itunes ") ||
                                      starts(line, "--"));
                    text += line + "\n";
                }
                if (batch && !text.empty()) ex.batches.push_back(text);
                // Without this the lines of one block would be judged together with those of the
                // next.
                block.clear();
            }
            in_block = !in_block;
            continue;
        }
        // Prose between the blocks may mention a command too; it is not run.
        if (!in_block) continue;
        block.push_back(raw);
        // Columns are set apart by three blanks or more; a '#' comment ends a line.
        for (size_t at = 0; at < raw.size();) {
            // For "lvmeta samples   lvmeta tmdb config" the first part is "lvmeta samples", and at
            // moves on to the second "lvmeta". A line indented by three blanks or more gives an
            // empty first part, which is dropped.
            size_t gap = raw.find("   ", at);
            std::string part = raw.substr(at, gap == std::string::npos ? std::string::npos : gap - at);
            // With nothing but blanks after the gap, find_first_not_of returns npos, which is not
            // below raw.size(), so the loop ends.
            at = gap == std::string::npos ? raw.size() : raw.find_first_not_of(' ', gap);
            // The blank before '#' is part of the match, so a '#' inside a word is kept. A comment
            // set off by three blanks is a part of its own and falls away because it does not
            // start with "lvmeta ".
            size_t hash = part.find(" #");
            if (hash != std::string::npos) part.erase(hash);
            while (!part.empty() && part.back() == ' ') part.pop_back();
            // "..." stands for what a reader fills in.
            if (starts(part, "lvmeta ") && !contains(part, "...")) ex.commands.push_back(part.substr(7));
        }
    }
    return ex;
}

// Checks that the examples run and print something, not what they print, so the README can change
// its examples without a change here.
TEST(Tool, TheReadmeExamplesWorkOffline) {
    readme_examples ex = read_readme();
    // A moved README or a new way of writing its blocks could leave both lists empty, and the
    // loops below would then pass without running anything. The lower bounds rule that out.
    EXPECT_GE(ex.commands.size(), 16u) << "the README's examples were not found";
    EXPECT_GE(ex.batches.size(), 1u);
    for (const std::string &words : ex.commands) {
        tool_run r;
        // Forces offline mode, so the outcome does not depend on whether the environment holds a
        // service's key.
        r.args = {"--offline"};
        r.shell_words = words;
        tool_result got = run_tool(r);
        // A build without the network backend (a cross build) has no cache to show.
        if (got.status == 4 && contains(got.err, "no network backend")) continue;
        EXPECT_EQ(got.status, 0) << "lvmeta " << words << "\n" << got.err;
        EXPECT_FALSE(got.out.empty()) << "lvmeta " << words;
    }
    // A batch block runs as a whole through standard input, so its lines are read together as a
    // reader would paste them.
    for (const std::string &lines : ex.batches) {
        tool_run r;
        r.args = {"--offline", "--json", "batch"};
        r.input = lines;
        tool_result got = run_tool(r);
        EXPECT_EQ(got.status, 0) << lines << "\n" << got.out;
    }
}

// Takes its list of queries from the tool itself, so a newly bundled query is tested without an
// edit here, unless its answer is a failure: then expected() has to know it.
TEST(Tool, EveryBundledQueryIsAnsweredOffline) {
    tool_result listed = run({"samples"});
    ASSERT_EQ(listed.status, 0);
    // Fixes the form the rest of the test relies on: a full command on a line, with a query of
    // several words in quotes.
    EXPECT_TRUE(contains(listed.out, "lvmeta tmdb search \"game of thrones\"\n")) << listed.out;
    // Two bundled answers are the services' own "not found".
    auto expected = [](const std::string &words) {
        // Matches on the words of the query, so the same rule serves the single runs and the
        // "exit" member of the batch's lines.
        return contains(words, "tt596799") || contains(words, "season 1399 99") ? 6 : 0;
    };
    // Each query alone, and all of them as the lines of one batch: a batch
    // runs tmdb tv in a form of its own, with a route of its own.
    std::string batch;
    for (const std::string &line : lines_of(listed.out)) {
        // Has to be an ASSERT: the substr(7) that follows cuts off seven characters on the
        // strength of this prefix.
        ASSERT_EQ(line.rfind("lvmeta ", 0), 0u) << line;
        std::string words = line.substr(7);
        tool_run one;
        one.args = {"--offline"};
        one.shell_words = words;
        tool_result got = run_tool(one);
        EXPECT_EQ(got.status, expected(words)) << words << "\n" << got.err;
        // Batch lines go without "lvmeta ", so the stripped words can be used as they are.
        batch += words + "\n";
    }
    tool_run r;
    r.args = {"--offline", "--json", "batch"};
    r.input = batch;
    tool_result got = run_tool(r);
    json_lines lines(got.out);
    std::vector<std::string> words = lines_of(batch);
    // The loop below pairs result i with query i, so the counts must agree before anything is
    // indexed. The status of the batch run as a whole is not looked at, as two of its lines are
    // meant to fail.
    ASSERT_EQ(lines.size(), words.size()) << got.out;
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(num(lines[i], "exit"), expected(words[i])) << words[i] << ": " << str(lines[i], "error");
}

// Parses the tool's stdout as one JSON document.
struct json_out {
    // Owned by this struct and freed with it. The yyjson_val pointers handed out by root() and
    // get() point into the document, so they must not outlive the json_out they came from.
    yyjson_doc *doc = nullptr;
    // With flags of 0 yyjson accepts exactly one document, so text after it, such as a second JSON
    // line, makes the read fail. doc is then null, and the yyjson calls used here take null and
    // give null back, so a bad parse shows up as a failed check and not as a crash.
    explicit json_out(const std::string &text) : doc(yyjson_read(text.data(), text.size(), 0)) {}
    ~json_out() { yyjson_doc_free(doc); }
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
    yyjson_val *get(const char *key) const { return yyjson_obj_get(root(), key); }
};

// yyjson_get_num reads integers and reals alike and gives 0.0 for a missing member or one that is
// no number. A check against a value other than 0 therefore also proves that the member is there.
double real(yyjson_val *v, const char *key) { return yyjson_get_num(yyjson_obj_get(v, key)); }
// True only for a member that is present and null. A missing member gives a null pointer, for
// which yyjson_is_null is false, so these checks also prove that an unknown value is written out
// and not left off.
bool is_null(yyjson_val *v, const char *key) { return yyjson_is_null(yyjson_obj_get(v, key)); }

// The blocks take one query each, and their scopes free the parsed document before the next one is
// read. What they share is the shape: rows under "results" with the same member names whichever
// service answered, and details of the command beside them at the top.
TEST(Tool, JsonOutputFollowsOneSchemaAcrossServices) {
    {
        tool_result r = run({"--json", "tmdb", "search", "game of thrones"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(num(j.root(), "schema_version"), 1);
        EXPECT_EQ(str(j.root(), "service"), "tmdb");
        EXPECT_EQ(str(j.root(), "command"), "search");
        yyjson_val *rows = j.get("results");
        // Stops the test here when there are no rows, since the checks below read the first one.
        ASSERT_GT(yyjson_arr_size(rows), 0u);
        yyjson_val *first = yyjson_arr_get_first(rows);
        EXPECT_EQ(str(first, "title"), "Game of Thrones");
        EXPECT_EQ(str(first, "source"), "TMDB");
        EXPECT_EQ(num(first, "year"), 2011);
        // real() would take an integer as well, so the type is checked apart: a rating is to be
        // written as a real number.
        EXPECT_TRUE(yyjson_is_real(yyjson_obj_get(first, "rating")));
        EXPECT_GT(real(first, "rating"), 0.0);
        EXPECT_LE(real(first, "rating"), 10.0);
        EXPECT_GT(real(first, "popularity"), 0.0);
        // The value is a full URL to be used as it is, not the bare path that poster_path holds.
        EXPECT_EQ(str(first, "poster_url").rfind("https://image.tmdb.org/t/p/w500/", 0), 0u);
        EXPECT_EQ(num(j.root(), "page"), 1);
        EXPECT_EQ(num(j.root(), "total_results"), 13);
        // The array has to be empty on a plain success.
        EXPECT_EQ(yyjson_arr_size(j.get("warnings")), 0u);
    }
    {
        // No votes, no poster, no backdrop: null, not 0 or "".
        tool_result r = run({"--json", "tmdb", "airing-today", "--page", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        // Index 2 is the third row of the bundled page 2. The title check after it makes sure that
        // the nulls are looked for in the row that was meant.
        yyjson_val *unrated = yyjson_arr_get(j.get("results"), 2);
        EXPECT_EQ(str(unrated, "title"), "Morning Bulletin");
        for (const char *key : {"rating", "poster_path", "poster_url", "backdrop_path", "overview", "imdb_id", "feed_url"})
            EXPECT_TRUE(is_null(unrated, key)) << key;
    }
    {
        // Rows without a popularity: a collection found by a search, and
        // the one row of a film's external ids.
        const struct {
            std::vector<std::string> args;
            const char *title;  // of the row checked; null: the first
        } rows[] = {
            {{"--json", "tmdb", "search", "star wars"}, "Star Wars spin off collection"},
            {{"--json", "tmdb", "external-ids", "--movie", "550"}, nullptr},
        };
        // Both queries succeed and give rows, but the row of interest may lie anywhere among them,
        // so it is searched for by title.
        for (const auto &c : rows) {
            tool_result r = run(c.args);
            ASSERT_EQ(r.status, 0) << r.err;
            json_out j(r.out);
            yyjson_val *row = nullptr, *item;
            yyjson_arr_iter it = yyjson_arr_iter_with(j.get("results"));
            // Testing row first keeps the iterator from moving on after a match, so the first
            // fitting row is the one kept. When none fits, the iterator's null ends the loop and
            // the ASSERT prints the whole output.
            while (!row && (item = yyjson_arr_iter_next(&it)))
                if (!c.title || str(item, "title") == c.title) row = item;
            ASSERT_TRUE(row) << r.out;
            EXPECT_TRUE(is_null(row, "popularity")) << c.args[2];
        }
    }
    {
        // Here --json comes after the command and its argument, in other blocks before them; both
        // places have to work.
        tool_result r = run({"tmdb", "tv", "1399", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        // Season 0, the specials, is counted: with seasons 1 to 8, the last being that of
        // last_episode, it makes nine.
        EXPECT_EQ(yyjson_arr_size(j.get("seasons")), 9u);
        EXPECT_EQ(num(j.get("last_episode"), "season"), 8);
        EXPECT_EQ(num(j.get("last_episode"), "episode"), 6);
    }
    {
        tool_result r = run({"--json", "omdb", "id", "tt1323594"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        // A plain number of minutes, where the table prints "runtime: 95 min". Like the votes it
        // stands at the top of the document and not in the row.
        EXPECT_EQ(num(j.root(), "runtime_minutes"), 95);
        EXPECT_EQ(num(j.root(), "votes"), 600845);
        yyjson_val *row = yyjson_arr_get_first(j.get("results"));
        EXPECT_EQ(str(row, "imdb_id"), "tt1323594");
        // The table's "7.6/10" is the same rating; in JSON the scale is left out and the number
        // stands alone.
        EXPECT_DOUBLE_EQ(real(row, "rating"), 7.6);
        EXPECT_TRUE(is_null(row, "popularity"));
    }
    {
        // A season whose year, runtime and votes OMDb does not give.
        tool_result r = run({"--json", "omdb", "season", "tt0185906", "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(num(j.root(), "season"), 1);
        EXPECT_EQ(num(j.root(), "total_seasons"), 1);
        yyjson_val *episodes = j.get("episodes");
        // Ten, as in the table's "season 1 of 1, 10 episodes", and an ASSERT because the first one
        // is read next.
        ASSERT_EQ(yyjson_arr_size(episodes), 10u);
        yyjson_val *first = yyjson_arr_get_first(episodes);
        EXPECT_EQ(num(first, "episode"), 1);
        EXPECT_EQ(str(first, "title"), "Currahee");
        EXPECT_EQ(str(first, "released"), "2001-09-09");
        EXPECT_DOUBLE_EQ(real(first, "rating"), 8.6);
        EXPECT_EQ(str(first, "imdb_id"), "tt1245384");
        EXPECT_TRUE(is_null(yyjson_arr_get_first(j.get("results")), "year"));
        // The row is the series the season belongs to.
        EXPECT_EQ(str(yyjson_arr_get_first(j.get("results")), "media_type"), "tv");
    }
    {
        // A field the title lacks and one OMDb writes as "N/A" are both null.
        tool_result r = run({"--json", "omdb", "field", "tt1323594", "Director", "Nope", "Website"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        // "fields" is an object keyed by the names as asked for, so a caller can look up each
        // answer by the word it passed.
        EXPECT_EQ(str(j.get("fields"), "Director"), "Pierre Coffin, Chris Renaud");
        EXPECT_TRUE(is_null(j.get("fields"), "Nope"));
        EXPECT_TRUE(is_null(j.get("fields"), "Website"));
    }
    {
        tool_result r = run({"--json", "itunes", "search", "gruber"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        yyjson_val *first = yyjson_arr_get_first(j.get("results"));
        EXPECT_EQ(str(first, "feed_url"), "http://feeds.muleradio.net/thetalkshow");
        EXPECT_EQ(str(first, "media_type"), "podcast");
        // A podcast has neither figure here, yet both members are there as null, so a reader of
        // the rows needs no case for each service.
        EXPECT_TRUE(is_null(first, "rating"));
        EXPECT_TRUE(is_null(first, "popularity"));
        // Standard paging members are filled in for iTunes too, with its 13 results on a single
        // page.
        EXPECT_EQ(num(j.root(), "total_pages"), 1);
    }
}

TEST(Tool, DetailsInJsonWithUnknownsAsNull) {
    {
        // A new film: TMDb's empty texts and zero runtime are unknown.
        tool_result r = run({"--json", "tmdb", "movie", "1811074"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        EXPECT_EQ(num(j.root(), "schema_version"), 1);
        yyjson_val *d = j.get("details");
        // The id is compared as a string, although TMDb's ids are numbers.
        EXPECT_EQ(str(d, "id"), "1811074");
        for (const char *key : {"overview", "tagline", "date", "year", "imdb_id", "runtime_minutes", "rating",
                                "poster_url", "collection"})
            EXPECT_TRUE(is_null(d, key)) << key;
        // No votes is a known count and stays 0, while the rating that would rest on those votes
        // is null in the list above.
        EXPECT_EQ(num(d, "vote_count"), 0);
        EXPECT_EQ(yyjson_arr_size(yyjson_obj_get(j.get("credits"), "cast")), 0u);
    }
    {
        // Today's members of tmdb tv stay; the show's next episode is new.
        tool_result r = run({"tmdb", "tv", "85844", "--json"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        // The show itself is still given as one row under "results", with the details beside it.
        EXPECT_EQ(yyjson_arr_size(j.get("results")), 1u);
        EXPECT_EQ(yyjson_arr_size(j.get("seasons")), 1u);
        EXPECT_EQ(num(j.get("last_episode"), "episode"), 6);
        yyjson_val *next = j.get("next_episode");
        EXPECT_EQ(num(next, "episode"), 7);
        EXPECT_EQ(str(next, "name"), "Episode 7");
        EXPECT_TRUE(is_null(next, "overview"));
        EXPECT_TRUE(is_null(next, "still_url"));
        // yyjson_get_bool gives false for anything that is not a true boolean, so this fails for a
        // missing member as well.
        EXPECT_EQ(yyjson_get_bool(yyjson_obj_get(j.get("details"), "in_production")), true);
    }
    {
        tool_result r = run({"--json", "tmdb", "episode", "1399", "1", "2"});
        ASSERT_EQ(r.status, 0) << r.err;
        json_out j(r.out);
        ASSERT_TRUE(j.doc) << r.out;
        yyjson_val *cast = yyjson_obj_get(j.get("credits"), "cast");
        ASSERT_EQ(yyjson_arr_size(cast), 4u);
        EXPECT_EQ(str(yyjson_arr_get(cast, 0), "character"), "Ned Stark");
        // The order counts from 0, so the first name in the billing has 0 and not 1.
        EXPECT_EQ(num(yyjson_arr_get(cast, 0), "order"), 0);
        // Portraits are linked at w185, where the posters above are linked at w500.
        EXPECT_EQ(str(yyjson_arr_get(cast, 0), "profile_url").rfind("https://image.tmdb.org/t/p/w185/", 0), 0u);
        EXPECT_EQ(str(yyjson_arr_get_first(yyjson_obj_get(j.get("credits"), "crew")), "job"), "Director");
        // A single episode comes in an "episodes" array too, the member that holds a season's
        // episodes.
        yyjson_val *ep = yyjson_arr_get_first(j.get("episodes"));
        EXPECT_EQ(num(ep, "season"), 1);
        EXPECT_EQ(num(ep, "episode"), 2);
        EXPECT_DOUBLE_EQ(real(ep, "rating"), 7.7);
    }
    struct failing {
        std::vector<std::string> args;
        int status;
        const char *err;
    };
    // Status 2 stands for arguments refused as they are written, 6 for a query that has no answer.
    // The tags a to i are nine, one over the limit of eight. fr_FR is refused for its form, while
    // fr-FR in the next test passes this check and ends with 6.
    const failing cases[] = {
        {{"tmdb", "season", "1399", "99"}, 6, "lvmeta: TMDb HTTP 404: The resource you requested could not be found."},
        {{"tmdb", "season", "1399", "x"}, 2, "season must be a whole number of 0 or more"},
        {{"tmdb", "episode", "1399", "1"}, 2, ""},
        {{"tmdb", "movie", "0"}, 2, ""},
        {{"--lang", "fr_FR", "tmdb", "movie", "348"}, 2, "--lang takes up to 8 language tags"},
        {{"--lang", "a,b,c,d,e,f,g,h,i", "tmdb", "movie", "348"}, 2, "--lang takes up to 8 language tags"},
        {{"tmdb", "tv", "1399", "--episodes"}, 6, "no bundled answer"},
    };
    for (const failing &c : cases) {
        tool_result r = run(c.args);
        // The third argument labels the failure, so a case needs at least three.
        EXPECT_EQ(r.status, c.status) << c.args[2] << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // A failure leaves standard output empty, so whatever reads it through a pipe does not
        // take a message for data.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A batch line prints what the command alone prints, under its header;
    // tmdb tv without --episodes keeps the batch's one-row form.
    tool_run batch;
    batch.args = {"--offline", "batch"};
    batch.input = "tmdb movie 348\ntmdb tv 1399\ntmdb season 1399 x\ntmdb episode 1399 1 2\n";
    tool_result b = run_tool(batch);
    EXPECT_EQ(b.status, 7) << b.out;
    // The expected text is made by running the command alone, so the two forms are held equal byte
    // for byte without a copy of the table here.
    EXPECT_TRUE(contains(b.out, "== line 1: tmdb movie 348\n" + run({"tmdb", "movie", "348"}).out)) << b.out;
    EXPECT_TRUE(contains(b.out, "== line 4: tmdb episode 1399 1 2\n" + run({"tmdb", "episode", "1399", "1", "2"}).out))
        << b.out;
    EXPECT_TRUE(contains(b.out, "9 seasons")) << b.out;
    EXPECT_TRUE(contains(b.out, "error (exit 2): season must be a whole number of 0 or more")) << b.out;
}

// Four classes of outcome appear: 0 for help and version, 2 for a wrong command line, 3 for a
// missing key and 6 for a query without an answer. A case that ends in "\n" also pins the end of
// the message, so nothing may be added after it.
TEST(Tool, ExitStatusAndMessagesInTheToolsWords) {
    struct Case {
        // Names the case in a failure. The arguments could not serve for that, as one case has
        // none.
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string err;  // in stderr, or stdout for a status of 0
    } cases[] = {
        {"help", {"--help"}, 0, "exit status:"},
        {"version", {"--version"}, 0, "lvmeta 0."},
        {"command help", {"itunes", "search", "--help"}, 0, "--limit N"},
        {"a service's help", {"tmdb", "--help"}, 0, "tmdb airing-today"},
        {"a service alone", {"omdb"}, 2, "omdb season"},
        {"no command", {}, 2, "usage"},
        {"unknown command", {"tmdb", "nope"}, 2, "unknown command 'tmdb nope' (lvmeta tmdb --help lists them)"},
        {"unknown option", {"--nope=secret", "tmdb", "search", "x"}, 2, "unknown option --nope (see"},
        {"missing argument", {"tmdb", "search"}, 2, "usage: lvmeta [options] tmdb search <query>"},
        {"empty argument", {"tmdb", "search", ""}, 2, "lvmeta: <query> must not be empty"},
        {"option of another command", {"tmdb", "search", "--year", "2000", "x"}, 2, "tmdb search does not take --year"},
        {"page of a command without pages", {"omdb", "id", "--page", "2", "tt1"}, 2, "omdb id does not take --page"},
        {"jobs without batch", {"--jobs", "2", "tmdb", "tv", "1399"}, 2, "tmdb tv does not take --jobs"},
        {"page zero", {"--page", "0", "tmdb", "search", "x"}, 2, "lvmeta: --page must be 1 or more\n"},
        {"page as --opt=value", {"--page=abc", "tmdb", "search", "x"}, 2, "lvmeta: --page: 'abc' is not a number\n"},
        {"a flag given a value", {"--json=yes", "tmdb", "tv", "1399"}, 2, "--json takes no value"},
        {"a value missing", {"tmdb", "search", "x", "--page"}, 2, "--page needs a value (N)"},
        {"limit zero", {"itunes", "search", "--limit", "0", "x"}, 2, "--limit must be 1 or more"},
        {"a year out of range", {"tmdb", "discover", "movie", "--year", "-1"}, 2, "--year must be 1 to 9999"},
        {"an id that is no number", {"tmdb", "tv", "abc"}, 2, "<tmdb-id>: 'abc' is not a number"},
        {"an id of zero", {"tmdb", "external-ids", "0"}, 2, "<tmdb-id> must be 1 or more"},
        {"an id too large", {"tmdb", "tv", "99999999999"}, 2, "<tmdb-id> is too large"},
        {"a season that is no number", {"omdb", "season", "tt0185906", "one"}, 2, "<season>: 'one' is not a number"},
        {"discover of something else", {"tmdb", "discover", "people"}, 2, "discover takes movie or tv, not 'people'"},
        {"retries out of range", {"--retries", "11", "tmdb", "search", "x"}, 2, "--retries must be 0 to 10"},
        {"negative timeout", {"--timeout-ms", "-5", "tmdb", "tv", "1399"}, 2, "--timeout-ms must be 1 or more"},
        {"malformed override", {"--override", "api.themoviedb.org", "tmdb", "tv", "1399"}, 2, "bad --override 'api.themoviedb.org'"},
        {"override to no scheme", {"--override=https://api.themoviedb.org=127.0.0.1:1", "--online", "tmdb", "tv", "1"}, 2, "bad --override"},
        {"offline and online", {"--offline", "--online", "tmdb", "tv", "1399"}, 2, "--offline and --online contradict each other"},
        {"control character in the user agent", {"--user-agent", "a\nb", "tmdb", "search", "x"}, 2, "must not hold control"},
        {"unreadable CA file", {"--ca-file", "/nonexistent/ca.pem", "tmdb", "search", "x"}, 2, "cannot read --ca-file /nonexistent/ca.pem"},
        {"missing key", {"--online", "tmdb", "search", "x"}, 3, "lvmeta: no TMDb key: set TMDB_API_KEY or pass --tmdb-key\n"},
        {"missing omdb key", {"--online", "omdb", "id", "tt1"}, 3, "lvmeta: no OMDb key: set OMDB_API_KEY or pass --omdb-key\n"},
        {"not found", {"omdb", "id", "tt596799"}, 6, "lvmeta: OMDb: Incorrect IMDb ID. (a bundled answer; to ask OMDb"},
        {"no bundled answer", {"tmdb", "search", "casablanca"}, 6,
         "no bundled answer for this query offline (lvmeta samples lists them); "
         "to ask TMDb, set TMDB_API_KEY or add --online --tmdb-key KEY\n"},
        {"no bundled iTunes answer", {"itunes", "search", "serial"}, 6, "to ask iTunes, add --online (it needs no key)\n"},
        {"no bundled OMDb answer", {"omdb", "title", "Casablanca"}, 6, "to ask OMDb, set OMDB_API_KEY or add --online"},
        {"a negative id", {"tmdb", "tv", "-5"}, 2, "lvmeta: <tmdb-id> must be 1 or more\n"},
        {"an argument too many", {"tmdb", "tv", "1399", "1400"}, 2,
         "lvmeta: tmdb tv takes 1 argument, not 2 (usage: lvmeta [options] tmdb tv <tmdb-id>)\n"},
        {"an argument to a command without", {"tmdb", "on-the-air", "x"}, 2, "tmdb on-the-air takes no arguments, not 1"},
        {"too few arguments", {"omdb", "season", "tt0185906"}, 2, "omdb season needs 2 arguments, not 1"},
        {"adult films", {"tmdb", "discover", "movie", "--adult"}, 2, "--adult applies to tmdb discover tv only"},
        {"an id the library refuses", {"tmdb", "find", "."}, 2, "lvmeta: <imdb-id> must be an IMDb id such as tt0944947\n"},
        {"a request too long", {"tmdb", "search", std::string(9000, 'a')}, 2,
         "lvmeta: the request would be longer than 8000 bytes: shorten the arguments\n"},
        {"other language offline", {"--lang", "fr-FR", "tmdb", "tv", "1399"}, 6, "no bundled answer"},
    };
    for (const Case &c : cases) {
        tool_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // Help that was asked for is the output proper and goes to standard output; usage shown
        // because of a mistake goes to standard error.
        const std::string &where = c.status == 0 ? r.out : r.err;
        EXPECT_TRUE(contains(where, c.err)) << c.name << ": no '" << c.err << "' in\n" << where;
        // The library's own texts stay behind --verbose.
        for (const char *internal : {"(no defaults", "tmdb_id > 0", "search_multi:", "itunes_search:", "transport:",
                                     "find_by_imdb:", "lvmeta_"})
            EXPECT_FALSE(contains(r.err, internal)) << c.name << ": " << r.err;
        // Aimed at the case --nope=secret: the message names the unknown option but must not
        // repeat its value, which could be a key under a mistyped option name.
        EXPECT_FALSE(contains(r.err, "secret")) << c.name;
    }
    // A query without a bundled answer is one line, not the list.
    EXPECT_EQ(lines_of(run({"tmdb", "search", "casablanca"}).err).size(), 1u);
}

// Pairs with the check above that keeps the library's texts out of plain runs: here the same texts
// have to appear, but with the key still masked.
TEST(Tool, VerboseShowsTheUrlTheStatusAndTheLibrarysText) {
    tool_result r = run({"--verbose", "tmdb", "search", "game of thrones"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "api_key=***")) << r.err;
    EXPECT_TRUE(contains(r.err, "status: 200")) << r.err;
    EXPECT_FALSE(contains(r.err + r.out, "offline-demo-key"));

    // The message in the tool's words stays the same under --verbose, and the library's text is
    // added behind "library: " instead of taking its place.
    tool_result refused = run({"--verbose", "--online", "tmdb", "tv", "1399"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_TRUE(contains(refused.err, "lvmeta: no TMDb key: set TMDB_API_KEY or pass --tmdb-key\n")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "lvmeta: library: ")) << refused.err;
}

TEST(Tool, WarningsAreShown) {
    // The status is left unchecked, as the query is expected to find no bundled answer after the
    // clamp. The warning has to be shown even so.
    tool_result r = run({"itunes", "search", "--limit", "500", "gruber"});
    // The clamp turns the limit into 200, which has no bundled answer.
    EXPECT_TRUE(contains(r.err, "warning: iTunes gives at most 200 results: --limit 500 taken as 200\n")) << r.err;
    // The library's own warning starts with the name of its function, so this shows that the user
    // gets the tool's wording in its place.
    EXPECT_FALSE(contains(r.err, "itunes_search:")) << r.err;
    tool_result verbose = run({"--verbose", "itunes", "search", "--limit", "500", "gruber"});
    EXPECT_TRUE(contains(verbose.err, "library: warning: itunes_search: limit 500 clamped to 200")) << verbose.err;
}

TEST(Tool, AFailedWriteToStandardOutputFailsTheRun) {
    // These commands succeed when standard output works, and they cover tables, JSON, help,
    // version, the list of samples and a batch, since a write can fail in any of them.
    const std::vector<std::string> commands[] = {
        {"tmdb", "tv", "1399"},
        {"--json", "omdb", "id", "tt1323594"},
        {"--help"},
        {"--version"},
        {"samples"},
        {"batch"},
    };
    // Two ways to fail: /dev/full takes the open but refuses the data as if the disk were full,
    // and ">&-" starts the tool with standard output closed. A short text may sit in a buffer
    // until the last flush, so the error may show only at the very end of a run.
    for (const char *redirect : {"> /dev/full", ">&-"}) {
        for (const auto &args : commands) {
            tool_run r;
            r.args = args;
            // Meant for the batch command, which would otherwise have no lines to answer; the
            // other commands get it too, so that one setup serves all.
            r.input = "tmdb tv 1399\n";
            r.stdout_to = redirect;
            tool_result got = run_tool(r);
            EXPECT_EQ(got.status, 1) << args[0] << " " << redirect << "\n" << got.err;
            EXPECT_TRUE(contains(got.err, "lvmeta: write error")) << args[0] << " " << redirect << "\n" << got.err;
        }
    }
}

// Columns a line takes on a terminal.
size_t columns_of(const std::string &line) {
    // Works on a copy, as the last character may have to go.
    std::string l = line;
    // A terminal turns "\n" into "\r\n" on output, and lines_of splits at "\n" alone. The "\r"
    // takes no column, so it must not be measured.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Bytes would count too much: "…" is three bytes in UTF-8.
    return display_width(l);
}

TEST(Tool, TablesFitTheTerminalAndPipedOutputKeepsWholeTexts) {
    // This title is 44 columns wide. At 80 columns the rest of the row leaves no room for it
    // whole, so it must not appear uncut; through a pipe it must.
    const std::string title = "Game of Thrones Live Concert Experience 2018";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        size_t columns;
        std::vector<std::string> shows, hides;  // on the terminal
    } cases[] = {
        {"a TMDb search at 80", {"tmdb", "search", "game of thrones"}, 80, {"TITLE", "Game of Thrones", "1399"},
         {"IMDB", title}},
        {"a TMDb search at 40", {"tmdb", "search", "game of thrones"}, 40, {"Game of", "…"}, {"POSTER", "IMDB"}},
        {"a TMDb search at 200", {"tmdb", "search", "game of thrones"}, 200, {"POSTER", "https://image.tmdb.org/t/p/w500/"}, {"IMDB"}},
        {"an OMDb title", {"omdb", "id", "tt1323594"}, 80, {"Despicable Me", "tt1323594"}, {"IMDB"}},
        {"a season's episodes at 50", {"omdb", "season", "tt0185906", "1"}, 50, {"EPISODE", "Currahee"}, {}},
        {"fields at 30", {"omdb", "field", "tt1323594", "Director", "Plot"}, 30, {"Director:", "…"}, {}},
        {"podcasts at 60", {"itunes", "search", "gruber"}, 60, {"The Talk Show"}, {}},
    };
    // Runs each command at a set width and checks three things: no line is wider than the
    // terminal, the texts in shows survive, and those in hides are gone. IMDB is missing from the
    // search even at 200 columns, where POSTER fits, so room is not all that decides on a column.
    for (const Case &c : cases) {
        tool_run r;
        r.args = c.args;
        r.terminal_out = true;
        // The width reaches the tool through COLUMNS, so the result does not depend on the window
        // the tests are run from.
        r.env = "COLUMNS=" + std::to_string(c.columns);
        tool_result shown = run_tool(r);
        ASSERT_EQ(shown.status, 0) << c.name << "\n" << shown.err;
        // Takes in every line of the output, the heading and the closing lines as well as the
        // rows.
        for (const std::string &line : lines_of(shown.out))
            EXPECT_LE(columns_of(line), c.columns) << c.name << ": " << line;
        for (const std::string &s : c.shows) EXPECT_TRUE(contains(shown.out, s)) << c.name << ": no '" << s << "' in\n" << shown.out;
        for (const std::string &s : c.hides) EXPECT_FALSE(contains(shown.out, s)) << c.name << ": '" << s << "' in\n" << shown.out;
    }
    // Piped, every column and every text stays whole.
    tool_result piped = run({"tmdb", "search", "game of thrones"});
    ASSERT_EQ(piped.status, 0);
    // The two blanks after the title show that it ends there and the next column follows, so
    // nothing was cut off.
    EXPECT_TRUE(contains(piped.out, title + "  ")) << piped.out;
    EXPECT_TRUE(contains(piped.out, "IMDB")) << piped.out;
    // The mark of a shortened text must not appear at all, in whatever column.
    EXPECT_FALSE(contains(piped.out, "…"));
    tool_result omdb = run({"omdb", "id", "tt1323594"});
    EXPECT_TRUE(contains(omdb.out, "IMDB")) << omdb.out;
}

}  // namespace

// The OMDb client through the shared object: the requests it sends, the
// one row it stores per answer, its failures, and the field readers over
// the last answer body.
#include <limits.h>

#include <string>
#include <thread>
#include <vector>

#include "service_test.h"

namespace {

// Prefix shared by the expected URLs that are too long to write out as literals. It is a plain
// pointer, so the right-hand side of a concatenation has to be a std::string already, hence the
// parentheses where it is used.
constexpr const char *k_base = "https://www.omdbapi.com/";

// Adds an OMDb key to the shared service fixture, so a test can go straight to a lookup. Tests
// that need the state without a key call lvmeta_shutdown() first.
class Omdb : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // The key is one plain letter, so it appears unescaped as apikey=K in the expected URLs. A
        // failed assertion here also stops the test body from running.
        ASSERT_EQ(lvmeta_omdb_set_key("K"), LVMETA_OK);
    }

    // Static, so that its address can be handed to expect_failed_answer() as the call to try.
    static int by_imdb() { return lvmeta_omdb_by_imdb("tt1"); }

    // Runs a lookup by id against `body` and returns its result code.
    int lookup(long code, const std::string &body) {
        // The answer has to be in place before the request, because the lookup runs to completion
        // inside the call.
        answer(code, body);
        return by_imdb();
    }
};

TEST_F(Omdb, LookupByIdMapsTheAnswerIntoOneRow) {
    // Rows and paging from an earlier operation are stored first. The single row expected below
    // then shows that the lookup replaces old rows instead of appending, while the old paging
    // survives.
    store_previous();
    std::string body = fixture("omdb_by_id_movie_tt1323594.json");
    answer(200, body);

    ASSERT_EQ(lvmeta_omdb_by_imdb("tt1323594"), LVMETA_OK);
    // Comparing the whole list also pins the number of requests: one lookup sends one GET.
    ASSERT_EQ(backend.urls,
              std::vector<std::string>{"https://www.omdbapi.com/?i=tt1323594&apikey=K"});
    // The backend receives the real key, but the URL kept for diagnostics has it masked. A change
    // that stores the sent URL directly would expose the key here.
    EXPECT_STREQ(lvmeta_last_url(), "https://www.omdbapi.com/?i=tt1323594&apikey=***");
    EXPECT_EQ(
        all_rows(),
        std::vector<std::string>{
            "OMDB id=tt1323594 imdb=tt1323594 title=Despicable Me overview=Gru, a criminal "
            "mastermind, adopts three orphans as pawns to carry out the biggest heist in "
            "history. His life takes an unexpected turn when the little girls see the evildoer "
            "as their potential father. year=2010 media=movie poster=https://m.media-amazon.com/"
            "images/M/MV5BMTY3NjY0MTQ0Nl5BMl5BanBnXkFtZTcwMzQ2MTc0Mw@@._V1_SX300.jpg "
            "rating=760 popularity=0"});
    EXPECT_EQ(lvmeta_result_json(), body);
    EXPECT_EQ(current_paging(), k_previous_paging) << "OMDb answers carry no paging";
}

TEST_F(Omdb, LookupByTitleEscapesItAndMapsASeries) {
    answer(200, fixture("omdb_by_title_series_game_of_thrones.json"));

    ASSERT_EQ(lvmeta_omdb_by_title("Game of Thrones"), LVMETA_OK);
    ASSERT_EQ(backend.urls,
              std::vector<std::string>{"https://www.omdbapi.com/?t=Game%20of%20Thrones&apikey=K"});
    EXPECT_EQ(lvmeta_result_count(), 1);
    // OMDb's type "series" is translated to "tv", the word the library's rows use for shows.
    EXPECT_STREQ(lvmeta_result_media_type(0), "tv");
    EXPECT_EQ(lvmeta_result_year(0), 2011) << "the first year of \"2011–2019\"";
    // Ratings are stored in thousandths of the ten-point scale, so 9.2 becomes 920.
    EXPECT_EQ(lvmeta_result_rating_permille(0), 920);
    EXPECT_STREQ(lvmeta_result_id(0), "tt0944947");
}

TEST_F(Omdb, SeasonLookupStoresOneRowForTheWholeSeason) {
    std::string body = fixture("omdb_season_band_of_brothers_s1.json");
    answer(200, body);

    // The season number affects the URL alone here, since the backend replies with the prepared
    // text. Asking for 2 while serving a season 1 answer shows that the argument is really passed
    // on.
    ASSERT_EQ(lvmeta_omdb_season("tt0185906", 2), LVMETA_OK);
    ASSERT_EQ(backend.urls,
              std::vector<std::string>{"https://www.omdbapi.com/?i=tt0185906&Season=2&apikey=K"});
    // The row has no id: the one given in the request is not copied into it. Without a Type or a
    // rating in the answer, the media falls back to movie and both year and rating to -1.
    EXPECT_EQ(all_rows(),
              std::vector<std::string>{
                  "OMDB title=Band of Brothers year=-1 media=movie rating=-1 popularity=0"})
        << "the episodes are not rows";
    EXPECT_EQ(lvmeta_result_json(), body);
    // Members that have no place in a row can still be read from the stored body.
    EXPECT_STREQ(lvmeta_omdb_field("totalSeasons"), "1");
}

TEST_F(Omdb, EscapesTheKeyAndSendsLongRequestsWhole) {
    // Both characters matter in a query: an unescaped + is commonly read as a space, and a slash
    // has to arrive as %2F. The key is escaped when the URL is built, just like the title and the
    // id.
    ASSERT_EQ(lvmeta_omdb_set_key("a+b/c"), LVMETA_OK);
    answer(200, "{}");
    ASSERT_EQ(lvmeta_omdb_by_title("Law & Order"), LVMETA_OK);
    ASSERT_EQ(lvmeta_omdb_by_imdb("tt 1"), LVMETA_OK);
    // The extra parentheses keep the comma between the two strings from being taken as a macro
    // argument separator.
    ASSERT_EQ(backend.urls, (std::vector<std::string>{
                                "https://www.omdbapi.com/?t=Law%20%26%20Order&apikey=a%2Bb%2Fc",
                                "https://www.omdbapi.com/?i=tt%201&apikey=a%2Bb%2Fc"}));
    // Dropping the two URLs already checked lets the indexes and the count below start from zero.
    backend.urls.clear();

    ASSERT_EQ(lvmeta_omdb_set_key("K"), LVMETA_OK);
    // The lengths of 700 and 1000 are meant to overrun a modest fixed buffer. A URL cut short
    // would lose the key or its end, and the full comparison below would show it.
    ASSERT_EQ(lvmeta_omdb_by_title(std::string(700, 'a').c_str()), LVMETA_OK);
    std::string long_key(1000, 'k');
    ASSERT_EQ(lvmeta_omdb_set_key(long_key.c_str()), LVMETA_OK);
    ASSERT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_OK);
    ASSERT_EQ(backend.urls.size(), 2u);
    EXPECT_EQ(backend.urls[0], k_base + ("?t=" + std::string(700, 'a')) + "&apikey=K");
    EXPECT_EQ(backend.urls[1], k_base + ("?i=tt1&apikey=" + long_key));
}

TEST_F(Omdb, MapsTheMembersOfAnAnswer) {
    struct Case {
        const char *body;
        const char *row;
    } cases[] = {
        {"{}", "OMDB year=-1 media=movie rating=-1 popularity=0"},
        {R"({"imdbID":"tt2","Title":"S","Type":"series","Year":"2008–2013","imdbRating":"8.7",
             "Poster":"N/A","Plot":"N/A"})",
         "OMDB id=tt2 imdb=tt2 title=S overview=N/A year=2008 media=tv poster=N/A rating=870 "
         "popularity=0"},
        {R"({"Type":"episode","Year":"N/A","imdbRating":"10"})",
         "OMDB year=-1 media=episode rating=1000 popularity=0"},
        {R"({"Type":"","imdbRating":"N/A"})", "OMDB year=-1 media=movie rating=-1 popularity=0"},
        {R"({"Type":"Series","imdbRating":""})",
         "OMDB year=-1 media=Series rating=-1 popularity=0"},
        {R"({"imdbRating":8.7,"Type":7,"Title":null,"Year":2010})",
         "OMDB year=-1 media=movie rating=-1 popularity=0"},
        // A rating text is clamped to 0..1000 like a number.
        {R"({"imdbRating":"-1.5"})", "OMDB year=-1 media=movie rating=0 popularity=0"},
        {R"({"imdbRating":"12.5"})", "OMDB year=-1 media=movie rating=1000 popularity=0"},
        {R"({"imdbRating":"7.85"})", "OMDB year=-1 media=movie rating=785 popularity=0"},
        {R"({"Title":"first","Title":"second","Episodes":[{"Title":"nested"}]})",
         "OMDB title=first year=-1 media=movie rating=-1 popularity=0"},
        // Only the text "False" marks a not-found answer.
        {R"({"Response":false,"Title":"T"})",
         "OMDB title=T year=-1 media=movie rating=-1 popularity=0"},
        {R"({"Response":"false","Error":"e"})", "OMDB year=-1 media=movie rating=-1 popularity=0"},
    };
    // The cases share one store. Since the comparison is with a list of exactly one row, a row
    // left over from the previous case would fail the next one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(lookup(200, c.body), LVMETA_OK);
        EXPECT_EQ(all_rows(), std::vector<std::string>{c.row});
    }
}

// A not-found answer comes with a success status, so it is recognised from the body. Its row is
// reduced: id and title are taken over if present, but year and rating are 0 instead of -1, and
// media and plot are left out even when the answer has them. The error text falls back to
// "Response:False" when Error is missing, empty or not a string.
TEST_F(Omdb, NotFoundAnswersLeaveOneNotFoundRow) {
    struct Case {
        std::string body;
        const char *error;
        const char *row;
    } cases[] = {
        {fixture("omdb_error_movie_not_found.json"), "OMDb: Movie not found!",
         "OMDB year=0 rating=0 popularity=0"},
        {fixture("omdb_error_incorrect_imdb_id.json"), "OMDb: Incorrect IMDb ID.",
         "OMDB year=0 rating=0 popularity=0"},
        {R"({"Response":"False"})", "OMDb: Response:False", "OMDB year=0 rating=0 popularity=0"},
        {R"({"Response":"False","Error":""})", "OMDb: Response:False",
         "OMDB year=0 rating=0 popularity=0"},
        {R"({"Response":"False","Error":5})", "OMDb: Response:False",
         "OMDB year=0 rating=0 popularity=0"},
        {R"({"Response":"False","Error":"gone","imdbID":"tt9","Title":"T","Type":"movie",
             "Year":"2001","Plot":"p"})",
         "OMDb: gone", "OMDB id=tt9 imdb=tt9 title=T year=0 rating=0 popularity=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Old rows are put back before each case, because the previous case has already replaced
        // them with its own.
        store_previous();
        // The call reports an error and yet stores a row, so callers must go by the result code
        // and not by the row count.
        EXPECT_EQ(lookup(200, c.body), LVMETA_ERR_NOT_FOUND);
        EXPECT_STREQ(lvmeta_last_error(), c.error);
        EXPECT_EQ(all_rows(), std::vector<std::string>{c.row});
        EXPECT_EQ(lvmeta_result_json(), c.body);
    }
}

TEST_F(Omdb, RefusesBadArgumentsBeforeAnythingElse) {
    lvmeta_shutdown();  // no key either: the argument test comes first
    struct Case {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        int (*call)();
        const char *error;
    } cases[] = {
        {"null id", [] { return lvmeta_omdb_by_imdb(nullptr); }, "omdb_by_imdb: imdb_id required"},
        {"empty id", [] { return lvmeta_omdb_by_imdb(""); }, "omdb_by_imdb: imdb_id required"},
        {"null title", [] { return lvmeta_omdb_by_title(nullptr); },
         "omdb_by_title: title required"},
        {"empty title", [] { return lvmeta_omdb_by_title(""); }, "omdb_by_title: title required"},
        {"season, null id", [] { return lvmeta_omdb_season(nullptr, 1); },
         "omdb_season: imdb_id + season >= 1"},
        {"season, empty id", [] { return lvmeta_omdb_season("", 1); },
         "omdb_season: imdb_id + season >= 1"},
        {"season 0", [] { return lvmeta_omdb_season("tt1", 0); },
         "omdb_season: imdb_id + season >= 1"},
        {"season INT_MIN", [] { return lvmeta_omdb_season("tt1", INT_MIN); },
         "omdb_season: imdb_id + season >= 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Getting INVALID_ARG rather than NO_KEY after the shutdown proves the order of the
        // checks. INT_MIN is there as the far end of the range below 1.
        EXPECT_EQ(c.call(), LVMETA_ERR_INVALID_ARG);
        EXPECT_STREQ(lvmeta_last_error(), c.error);
    }
    EXPECT_TRUE(backend.urls.empty());
}

TEST_F(Omdb, WithoutAKeyNothingIsSent) {
    lvmeta_shutdown();  // drops the key
    // Stored after the shutdown, so that what is checked at the end does not depend on what the
    // shutdown clears.
    store_previous();
    answer(200, "{}");
    for (bool with_backend : {true, false}) {
        SCOPED_TRACE(with_backend ? "backend installed" : "no backend");
        // Without a backend the result must still be NO_KEY and not NO_IO: the key is tested
        // before the backend is looked at.
        lvmeta_set_io(with_backend ? &backend.io : nullptr);
        for (int rc : {lvmeta_omdb_by_imdb("tt1"), lvmeta_omdb_by_title("x"),
                       lvmeta_omdb_season("tt1", 1)}) {
            EXPECT_EQ(rc, LVMETA_ERR_NO_KEY);
            EXPECT_STREQ(lvmeta_last_error(),
                         "no OMDb key set — call lvmeta_omdb_set_key() (no defaults, SPEC 1)");
        }
    }
    EXPECT_TRUE(backend.urls.empty());
    // A request refused for want of a key leaves rows and raw body untouched, unlike a request
    // that got an answer.
    expect_previous_kept();
    EXPECT_STREQ(lvmeta_result_json(), k_previous_body);
}

// 401 and 429 have result codes of their own, and the other statuses outside 200 to 299 share
// LVMETA_ERR_HTTP, including 403 and 0. The values 199 and 300 sit directly beside the success
// range. Both 401 bodies lead to the same message, since the status alone decides it.
TEST_F(Omdb, FailedStatusesKeepTheRowsAndTheirBody) {
    struct Case {
        long code;
        std::string body;
        int rc;
        const char *error;
    } cases[] = {
        {401, fixture("omdb_error_401_invalid_api_key.json"), LVMETA_ERR_AUTH,
         "OMDb 401 — key rejected or daily limit"},
        {401, fixture("omdb_error_401_request_limit_reached.json"), LVMETA_ERR_AUTH,
         "OMDb 401 — key rejected or daily limit"},
        {429, "", LVMETA_ERR_RATE_LIMIT, "OMDb 429 — rate limited"},
        {503, "<html>busy</html>", LVMETA_ERR_HTTP, "OMDb HTTP 503"},
        {403, "{}", LVMETA_ERR_HTTP, "OMDb HTTP 403"},
        {0, "{}", LVMETA_ERR_HTTP, "OMDb HTTP 0"},
        {199, "{}", LVMETA_ERR_HTTP, "OMDb HTTP 199"},
        {300, "{}", LVMETA_ERR_HTTP, "OMDb HTTP 300"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        expect_failed_answer(by_imdb, c.code, c.body, c.rc, c.error);
    }
    // The 401 answer's own explanation stays readable.
    lookup(401, fixture("omdb_error_401_request_limit_reached.json"));
    // The fixed 401 message does not tell a rejected key from a used-up limit. Reading Error from
    // the stored body is how a caller can find out which it was.
    EXPECT_STREQ(lvmeta_omdb_field("Error"), "Request limit reached!");
}

TEST_F(Omdb, SuccessStatusesOtherThan200AreAnswersToo) {
    // The first status after 200 and the last of the success range. Together with 199 and 300 in
    // the test of failed statuses they fix both limits.
    for (long code : {201L, 299L}) {
        EXPECT_EQ(lookup(code, R"({"Title":"T"})"), LVMETA_OK) << code;
        EXPECT_STREQ(lvmeta_result_title(0), "T");
    }
}

// Two kinds of failure share LVMETA_ERR_BAD_JSON and differ in their message. Text that does not
// parse as a whole, including an empty body or an object with something after it, is "not valid
// JSON". An array, a string or null parses well but has no members to map, so it is "not an
// object".
TEST_F(Omdb, RejectsAnswersThatAreNotAnObject) {
    struct Case {
        const char *body;
        const char *error;
    } cases[] = {
        {"", "OMDb response is not valid JSON"},
        {"{\"Title\":", "OMDb response is not valid JSON"},
        {"{} trailing", "OMDb response is not valid JSON"},
        {"{'Title':'T'}", "OMDb response is not valid JSON"},
        {"[{\"Title\":\"T\"}]", "OMDb: not an object"},
        {"\"text\"", "OMDb: not an object"},
        {"null", "OMDb: not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        expect_failed_answer(by_imdb, 200, c.body, LVMETA_ERR_BAD_JSON, c.error);
    }
}

TEST_F(Omdb, TransportFailuresKeepTheLastBodyAndRows) {
    store_previous();
    // A non-zero return from the backend means that no HTTP answer arrived. Its err text is then
    // reported behind the prefix "transport: ".
    backend.rc = 1;
    backend.err = "connection reset";
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: connection reset");
    expect_previous_kept();
    // Here the old body stays, whereas a failed HTTP status replaces it with the body of that
    // answer.
    EXPECT_STREQ(lvmeta_result_json(), k_previous_body);

    lvmeta_set_io(nullptr);
    // The key is still set, so the check for a backend is reached and gives its own code.
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_NO_IO);
}

TEST_F(Omdb, WorksThroughTheFakeBackend) {
    lvmeta_use_fake();
    // Routes of the fake are found by the URL as sent, so the key is written out here and not
    // masked.
    const char *url = "https://www.omdbapi.com/?i=tt0903747&apikey=K";
    ASSERT_EQ(lv_fake_set("GET", url, 200, R"({"imdbID":"tt0903747","Title":"Breaking Bad"})"),
              LVMETA_OK);
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt0903747"), LVMETA_OK);
    EXPECT_EQ(lv_fake_calls("GET", url), 1);
    EXPECT_STREQ(lvmeta_result_title(0), "Breaking Bad");
}

// ---- field readers ---------------------------------------------------------------

class OmdbField : public Omdb {};

TEST_F(OmdbField, ReadsNothingWithoutABody) {
    // The order counts: false has to run first, while no request has been made yet. Both states
    // must look alike to the readers.
    for (bool empty_answer : {false, true}) {
        SCOPED_TRACE(empty_answer ? "after an empty body" : "before any request");
        if (empty_answer) lookup(200, "");
        EXPECT_STREQ(lvmeta_omdb_field("Title"), "");
        // Starting from 5 shows that the readers write their output on failure too. The runtime
        // becomes -1, but the votes are unsigned and become 0, so there the return value carries
        // the failure.
        int minutes = 5;
        EXPECT_EQ(lvmeta_omdb_runtime_minutes(&minutes), -1);
        EXPECT_EQ(minutes, -1);
        unsigned long long votes = 5;
        EXPECT_EQ(lvmeta_omdb_votes(&votes), -1);
        EXPECT_EQ(votes, 0u);
    }
}

TEST_F(OmdbField, ReadsTopLevelTextMembersOnly) {
    // One body holds a member of each JSON type, a duplicate and nested names, so the table below
    // can try them against a single request.
    lookup(200, R"({"Title":"first","Title":"second","Runtime":136,"Ratings":[{"Source":"x"}],
                    "Awards":{"a":"b"},"DVD":null,"Ok":true,"Empty":"","Plot":"a\"b\u00e9",
                    "Episodes":[{"Rated":"nested"}]})");
    struct Case {
        const char *key;
        const char *text;
    } cases[] = {
        {"Title", "first"}, {"title", ""},  {"Runtime", ""}, {"Ratings", ""},
        {"Awards", ""},     {"DVD", ""},    {"Ok", ""},      {"Empty", ""},
        {"Rated", ""},      {"Source", ""}, {"Missing", ""}, {"Plot", "a\"b\xc3\xa9"},
        {"Titl", ""},       {"Title ", ""},
    };
    for (const Case &c : cases) EXPECT_STREQ(lvmeta_omdb_field(c.key), c.text) << c.key;

    EXPECT_STREQ(lvmeta_omdb_field(nullptr), "");
    // This lookup fails, but its body still becomes the last one. The reader therefore meets an
    // array and must cope with it.
    lookup(200, "[{\"Title\":\"T\"}]");
    EXPECT_STREQ(lvmeta_omdb_field("Title"), "") << "the root is not an object";
    lookup(200, "{\"Title\":");
    EXPECT_STREQ(lvmeta_omdb_field("Title"), "") << "the body is not JSON";
}

TEST_F(OmdbField, ReadsTheLastBodyWhicheverServiceSentIt) {
    answer(200, R"({"resultCount":0,"results":[],"note":"from iTunes"})");
    ASSERT_EQ(lvmeta_itunes_lookup(5), LVMETA_OK);
    // The readers look at the last raw body without asking which service it came from, so OMDb
    // members are meaningful only right after an OMDb request.
    EXPECT_STREQ(lvmeta_omdb_field("note"), "from iTunes");

    backend.rc = 1;
    ASSERT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_omdb_field("note"), "from iTunes") << "a failed GET stores no body";
}

TEST_F(OmdbField, ReadsTheBodyWhileOtherThreadsReplaceIt) {
    // The body suits both services: iTunes finds one result in it and OMDb finds a Title.
    // Whichever request finishes last leaves one row.
    answer(200, R"({"resultCount":1,"results":[{"trackId":2}],"Title":"shared"})");
    // One request completes before the threads start, so the first read below already finds a
    // body.
    ASSERT_EQ(by_imdb(), LVMETA_OK);
    std::vector<std::thread> requests;
    for (int t = 0; t < 3; ++t) {
        requests.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Of the three threads, number 1 asks iTunes while 0 and 2 ask OMDb, so both ways
                // of replacing the body run at the same time.
                if (t % 2)
                    lvmeta_itunes_lookup(7);
                else
                    lvmeta_omdb_by_imdb("tt1");
            }
        });
    }
    // Only this thread reads the field buffer, which is not shared safely.
    for (int i = 0; i < 500; ++i) ASSERT_STREQ(lvmeta_omdb_field("Title"), "shared");
    // The row count is read after the joins, when no request can be halfway through replacing the
    // store.
    for (std::thread &t : requests) t.join();
    EXPECT_EQ(lvmeta_result_count(), 1);
}

TEST_F(OmdbField, CutsLongTextsTo2047Bytes) {
    std::string text(3000, 'x');
    // Index 2046 is the last of the 2047 bytes kept. The distinct letter there would go missing if
    // the text were cut one byte too early.
    text[2046] = 'y';
    lookup(200, "{\"Plot\":\"" + text + "\"}");
    EXPECT_EQ(std::string(lvmeta_omdb_field("Plot")), text.substr(0, 2047));
}

TEST_F(OmdbField, SharesOneBufferBetweenAllReaders) {
    lookup(200, R"({"Title":"Heat","imdbVotes":"700,123"})");
    // The returned pointer refers to a buffer the readers reuse, so a caller who needs the text
    // for longer must copy it before the next reader call. The test keeps this pointer to watch
    // the buffer change.
    const char *title = lvmeta_omdb_field("Title");
    ASSERT_STREQ(title, "Heat");

    EXPECT_STREQ(lvmeta_omdb_field(""), "");
    EXPECT_STREQ(title, "Heat") << "an empty key leaves the buffer alone";

    EXPECT_STREQ(lvmeta_omdb_field("Missing"), "");
    EXPECT_STREQ(title, "") << "a missing member empties the buffer";

    ASSERT_STREQ(lvmeta_omdb_field("Title"), "Heat");
    // A null output is accepted, and the return value alone still says whether a count was found.
    EXPECT_EQ(lvmeta_omdb_votes(nullptr), 0);
    // The votes reader fetches its text through the same buffer, so the old title pointer now
    // shows the raw text with its comma.
    EXPECT_STREQ(title, "700,123");
    EXPECT_EQ(lvmeta_omdb_runtime_minutes(nullptr), -1);
    // There is no Runtime in this body, so the failed read has emptied the buffer.
    EXPECT_STREQ(title, "");
}

// The first run of digits counts and the rest is ignored: "1 h 30 min" gives 1, not 90. A text
// without digits gives -1, which keeps it apart from a real "0 min". Numbers too large for an int
// stop at INT_MAX.
TEST_F(OmdbField, RuntimeTakesTheFirstRunOfDigits) {
    struct Case {
        const char *runtime;
        int minutes;
    } cases[] = {
        {"\"136 min\"", 136},
        {"\"1 h 30 min\"", 1},
        {"\"about 90\"", 90},
        {"\"007 min\"", 7},
        {"\"0 min\"", 0},
        {"\"N/A\"", -1},
        {"\"n/a\"", -1},
        {"\"\"", -1},
        {"\"min\"", -1},
        {"136", -1},
        {"\"2147483647 min\"", INT_MAX},
        {"\"99999999999999999999999 min\"", INT_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.runtime);
        // The case supplies its own quotes, which is how the table can hold both the text "136
        // min" and the bare number 136. The bare number is not a string and gives -1.
        lookup(200, std::string("{\"Runtime\":") + c.runtime + "}");
        int out = 12345;
        EXPECT_EQ(lvmeta_omdb_runtime_minutes(&out), c.minutes);
        EXPECT_EQ(out, c.minutes);
        EXPECT_EQ(lvmeta_omdb_runtime_minutes(nullptr), c.minutes);
    }
    lookup(200, fixture("omdb_by_id_movie_tt1323594.json"));
    EXPECT_EQ(lvmeta_omdb_runtime_minutes(nullptr), 95);
}

// Unlike the runtime, the digits are joined across whatever separates them, so "1 2.3" gives 123.
// A total of 0 is treated as no count and returns -1, the same as "N/A".
TEST_F(OmdbField, VotesJoinEveryDigit) {
    struct Case {
        const char *votes;
        int rc;
        unsigned long long count;
    } cases[] = {
        {"\"1,000\"", 0, 1000},
        {"\"2,370,839\"", 0, 2370839},
        {"\"1 2.3\"", 0, 123},
        {"\"0\"", -1, 0},
        {"\"0,000\"", -1, 0},
        {"\"N/A\"", -1, 0},
        {"\"\"", -1, 0},
        {"\"many\"", -1, 0},
        {"600845", -1, 0},
        {"\"18,446,744,073,709,551,615\"", 0, 18446744073709551615ull},
        // Counts beyond the type stay at its largest value instead of
        // wrapping to a small one (2^64 + 1 would wrap to 1, 2^64 to 0).
        {"\"18446744073709551617\"", 0, 18446744073709551615ull},
        {"\"18446744073709551616\"", 0, 18446744073709551615ull},
        {"\"99,999,999,999,999,999,999,999\"", 0, 18446744073709551615ull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.votes);
        lookup(200, std::string("{\"imdbVotes\":") + c.votes + "}");
        // The initial 77 shows that a failed read writes 0 and does not leave the caller's old
        // value.
        unsigned long long out = 77;
        EXPECT_EQ(lvmeta_omdb_votes(&out), c.rc);
        EXPECT_EQ(out, c.count);
        EXPECT_EQ(lvmeta_omdb_votes(nullptr), c.rc);
    }
}

}  // namespace

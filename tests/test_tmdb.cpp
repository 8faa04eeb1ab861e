// The TMDb client through the shared object, as a host drives it: fake
// routes named by the full request URL, or a recording host backend where
// the exact URL is the point.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lvmeta.h"
#include "test_backend.h"

namespace {

const std::string kApi = "https://api.themoviedb.org/3";

// The URL the client builds for path_and_query with key "K" and no language.
std::string url_for(const std::string &path_and_query) {
    // The key and language follow whatever query is there: "/tv/7" continues with "?api_key=K" and
    // "/tv/on_the_air?page=2" with "&api_key=K". The fake matches the full URL, so one wrong
    // separator shows up as a missing route.
    const char *join = path_and_query.find('?') == std::string::npos ? "?" : "&";
    return kApi + path_and_query + join + "api_key=K&language=en-US";
}

// A body whose "results" hold the given items, with paging counters.
std::string list_body(const std::vector<std::string> &items, int page = 1, int pages = 1,
                      int total = 0) {
    // Items are pasted in as raw JSON, so a test can also pass 42 or an array as an item. total is
    // independent of the number of items and stays 0 unless given.
    std::string body = "{\"page\":" + std::to_string(page) + ",\"results\":[";
    for (size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
    return body + "],\"total_pages\":" + std::to_string(pages) +
           ",\"total_results\":" + std::to_string(total) + "}";
}

// Wraps a call with its arguments bound, so operations with different signatures can run in one
// loop.
struct op_case {
    const char *name;
    std::function<int()> call;
};

// Every request operation, with valid arguments.
const op_case k_every_op[] = {
    {"search_multi", [] { return lvmeta_tmdb_search_multi("dune", 1); }},
    {"discover_movie", [] { return lvmeta_tmdb_discover_movie(1, 0); }},
    {"discover_tv", [] { return lvmeta_tmdb_discover_tv(1, 0, 0); }},
    {"airing_today", [] { return lvmeta_tmdb_tv_airing_today(1); }},
    {"on_the_air", [] { return lvmeta_tmdb_tv_on_the_air(1); }},
    {"find_by_imdb", [] { return lvmeta_tmdb_find_by_imdb("tt0903747"); }},
    {"tv_detail", [] { return lvmeta_tmdb_tv_detail(1399); }},
    {"external_ids", [] { return lvmeta_tmdb_external_ids(1399, 1); }},
};

// Each test starts with the fake backend, the key "K" and no rows, seasons or routes. The paging
// counters are the exception: shutdown keeps them and there is no full reset here, so a test that
// checks them must first load an answer that sets them.
class Tmdb : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the key is set, since shutdown drops the credentials along with rows
        // and routes.
        lvmeta_shutdown();
        lvmeta_use_fake();
        ASSERT_EQ(lvmeta_tmdb_set_key("K"), LVMETA_OK);
    }
    void TearDown() override {
        lvmeta_shutdown();
        // shutdown leaves the installed backend in place. A test_backend lives in the body of its
        // test, so the pointer to it has to be cleared separately.
        lvmeta_set_io(nullptr);
    }

    static void serve(const std::string &path_and_query, const std::string &body, long code = 200) {
        // Serving a URL again replaces its earlier answer, and the loops below depend on that. A
        // failed ASSERT here only returns from serve; the calling test goes on.
        ASSERT_EQ(lv_fake_set("GET", url_for(path_and_query).c_str(), code, body.c_str()),
                  LVMETA_OK);
    }

    // Five rows and 19 pages from the airing-today sample.
    static void load_airing_today() {
        // Used to prime the store: five rows and 19 pages are easy to tell from what the next
        // request should leave, be it a new answer or nothing at all.
        serve("/tv/airing_today?page=1", fixture("tmdb_tv_airing_today.json"));
        ASSERT_EQ(lvmeta_tmdb_tv_airing_today(1), LVMETA_OK);
        ASSERT_EQ(lvmeta_result_count(), 5);
    }
};

// ---- request pipeline ------------------------------------------------------

TEST_F(Tmdb, OnTheAirRequestFromEntryToEnd) {
    // Written out in full, so the expectation does not depend on url_for.
    const char *url = "https://api.themoviedb.org/3/tv/on_the_air?page=2&api_key=K&language=en-US";
    ASSERT_EQ(lv_fake_set("GET", url, 200,
                          list_body({R"({"id":1,"name":"A","poster_path":"/a.jpg"})",
                                     R"({"id":2,"name":"B"})"},
                                    2, 7, 130)
                              .c_str()),
              LVMETA_OK);

    EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(2), LVMETA_OK);
    // The request goes out with the real key, and the fake counts it under that URL; only the copy
    // kept for lvmeta_last_url has the key replaced by ***.
    EXPECT_EQ(lv_fake_calls("GET", url), 1);
    EXPECT_STREQ(lvmeta_last_url(),
                 "https://api.themoviedb.org/3/tv/on_the_air?page=2&api_key=***&language=en-US");
    EXPECT_EQ(lvmeta_last_http_code(), 200);
    // The three counters come from the body: it says 7 pages and 130 results although it carries
    // just two rows.
    EXPECT_EQ(lvmeta_page(), 2);
    EXPECT_EQ(lvmeta_total_pages(), 7);
    EXPECT_EQ(lvmeta_total_results(), 130);
    ASSERT_EQ(lvmeta_result_count(), 2);
    EXPECT_STREQ(lvmeta_result_title(1), "B");
    EXPECT_STREQ(lvmeta_tmdb_image_url(lvmeta_result_poster_path(0), nullptr),
                 "https://image.tmdb.org/t/p/w500/a.jpg");
}

TEST_F(Tmdb, EveryOperationSendsItsExactUrl) {
    test_backend backend;
    // Valid JSON without any content: enough to get through parsing, though list operations then
    // report that nothing was found. The return codes are therefore ignored in this test.
    backend.body = "{}";
    lvmeta_set_io(&backend.io);
    // The URLs are compared as whole strings, so the order of the parameters counts. In the TV
    // list the page stands in the middle: tv + "4" + tv_rest, and then the optional adult and year
    // parameters.
    const std::string tv = "/discover/tv?sort_by=popularity.desc&page=";
    const std::string tv_rest = "&timezone=America%2FNew_York&include_null_first_air_dates=false";
    // The film list always sends include_adult=false and ends with the page, after which only a
    // year can follow. A year of 0 or less adds no parameter.
    const std::string movie =
        "/discover/movie?sort_by=popularity.desc&include_adult=false&include_video=false&page=";
    struct Case {
        const char *name;
        std::function<int()> call;
        std::string path_and_query;
    } cases[] = {
        {"search escapes the query", [] { return lvmeta_tmdb_search_multi("game of thrones & co", 3); },
         "/search/multi?query=game%20of%20thrones%20%26%20co&page=3&include_adult=false"},
        {"discover_movie without year", [] { return lvmeta_tmdb_discover_movie(2, 0); }, movie + "2"},
        {"discover_movie negative year", [] { return lvmeta_tmdb_discover_movie(1, -5); }, movie + "1"},
        {"discover_movie with year", [] { return lvmeta_tmdb_discover_movie(1, 2020); },
         movie + "1&year=2020"},
        {"discover_tv plain", [] { return lvmeta_tmdb_discover_tv(1, 0, 0); }, tv + "1" + tv_rest},
        {"discover_tv adult and year", [] { return lvmeta_tmdb_discover_tv(4, 1, 2019); },
         tv + "4" + tv_rest + "&include_adult=true&first_air_date_year=2019"},
        {"discover_tv any non-zero adult", [] { return lvmeta_tmdb_discover_tv(1, 7, 0); },
         tv + "1" + tv_rest + "&include_adult=true"},
        {"airing_today", [] { return lvmeta_tmdb_tv_airing_today(5); }, "/tv/airing_today?page=5"},
        {"on_the_air", [] { return lvmeta_tmdb_tv_on_the_air(2); }, "/tv/on_the_air?page=2"},
        {"find", [] { return lvmeta_tmdb_find_by_imdb("tt0903747"); },
         "/find/tt0903747?external_source=imdb_id"},
        {"find escapes the id", [] { return lvmeta_tmdb_find_by_imdb("a b/c"); },
         "/find/a%20b%2Fc?external_source=imdb_id"},
        {"tv_detail", [] { return lvmeta_tmdb_tv_detail(1399); }, "/tv/1399"},
        {"external_ids of a film", [] { return lvmeta_tmdb_external_ids(550, 0); },
         "/movie/550/external_ids"},
        {"external_ids of a show", [] { return lvmeta_tmdb_external_ids(1399, 5); },
         "/tv/1399/external_ids"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so a size of 1 means that this call sent exactly one request,
        // with no retry or follow-up.
        backend.urls.clear();
        c.call();
        ASSERT_EQ(backend.urls.size(), 1u);
        EXPECT_EQ(backend.urls[0], url_for(c.path_and_query));
    }
}

TEST_F(Tmdb, KeyAndLanguageAreEscapedAndTheKeyWinsOverTheToken) {
    test_backend backend;
    backend.body = "{}";
    lvmeta_set_io(&backend.io);
    // A null bearer or language means that the setter is not called at all. An empty language does
    // go through the setter, which turns it into en-US.
    struct Case {
        const char *key;
        const char *bearer;
        const char *language;
        const char *query;
    } cases[] = {
        {"K", nullptr, nullptr, "api_key=K&language=en-US"},
        {"a+b/c", nullptr, nullptr, "api_key=a%2Bb%2Fc&language=en-US"},
        {"K", nullptr, "pt BR", "api_key=K&language=pt%20BR"},
        {"K", nullptr, "", "api_key=K&language=en-US"},
        {"K", "TOKEN", "de-DE", "api_key=K&language=de-DE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        // Removes the key, token and language of the previous case but keeps the recording
        // backend, so the loop does not have to install it again.
        lvmeta_shutdown();
        ASSERT_EQ(lvmeta_tmdb_set_key(c.key), LVMETA_OK);
        if (c.bearer) {
            ASSERT_EQ(lvmeta_tmdb_set_bearer(c.bearer), LVMETA_OK);
        }
        if (c.language) {
            ASSERT_EQ(lvmeta_set_language(c.language), LVMETA_OK);
        }
        backend.urls.clear();
        lvmeta_tmdb_tv_detail(7);
        ASSERT_EQ(backend.urls.size(), 1u);
        // url_for cannot be used, because the key and language differ by case: the key "a+b/c"
        // must arrive as "a%2Bb%2Fc".
        EXPECT_EQ(backend.urls[0], kApi + "/tv/7?" + c.query);
    }
}

TEST_F(Tmdb, WithoutAKeyNothingIsSent) {
    test_backend backend;
    backend.code = 404;
    backend.body = "{}";
    lvmeta_set_io(&backend.io);
    // A request that does go out leaves one recorded URL and the status 404. Both must be
    // unchanged after the loop, which shows that no operation got as far as the backend.
    ASSERT_EQ(lvmeta_tmdb_tv_detail(404), LVMETA_ERR_HTTP);
    lvmeta_shutdown();  // drops the key; the backend and the last status stay
    for (const op_case &op : k_every_op) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(), LVMETA_ERR_NO_KEY);
        EXPECT_STREQ(lvmeta_last_error(),
                     "no TMDb key set — call lvmeta_tmdb_set_key() or lvmeta_tmdb_set_bearer() "
                     "(no defaults, SPEC 1)");
    }
    EXPECT_EQ(backend.urls.size(), 1u);
    EXPECT_EQ(lvmeta_last_http_code(), 404);

    lvmeta_set_io(nullptr);
    // With neither key nor backend, the missing key is what gets reported, so a host sees the
    // configuration error first.
    EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_ERR_NO_KEY) << "reported before the backend";
}

TEST_F(Tmdb, ABearerTokenAloneIsNeverSent) {
    test_backend backend;
    backend.body = "{}";
    lvmeta_set_io(&backend.io);
    // Leaves one URL and status 200 as the baseline; a request sent by the loop would raise the
    // count to 2.
    ASSERT_EQ(lvmeta_tmdb_tv_detail(1), LVMETA_OK);
    lvmeta_shutdown();
    ASSERT_EQ(lvmeta_tmdb_set_bearer("TOKEN"), LVMETA_OK);
    ASSERT_EQ(lvmeta_set_language("de"), LVMETA_OK);
    for (const op_case &op : k_every_op) {
        SCOPED_TRACE(op.name);
        // Same code as with no credentials at all; only the message says that a token was found
        // but cannot be used.
        EXPECT_EQ(op.call(), LVMETA_ERR_NO_KEY);
        EXPECT_STREQ(lvmeta_last_error(),
                     "bearer-only auth needs header support — set an api_key (v3) for now");
    }
    EXPECT_EQ(backend.urls.size(), 1u);
    EXPECT_EQ(lvmeta_last_http_code(), 200);
}

TEST_F(Tmdb, StatusClassesKeepTheBodyAndEarlierRows) {
    const std::string ok = list_body({R"({"id":1})"});
    // A null message marks a success. The borders 199, 299 and 300 are served with the same
    // well-formed body, so the status alone decides between success and failure.
    struct Case {
        long code;
        std::string body;
        int rc;
        const char *message;
    } cases[] = {
        {200, ok, LVMETA_OK, nullptr},
        {299, ok, LVMETA_OK, nullptr},
        {199, ok, LVMETA_ERR_HTTP, "TMDb HTTP 199"},
        {300, ok, LVMETA_ERR_HTTP, "TMDb HTTP 300"},
        {404, fixture("tmdb_error_404_resource_not_found.json"), LVMETA_ERR_HTTP, "TMDb HTTP 404"},
        {422, fixture("tmdb_error_422_validation_errors.json"), LVMETA_ERR_HTTP, "TMDb HTTP 422"},
        {500, "oops", LVMETA_ERR_HTTP, "TMDb HTTP 500"},
        {0, "", LVMETA_ERR_HTTP, "TMDb HTTP 0"},
        {401, fixture("tmdb_error_401_invalid_api_key.json"), LVMETA_ERR_AUTH,
         "TMDb 401 — key rejected"},
        {429, R"({"status_code":25})", LVMETA_ERR_RATE_LIMIT, "TMDb 429 — rate limited, back off"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Repeated for each case, because a success replaces the five rows with one. A failure
        // must leave both the rows and the 19 pages of this list.
        load_airing_today();
        serve("/tv/on_the_air?page=1", c.body, c.code);
        EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(1), c.rc);
        // The raw body is stored before the status is judged, so a host can still read the
        // server's error text after a failed call.
        EXPECT_EQ(lvmeta_result_json(), c.body);
        EXPECT_EQ(lvmeta_last_http_code(), c.code);
        if (c.message) {
            EXPECT_STREQ(lvmeta_last_error(), c.message);
            EXPECT_EQ(lvmeta_result_count(), 5);
            EXPECT_EQ(lvmeta_total_pages(), 19);
        } else {
            EXPECT_EQ(lvmeta_result_count(), 1);
        }
    }
}

TEST_F(Tmdb, BodiesThatAreNotJsonAreRefusedButKept) {
    // An empty body, plain text, a truncated object and a valid value followed by a second one.
    // They come with status 200, so only the parser can refuse them.
    for (const char *body : {"", "not json", "{\"results\":[", "{} {}"}) {
        SCOPED_TRACE(body);
        load_airing_today();
        serve("/tv/on_the_air?page=1", body);
        EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_ERR_BAD_JSON);
        EXPECT_STREQ(lvmeta_last_error(), "TMDb response is not valid JSON");
        EXPECT_STREQ(lvmeta_result_json(), body);
        // Parsing comes before the store is touched, so a broken answer costs no rows.
        EXPECT_EQ(lvmeta_result_count(), 5);
    }
}

TEST_F(Tmdb, TransportFailureKeepsThePreviousBody) {
    load_airing_today();
    // A null message makes the fake report "connection refused".
    ASSERT_EQ(lv_fake_fail("GET", url_for("/tv/on_the_air?page=1").c_str(), nullptr), LVMETA_OK);
    EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: connection refused");
    // Here no body arrived, so the earlier one stays readable. An HTTP error differs: its body
    // replaces the old one.
    EXPECT_EQ(lvmeta_result_json(), fixture("tmdb_tv_airing_today.json"));
    EXPECT_EQ(lvmeta_result_count(), 5);
}

TEST_F(Tmdb, ALongUrlGoesOutWholeAndAnOverlongOneNotAtAll) {
    test_backend backend;
    backend.body = "{}";
    lvmeta_set_io(&backend.io);
    std::string language(3000, 'x');
    ASSERT_EQ(lvmeta_set_language(language.c_str()), LVMETA_OK);
    lvmeta_tmdb_tv_detail(1);
    ASSERT_EQ(backend.urls.size(), 1u);
    // About 3000 characters go out uncut; a shortened language would still look like a valid
    // request.
    EXPECT_EQ(backend.urls[0], kApi + "/tv/1?api_key=K&language=" + language);

    // The language is the last part of the URL: it alone passes the bound.
    language.assign(8000, 'x');
    ASSERT_EQ(lvmeta_set_language(language.c_str()), LVMETA_OK);
    EXPECT_EQ(lvmeta_tmdb_tv_detail(1), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_last_error(), "tv_detail: request too long");
    // Still the one URL from the first call: the bound is checked before sending, and nothing is
    // cut to make it fit.
    EXPECT_EQ(backend.urls.size(), 1u);
}

// ---- row mapping and list answers --------------------------------------------

TEST_F(Tmdb, ItemsMapByTheirFirstChoiceMembers) {
    // One row of the answer per case, with what the store must hold for it. Members of the wrong
    // type count as missing and never drop the row, so even 42 as an item gives a row of defaults.
    struct Case {
        const char *item;
        // Kept as text, whether sent as a number or a string; a missing or null id becomes "0".
        const char *id;
        // The first non-empty string among title and name. Names are case-sensitive, and of two
        // equal members the first one wins.
        const char *title;
        const char *original_title;
        // Taken from release_date, and from first_air_date when the former is empty or null: 1999
        // wins over 2011 in case 10. Without a readable date it is -1.
        int year;
        // The item's own non-empty media_type, or else "tv", the fallback of the request used
        // here.
        const char *media_type;
        // Vote * 100, rounded and held within 0 to 1000: 8.3 gives 830, 0.005 gives 0.5 and rounds
        // up to 1, and 12.5 stops at 1000. A vote sent as numeric text is treated alike.
        int rating;
        // Popularity * 10, rounded: 61.416 gives 614 and 123.456 gives 1235. Negative values
        // become 0, and 3e9 stops at the largest int instead of overflowing. Unlike a vote, text
        // is not accepted.
        int popularity;
    } cases[] = {
        // title and name
        {R"({"id":1,"title":"T","name":"N"})", "1", "T", "", -1, "tv", 0, 0},
        {R"({"id":2,"title":"","name":"Foo"})", "2", "Foo", "", -1, "tv", 0, 0},
        {R"({"id":3,"title":null,"name":"Foo"})", "3", "Foo", "", -1, "tv", 0, 0},
        {R"({"id":4,"name":""})", "4", "", "", -1, "tv", 0, 0},
        {R"({"id":5,"title":7,"name":["x"]})", "5", "", "", -1, "tv", 0, 0},
        {R"({"id":6,"title":"first","title":"second","Name":"x"})", "6", "first", "", -1, "tv", 0, 0},
        {R"({"id":7,"original_title":"","original_name":"ON"})", "7", "", "ON", -1, "tv", 0, 0},
        {R"({"id":8,"original_title":"OT","original_name":"ON"})", "8", "", "OT", -1, "tv", 0, 0},
        // dates
        {R"({"id":9,"release_date":"","first_air_date":"2011-04-17"})", "9", "", "", 2011, "tv", 0, 0},
        {R"({"id":10,"release_date":"1999-12-31","first_air_date":"2011"})", "10", "", "", 1999, "tv",
         0, 0},
        {R"({"id":11,"release_date":null,"first_air_date":"2001-01-01"})", "11", "", "", 2001, "tv",
         0, 0},
        {R"({"id":12,"first_air_date":""})", "12", "", "", -1, "tv", 0, 0},
        {R"({"id":13,"release_date":"soon"})", "13", "", "", -1, "tv", 0, 0},
        // ids
        {R"({"id":"550"})", "550", "", "", -1, "tv", 0, 0},
        {R"({"name":"no id"})", "0", "no id", "", -1, "tv", 0, 0},
        {R"({"id":null})", "0", "", "", -1, "tv", 0, 0},
        // media types
        {R"({"id":14,"media_type":"person"})", "14", "", "", -1, "person", 0, 0},
        {R"({"id":15,"media_type":""})", "15", "", "", -1, "tv", 0, 0},
        // votes
        {R"({"id":16,"vote_average":8.3})", "16", "", "", -1, "tv", 830, 0},
        {R"({"id":17,"vote_average":0.0})", "17", "", "", -1, "tv", 0, 0},
        {R"({"id":18,"vote_average":10.0})", "18", "", "", -1, "tv", 1000, 0},
        {R"({"id":19,"vote_average":12.5})", "19", "", "", -1, "tv", 1000, 0},
        {R"({"id":20,"vote_average":-1.0})", "20", "", "", -1, "tv", 0, 0},
        {R"({"id":21,"vote_average":0.005})", "21", "", "", -1, "tv", 1, 0},
        {R"({"id":22,"vote_average":1e300})", "22", "", "", -1, "tv", 1000, 0},
        {R"({"id":23,"vote_average":8})", "23", "", "", -1, "tv", 800, 0},
        {R"({"id":24,"vote_average":"8.3"})", "24", "", "", -1, "tv", 830, 0},
        {R"({"id":25,"vote_average":"n/a"})", "25", "", "", -1, "tv", 0, 0},
        // a vote sent as text is clamped like a number
        {R"({"id":31,"vote_average":"12.5"})", "31", "", "", -1, "tv", 1000, 0},
        {R"({"id":32,"vote_average":"-5"})", "32", "", "", -1, "tv", 0, 0},
        {R"({"id":26,"vote_average":true})", "26", "", "", -1, "tv", 0, 0},
        // popularity, in tenths
        {R"({"id":27,"popularity":61.416})", "27", "", "", -1, "tv", 0, 614},
        {R"({"id":28,"popularity":123.456})", "28", "", "", -1, "tv", 0, 1235},
        {R"({"id":29,"popularity":5})", "29", "", "", -1, "tv", 0, 50},
        {R"({"id":30,"popularity":0})", "30", "", "", -1, "tv", 0, 0},
        {R"({"id":31,"popularity":-2.5})", "31", "", "", -1, "tv", 0, 0},
        {R"({"id":32,"popularity":3e9})", "32", "", "", -1, "tv", 0, 2147483647},
        {R"({"id":33,"popularity":"5"})", "33", "", "", -1, "tv", 0, 0},
        // not an object at all
        {"42", "0", "", "", -1, "tv", 0, 0},
        {R"(["title","x"])", "0", "", "", -1, "tv", 0, 0},
    };
    std::vector<std::string> items;
    // The cases travel in one answer, so row i belongs to case i; this also shows that an odd item
    // does not shift or spoil its neighbours.
    for (const Case &c : cases) items.push_back(c.item);
    serve("/discover/tv?sort_by=popularity.desc&page=1&timezone=America%2FNew_York"
          "&include_null_first_air_dates=false",
          list_body(items));

    ASSERT_EQ(lvmeta_tmdb_discover_tv(1, 0, 0), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), static_cast<int>(items.size())) << "the store grew past 16";
    for (int i = 0; i < lvmeta_result_count(); ++i) {
        // Matched by position and not by id, since some ids occur twice in the table.
        const Case &c = cases[i];
        SCOPED_TRACE(c.item);
        EXPECT_STREQ(lvmeta_result_source(i), "TMDB");
        EXPECT_STREQ(lvmeta_result_id(i), c.id);
        // List items carry no IMDb id; only the find and external_ids operations fill it in.
        EXPECT_STREQ(lvmeta_result_imdb_id(i), "");
        EXPECT_STREQ(lvmeta_result_title(i), c.title);
        EXPECT_STREQ(lvmeta_result_original_title(i), c.original_title);
        EXPECT_EQ(lvmeta_result_year(i), c.year);
        EXPECT_STREQ(lvmeta_result_media_type(i), c.media_type);
        EXPECT_EQ(lvmeta_result_rating_permille(i), c.rating);
        EXPECT_EQ(lvmeta_result_popularity_permille(i), c.popularity);
    }
}

TEST_F(Tmdb, TextMembersOnlyCountAsStrings) {
    // The second item has a number, a null and an object where texts belong, plus a feed_url that
    // this client does not read. The third hides its texts in a nested object, so a search that
    // ignores the depth would find them.
    serve("/tv/airing_today?page=1",
          list_body({R"({"overview":"O","poster_path":"/p.jpg","backdrop_path":"/b.jpg"})",
                     R"({"overview":5,"poster_path":null,"backdrop_path":{},"feed_url":"x"})",
                     R"({"nested":{"title":"inner","overview":"inner"}})"}));
    ASSERT_EQ(lvmeta_tmdb_tv_airing_today(1), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), 3);
    EXPECT_STREQ(lvmeta_result_overview(0), "O");
    EXPECT_STREQ(lvmeta_result_poster_path(0), "/p.jpg");
    EXPECT_STREQ(lvmeta_result_backdrop_path(0), "/b.jpg");
    // In both rows each of these texts must be "", never null and never a converted number.
    for (int i : {1, 2}) {
        for (const char *(*text)(int) : {lvmeta_result_overview, lvmeta_result_poster_path,
                                         lvmeta_result_backdrop_path, lvmeta_result_feed_url,
                                         lvmeta_result_title})
            EXPECT_STREQ(text(i), "") << "row " << i;
    }
}

TEST_F(Tmdb, SampleListsMapAsPublished) {
    // The route has the escaped query while the call passes plain text; if the escaping went
    // wrong, the request would find no route.
    serve("/search/multi?query=game%20of%20thrones&page=1&include_adult=false",
          fixture("tmdb_search_multi_game_of_thrones.json"));
    ASSERT_EQ(lvmeta_tmdb_search_multi("game of thrones", 1), LVMETA_OK);
    EXPECT_EQ(lvmeta_total_results(), 13) << "the counter as sent, not the array length";
    EXPECT_EQ(lvmeta_total_pages(), 1);
    EXPECT_EQ(lvmeta_page(), 1);
    // The numbers are in the store's scale: 846 stands for a vote of 8.46 and a popularity of 1127
    // for about 112.7. A year of -1 and an empty poster mean that the item gave no usable value.
    struct Row {
        const char *id, *media_type, *title, *poster;
        int year, rating, popularity;
    } rows[] = {
        {"1399", "tv", "Game of Thrones", "/1XS1oqL89opfnbLl8WnZY1O1uJx.jpg", 2011, 846, 1127},
        {"738562", "movie", "Game of Thrones: The Story So Far", "/eAi9qEEKMTVruWfDFrZ58wEy5xS.jpg",
         2017, 790, 10},
        {"1370289", "movie", "Game of Thrones Greatest Moments", "", 2018, 0, 6},
        {"1020649", "movie", "Game of Thrones Live Concert Experience 2018",
         "/mujC5cXft5J5UtqHBtmdSuWDfbT.jpg", -1, 1000, 8},
        {"1380804", "movie", "Untitled Game of Thrones Film", "", -1, 0, 1},
        {"224372", "tv", "A Knight of the Seven Kingdoms", "/olmiqSMfi4KwtxrLcFNjsjMlwzl.jpg", 2026,
         0, 40},
    };
    // Six rows although the counter says 13, so loops must run to lvmeta_result_count and not to
    // the total.
    ASSERT_EQ(lvmeta_result_count(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_STREQ(lvmeta_result_id(i), rows[i].id);
        EXPECT_STREQ(lvmeta_result_media_type(i), rows[i].media_type);
        EXPECT_STREQ(lvmeta_result_title(i), rows[i].title);
        EXPECT_STREQ(lvmeta_result_poster_path(i), rows[i].poster);
        EXPECT_EQ(lvmeta_result_year(i), rows[i].year);
        EXPECT_EQ(lvmeta_result_rating_permille(i), rows[i].rating);
        EXPECT_EQ(lvmeta_result_popularity_permille(i), rows[i].popularity);
    }

    serve("/search/multi?query=star%20wars&page=1&include_adult=false",
          fixture("tmdb_search_multi_star_wars_person_collection.json"));
    ASSERT_EQ(lvmeta_tmdb_search_multi("star wars", 1), LVMETA_OK);
    // The second search replaces the six earlier rows instead of adding to them.
    ASSERT_EQ(lvmeta_result_count(), 4);
    // Types are passed on as sent, including ones that are neither film nor show; sorting them out
    // is left to the host.
    const char *types[] = {"collection", "movie", "tv", "person"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(lvmeta_result_media_type(i), types[i]);
    EXPECT_STREQ(lvmeta_result_title(3), "Vin Diesel");
    EXPECT_EQ(lvmeta_result_year(3), -1);
    EXPECT_EQ(lvmeta_result_rating_permille(0), 0) << "a null vote";

    serve("/search/multi?query=x&page=1&include_adult=false", list_body({R"({"id":1})"}));
    ASSERT_EQ(lvmeta_tmdb_search_multi("x", 1), LVMETA_OK);
    EXPECT_STREQ(lvmeta_result_media_type(0), "") << "the multi search has no fallback";
}

TEST_F(Tmdb, DiscoverListsFallBackToTheirMediaType) {
    serve("/discover/movie?sort_by=popularity.desc&include_adult=false&include_video=false&page=1",
          fixture("tmdb_discover_movie.json"));
    ASSERT_EQ(lvmeta_tmdb_discover_movie(1, 0), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), 6);
    EXPECT_EQ(lvmeta_total_pages(), 38020);
    EXPECT_EQ(lvmeta_total_results(), 760385);
    // Each discover request supplies its own fallback type, so rows get one even where the items
    // do not name it.
    EXPECT_STREQ(lvmeta_result_media_type(0), "movie");
    EXPECT_STREQ(lvmeta_result_title(3), "John Wick: Chapter 4");
    EXPECT_EQ(lvmeta_result_year(3), 2023);
    EXPECT_EQ(lvmeta_result_rating_permille(3), 800) << "TMDb sends the vote as the integer 8";
    // In tenths, so this is a popularity of about 9272.6; the scale has no upper end at 1000 as
    // the rating does.
    EXPECT_EQ(lvmeta_result_popularity_permille(0), 92726);

    serve("/discover/tv?sort_by=popularity.desc&page=1&timezone=America%2FNew_York"
          "&include_null_first_air_dates=false",
          fixture("tmdb_discover_tv.json"));
    ASSERT_EQ(lvmeta_tmdb_discover_tv(1, 0, 0), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), 6);
    EXPECT_STREQ(lvmeta_result_media_type(0), "tv");
    EXPECT_STREQ(lvmeta_result_title(0), "Dirty Linen");
    EXPECT_EQ(lvmeta_result_year(3), 2005);
}

TEST_F(Tmdb, AnswersWithoutResultsEmptyTheStore) {
    // The counters expected after an answer without rows. A missing counter becomes 0, and one
    // sent as the text "12" is read as 12. An object or null in place of the results array counts
    // as no rows.
    struct Case {
        const char *body;
        int pages, total, page;
    } cases[] = {
        {R"({"page":3,"results":[],"total_pages":500,"total_results":9999})", 500, 9999, 3},
        {R"({"page":1,"total_pages":2})", 2, 0, 1},
        {R"({"results":{"id":1},"total_pages":4})", 4, 0, 0},
        {R"({"results":null,"total_results":"12"})", 0, 12, 0},
        {"[]", 0, 0, 0},
        {R"("results")", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Leaves 19 pages and five rows, so the zeros expected below prove that counters are
        // overwritten and not just left alone.
        load_airing_today();
        serve("/tv/on_the_air?page=1", c.body);
        // The request itself worked, with status 200 and valid JSON; only the lack of rows is
        // reported. Unlike the HTTP and parse failures, this one does empty the store.
        EXPECT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_ERR_NOT_FOUND);
        EXPECT_STREQ(lvmeta_last_error(), "TMDb: empty results[]");
        EXPECT_EQ(lvmeta_result_count(), 0);
        EXPECT_EQ(lvmeta_total_pages(), c.pages);
        EXPECT_EQ(lvmeta_total_results(), c.total);
        EXPECT_EQ(lvmeta_page(), c.page);
    }
}

TEST_F(Tmdb, BadArgumentsAreRefusedBeforeAnyRequest) {
    // Covers null and empty texts as well as zero and negative numbers. One message serves for all
    // the bad arguments of an operation.
    struct Case {
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {[] { return lvmeta_tmdb_search_multi(nullptr, 1); }, "search_multi: query required, page >= 1"},
        {[] { return lvmeta_tmdb_search_multi("", 1); }, "search_multi: query required, page >= 1"},
        {[] { return lvmeta_tmdb_search_multi("dune", 0); }, "search_multi: query required, page >= 1"},
        {[] { return lvmeta_tmdb_discover_movie(0, 2020); }, "discover_movie: page >= 1"},
        {[] { return lvmeta_tmdb_discover_tv(0, 1, 0); }, "discover_tv: page >= 1"},
        {[] { return lvmeta_tmdb_tv_airing_today(-3); }, "airing_today: page >= 1"},
        {[] { return lvmeta_tmdb_tv_on_the_air(0); }, "on_the_air: page >= 1"},
        {[] { return lvmeta_tmdb_find_by_imdb(nullptr); }, "find_by_imdb: imdb_id required"},
        {[] { return lvmeta_tmdb_find_by_imdb(""); }, "find_by_imdb: imdb_id required"},
        {[] { return lvmeta_tmdb_tv_detail(0); }, "tv_detail: tmdb_id > 0"},
        {[] { return lvmeta_tmdb_tv_detail(-1); }, "tv_detail: tmdb_id > 0"},
        {[] { return lvmeta_tmdb_external_ids(0, 1); }, "external_ids: tmdb_id > 0"},
    };
    // Primed just once: a refused call must change nothing, so the five rows have to last through
    // the whole loop.
    load_airing_today();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.call(), LVMETA_ERR_INVALID_ARG);
        EXPECT_STREQ(lvmeta_last_error(), c.message);
    }
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 1) << "only the priming request";
    // One of the cases asks discover_tv for adult titles with page 0. No warning from it means
    // that the page is checked before the warning is added.
    EXPECT_EQ(lvmeta_warning_count(), 0);
    EXPECT_EQ(lvmeta_result_count(), 5);
}

TEST_F(Tmdb, AdultDiscoveryWarnsOnEveryCall) {
    const char *warning = "discover_tv: include_adult=true set explicitly (legacy omits the flag)";
    // No route is served in this test, so each call fails in transport. The warnings below thus
    // belong to the request, not to its success.
    EXPECT_EQ(lvmeta_tmdb_discover_tv(1, 0, 0), LVMETA_ERR_TRANSPORT) << "no route";
    EXPECT_EQ(lvmeta_warning_count(), 0);
    EXPECT_EQ(lvmeta_tmdb_discover_tv(1, 1, 0), LVMETA_ERR_TRANSPORT);
    EXPECT_EQ(lvmeta_tmdb_discover_tv(2, -1, 1999), LVMETA_ERR_TRANSPORT);
    // Any non-zero flag counts, -1 included, and equal warnings are not merged.
    ASSERT_EQ(lvmeta_warning_count(), 2);
    EXPECT_STREQ(lvmeta_warning(0), warning);
    EXPECT_STREQ(lvmeta_warning(1), warning);
}

// ---- find by IMDb id -----------------------------------------------------------

TEST_F(Tmdb, FindStoresFamiliesInOrderWithTheIdOnTheFirstRow) {
    // ids, types and imdb_ids run in parallel, one entry per expected row.
    struct Case {
        const char *name;
        // Rows are stored films first, then shows, then people, whatever the order in the body:
        // shows {2} sent before films {1, 3} give 1, 3, 2. A family that is not an array is passed
        // over.
        std::string body;
        std::vector<std::string> ids, types, imdb_ids;
    } cases[] = {
        {"sample film", fixture("tmdb_find_imdb_movie.json"), {"1233413"}, {"movie"}, {"tt9"}},
        {"sample show", fixture("tmdb_find_imdb_tt0903747_tv.json"), {"1396"}, {"tv"}, {"tt9"}},
        {"episodes are no family", fixture("tmdb_find_tv_and_episode_results.json"), {"1406"},
         {"tv"}, {"tt9"}},
        {"film before show",
         R"({"tv_results":[{"id":2}],"movie_results":[{"id":1},{"id":3,"media_type":"collection"}]})",
         {"1", "3", "2"},
         {"movie", "collection", "tv"},
         {"tt9", "", ""}},
        {"people only", R"({"movie_results":[],"person_results":[{"id":5,"name":"P"}]})", {"5"},
         {"person"}, {"tt9"}},
        {"first family skipped", R"({"movie_results":{},"tv_results":[{"id":6}]})", {"6"}, {"tv"},
         {"tt9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve("/find/tt9?external_source=imdb_id", c.body);
        ASSERT_EQ(lvmeta_tmdb_find_by_imdb("tt9"), LVMETA_OK);
        ASSERT_EQ(lvmeta_result_count(), static_cast<int>(c.ids.size()));
        for (int i = 0; i < lvmeta_result_count(); ++i) {
            EXPECT_EQ(lvmeta_result_id(i), c.ids[i]);
            EXPECT_EQ(lvmeta_result_media_type(i), c.types[i]);
            // Just the very first row gets the id that was asked for, not the first of each
            // family: tt9 goes to film 1 and show 2 stays empty.
            EXPECT_EQ(lvmeta_result_imdb_id(i), c.imdb_ids[i]);
        }
    }
}

TEST_F(Tmdb, FindWithoutMatchEmptiesTheStoreButNotTheCounters) {
    // Empty families, missing ones, wrong types, an episode-only answer and a root that is no
    // object all count as no match.
    for (const char *body : {R"({"movie_results":[],"tv_results":[],"person_results":[]})", "{}",
                             R"({"movie_results":{},"tv_results":"x","person_results":null})",
                             R"({"tv_episode_results":[{"id":1}]})", "[]"}) {
        SCOPED_TRACE(body);
        load_airing_today();
        serve("/find/tt%201?external_source=imdb_id", body);
        EXPECT_EQ(lvmeta_tmdb_find_by_imdb("tt 1"), LVMETA_ERR_NOT_FOUND);
        // The message shows the id as the caller gave it, while the URL has it escaped as tt%201.
        EXPECT_STREQ(lvmeta_last_error(), "TMDb /find: no movie/tv/person match for tt 1");
        EXPECT_EQ(lvmeta_result_count(), 0);
        // A find answer has no paging, so the 19 pages of the earlier list remain although its
        // rows are gone.
        EXPECT_EQ(lvmeta_total_pages(), 19);
    }
}

// ---- TV details and external ids -------------------------------------------------

TEST_F(Tmdb, TvDetailStoresTheShowItsSeasonsAndLastEpisode) {
    // The five rows must give way to the single show, while the 19 pages stay.
    load_airing_today();
    serve("/tv/1399", fixture("tmdb_tv_details_1399.json"));
    ASSERT_EQ(lvmeta_tmdb_tv_detail(1399), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), 1);
    EXPECT_STREQ(lvmeta_result_source(0), "TMDB");
    EXPECT_STREQ(lvmeta_result_id(0), "1399");
    EXPECT_STREQ(lvmeta_result_title(0), "Game of Thrones");
    EXPECT_STREQ(lvmeta_result_media_type(0), "tv");
    EXPECT_EQ(lvmeta_result_year(0), 2011);
    EXPECT_EQ(lvmeta_result_rating_permille(0), 844);
    EXPECT_EQ(lvmeta_total_pages(), 19) << "counters of the earlier list";

    // Listed by season number, which for this show equals the index.
    const char *posters[] = {"/aos6lC1JGYt6ZRL85lgstNsfSeY.jpg", "/wgfKiqzuMrFIkU1M68DDDY8kGC1.jpg",
                             "/9xfNkPwDOqyeUvfNhs1XlWA0esP.jpg", "/5MkZjRnCKiIGn3bkXrXfndEzqOU.jpg",
                             "/jXIMScXE4J4EVHUba1JgxZnWbo4.jpg", "/7Q1Hy1AHxAzA2lsmzEMBvuWTX0x.jpg",
                             "/p1udLh0gfqyZFmXBGa393gk8go5.jpg", "/oX51n32QyHeFP5kErksemJsJljL.jpg",
                             "/259Q5FuaD3TNB7DGauTaJVRC8XV.jpg"};
    ASSERT_EQ(lvmeta_tv_season_count(), 9) << "the arrays grew past 8";
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(lvmeta_tv_season_number(i), i) << "season 0 (specials) first";
        EXPECT_STREQ(lvmeta_tv_season_poster(i), posters[i]);
    }
    // Taken from last_episode_to_air and not from the end of the season list.
    EXPECT_EQ(lvmeta_tv_last_episode_season(), 8);
    EXPECT_EQ(lvmeta_tv_last_episode_number(), 6);

    serve("/tv/2", fixture("tmdb_tv_details_2_nulls_minified.json"));
    ASSERT_EQ(lvmeta_tmdb_tv_detail(2), LVMETA_OK);
    // Nine seasons shrink to two, so the list is replaced and not overwritten slot by slot with
    // old entries left behind.
    ASSERT_EQ(lvmeta_tv_season_count(), 2) << "the earlier seasons are replaced";
    EXPECT_EQ(lvmeta_tv_season_number(0), 0);
    EXPECT_STREQ(lvmeta_tv_season_poster(0), "") << "a null poster";
    EXPECT_STREQ(lvmeta_tv_season_poster(1), "/q6kbF0RRx2A6moz48WjTYzyirOY.jpg");
    EXPECT_EQ(lvmeta_tv_last_episode_season(), 1);
    EXPECT_EQ(lvmeta_tv_last_episode_number(), 6);
}

TEST_F(Tmdb, TvDetailReadsSeasonsAndEpisodeAsTheyCome) {
    // Each array element gives one season, in order and duplicates included. In the first case the
    // element without a number and the bare 7 become -1, the text "5" becomes 5, and a poster that
    // is no string becomes "". An episode value that is missing or sits in a non-object is -1.
    struct Case {
        const char *body;
        // Comes from first_air_date only: the lone release_date in the third case gives -1,
        // although list rows would accept it.
        int year;
        std::vector<int> seasons;
        std::vector<std::string> posters;
        int last_season, last_number;
    } cases[] = {
        {R"({"id":1,"first_air_date":"2011-04-17","release_date":"1999-01-01",
             "seasons":[{"season_number":2,"poster_path":"/b"},{"season_number":2},
                        {"poster_path":"/x"},7,{"season_number":"5","poster_path":3}],
             "last_episode_to_air":{"season_number":3,"episode_number":10}})",
         2011, {2, 2, -1, -1, 5}, {"/b", "", "/x", "", ""}, 3, 10},
        {R"({"id":1,"first_air_date":"","last_episode_to_air":{"season_number":3}})", -1, {}, {}, 3,
         -1},
        {R"({"id":1,"release_date":"1999-01-01","seasons":{},"last_episode_to_air":null})", -1, {},
         {}, -1, -1},
        {R"({"id":1,"seasons":[],"last_episode_to_air":[1,2]})", -1, {}, {}, -1, -1},
        {R"({"id":1})", -1, {}, {}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Loads nine seasons and an episode first, so an answer without them has to clear them to
        // pass.
        serve("/tv/1", fixture("tmdb_tv_details_1399.json"));
        ASSERT_EQ(lvmeta_tmdb_tv_detail(1), LVMETA_OK);
        serve("/tv/1", c.body);
        ASSERT_EQ(lvmeta_tmdb_tv_detail(1), LVMETA_OK);
        ASSERT_EQ(lvmeta_result_count(), 1);
        EXPECT_EQ(lvmeta_result_year(0), c.year) << "the first air date alone";
        ASSERT_EQ(lvmeta_tv_season_count(), static_cast<int>(c.seasons.size()));
        for (size_t i = 0; i < c.seasons.size(); ++i) {
            EXPECT_EQ(lvmeta_tv_season_number(static_cast<int>(i)), c.seasons[i]);
            EXPECT_EQ(lvmeta_tv_season_poster(static_cast<int>(i)), c.posters[i]);
        }
        EXPECT_EQ(lvmeta_tv_last_episode_season(), c.last_season);
        EXPECT_EQ(lvmeta_tv_last_episode_number(), c.last_number);
    }
}

TEST_F(Tmdb, TvDetailFailuresLeaveRowsSeasonsAndEpisode) {
    serve("/tv/1399", fixture("tmdb_tv_details_1399.json"));
    ASSERT_EQ(lvmeta_tmdb_tv_detail(1399), LVMETA_OK);
    // The first two bodies are valid JSON with the wrong root and get the operation's own message;
    // "{" already fails in the parser, and the 404 is refused for its status.
    struct Case {
        const char *body;
        long code;
        int rc;
        const char *message;
    } cases[] = {
        {"[]", 200, LVMETA_ERR_BAD_JSON, "tv_detail: not an object"},
        {"\"show\"", 200, LVMETA_ERR_BAD_JSON, "tv_detail: not an object"},
        {"{", 200, LVMETA_ERR_BAD_JSON, "TMDb response is not valid JSON"},
        {R"({"status_code":34})", 404, LVMETA_ERR_HTTP, "TMDb HTTP 404"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        serve("/tv/5", c.body, c.code);
        EXPECT_EQ(lvmeta_tmdb_tv_detail(5), c.rc);
        EXPECT_STREQ(lvmeta_last_error(), c.message);
        // The show, its nine seasons and its last episode stay together, so a host never sees one
        // show's row with another's seasons.
        EXPECT_STREQ(lvmeta_result_id(0), "1399");
        EXPECT_EQ(lvmeta_tv_season_count(), 9);
        EXPECT_EQ(lvmeta_tv_last_episode_season(), 8);
    }
}

TEST_F(Tmdb, ExternalIdsEditRowZeroOrAddAMinimalRow) {
    serve("/tv/1399", fixture("tmdb_tv_details_1399.json"));
    serve("/tv/1399/external_ids", fixture("tmdb_tv_external_ids_1399.json"));
    ASSERT_EQ(lvmeta_tmdb_tv_detail(1399), LVMETA_OK);
    EXPECT_EQ(lvmeta_tmdb_external_ids(1399, 1), LVMETA_OK);
    ASSERT_EQ(lvmeta_result_count(), 1);
    EXPECT_STREQ(lvmeta_result_imdb_id(0), "tt0944947");
    EXPECT_STREQ(lvmeta_result_title(0), "Game of Thrones") << "only the IMDb id changes";
    EXPECT_EQ(lvmeta_tv_season_count(), 9);

    load_airing_today();
    serve("/movie/550/external_ids", fixture("tmdb_movie_external_ids_550.json"));
    // The operation writes to row 0 and does not look for the row with the id 550, so a host has
    // to load the matching title first.
    EXPECT_EQ(lvmeta_tmdb_external_ids(550, 0), LVMETA_OK);
    EXPECT_EQ(lvmeta_result_count(), 5);
    EXPECT_STREQ(lvmeta_result_imdb_id(0), "tt0137523") << "row 0, whatever it describes";
    EXPECT_STREQ(lvmeta_result_id(0), "206559");
    EXPECT_STREQ(lvmeta_result_imdb_id(1), "");

    // Covers the empty store, where there is no row to edit. is_tv picks both the request path and
    // the media type of the new row.
    struct Case {
        int is_tv;
        const char *path, *media_type;
    } cases[] = {{0, "/movie/550/external_ids", "movie"}, {1, "/tv/550/external_ids", "tv"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.media_type);
        // Empties the store, but takes the key and routes with it, so these must be set up again
        // before the request.
        lvmeta_shutdown();
        lvmeta_use_fake();
        ASSERT_EQ(lvmeta_tmdb_set_key("K"), LVMETA_OK);
        serve(c.path, fixture("tmdb_movie_external_ids_550.json"));
        EXPECT_EQ(lvmeta_tmdb_external_ids(550, c.is_tv), LVMETA_OK);
        ASSERT_EQ(lvmeta_result_count(), 1);
        EXPECT_STREQ(lvmeta_result_source(0), "TMDB");
        EXPECT_STREQ(lvmeta_result_id(0), "550");
        EXPECT_STREQ(lvmeta_result_imdb_id(0), "tt0137523");
        EXPECT_STREQ(lvmeta_result_media_type(0), c.media_type);
        EXPECT_STREQ(lvmeta_result_title(0), "");
        // 0 and not -1: the new row is not mapped from an item, so its numbers keep their initial
        // value.
        EXPECT_EQ(lvmeta_result_year(0), 0);
        EXPECT_EQ(lvmeta_result_rating_permille(0), 0);
        EXPECT_EQ(lvmeta_result_popularity_permille(0), 0);
    }
}

TEST_F(Tmdb, ExternalIdsWithoutAnImdbIdStillEditRowZero) {
    for (const char *body : {R"({"id":7,"imdb_id":null})", R"({"imdb_id":""})", "{}", "[1]"}) {
        SCOPED_TRACE(body);
        // A find is used for priming because it puts an IMDb id on row 0; with an empty one, its
        // removal could not be seen.
        serve("/find/tt7?external_source=imdb_id", R"({"movie_results":[{"id":7}]})");
        ASSERT_EQ(lvmeta_tmdb_find_by_imdb("tt7"), LVMETA_OK);
        ASSERT_STREQ(lvmeta_result_imdb_id(0), "tt7");
        serve("/movie/7/external_ids", body);
        EXPECT_EQ(lvmeta_tmdb_external_ids(7, 0), LVMETA_ERR_NOT_FOUND);
        EXPECT_STREQ(lvmeta_last_error(), "external_ids: no imdb_id for tmdb 7");
        EXPECT_EQ(lvmeta_result_count(), 1);
        // The call reports failure and still erases the old id, so after LVMETA_ERR_NOT_FOUND row
        // 0 no longer has "tt7".
        EXPECT_STREQ(lvmeta_result_imdb_id(0), "");
    }
    lvmeta_shutdown();
    lvmeta_use_fake();
    ASSERT_EQ(lvmeta_tmdb_set_key("K"), LVMETA_OK);
    serve("/tv/8/external_ids", "{}");
    EXPECT_EQ(lvmeta_tmdb_external_ids(8, 1), LVMETA_ERR_NOT_FOUND);
    ASSERT_EQ(lvmeta_result_count(), 1) << "the minimal row is added all the same";
    EXPECT_STREQ(lvmeta_result_id(0), "8");
}

// ---- image URLs -------------------------------------------------------------------

TEST_F(Tmdb, ImageUrlsJoinBaseSizeAndPath) {
    // A null or empty size means w500, and the slash before the path is added only when it is
    // missing. A percent sign is left as it is, so a path that is already escaped is not escaped
    // twice.
    struct Case {
        const char *path, *size, *url;
    } cases[] = {
        {"/a.jpg", nullptr, "https://image.tmdb.org/t/p/w500/a.jpg"},
        {"/a.jpg", "", "https://image.tmdb.org/t/p/w500/a.jpg"},
        {"/a.jpg", "original", "https://image.tmdb.org/t/p/original/a.jpg"},
        {"a.jpg", "w92", "https://image.tmdb.org/t/p/w92/a.jpg"},
        // What would end the path or is no URL byte at all is escaped.
        {"a b?.jpg", "w 1", "https://image.tmdb.org/t/p/w%201/a%20b%3F.jpg"},
        {"/x#\"<>\\^`{|}\x01\x7f%.png", nullptr,
         "https://image.tmdb.org/t/p/w500/x%23%22%3C%3E%5C%5E%60%7B%7C%7D%01%7F%.png"},
    };
    for (const Case &c : cases) EXPECT_STREQ(lvmeta_tmdb_image_url(c.path, c.size), c.url);

    const char *first = lvmeta_tmdb_image_url("/1.jpg", "w92");
    EXPECT_STREQ(lvmeta_tmdb_image_url(nullptr, "w92"), "");
    EXPECT_STREQ(lvmeta_tmdb_image_url("", nullptr), "");
    EXPECT_STREQ(first, "https://image.tmdb.org/t/p/w92/1.jpg") << "no path leaves the buffer";
    const char *second = lvmeta_tmdb_image_url("/2.jpg", "w92");
    // One buffer is reused, so a returned URL lasts only until the next call with a path, and a
    // caller that needs two must copy the first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "https://image.tmdb.org/t/p/w92/2.jpg");

    // A URL is whole or empty: one byte past the buffer gives "".
    std::string base = "https://image.tmdb.org/t/p/w500/";
    // base has 32 characters, so fits has 991 and fills the limit of 1023. One more "p" makes
    // 1024. In escaped the last character is a space that becomes %20, so 1023 turns into 1025:
    // the limit applies to the escaped length.
    std::string fits(1023 - base.size(), 'p'), over = fits + "p", escaped = fits;
    escaped.replace(escaped.size() - 1, 1, " ");
    EXPECT_EQ(lvmeta_tmdb_image_url(fits.c_str(), nullptr), base + fits);
    EXPECT_STREQ(lvmeta_tmdb_image_url(over.c_str(), nullptr), "");
    EXPECT_STREQ(lvmeta_tmdb_image_url(escaped.c_str(), nullptr), "");
}

}  // namespace

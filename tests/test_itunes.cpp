// The iTunes client through the shared object: the requests it sends, one
// row per item of the answer with its fallbacks and media types, the
// paging counters, and its failures.
#include <limits.h>

#include <string>

#include "service_test.h"

namespace {

// Drives the iTunes search and lookup calls through the library's C interface and checks the
// request sent, the rows stored and the paging, warning and error state left behind. A test sets
// the HTTP answer first, then makes the call, then reads backend.urls for the request and the
// lvmeta_result functions for the outcome. Rows, counters, warnings and the recorded URLs outlive
// a call, so tests that loop over cases clear the URLs or note the warning count before each one.
// Where a failure must leave things alone, an earlier result is stored beforehand, so that kept
// rows can be told from emptied ones.
class Itunes : public ServiceTest {
protected:
    // Static, so that the bare name can be handed to expect_failed_answer as a callable without an
    // object. The id only has to be above 0, because the answer is set by the test and does not
    // depend on it.
    static int lookup_42() { return lvmeta_itunes_lookup(42); }

    // Runs a lookup against `body` and returns its result code.
    int lookup(long code, const std::string &body) {
        // The answer must be in place before the call, since the lookup consumes it while it runs.
        answer(code, body);
        return lookup_42();
    }
};

TEST_F(Itunes, PodcastSearchStoresEveryItemWithItsFeed) {
    std::string body = fixture("itunes_search_podcast_gruber.json");
    answer(200, body);

    ASSERT_EQ(lvmeta_itunes_search("gruber", nullptr, 50, nullptr), LVMETA_OK);
    // The two null arguments come out as media=podcast and country=US: a null selects a default
    // and does not drop the parameter.
    ASSERT_EQ(backend.urls, std::vector<std::string>{"https://itunes.apple.com/search?term=gruber&"
                                                     "media=podcast&limit=50&country=US"});
    // The total of 13 is the number in the answer, although only 3 rows are stored, so the two
    // must not be derived from each other here.
    EXPECT_EQ(current_paging(), (paging{13, 1, 1})) << "the total the service states";
    ASSERT_EQ(lvmeta_result_count(), 3);
    EXPECT_EQ(row_text(0),
              "ITUNES id=528458508 title=The Talk Show With John Gruber year=2014 media=podcast "
              "poster=http://a2.mzstatic.com/us/r30/Podcasts/v4/18/b3/1b/18b31b17-5127-3457-4387-"
              "fcdeb7b18064/mza_7587706531597836800.600x600-75.jpg rating=-1 popularity=-1 "
              "feed=http://feeds.muleradio.net/thetalkshow")
        << "the collection id wins over the artist id";
    EXPECT_STREQ(lvmeta_result_feed_url(1),
                 "http://dean-pizzoferrato-30ou.squarespace.com/dsotk?format=rss");
    EXPECT_EQ(lvmeta_result_year(2), -1) << "no releaseDate";
    EXPECT_STREQ(lvmeta_result_id(2), "438481370");
    // The raw answer is kept unchanged beside the rows. The std::string on the right makes this a
    // comparison of text and not of pointers.
    EXPECT_EQ(lvmeta_result_json(), body);
}

// An item that belongs to a collection takes its id and title from the collection, so the row is
// named after the two-film bundle and not after the single film.
TEST_F(Itunes, MovieSearchPrefersTheCollection) {
    answer(200, fixture("itunes_search_movie_deadpool.json"));

    ASSERT_EQ(lvmeta_itunes_search("Deadpool", "movie", 1, "GB"), LVMETA_OK);
    ASSERT_EQ(backend.urls,
              std::vector<std::string>{"https://itunes.apple.com/search?term=Deadpool&"
                                       "media=movie&limit=1&country=GB"});
    ASSERT_EQ(lvmeta_result_count(), 1);
    EXPECT_STREQ(lvmeta_result_id(0), "1404489349");
    EXPECT_STREQ(lvmeta_result_title(0), "Deadpool 2-Movie Collection");
    EXPECT_STREQ(lvmeta_result_media_type(0), "movie");
    EXPECT_EQ(lvmeta_result_year(0), 2016);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // overview begins with this sentence.
    EXPECT_EQ(
        std::string(lvmeta_result_overview(0)).rfind("Hold onto your chimichangas, folks.", 0), 0u);
    EXPECT_STREQ(lvmeta_result_poster_path(0),
                 "https://is3-ssl.mzstatic.com/image/thumb/Video4/v4/69/97/72/"
                 "69977202-baa8-227d-26eb-18eddcc6c3f2/source/100x100bb.jpg")
        << "no 600px artwork: the 100px one";
    // A missing feed reads as an empty string and not as null, which EXPECT_STREQ would tell
    // apart.
    EXPECT_STREQ(lvmeta_result_feed_url(0), "");
}

TEST_F(Itunes, LookupAsksForTheIdInDecimal) {
    answer(200, fixture("itunes_lookup_podcast_537879700.json"));

    ASSERT_EQ(lvmeta_itunes_lookup(537879700), LVMETA_OK);
    // The largest 64-bit id shows that no step narrows it: all 19 digits must reach the URL. The
    // same answer serves both calls, and the single row checked below shows that the second call
    // replaces the first one's rows instead of adding to them.
    ASSERT_EQ(lvmeta_itunes_lookup(LLONG_MAX), LVMETA_OK);
    EXPECT_EQ(backend.urls,
              (std::vector<std::string>{"https://itunes.apple.com/lookup?id=537879700",
                                        "https://itunes.apple.com/lookup?id=9223372036854775807"}));
    EXPECT_EQ(current_paging(), (paging{1, 1, 1}));
    ASSERT_EQ(lvmeta_result_count(), 1);
    EXPECT_STREQ(lvmeta_result_title(0), "Seminargespräche");
    EXPECT_STREQ(lvmeta_result_feed_url(0), "http://feeds.feedburner.com/forum-politische-bildung");
    EXPECT_STREQ(lvmeta_result_media_type(0), "podcast");
}

// Empty texts count as missing, just like null. Other values pass through with their case kept,
// and each is percent-encoded by byte: the é of the last row is the two UTF-8 bytes C3 A9 and
// becomes %C3%A9, while an & inside a value becomes %26 and so cannot start a new parameter.
TEST_F(Itunes, SearchFillsInDefaultsAndEscapes) {
    answer(200, "{}");
    struct Case {
        const char *term, *media, *country;
        const char *query;
    } cases[] = {
        {"no frillz", "", "", "term=no%20frillz&media=podcast&limit=5&country=US"},
        {"a&b=c", "tv Show", "de", "term=a%26b%3Dc&media=tv%20Show&limit=5&country=de"},
        {"caf\xc3\xa9", nullptr, "U&S", "term=caf%C3%A9&media=podcast&limit=5&country=U%26S"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        // The backend keeps adding to this list, so without the clear the second case would see
        // two URLs and fail the comparison.
        backend.urls.clear();
        ASSERT_EQ(lvmeta_itunes_search(c.term, c.media, 5, c.country), LVMETA_OK);
        EXPECT_EQ(backend.urls, std::vector<std::string>{
                                    std::string("https://itunes.apple.com/search?") + c.query});
    }
}

TEST_F(Itunes, ClampsTheLimitWithAWarning) {
    answer(200, "{}");
    struct Case {
        int limit;
        // The closing & is part of the text looked for, so that limit=200& cannot be satisfied by
        // a longer number such as 2000.
        const char *sent;
        const char *warning;  // null: none
    } cases[] = {
        {1, "limit=1&", nullptr},
        {200, "limit=200&", nullptr},
        {201, "limit=200&", "itunes_search: limit 201 clamped to 200 (Apple documented max)"},
        {INT_MAX, "limit=200&",
         "itunes_search: limit 2147483647 clamped to 200 (Apple documented max)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        backend.urls.clear();
        // Warnings pile up over the calls, so the count taken before a call is also the index of
        // the warning that call may add.
        int warnings = lvmeta_warning_count();
        ASSERT_EQ(lvmeta_itunes_search("x", nullptr, c.limit, nullptr), LVMETA_OK);
        // Asserted rather than expected, because the next line reads element 0.
        ASSERT_EQ(backend.urls.size(), 1u);
        EXPECT_NE(backend.urls[0].find(c.sent), std::string::npos) << backend.urls[0];
        // Exactly one new warning for a clamped limit and none for 200 itself, the highest value
        // sent as given.
        ASSERT_EQ(lvmeta_warning_count(), warnings + (c.warning ? 1 : 0));
        if (c.warning) {
            EXPECT_STREQ(lvmeta_warning(warnings), c.warning);
        }
        EXPECT_EQ(current_paging(), (paging{0, 1, 1})) << "one page whatever the limit";
    }
}

TEST_F(Itunes, RefusesBadArguments) {
    store_previous();
    struct Case {
        const char *name;
        // The lambdas capture nothing and so convert to plain function pointers, which lets each
        // row carry its own call with its own arguments.
        int (*call)();
        const char *error;
    } cases[] = {
        {"null term", [] { return lvmeta_itunes_search(nullptr, "podcast", 5, "US"); },
         "itunes_search: term required"},
        {"empty term", [] { return lvmeta_itunes_search("", nullptr, 500, nullptr); },
         "itunes_search: term required"},
        {"limit 0", [] { return lvmeta_itunes_search("x", nullptr, 0, nullptr); },
         "itunes_search: limit >= 1"},
        {"limit INT_MIN", [] { return lvmeta_itunes_search("x", nullptr, INT_MIN, nullptr); },
         "itunes_search: limit >= 1"},
        {"id 0", [] { return lvmeta_itunes_lookup(0); }, "itunes_lookup: id > 0"},
        {"id LLONG_MIN", [] { return lvmeta_itunes_lookup(LLONG_MIN); }, "itunes_lookup: id > 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A limit below 1 is refused, unlike one above 200, which is lowered and sent.
        EXPECT_EQ(c.call(), LVMETA_ERR_INVALID_ARG);
        EXPECT_STREQ(lvmeta_last_error(), c.error);
    }
    // Arguments are checked before anything goes out, so a refused call costs no request.
    EXPECT_TRUE(backend.urls.empty());
    EXPECT_EQ(lvmeta_warning_count(), 0) << "the term is tested before the limit";
    expect_previous_kept();
}

// The total is resultCount where that can be read as a number: "7" gives 7 and 3.9 is cut to 3.
// Where it is missing, null or a word such as "many", the number of rows stands in, so three empty
// items with a null count give 3. A results member that is no array gives no rows and no error,
// and the stated 5 still counts.
TEST_F(Itunes, SetsThePagingCountersFromTheAnswer) {
    struct Case {
        const char *body;
        int rows;
        int total;
    } cases[] = {
        {R"({"resultCount":0,"results":[]})", 0, 0},
        {"{}", 0, 0},
        {R"({"resultCount":5,"results":{"a":{}}})", 0, 5},
        {R"({"resultCount":5,"results":"none"})", 0, 5},
        {R"({"results":[{},{}]})", 2, 2},
        {R"({"resultCount":"7","results":[{}]})", 1, 7},
        {R"({"resultCount":3.9,"results":[]})", 0, 3},
        {R"({"resultCount":"many","results":[{}]})", 1, 1},
        {R"({"resultCount":null,"results":[{},{},{}]})", 3, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        // Storing rows before each case makes the cases that expect 0 rows meaningful: they pass
        // only if a successful answer clears what was there.
        store_previous();
        EXPECT_EQ(lookup(200, c.body), LVMETA_OK);
        EXPECT_EQ(lvmeta_result_count(), c.rows) << "the earlier rows are gone";
        EXPECT_EQ(current_paging(), (paging{c.total, 1, 1}));
    }
}

// No item is dropped: even 42 or a string makes a row of defaults, so rows and items stay in step.
// A member of the wrong type is passed over and the next candidate tried. With collectionId "7",
// trackId 5 and artistId 9 the text is skipped and the id is 5; 1e3 does not count as an integer
// and leaves 0.
TEST_F(Itunes, MapsEachItemIntoARow) {
    struct Case {
        const char *item;
        // The row as text. Empty texts are left out of it, while id, year, rating and popularity
        // are printed even when unknown. A feedUrl that is an empty string still makes a podcast
        // without showing a feed; a null one leaves the decision to kind.
        const char *row;
    } cases[] = {
        {"{}", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        {"42", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        {"\"text\"", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        // ids: the first member holding an integer
        {R"({"collectionId":"7","trackId":5,"artistId":9})",
         "ITUNES id=5 year=-1 rating=-1 popularity=-1"},
        {R"({"collectionId":1.5,"trackId":null,"artistId":-9})",
         "ITUNES id=-9 year=-1 rating=-1 popularity=-1"},
        {R"({"artistId":9,"trackId":8,"collectionId":7})",
         "ITUNES id=7 year=-1 rating=-1 popularity=-1"},
        {R"({"trackId":18446744073709551615})",
         "ITUNES id=18446744073709551615 year=-1 rating=-1 popularity=-1"},
        {R"({"trackId":1e3})", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        // texts: the first non-empty one of each list
        {R"({"collectionName":"","trackName":"track","artistName":"artist"})",
         "ITUNES id=0 title=track year=-1 rating=-1 popularity=-1"},
        {R"({"collectionName":3,"trackName":"","artistName":"artist"})",
         "ITUNES id=0 title=artist year=-1 rating=-1 popularity=-1"},
        {R"({"longDescription":"","description":"short"})",
         "ITUNES id=0 overview=short year=-1 rating=-1 popularity=-1"},
        {R"({"longDescription":"long","description":"short"})",
         "ITUNES id=0 overview=long year=-1 rating=-1 popularity=-1"},
        {R"({"artworkUrl600":"","artworkUrl100":"p100","artworkUrl60":"p60"})",
         "ITUNES id=0 year=-1 poster=p100 rating=-1 popularity=-1"},
        {R"({"artworkUrl600":"","artworkUrl100":"","artworkUrl60":"p60"})",
         "ITUNES id=0 year=-1 poster=p60 rating=-1 popularity=-1"},
        {R"({"releaseDate":"2005-06-28T07:00:00Z","trackRating":5,"imdbID":"tt1"})",
         "ITUNES id=0 year=2005 rating=-1 popularity=-1"},
        {R"({"releaseDate":"soon"})", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        // media types: a feed URL makes a podcast, else the kind decides
        {R"({"kind":"song","feedUrl":"https://f/rss"})",
         "ITUNES id=0 year=-1 media=podcast rating=-1 popularity=-1 feed=https://f/rss"},
        {R"({"kind":"song","feedUrl":""})",
         "ITUNES id=0 year=-1 media=podcast rating=-1 popularity=-1"},
        {R"({"kind":"song","feedUrl":null})",
         "ITUNES id=0 year=-1 media=song rating=-1 popularity=-1"},
        {R"({"kind":"podcast-episode"})",
         "ITUNES id=0 year=-1 media=podcast rating=-1 popularity=-1"},
        {R"({"kind":"feature-movie"})", "ITUNES id=0 year=-1 media=movie rating=-1 popularity=-1"},
        {R"({"kind":"movie"})", "ITUNES id=0 year=-1 media=movie rating=-1 popularity=-1"},
        {R"({"kind":"Movie"})", "ITUNES id=0 year=-1 media=Movie rating=-1 popularity=-1"},
        {R"({"kind":"tv-episode"})", "ITUNES id=0 year=-1 media=tv rating=-1 popularity=-1"},
        {R"({"kind":""})", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
        {R"({"kind":4})", "ITUNES id=0 year=-1 rating=-1 popularity=-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // Each item is wrapped as the only element of results, without a resultCount, so one row
        // is expected for it.
        EXPECT_EQ(lookup(200, std::string("{\"results\":[") + c.item + "]}"), LVMETA_OK);
        EXPECT_EQ(all_rows(), std::vector<std::string>{c.row});
    }
}

// Only 403 is reported as a rate limit; 429 goes with the other statuses as a plain HTTP error.
// Status 0 takes that path too and is not mistaken for success.
TEST_F(Itunes, FailedStatusesKeepTheRowsAndCounters) {
    struct Case {
        long code;
        int rc;
        const char *error;
    } cases[] = {
        {403, LVMETA_ERR_RATE_LIMIT, "iTunes 403 — rate limited by IP, back off"},
        {429, LVMETA_ERR_HTTP, "iTunes HTTP 429"},
        {401, LVMETA_ERR_HTTP, "iTunes HTTP 401"},
        {400, LVMETA_ERR_HTTP, "iTunes HTTP 400"},
        {500, LVMETA_ERR_HTTP, "iTunes HTTP 500"},
        {0, LVMETA_ERR_HTTP, "iTunes HTTP 0"},
    };
    // The service's own message is sent along to show that it does not end up in the error text,
    // which is built from the status alone.
    const std::string body = R"({"errorMessage":"Invalid value(s) for key(s): [country]"})";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        expect_failed_answer(lookup_42, c.code, body, c.rc, c.error);
    }
}

// Both kinds of failure share one result code and differ in the text: the first three bodies do
// not parse, while [] and 17 are valid JSON whose top level is not an object.
TEST_F(Itunes, RejectsAnswersThatAreNotAnObject) {
    struct Case {
        const char *body;
        const char *error;
    } cases[] = {
        {"", "iTunes response is not valid JSON"},
        {"<html>", "iTunes response is not valid JSON"},
        {"{\"results\":[}", "iTunes response is not valid JSON"},
        {"[]", "iTunes: not an object"},
        {"17", "iTunes: not an object"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        expect_failed_answer(lookup_42, 200, c.body, LVMETA_ERR_BAD_JSON, c.error);
    }
}

TEST_F(Itunes, TransportFailuresChangeNothing) {
    store_previous();
    // A nonzero rc makes the backend fail before there is any HTTP status, and err is what the
    // client appends after "transport: ".
    backend.rc = 1;
    backend.err = "no route to host";
    EXPECT_EQ(lvmeta_itunes_search("x", nullptr, 10, nullptr), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: no route to host");
    expect_previous_kept();
    // The raw JSON is compared as well, since it is stored apart from the rows and could be
    // overwritten on its own.
    EXPECT_STREQ(lvmeta_result_json(), k_previous_body);
}

TEST_F(Itunes, WorksThroughTheFakeBackend) {
    lvmeta_use_fake();
    const char *url =
        "https://itunes.apple.com/search?term=no%20frillz&media=podcast&limit=50&country=US";
    // The fake's answer is registered for this method and full URL, so the text above has to match
    // what the client builds down to the order of the parameters and the escaping.
    ASSERT_EQ(lv_fake_set("GET", url, 200, fixture("itunes_search_podcast_no_frillz.json").c_str()),
              LVMETA_OK);
    ASSERT_EQ(lvmeta_itunes_search("no frillz", "podcast", 50, "US"), LVMETA_OK);
    // One call means that the search neither repeats the request nor fetches further pages.
    EXPECT_EQ(lv_fake_calls("GET", url), 1);
    ASSERT_EQ(lvmeta_result_count(), 1);
    EXPECT_STREQ(lvmeta_result_title(0), "No Frillz Podcast with Yipes & Matrix");
    EXPECT_STREQ(lvmeta_result_feed_url(0), "https://nofrillz.libsyn.com/rss");
    EXPECT_STREQ(lvmeta_result_id(0), "1452125553");
}

}  // namespace

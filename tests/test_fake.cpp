// The fake backend: route table, answers, counters and mode switching.
#include <gtest/gtest.h>

#include <string>

#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// The query carries `api_key=K`, so the tests can tell the raw URL used for route lookup from the
// redacted copy the library records, where the value reads `***`.
constexpr const char *kUrl = "https://api.example/3/tv/on_the_air?page=2&api_key=K&language=en-US";

// Each test begins with reset library state and the fake backend in force, and is reset again
// afterwards, so routes and counters set by one test do not reach the next.
class Fake : public ::testing::Test {
protected:
    void SetUp() override {
        lv_test_reset_state();
        lvmeta_use_fake();
    }
    void TearDown() override {
        lv_buf_free(&body);
        lv_test_reset_state();
    }

    // One GET through the library's request path; returns its result code.
    int get(const char *url) {
        // lv_http_get appends to the buffer it is given, so the previous answer has to go first.
        // Without this, answers "1" and "2" fetched in turn would read back as "12".
        lv_buf_free(&body);
        return lv_http_get(url, &body);
    }
    // A buffer without text has a null p, which must not reach the std::string constructor. Absent
    // and empty answers therefore compare equal here.
    std::string got() const { return body.p ? body.p : ""; }

    lvbuf body;
};

TEST_F(Fake, EmptyTableAnswersNoRoute) {
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");
    // A miss records status 0, yet the URL is still recorded, in its redacted form.
    EXPECT_EQ(lvmeta_last_http_code(), 0);
    EXPECT_STREQ(lvmeta_last_url(),
                 "https://api.example/3/tv/on_the_air?page=2&api_key=***&language=en-US");
    // Null for method and URL sums over the whole table. A request that matched no route is not
    // counted anywhere.
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 0);
}

TEST_F(Fake, ServesARouteAndCountsItsCalls) {
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "{\"page\":2}"), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(got(), "{\"page\":2}");
    EXPECT_EQ(lvmeta_last_http_code(), 200);
    EXPECT_EQ(lv_fake_calls("GET", kUrl), 1);
    EXPECT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(lv_fake_calls("GET", kUrl), 2);
}

TEST_F(Fake, MatchesTheUrlExactly) {
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "{}"), LVMETA_OK);
    const std::string base = kUrl;
    // Each entry differs from kUrl in one respect: redacted key, parameter order, an escaped
    // hyphen, path case, an extra "&", a missing last character. All must miss, so lookup compares
    // the text as it stands and does not normalise URLs.
    const std::string near_misses[] = {
        "https://api.example/3/tv/on_the_air?page=2&api_key=***&language=en-US",
        "https://api.example/3/tv/on_the_air?api_key=K&page=2&language=en-US",
        "https://api.example/3/tv/on_the_air?page=2&api_key=K&language=en%2DUS",
        "https://api.example/3/TV/on_the_air?page=2&api_key=K&language=en-US",
        base + "&",
        base.substr(0, base.size() - 1),
    };
    for (const std::string &url : near_misses) {
        EXPECT_EQ(get(url.c_str()), LVMETA_ERR_TRANSPORT) << url;
        EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");
    }
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 0);
}

TEST_F(Fake, AnswersOutliveTheirRoute) {
    // An answer, and the last body the library keeps, share the route's
    // text: rewriting the route, emptying the table or appending to the
    // answer must leave each of them whole.
    constexpr const char *kList = "https://api.themoviedb.org/3/tv/on_the_air?page=1&api_key=K&language=en-US";
    // The key becomes part of the request URL, so it must be set before the call and match the
    // `api_key=K` spelled out in kList.
    ASSERT_EQ(lvmeta_tmdb_set_key("K"), LVMETA_OK);
    ASSERT_EQ(lv_fake_set("GET", kList, 200, R"({"results":[{"id":1}]})"), LVMETA_OK);
    ASSERT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_OK);
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "first"), LVMETA_OK);
    // Two holders now exist: body has "first" from kUrl, and the library keeps the kList answer as
    // its last result. This plain GET does not replace that result.
    ASSERT_EQ(get(kUrl), LVMETA_OK);

    ASSERT_EQ(lv_fake_set("GET", kList, 200, "{}"), LVMETA_OK);
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "second"), LVMETA_OK);
    EXPECT_EQ(got(), "first");
    EXPECT_STREQ(lvmeta_result_json(), R"({"results":[{"id":1}]})");
    lv_fake_reset();
    EXPECT_STREQ(lvmeta_result_json(), R"({"results":[{"id":1}]})");

    ASSERT_EQ(lv_buf_adds(&body, "+more"), 0);
    EXPECT_EQ(got(), "first+more");
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "third"), LVMETA_OK);
    // A second buffer leaves body with its appended text in place while the route is read again,
    // so a write into shared text would show up here.
    lvbuf again;
    ASSERT_EQ(lv_http_get(kUrl, &again), LVMETA_OK);
    EXPECT_STREQ(again.p, "third") << "the appended copy is the answer's own";
    lv_buf_free(&again);
}

TEST_F(Fake, ErrorStatusesAreSuccessfulExchanges) {
    // The result code only says whether an exchange took place. The status is passed through
    // unjudged, even a negative one such as -5.
    for (long code : {401L, 404L, 429L, 503L, -5L}) {
        ASSERT_EQ(lv_fake_set("GET", kUrl, code, "{\"status_message\":\"x\"}"), LVMETA_OK);
        EXPECT_EQ(get(kUrl), LVMETA_OK);
        EXPECT_EQ(lvmeta_last_http_code(), code);
    }
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, nullptr), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(got(), "") << "a null body serves an empty one";
}

TEST_F(Fake, FailureRoutesAndRewrites) {
    // A null text gives the default "connection refused"; a given text is used instead. Both
    // appear after the "transport: " prefix.
    ASSERT_EQ(lv_fake_fail("GET", kUrl, nullptr), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: connection refused");
    EXPECT_EQ(lvmeta_last_http_code(), 0);

    ASSERT_EQ(lv_fake_fail("GET", kUrl, "TLS handshake failed"), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: TLS handshake failed");

    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "ok"), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(got(), "ok");

    ASSERT_EQ(lv_fake_fail("GET", kUrl, nullptr), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);

    // Four requests were made: two failures, one served body, one more failure. Failing routes
    // count as well, and since set and fail rewrite the same method and URL entry, the table still
    // holds one route.
    EXPECT_EQ(lv_fake_calls("GET", kUrl), 4) << "the counter survives every rewrite";
    EXPECT_EQ(g_lv.routes.nroute, 1);
}

TEST_F(Fake, RefusesBadArgumentsAndSaysWhy) {
    struct Case {
        const char *method, *url;
    } cases[] = {
        {"get", kUrl}, {"PUT", kUrl}, {"GET ", kUrl}, {nullptr, kUrl}, {"GET", nullptr},
    };
    for (const Case &c : cases) {
        // Planting another message first proves that the refused call wrote its own text.
        lv_set_error("%s", "earlier");
        EXPECT_EQ(lv_fake_set(c.method, c.url, 200, "b"), LVMETA_ERR_INVALID_ARG);
        EXPECT_STREQ(lvmeta_last_error(), "fake_set: method \"GET\" or \"POST\" and url required");
        EXPECT_EQ(lv_fake_fail(c.method, c.url, "e"), LVMETA_ERR_INVALID_ARG);
        EXPECT_STREQ(lvmeta_last_error(), "fake_fail: method \"GET\" or \"POST\" and url required");
    }
    EXPECT_EQ(g_lv.routes.nroute, 0);

    // Only a null URL is refused; an empty one is a valid route key.
    EXPECT_EQ(lv_fake_set("GET", "", 200, "empty url"), LVMETA_OK);
    EXPECT_EQ(get(""), LVMETA_OK);
    EXPECT_EQ(got(), "empty url");
}

TEST_F(Fake, PostRoutesAreStoredButNeverServed) {
    ASSERT_EQ(lv_fake_set("POST", kUrl, 200, "post body"), LVMETA_OK);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");
    EXPECT_EQ(lv_fake_calls("POST", nullptr), 0);

    const tamrex_io *io = lvmeta_fake_io();
    // The outputs start with a junk pointer and status 9, so the checks below prove that http_post
    // overwrites both.
    char *out = reinterpret_cast<char *>(1), *err = nullptr;
    long code = 9;
    EXPECT_EQ(io->http_post(io->ctx, kUrl, "x", "text/plain", &out, &code, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(err, "fake: POST not used by lvmeta");
    // The error text goes back through the record's own free_buf. The next call passes a null err,
    // which http_post must accept.
    io->free_buf(io->ctx, err);
    EXPECT_EQ(io->http_post(io->ctx, kUrl, "x", "text/plain", &out, &code, nullptr), -1);
}

TEST_F(Fake, CountsAcrossRoutes) {
    ASSERT_EQ(lv_fake_set("GET", "a", 200, "1"), LVMETA_OK);
    ASSERT_EQ(lv_fake_set("GET", "b", 200, "2"), LVMETA_OK);
    ASSERT_EQ(lv_fake_fail("GET", "c", nullptr), LVMETA_OK);
    ASSERT_EQ(lv_fake_set("POST", "a", 200, "3"), LVMETA_OK);
    get("a");
    get("b");
    get("b");
    get("c");
    get("missing");
    // One call to "a", two to "b" and one to the failing "c" make 4; "missing" has no route and
    // adds nothing.
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 4);
    EXPECT_EQ(lv_fake_calls("GET", nullptr), 4);
    EXPECT_EQ(lv_fake_calls(nullptr, "b"), 2);
    EXPECT_EQ(lv_fake_calls("POST", "a"), 0);
    EXPECT_EQ(lv_fake_calls("GET", "missing"), 0);
}

TEST_F(Fake, TableGrowsPastEightRoutesKeepingTheirData) {
    // Status 200 + i and a body equal to the URL make each route recognisable after the table has
    // grown.
    for (int i = 0; i < 9; ++i) {
        std::string url = "u" + std::to_string(i);
        ASSERT_EQ(lv_fake_set("GET", url.c_str(), 200 + i, url.c_str()), LVMETA_OK);
        // The first eight routes are called once before the ninth is added, so there are non-zero
        // counters to carry over.
        if (i < 8) {
            EXPECT_EQ(get(url.c_str()), LVMETA_OK);
        }
        // At i == 7 the eight routes exactly fill the capacity of 8; adding the ninth doubles it
        // to 16.
        if (i == 7) {
            EXPECT_EQ(g_lv.routes.caproute, 8);
        }
    }
    EXPECT_EQ(g_lv.routes.caproute, 16);
    EXPECT_EQ(g_lv.routes.nroute, 9);
    for (int i = 0; i < 8; ++i) {
        std::string url = "u" + std::to_string(i);
        // Read before the next get, which would raise the counter to 2.
        EXPECT_EQ(lv_fake_calls("GET", url.c_str()), 1);
        EXPECT_EQ(get(url.c_str()), LVMETA_OK);
        EXPECT_EQ(got(), url);
        EXPECT_EQ(lvmeta_last_http_code(), 200 + i);
    }
}

TEST_F(Fake, ResetAndShutdownEmptyTheTableButKeepFakeMode) {
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "x"), LVMETA_OK);
    get(kUrl);
    lv_fake_reset();
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 0);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    // The fake's own message shows it is still installed; with no backend the error would be "no
    // IO backend installed".
    EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");

    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "x"), LVMETA_OK);
    lvmeta_shutdown();
    EXPECT_EQ(g_lv.routes.nroute, 0);
    EXPECT_EQ(get(kUrl), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");
}

TEST_F(Fake, ModeSwitchesWithTheHostBackend) {
    test_backend backend;
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "fake"), LVMETA_OK);
    ASSERT_EQ(get(kUrl), LVMETA_OK);
    const tamrex_io *installed = g_lv.backend.io;
    EXPECT_EQ(installed, lvmeta_fake_io());

    lvmeta_set_io(&backend.io);
    backend.body = "host";
    ASSERT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(got(), "host");
    EXPECT_EQ(g_lv.routes.nroute, 1) << "routes survive leaving fake mode";

    EXPECT_EQ(lvmeta_use_fake(), 0);
    ASSERT_EQ(get(kUrl), LVMETA_OK);
    EXPECT_EQ(got(), "fake");
    EXPECT_EQ(g_lv.backend.io, installed) << "the same record every time";
    // The host saw only the middle request; the ones before and after it were answered by the
    // fake.
    EXPECT_EQ(backend.urls.size(), 1u);
}

}  // namespace

// Allocation failures: every allocation of an operation is made to fail in
// turn, and each run must end in success or out-of-memory, leave readable
// state and release everything at shutdown.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>

#include "alloc_sweep.h"
#include "failing_alloc.h"
#include "lvmeta_internal.h"
#include "lvmeta_name.h"
#include "readable.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// Serves as both the route name and the requested address. The api_key in the middle lets the
// tests check that its value is masked while the parameters around it stay.
constexpr const char *kUrl = "https://h/3/search/multi?query=x&api_key=SECRET&language=en-US";

struct sweep_case {
    const char *name;
    // May be empty when the freshly reset state is all the case needs.
    std::function<void()> setup;          // runs with no failures
    std::function<int()> op;              // the call under test
    // An empty set means that the operation must report success even when an allocation fails, as
    // adding a warning does: the text may be lost, but the call has no error to give.
    std::set<int> codes;                  // results allowed besides LVMETA_OK
    std::function<void(int rc)> check;    // more invariants, after each run
};

// Sweeps the allocations of one case; returns its failure points.
long sweep(const sweep_case &c) {
    // The four callbacks are the reset, the preparation, the call under test and the inspection of
    // its result. In the inspection, failed tells a run with an injected failure from the clean
    // one. A listed error code is accepted in the first kind only; the clean run has to return
    // LVMETA_OK.
    return run_alloc_sweep({lv_test_reset_state, c.setup, c.op, [&](int rc, bool failed) {
                                if (failed)
                                    EXPECT_TRUE(rc == LVMETA_OK || c.codes.count(rc))
                                        << c.name << " rc " << rc;
                                else
                                    EXPECT_EQ(rc, LVMETA_OK) << c.name << " clean run";
                                // Whatever the result, the public accessors must still be usable,
                                // so they are tried after each run and before the checks specific
                                // to the case.
                                expect_accessors_readable();
                                if (c.check) c.check(rc);
                            }});
}

// Frees the body on failure as well as on success, so that a block left over after a run belongs
// to the library and not to the test.
int fake_get(const char *url) {
    lvbuf body;
    int rc = lv_http_get(url, &body);
    lv_buf_free(&body);
    return rc;
}

TEST(OutOfMemory, EveryFailurePointEndsCleanly) {
    // One backend supplies a free_buf and the other does not, since the library has to handle the
    // returned body in both situations.
    test_backend with_free(true), without_free(false);
    with_free.record = without_free.record = false;  // its own vectors would fail too
    with_free.body = without_free.body = "{\"results\":[]}";
    // The clean run must succeed, so this error text accompanies a good answer. The sweep thereby
    // also covers a backend that sets both.
    with_free.err = without_free.err = "note";

    // Operations whose normal outcome is an error are turned round: the expected code becomes 0
    // and anything else -100, a value that no case lists. For example, use_curl must give
    // LVMETA_ERR_NO_IO, and a failure route must give LVMETA_ERR_TRANSPORT. The checks on nroute
    // guard the table: a new route may or may not have been added when memory ran out, but
    // rewriting an existing one must leave exactly one.
    const sweep_case cases[] = {
        {"tmdb_set_key", nullptr, [] { return lvmeta_tmdb_set_key("k"); }, {LVMETA_ERR_OOM}, nullptr},
        {"tmdb_set_bearer", nullptr, [] { return lvmeta_tmdb_set_bearer("b"); }, {LVMETA_ERR_OOM},
         nullptr},
        {"omdb_set_key", nullptr, [] { return lvmeta_omdb_set_key("k"); }, {LVMETA_ERR_OOM}, nullptr},
        {"set_language", nullptr, [] { return lvmeta_set_language("de"); }, {LVMETA_ERR_OOM}, nullptr},
        {"set_timeout_ms", nullptr, [] { return lvmeta_set_timeout_ms(5); }, {}, nullptr},
        {"use_curl", nullptr, [] { return lvmeta_use_curl() == LVMETA_ERR_NO_IO ? 0 : -100; }, {},
         nullptr},
        {"fake_set new route", [] { lvmeta_use_fake(); },
         [] { return lv_fake_set("GET", kUrl, 200, "{}"); }, {LVMETA_ERR_OOM},
         [](int) { EXPECT_LE(g_lv.routes.nroute, 1); }},
        {"fake_set rewrite", [] { lv_fake_set("GET", kUrl, 200, "old"); },
         [] { return lv_fake_set("GET", kUrl, 201, "new"); }, {LVMETA_ERR_OOM},
         [](int) { EXPECT_EQ(g_lv.routes.nroute, 1); }},
        {"fake_fail", nullptr, [] { return lv_fake_fail("GET", kUrl, "down"); }, {LVMETA_ERR_OOM},
         nullptr},
        {"fake_get", [] { lvmeta_use_fake(); lv_fake_set("GET", kUrl, 200, "{\"a\":1}"); },
         [] { return fake_get(kUrl); }, {LVMETA_ERR_TRANSPORT, LVMETA_ERR_OOM},
         [](int) { EXPECT_EQ(std::string(lvmeta_last_url()).find("SECRET"), std::string::npos); }},
        {"fake_get failure route", [] { lvmeta_use_fake(); lv_fake_fail("GET", kUrl, "down"); },
         [] { return fake_get(kUrl) == LVMETA_ERR_TRANSPORT ? 0 : -100; }, {}, nullptr},
        {"fake_get no route", [] { lvmeta_use_fake(); },
         [] { return fake_get(kUrl) == LVMETA_ERR_TRANSPORT ? 0 : -100; }, {}, nullptr},
        {"host backend with free_buf", [&] { lvmeta_set_io(&with_free.io); },
         [] { return fake_get(kUrl); }, {LVMETA_ERR_OOM}, nullptr},
        {"host backend without free_buf",
         [&] { lvmeta_set_io(&without_free.io); },
         [] { return fake_get(kUrl); }, {LVMETA_ERR_OOM}, nullptr},
        {"warning", nullptr, [] { lv_add_warning("w %d", 1); return 0; }, {}, nullptr},
        {"error", nullptr, [] { lv_set_error("e %d", 1); return 0; }, {}, nullptr},
        {"result add", nullptr,
         [] {
             lvresult r;
             // These copies are swept as well, so the row may reach the store with some texts
             // null.
             r.source = lv_strdup("TMDB");
             r.id = lv_strdup("1");
             r.title = lv_strdup("t");
             // lv_result_add_locked() expects its caller to hold the lock. It is released when the
             // lambda returns, before the accessors are tried.
             lv_lock lk;
             int rc = lv_result_add_locked(&r);
             // The store keeps its own copy of the row, so the local one is freed whether the add
             // worked or not.
             lv_result_free(&r);
             return rc == 0 ? 0 : LVMETA_ERR_OOM;
         },
         {LVMETA_ERR_OOM}, [](int) { EXPECT_LE(lvmeta_result_count(), 1); }},
    };
    for (const sweep_case &c : cases) {
        long points = sweep(c);
        // Printing the count shows how much each sweep covered, which a passing test would
        // otherwise not tell.
        std::printf("  %-32s %ld failure points\n", c.name, points);
    }
}

// A host backend that answers every GET with one body. Its copies are the
// host's allocations, so they are never made to fail.
struct answering_backend {
    // Borrowed, not copied: the string behind it must stay alive for as long as requests may be
    // made.
    const char *body = "";
    // Holds the address of its own object as context. A copy of this struct would still answer
    // from the original, so it should be used in place.
    tamrex_io io{this, get, nullptr, release};

    static int get(void *ctx, const char *, char **out_body, long *http_code, char **out_err) {
        // The exemption is tied to this object's scope and ends on return, so the library's own
        // allocations are counted again right after the callback.
        failing_alloc_exempt host;
        *out_body = strdup(static_cast<answering_backend *>(ctx)->body);
        *http_code = 200;
        *out_err = nullptr;
        return 0;
    }
    // Pairs with the strdup in get, which is why plain free is the right way to release the body.
    static void release(void *, void *p) { free(p); }
};

// After a run that ran out of memory, the last error says so.
void expect_oom_message(int rc) {
    // Has the signature of a sweep check and so also runs after successful calls, where the last
    // error is of no interest.
    if (rc != LVMETA_ERR_OOM) return;
    std::string error = lvmeta_last_error();
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    EXPECT_EQ(error.rfind("oom", 0), 0u) << error;
}

// 0 when a field reader gave the text of the whole answer or, without
// memory, the empty text; -100 for anything else.
int field_is(const char *key, const char *clean) {
    const char *got = lvmeta_omdb_field(key);
    // The condition is the whole expression before the question mark: either the full text or an
    // empty one gives 0. A shortened or stale text is neither and gives -100.
    return strcmp(got, clean) == 0 || !*got ? 0 : -100;
}

TEST(OutOfMemory, EveryOperationEndsCleanly) {
    answering_backend backend;
    // Loaded before any failure is armed and kept until the end of the test, because the setups
    // below refer to these strings without copying them.
    const std::string search = fixture("tmdb_search_multi_game_of_thrones.json"),
                      movies = fixture("tmdb_discover_movie.json"),
                      shows = fixture("tmdb_discover_tv.json"),
                      airing = fixture("tmdb_tv_airing_today.json"),
                      find = fixture("tmdb_find_tv_and_episode_results.json"),
                      detail = fixture("tmdb_tv_details_1399.json"),
                      external = fixture("tmdb_tv_external_ids_1399.json"),
                      omdb_movie = fixture("omdb_by_id_movie_tt1323594.json"),
                      omdb_series = fixture("omdb_by_title_series_game_of_thrones.json"),
                      omdb_season = fixture("omdb_season_band_of_brothers_s1.json"),
                      omdb_missing = fixture("omdb_error_movie_not_found.json"),
                      podcasts = fixture("itunes_search_podcast_gruber.json"),
                      podcast = fixture("itunes_lookup_podcast_537879700.json");
    // An empty body would leave the parsing and storing code nearly unswept, so the test stops
    // here instead of passing on it.
    for (const std::string *body : {&search, &movies, &shows, &airing, &find, &detail, &external,
                                    &omdb_movie, &omdb_series, &omdb_season, &omdb_missing,
                                    &podcasts, &podcast})
        ASSERT_FALSE(body->empty());

    // Keys set and the backend answering `body`, before the call is armed.
    auto answering = [&backend](const std::string &body) {
        // The capture refers to the caller's string itself, which must outlive the returned setup.
        // Passing a temporary would leave body.c_str() pointing at freed memory.
        return [&backend, &body] {
            // The keys are set again in each setup because the state is reset before each run.
            lvmeta_tmdb_set_key("K");
            lvmeta_omdb_set_key("K");
            backend.body = body.c_str();
            lvmeta_set_io(&backend.io);
        };
    };
    // The same, after an earlier operation has stored its answer.
    auto search_first = [&](const std::string &body) {
        // Both setups are moved into the returned lambda, so it stays usable after search_first
        // has returned. The external-ids case uses it to run against a store that already holds
        // rows.
        return [first = answering(search), then = answering(body)] {
            first();
            EXPECT_EQ(lvmeta_tmdb_search_multi("got", 1), LVMETA_OK);
            // Switching the body comes last; done earlier, the search itself would receive the
            // answer meant for the call under test.
            then();
        };
    };
    // The field readers work on the last raw body, so a complete lookup has to happen before the
    // sweep starts. Only the reader's own allocations are then made to fail.
    auto omdb_first = [&] {
        return [first = answering(omdb_movie)] {
            first();
            EXPECT_EQ(lvmeta_omdb_by_imdb("tt1323594"), LVMETA_OK);
        };
    };

    // Where expect_oom_message is the check, an out-of-memory result must also come with a
    // matching message. The field readers have no such code: they show a failure through an empty
    // text, -1 or a zero count, so their cases accept exactly the full value or that failure
    // value.
    const sweep_case cases[] = {
        {"tmdb_search_multi", answering(search),
         [] { return lvmeta_tmdb_search_multi("game of thrones", 1); }, {LVMETA_ERR_OOM},
         expect_oom_message},
        {"tmdb_discover_movie", answering(movies),
         [] { return lvmeta_tmdb_discover_movie(1, 2008); }, {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_discover_tv adult", answering(shows),
         [] { return lvmeta_tmdb_discover_tv(1, 1, 0); }, {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_tv_airing_today", answering(airing), [] { return lvmeta_tmdb_tv_airing_today(1); },
         {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_tv_on_the_air", answering(airing), [] { return lvmeta_tmdb_tv_on_the_air(2); },
         {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_find_by_imdb", answering(find),
         [] { return lvmeta_tmdb_find_by_imdb("tt0903747"); }, {LVMETA_ERR_OOM},
         expect_oom_message},
        {"tmdb_tv_detail", answering(detail), [] { return lvmeta_tmdb_tv_detail(1399); },
         {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_external_ids empty store", answering(external),
         [] { return lvmeta_tmdb_external_ids(1399, 1); }, {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_external_ids filled store", search_first(external),
         [] { return lvmeta_tmdb_external_ids(1399, 1); }, {LVMETA_ERR_OOM}, expect_oom_message},
        {"tmdb_image_url", nullptr,
         [] { return *lvmeta_tmdb_image_url("/p.jpg", "w500") ? 0 : -100; }, {}, nullptr},
        {"omdb_by_imdb", answering(omdb_movie), [] { return lvmeta_omdb_by_imdb("tt1323594"); },
         {LVMETA_ERR_OOM}, expect_oom_message},
        {"omdb_by_title", answering(omdb_series),
         [] { return lvmeta_omdb_by_title("Game of Thrones"); }, {LVMETA_ERR_OOM},
         expect_oom_message},
        {"omdb_season", answering(omdb_season),
         [] { return lvmeta_omdb_season("tt0185906", 1); }, {LVMETA_ERR_OOM}, expect_oom_message},
        {"omdb not found", answering(omdb_missing),
         [] {
             // Not found is the correct outcome for this body, so it counts as success. Out of
             // memory passes through unchanged and is accepted from the list of codes.
             int rc = lvmeta_omdb_by_imdb("tt0000000");
             return rc == LVMETA_ERR_NOT_FOUND ? LVMETA_OK : rc;
         },
         {LVMETA_ERR_OOM}, nullptr},
        {"omdb_field", omdb_first(), [] { return field_is("Director", "Pierre Coffin, Chris Renaud"); }, {},
         nullptr},
        {"omdb_runtime_minutes", omdb_first(),
         [] {
             // 95 is the runtime in the movie fixture and -1 the answer when its text could not be
             // fetched. A different number would mean that a damaged text was read.
             int minutes = lvmeta_omdb_runtime_minutes(nullptr);
             return minutes == 95 || minutes == -1 ? 0 : -100;
         },
         {}, nullptr},
        {"omdb_votes", omdb_first(),
         [] {
             // Starting at 1 means that the failure pair, -1 with 0 votes, is reached only if the
             // reader wrote the output. A mixture such as 0 with a wrong count gives -100.
             unsigned long long votes = 1;
             int rc = lvmeta_omdb_votes(&votes);
             return (rc == 0 && votes == 600845) || (rc == -1 && votes == 0) ? 0 : -100;
         },
         {}, nullptr},
        {"itunes_search", answering(podcasts),
         [] { return lvmeta_itunes_search("gruber", nullptr, 300, nullptr); }, {LVMETA_ERR_OOM},
         expect_oom_message},
        {"itunes_lookup", answering(podcast), [] { return lvmeta_itunes_lookup(537879700); },
         {LVMETA_ERR_OOM}, expect_oom_message},
    };
    for (const sweep_case &c : cases) {
        long points = sweep(c);
        std::printf("  %-32s %ld failure points\n", c.name, points);
    }
}

// Tests that arm a failure by hand need a clean state on both sides, since configuration, routes
// and rows live in globals shared by the whole process.
class Oom : public ::testing::Test {
protected:
    void SetUp() override { lv_test_reset_state(); }
    void TearDown() override {
        // Comes before the reset: a test that stopped at a failed assertion may still be armed,
        // and neither the reset nor the next test should meet that failure.
        failing_alloc_disarm();
        lv_test_reset_state();
    }
};

TEST_F(Oom, ASetterWhoseCopyFailsLeavesTheValueUnset) {
    ASSERT_EQ(lvmeta_tmdb_set_key("old"), LVMETA_OK);
    // The argument picks which allocation from here on fails, so 1 means the very next one.
    failing_alloc_arm(1);
    EXPECT_EQ(lvmeta_tmdb_set_key("new"), LVMETA_ERR_OOM);
    failing_alloc_disarm();
    // The old key is gone too, so a caller cannot go on with a key it meant to replace. Either
    // form of unset is accepted: no credentials block at all, or a block whose key is null.
    EXPECT_EQ(g_lv.config.creds ? g_lv.config.creds->tmdb_key : nullptr, nullptr);
    EXPECT_STREQ(lvmeta_last_error(), "oom storing configuration");
}

TEST_F(Oom, DiagnosticsThatCannotBeStoredAreDropped) {
    lv_set_error("%s", "old");
    failing_alloc_arm(1);
    lv_set_error("%s", "new");
    failing_alloc_disarm();
    // Empty and not "old": a message left from an earlier failure would be mistaken for the cause
    // of this one.
    EXPECT_STREQ(lvmeta_last_error(), "");

    // Eight entries fill the list exactly, so the ninth is the one that has to make it grow.
    for (int i = 0; i < 8; ++i) lv_add_warning("w%d", i);
    failing_alloc_arm(1);  // the growth of the list to 16 slots
    lv_add_warning("%s", "ninth");
    failing_alloc_disarm();
    EXPECT_EQ(lvmeta_warning_count(), 8);
    EXPECT_EQ(g_lv.warnings.capwarn, 8);
    failing_alloc_arm(2);  // the copy of the text, after the growth
    lv_add_warning("%s", "ninth");
    failing_alloc_disarm();
    // The larger list was obtained this time, but without its text the warning is not counted.
    // Otherwise entry 8 would have nothing to show.
    EXPECT_EQ(lvmeta_warning_count(), 8);
    EXPECT_STREQ(lvmeta_warning(7), "w7");
}

TEST_F(Oom, FakeRoutesRewrittenBeforeTheirTextFails) {
    lvmeta_use_fake();
    failing_alloc_arm(4);  // table, method, url, then the body
    // The call fails, yet the route already exists at this point, with its method, URL and status
    // but no body. The request below therefore succeeds with status 203.
    EXPECT_EQ(lv_fake_set("GET", kUrl, 203, "body"), LVMETA_ERR_OOM);
    failing_alloc_disarm();
    lvbuf body;
    EXPECT_EQ(lv_http_get(kUrl, &body), LVMETA_OK);
    EXPECT_EQ(body.n, 0u) << "a route without body serves an empty one";
    EXPECT_EQ(lvmeta_last_http_code(), 203);

    failing_alloc_arm(1);  // the error text of an existing route
    EXPECT_EQ(lv_fake_fail("GET", kUrl, "down"), LVMETA_ERR_OOM);
    failing_alloc_disarm();
    EXPECT_EQ(lv_http_get(kUrl, &body), LVMETA_ERR_TRANSPORT);
    // The route has been switched to failing although its text could not be stored, so a standard
    // text takes the place of "down".
    EXPECT_STREQ(lvmeta_last_error(), "transport: fake: transport failure");

    // The table already has room, so the first allocation is now the method and not the table as
    // above.
    failing_alloc_arm(1);  // the method of a new route
    EXPECT_EQ(lv_fake_set("GET", "other", 200, "x"), LVMETA_ERR_OOM);
    failing_alloc_disarm();
    // A new route without its method could not be matched, so it is not counted. The earlier route
    // remains the only one.
    EXPECT_EQ(g_lv.routes.nroute, 1);
    lv_buf_free(&body);
}

TEST_F(Oom, FailedBodyCopiesBecomeErrorsWithTheStatusRecorded) {
    lvmeta_use_fake();
    ASSERT_EQ(lv_fake_set("GET", kUrl, 200, "{}"), LVMETA_OK);
    lvbuf body;
    // The fake serves its route's own body: nothing is copied, so nothing
    // can fail but the masked URL.
    failing_alloc_arm(0);
    EXPECT_EQ(lv_http_get(kUrl, &body), LVMETA_OK);
    // With 0 armed nothing fails, but allocations are still counted, and disarming returns that
    // count. An added copy of the body would raise it to 2.
    EXPECT_EQ(failing_alloc_disarm(), 1);
    EXPECT_STREQ(body.p, "{}");
    EXPECT_EQ(lvmeta_last_http_code(), 200);
    lv_buf_free(&body);

    // A host backend's body is copied once: that copy can fail.
    test_backend host;
    host.body = "{}";
    // Recording requests would allocate inside the backend and shift the numbers counted below.
    host.record = false;
    lvmeta_set_io(&host.io);
    failing_alloc_arm(2);  // the backend's copy, then the library's
    EXPECT_EQ(lv_http_get(kUrl, &body), LVMETA_ERR_OOM);
    failing_alloc_disarm();
    EXPECT_STREQ(lvmeta_last_error(), "oom storing response body");
    // The status is kept even though the body was lost, so a caller can see that the server did
    // answer.
    EXPECT_EQ(lvmeta_last_http_code(), 200);
    // The caller's buffer is left empty after the failure, so there is nothing to release.
    EXPECT_EQ(body.p, nullptr);
    EXPECT_STREQ(lvmeta_last_url(), "https://h/3/search/multi?query=x&api_key=***&language=en-US");
}

TEST_F(Oom, RedactionNeverLeaksAMaskedValue) {
    // Carries a secret in three spellings: api_key, apikey and an escaped "Bearer " followed by a
    // token.
    const char *url = "https://h/x?api_key=SECRET&q=1&apikey=OMDBKEY&h=Bearer%20TOKEN";
    // Moves the failure one allocation further each time. Once k is beyond the number the function
    // makes, the run is simply a normal one.
    for (long k = 1; k < 20; ++k) {
        failing_alloc_arm(k);
        // The set of known secrets is empty, so the masking has to work from the form of the URL
        // alone.
        char *out = lv_redact_url(url, lv_secrets{});
        failing_alloc_disarm();
        // Null is an acceptable result without memory: giving no URL is better than giving one
        // that is partly masked.
        std::string s = out ? out : "";
        free(out);
        for (const char *secret : {"SECRET", "OMDBKEY", "TOKEN"})
            EXPECT_EQ(s.find(secret), std::string::npos) << k << ": " << s;
    }
    failing_alloc_arm(1);
    // Failure is reported as null and not as the unescaped text, which would break the query if it
    // were sent.
    EXPECT_EQ(lv_query_escape("a b"), nullptr);
    failing_alloc_disarm();
}

TEST_F(Oom, AFailedRowLeavesTheStoreAsItWas) {
    lvresult r;
    r.source = lv_strdup("TMDB");
    r.id = lv_strdup("1");
    r.title = lv_strdup("t");
    // Held for the rest of the body, as lv_result_add_locked() requires and as the direct reads of
    // g_lv need. It is released before TearDown resets the state.
    lv_lock lk;
    failing_alloc_arm(1);  // the row array
    EXPECT_EQ(lv_result_add_locked(&r), -1);
    // Nothing was stored, so the array pointer must not have been touched either.
    EXPECT_EQ(g_lv.results.rows.res, nullptr);
    failing_alloc_arm(2);  // the row's texts, after the array
    EXPECT_EQ(lv_result_add_locked(&r), -1);
    // The array allocated by this attempt may stay, but the row must not be counted while its
    // texts are missing.
    EXPECT_EQ(g_lv.results.rows.nres, 0);
    failing_alloc_arm(2);  // the array is there now: the texts are the first
    EXPECT_EQ(lv_result_add_locked(&r), 0);
    // The count of 1 also shows that the second allocation, which was armed to fail, was not
    // reached.
    EXPECT_EQ(failing_alloc_disarm(), 1) << "one block for the whole row";
    EXPECT_EQ(g_lv.results.rows.nres, 1);
    EXPECT_STREQ(g_lv.results.rows.res[0].title, "t");
    // imdb_id was not set in the source row. The store turns the missing text into an empty one,
    // so readers need no null check.
    EXPECT_STREQ(g_lv.results.rows.res[0].imdb_id, "");
    lv_result_free(&r);
}

}  // namespace

TEST_F(Oom, AParseWithoutMemoryIsOutOfMemoryNotBadJson) {
    answering_backend backend;
    backend.body = R"({"Title":"T","Response":"True"})";
    lvmeta_set_io(&backend.io);
    ASSERT_EQ(lvmeta_omdb_set_key("K"), LVMETA_OK);
    // The parser's allocations come after the body became the last raw
    // body, so the field readers still see it.
    int parse_points = 0;
    for (long k = 1; k < 64; ++k) {
        failing_alloc_arm(k);
        int rc = lvmeta_omdb_by_imdb("tt1");
        // Disarming returns how many allocations took place. If there were fewer than k, no
        // failure was injected and the whole lookup has been covered, so the loop ends.
        bool reached = failing_alloc_disarm() >= k;
        if (!reached) break;
        // Failures before or after the parser give other messages and are left to the general
        // sweep.
        if (std::string(lvmeta_last_error()) != "oom parsing OMDb response") continue;
        ++parse_points;
        EXPECT_EQ(rc, LVMETA_ERR_OOM);
        // Runs after disarming, so the reader has the memory it needs and what is tested is just
        // the presence of the body.
        EXPECT_STREQ(lvmeta_omdb_field("Title"), "T");
    }
    // Without this the test would pass even if no failure had hit the parser, for instance after a
    // change to the message text.
    EXPECT_GT(parse_points, 0);
}

// A name's parse makes one allocation, its result: when it fails the parse
// is NULL and nothing is left behind.
TEST(OutOfMemory, ANameParseIsOneAllocation) {
    const char name[] = "Show Name/Season 2/Show.Name.S02E01-E04.720p.mkv";
    failing_alloc_arm(1);
    // The length is passed without the closing zero byte that sizeof includes.
    lvmeta_name *none = lvmeta_name_parse(name, sizeof name - 1);
    // Looked at before disarming, while the count of blocks still held is being kept.
    EXPECT_EQ(failing_alloc_live(), 0);
    // One attempt and no more: after the failure the parser does not try again or go on to
    // allocate elsewhere.
    EXPECT_EQ(failing_alloc_disarm(), 1);
    EXPECT_EQ(none, nullptr);

    // A second allocation would fail, so success here proves that the first one was enough for the
    // complete result.
    failing_alloc_arm(2);
    lvmeta_name *parsed = lvmeta_name_parse(name, sizeof name - 1);
    EXPECT_EQ(failing_alloc_disarm(), 1);
    ASSERT_NE(parsed, nullptr);
    // The range E01-E04 includes both ends, giving episodes 1, 2, 3 and 4.
    EXPECT_EQ(lvmeta_name_episode_count(parsed), 4u);
    lvmeta_name_free(parsed);
}

// Clients and their results, through the shared object: every operation's
// client forms against its flat form, bad handles, unknown values, the
// answer's own JSON, bearer tokens, and backend records that answer later,
// twice, never, or after their client is gone, for calls of one request
// and of several.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "client_operations.h"
#include "test_backend.h"

namespace {

// Everything a result shows, as text, for comparing two of them.
std::string describe_rows(int n, const std::function<std::string(int, int)> &text,
                          const std::function<long long(int, int)> &number) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        // Field numbers below LVMETA_FIELD_TEXT_COUNT are texts and those from there to
        // LVMETA_FIELD_COUNT are numbers, so the two loops cover the whole range. The ';' after
        // each value matters: without_numbers looks for it to find where a number ends.
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
            out += lvmeta_field_name(static_cast<lvmeta_field>(f)) + ("=" + text(i, f)) + ";";
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            out += lvmeta_field_name(static_cast<lvmeta_field>(f)) + ("=" + std::to_string(number(i, f))) + ";";
        out += "\n";
    }
    return out;
}

// Writes one line for the call, one per row, then one per season. The season lines come last and
// start with "season " so that a test can cut them off, because describe_flat writes none.
std::string describe(const lvmeta_result *r) {
    std::string out = "code=" + std::to_string(lvmeta_result_code(r)) + " error=" +
                      lvmeta_result_error(r) + " url=" + lvmeta_result_url(r) +
                      " status=" + std::to_string(lvmeta_result_http_status(r)) + "\n";
    out += describe_rows(
        lvmeta_row_count(r),
        [&](int i, int f) { return lvmeta_row_text(r, i, static_cast<lvmeta_field>(f)); },
        [&](int i, int f) { return lvmeta_row_number(r, i, static_cast<lvmeta_field>(f)); });
    for (int i = 0; i < lvmeta_result_season_count(r); ++i)
        out += "season " + std::to_string(lvmeta_result_season_number(r, i)) + " " +
               lvmeta_result_season_poster(r, i) + "\n";
    return out;
}

// The same of the flat state, read by field.
std::string describe_flat(int rc) {
    // The error text is read only when rc is not zero. A successful flat call therefore shows an
    // empty error, whatever lvmeta_last_error() holds, and can be compared with a client result as
    // it is.
    std::string out = "code=" + std::to_string(rc) + " error=" + (rc ? lvmeta_last_error() : "") +
                      " url=" + lvmeta_last_url() +
                      " status=" + std::to_string(lvmeta_last_http_code()) + "\n";
    out += describe_rows(
        lvmeta_result_count(),
        [&](int i, int f) { return std::string(lvmeta_result_text(i, static_cast<lvmeta_field>(f))); },
        [&](int i, int f) {
            return static_cast<long long>(lvmeta_result_number(i, static_cast<lvmeta_field>(f)));
        });
    return out;
}

// Everything not set here is zero: no backend, no bearer token, no timeout. struct_size has to be
// filled, since lvmeta_client_new refuses a size of 0. The tests start from these valid options
// and change what they are about.
lvmeta_client_options options() {
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "TKEY";
    o.omdb_key = "OKEY";
    return o;
}

// The caller owns the client and ends it with lvmeta_client_free. EXPECT is used because ASSERT
// returns without a value and would not compile in a function that returns a pointer.
lvmeta_client *make_client(const lvmeta_client_options &o) {
    lvmeta_client *c = nullptr;
    EXPECT_EQ(lvmeta_client_new(&o, &c), LVMETA_OK);
    return c;
}

// Starts and ends each test with the flat interface shut down. A test's backend is a local of the
// test body and is already destroyed when TearDown runs, so the flat interface is detached from it
// before the shutdown.
class Client : public ::testing::Test {
protected:
    void SetUp() override { lvmeta_shutdown(); }
    void TearDown() override {
        lvmeta_set_io(nullptr);
        lvmeta_shutdown();
    }
};

// The rows, texts and codes of a client call are those of the flat call,
// numbers aside, which tell unknown apart (Unknowns below).
std::string without_numbers(std::string s) {
    // Empties the number fields but keeps their names: "year=2001;media" has at 0 and end 9, so
    // the 4 characters after "year=" go and "year=;media" remains. The search then resumes one
    // character further on, for the next row.
    for (const char *field : {"year=", "rating_permille=", "popularity_permille="}) {
        for (size_t at = s.find(field); at != std::string::npos; at = s.find(field, at + 1)) {
            size_t end = s.find(';', at);
            s.erase(at + strlen(field), end - at - strlen(field));
        }
    }
    return s;
}

// Runs each operation three ways over one scripted body: flat, blocking client and asynchronous
// client. The flat outcome is saved as text first, the blocking result is compared with it, and
// the asynchronous result is compared with the blocking one.
TEST_F(Client, EveryOperationGivesWhatItsFlatFormGives) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        test_backend backend;
        backend.body = op.body.c_str();
        // The backend is a new local on each pass, so the flat interface is reset and pointed at
        // the new one before the call. The reset also keeps rows and warnings of the previous
        // operation out of this comparison.
        lvmeta_shutdown();
        lvmeta_set_io(&backend.io);
        // These are the keys options() gives the client, so both forms run with the same
        // credentials.
        lvmeta_tmdb_set_key("TKEY");
        lvmeta_omdb_set_key("OKEY");
        int rc = op.flat();
        std::string flat = describe_flat(rc);
        for (int i = 0; i < lvmeta_result_count(); ++i) {
            EXPECT_STREQ(lvmeta_result_text(i, LVMETA_FIELD_TITLE), lvmeta_result_title(i));
            EXPECT_STREQ(lvmeta_result_text(i, LVMETA_FIELD_FEED_URL), lvmeta_result_feed_url(i));
            EXPECT_EQ(lvmeta_result_number(i, LVMETA_FIELD_POPULARITY_PERMILLE),
                      lvmeta_result_popularity_permille(i));
        }
        EXPECT_STREQ(lvmeta_result_text(0, LVMETA_FIELD_YEAR), "") << "a number is no text";
        EXPECT_EQ(lvmeta_result_number(0, LVMETA_FIELD_TITLE), -1) << "a text is no number";
        std::string flat_body = lvmeta_result_json();
        int flat_warnings = lvmeta_warning_count();

        lvmeta_client_options o = options();
        o.io = &backend.io;
        lvmeta_client *c = make_client(o);
        lvmeta_result *r = op.client(c);
        ASSERT_NE(r, nullptr);
        // Cuts the season lines off, as the flat text has none. Without seasons find() returns
        // npos and substr keeps the whole text. The flat text below is cut by the same rule, so a
        // row text that happens to contain "season " shortens both sides alike.
        std::string rows = without_numbers(describe(r).substr(0, describe(r).find("season ")));
        // A client types a season's row as the series it belongs to; the
        // flat form keeps the type it always gave.
        if (std::string(op.name) == "omdb_season") {
            // Turns the client's type into the flat one so that the rest of the row can still be
            // compared. Only the first match is replaced, which is enough for an answer with a
            // single such row.
            size_t at = rows.find("media_type=tv;");
            ASSERT_NE(at, std::string::npos) << rows;
            rows.replace(at, strlen("media_type=tv;"), "media_type=movie;");
        }
        EXPECT_EQ(rows, without_numbers(flat.substr(0, flat.find("season "))));
        EXPECT_EQ(lvmeta_result_body(r, nullptr), flat_body);
        EXPECT_EQ(lvmeta_result_warning_count(r), flat_warnings) << "the call's own warnings";
        if (std::string(op.name) == "tv_detail") {
            // The season lines were cut from the comparison above, so seasons are checked here.
            // The lvmeta_tv_ values still stem from op.flat(), which also shows that the client
            // call in between left them alone.
            ASSERT_EQ(lvmeta_result_season_count(r), lvmeta_tv_season_count());
            for (int i = 0; i < lvmeta_tv_season_count(); ++i)
                EXPECT_EQ(lvmeta_result_season_number(r, i), lvmeta_tv_season_number(i));
            EXPECT_EQ(lvmeta_result_last_episode_season(r), lvmeta_tv_last_episode_season());
        }

        // The asynchronous form over a blocking backend delivers before it
        // returns, exactly once.
        struct seen {
            int calls = 0;
            std::string text;
        } got;
        // The lambda captures nothing, so it converts to the plain function pointer the library
        // takes, and got travels through the user pointer. The callback owns the result: it has to
        // read all it wants before freeing it.
        auto done = [](void *user, lvmeta_result *res) {
            auto *g = static_cast<seen *>(user);
            ++g->calls;
            g->text = describe(res);
            lvmeta_result_free(res);
        };
        EXPECT_EQ(op.async(c, done, &got), LVMETA_OK);
        EXPECT_EQ(got.calls, 1);
        // Both texts come from client results, so they are compared whole, with numbers and season
        // lines included.
        EXPECT_EQ(got.text, describe(r));
        lvmeta_result_free(r);
        lvmeta_client_free(c);
    }
}

// Two clients differ in backend, key and language and make the same call. Each must get its own
// backend's answer, and the flat state, empty since SetUp, must stay empty.
TEST_F(Client, CallsLeaveTheFlatStateAndEachOtherAlone) {
    test_backend a, b;
    a.body = "{\"results\":[{\"id\":1,\"name\":\"A\"}],\"page\":1}";
    b.body = "{\"results\":[{\"id\":2,\"name\":\"B\"}],\"page\":1}";
    lvmeta_client_options oa = options(), ob = options();
    oa.io = &a.io;
    ob.io = &b.io;
    ob.tmdb_key = "OTHER";
    ob.language = "de-DE";
    lvmeta_client *ca = make_client(oa);
    lvmeta_client *cb = make_client(ob);
    lvmeta_result *ra = lvmeta_client_tmdb_tv_on_the_air(ca, 1);
    lvmeta_result *rb = lvmeta_client_tmdb_tv_on_the_air(cb, 1);
    lvmeta_client_free(ca);
    lvmeta_client_free(cb);  // results outlive their clients

    EXPECT_STREQ(lvmeta_row_title(ra, 0), "A");
    EXPECT_STREQ(lvmeta_row_title(rb, 0), "B");
    // The result shows the key as ***, while the URL recorded by the backend, checked below, has
    // the real one. "OTHER" and "de-DE" were set on this client alone, so finding them shows that
    // its own options were used.
    EXPECT_STREQ(lvmeta_result_url(rb),
                 "https://api.themoviedb.org/3/tv/on_the_air?page=1&api_key=***&language=de-DE");
    ASSERT_EQ(b.urls.size(), 1u);
    EXPECT_EQ(b.urls[0], "https://api.themoviedb.org/3/tv/on_the_air?page=1&api_key=OTHER&language=de-DE");
    // No flat call was made in this test, so a row, URL or body found here could only have come
    // from the client calls.
    EXPECT_EQ(lvmeta_result_count(), 0);
    EXPECT_STREQ(lvmeta_last_url(), "");
    EXPECT_STREQ(lvmeta_result_json(), "");
    lvmeta_result_free(ra);
    lvmeta_result_free(rb);
}

// A null client still yields a result that carries the error and must be freed. The asynchronous
// form accepts the call and reports the same error through done. Without a done there is nowhere
// to deliver to, so that call itself returns the error.
TEST_F(Client, RefusesNullHandlesAndBadOptionsWithAText) {
    for (const Operation &op : operations()) {
        lvmeta_result *r = op.client(nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_INVALID_ARG) << op.name;
        EXPECT_NE(std::string(lvmeta_result_error(r)).find("client required"), std::string::npos)
            << lvmeta_result_error(r);
        EXPECT_STREQ(lvmeta_result_url(r), "") << "nothing sent";
        lvmeta_result_free(r);
        int calls = 0;
        auto count = [](void *user, lvmeta_result *res) {
            ++*static_cast<int *>(user);
            EXPECT_EQ(lvmeta_result_code(res), LVMETA_ERR_INVALID_ARG);
            lvmeta_result_free(res);
        };
        EXPECT_EQ(op.async(nullptr, count, &calls), LVMETA_OK);
        EXPECT_EQ(calls, 1) << op.name;
        // Here the client and its backend are valid, which leaves the missing callback as the one
        // reason to refuse. The empty URL list afterwards shows that the backend was not asked.
        test_backend backend;
        lvmeta_client_options o = options();
        o.io = &backend.io;
        lvmeta_client *c = make_client(o);
        EXPECT_EQ(op.async(c, nullptr, nullptr), LVMETA_ERR_INVALID_ARG) << "no done: no call";
        lvmeta_client_free(c);
        EXPECT_TRUE(backend.urls.empty());
    }

    // Accessors of no result read as unknown.
    EXPECT_EQ(lvmeta_result_code(nullptr), LVMETA_ERR_INVALID_ARG);
    // The error accessor differs from the other text accessors on a null result: it gives a
    // message, where they give an empty string. lvmeta_row_json differs as well and gives null, so
    // its callers have to check.
    EXPECT_STRNE(lvmeta_result_error(nullptr), "");
    EXPECT_STREQ(lvmeta_result_url(nullptr), "");
    EXPECT_STREQ(lvmeta_result_body(nullptr, nullptr), "");
    EXPECT_STREQ(lvmeta_row_title(nullptr, 0), "");
    EXPECT_EQ(lvmeta_row_year(nullptr, 0), -1);
    EXPECT_EQ(lvmeta_row_count(nullptr), 0);
    EXPECT_EQ(lvmeta_result_total_pages(nullptr), -1);
    EXPECT_EQ(lvmeta_row_json(nullptr, 0), nullptr);
    EXPECT_STREQ(lvmeta_result_field(nullptr, "Title"), "");
    EXPECT_STREQ(lvmeta_result_header(nullptr, "ETag"), "");
    // Releasing null must do nothing, as with free(), so cleanup code needs no checks. These lines
    // have no expectation, since a crash is how they would fail.
    lvmeta_result_free(nullptr);
    lvmeta_client_free(nullptr);
    lvmeta_free(nullptr);

    test_backend backend;
    lvmeta_backend record{};
    // The size is filled in and start stays null, so the last case below is refused for the
    // missing function and not for the size.
    record.struct_size = sizeof record;
    struct Case {
        const char *name;
        std::function<void(lvmeta_client_options &)> change;
    } cases[] = {
        {"struct_size 0", [](lvmeta_client_options &o) { o.struct_size = 0; }},
        {"empty key", [](lvmeta_client_options &o) { o.tmdb_key = ""; }},
        {"empty token", [](lvmeta_client_options &o) { o.tmdb_bearer = ""; }},
        {"negative timeout", [](lvmeta_client_options &o) { o.timeout_ms = -1; }},
        {"two backends", [&](lvmeta_client_options &o) { o.io = &backend.io, o.use_fake = 1; }},
        {"record without start", [&](lvmeta_client_options &o) { o.backend = &record; }},
    };
    for (const Case &c : cases) {
        // Each case begins with fresh valid options and makes one change, so the refusal can be
        // put down to that change.
        lvmeta_client_options o = options();
        c.change(o);
        // A made-up non-null pointer that is not dereferenced. It lets the check below tell that
        // lvmeta_client_new wrote null on failure, which a variable starting as null could not
        // show.
        lvmeta_client *client = reinterpret_cast<lvmeta_client *>(1);
        EXPECT_EQ(lvmeta_client_new(&o, &client), LVMETA_ERR_INVALID_ARG) << c.name;
        EXPECT_EQ(client, nullptr) << c.name;
    }
    lvmeta_client_options o = options();
    EXPECT_EQ(lvmeta_client_new(nullptr, nullptr), LVMETA_ERR_INVALID_ARG);
    // The options are valid here, so it is the missing place for the new client that gets refused.
    EXPECT_EQ(lvmeta_client_new(&o, nullptr), LVMETA_ERR_INVALID_ARG);

    // A client without a backend fails each call, and says so.
    lvmeta_client *c = make_client(o);
    // Creating the client succeeded without a backend; the lack of one shows up as this call's
    // result, which has to be freed like any other.
    lvmeta_result *r = lvmeta_client_itunes_lookup(c, 1);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_NO_IO);
    EXPECT_STREQ(lvmeta_result_error(r), "no IO backend installed");
    lvmeta_result_free(r);
    lvmeta_client_free(c);
}

// A number counts as known when the service gave one. A vote_average of 0 with no votes reads -1,
// but with 3 votes it is a real 0. A popularity of 0 in the answer reads 0 and a missing one -1,
// and total_pages follows the same rule.
TEST_F(Client, UnknownNumbersReadMinusOneAndRealZerosZero) {
    struct Case {
        const char *name;
        std::string body;
        std::function<lvmeta_result *(lvmeta_client *)> op;
        // The expected values stand in this order at the end of each case. In the second one,
        // "2001-01-01" gives the year 2001, the rating is 0, the missing popularity -1 and the
        // given total_pages 0. OMDb's "N/A" reads -1, and the iTunes answer counts as one page
        // although it names none.
        int year, rating, popularity, pages;
    } cases[] = {
        {"TMDb without votes",
         R"({"results":[{"id":1,"vote_average":0,"vote_count":0,"popularity":0}]})",
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv_on_the_air(c, 1); }, -1, -1, 0, -1},
        {"TMDb rated 0 by its voters",
         R"({"results":[{"id":1,"vote_average":0.0,"vote_count":3,"first_air_date":"2001-01-01"}],"total_pages":0})",
         [](lvmeta_client *c) { return lvmeta_client_tmdb_tv_on_the_air(c, 1); }, 2001, 0, -1, 0},
        {"OMDb without a rating", R"({"Response":"True","imdbID":"tt1","Year":"N/A","imdbRating":"N/A"})",
         [](lvmeta_client *c) { return lvmeta_client_omdb_by_imdb(c, "tt1"); }, -1, -1, -1, -1},
        {"OMDb not found", R"({"Response":"False","Error":"Movie not found!"})",
         [](lvmeta_client *c) { return lvmeta_client_omdb_by_imdb(c, "tt1"); }, -1, -1, -1, -1},
        {"iTunes", R"({"resultCount":1,"results":[{"collectionId":5}]})",
         [](lvmeta_client *c) { return lvmeta_client_itunes_lookup(c, 5); }, -1, -1, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_backend backend;
        backend.body = c.body.c_str();
        lvmeta_client_options o = options();
        o.io = &backend.io;
        lvmeta_client *client = make_client(o);
        lvmeta_result *r = c.op(client);
        // This does not check for success: the OMDb "not found" answer also leaves one row, whose
        // numbers are all unknown.
        ASSERT_EQ(lvmeta_row_count(r), 1) << lvmeta_result_error(r);
        EXPECT_EQ(lvmeta_row_year(r, 0), c.year);
        EXPECT_EQ(lvmeta_row_rating_permille(r, 0), c.rating);
        EXPECT_EQ(lvmeta_row_popularity_permille(r, 0), c.popularity);
        EXPECT_EQ(lvmeta_result_total_pages(r), c.pages);
        lvmeta_result_free(r);
        lvmeta_client_free(client);
    }
}

// The item comes back as compact JSON: the blanks of the body are gone, while the members, their
// order and their values stay.
TEST_F(Client, ARowGivesItsItemsJsonWhenAsked) {
    test_backend backend;
    backend.body = R"({"results":[ {"id": 7, "title":"x", "genre_ids":[1, 2], "adult":false} ]})";
    lvmeta_client_options o = options();
    o.io = &backend.io;
    lvmeta_client *c = make_client(o);
    lvmeta_result *r = lvmeta_client_tmdb_discover_movie(c, 1, 0);
    // Freed before the row is asked for its JSON, so the result must produce that text without its
    // client.
    lvmeta_client_free(c);
    // The text belongs to the caller, who releases it with lvmeta_free. An index outside the rows
    // gives null, as the checks with 1 and -1 show for this result of one row.
    char *json = lvmeta_row_json(r, 0);
    EXPECT_STREQ(json, R"({"id":7,"title":"x","genre_ids":[1,2],"adult":false})");
    lvmeta_free(json);
    EXPECT_EQ(lvmeta_row_json(r, 1), nullptr);
    EXPECT_EQ(lvmeta_row_json(r, -1), nullptr);
    lvmeta_result_free(r);
}

TEST_F(Client, OmdbFieldsComeWholeFromTheResult) {
    test_backend backend;
    // Kept in a named string because the backend stores just the pointer, and the string that
    // fixture() returns would otherwise be gone before the request.
    std::string body = fixture("omdb_by_id_movie_tt1323594.json");
    backend.body = body.c_str();
    lvmeta_client_options o = options();
    o.io = &backend.io;
    lvmeta_client *c = make_client(o);
    lvmeta_result *r = lvmeta_client_omdb_by_imdb(c, "tt1323594");
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
    EXPECT_STREQ(lvmeta_result_field(r, "Title"), lvmeta_row_title(r, 0));
    EXPECT_GT(lvmeta_result_runtime_minutes(r), 0);
    EXPECT_GT(lvmeta_result_votes(r), 0);
    // A member the answer lacks reads as an empty string, not null.
    EXPECT_STREQ(lvmeta_result_field(r, "NoSuchMember"), "");
    lvmeta_result_free(r);
    lvmeta_client_free(c);
}

// ---- backend records -------------------------------------------------------------

// A backend record that keeps every request for the test to answer, from
// whichever thread it likes.
struct later_backend {
    // Owns copies of the strings, because a test reads them long after start() has returned and
    // the library's request may be gone by then.
    struct request {
        std::string url;
        std::vector<std::pair<std::string, std::string>> headers;
        int timeout_ms;
        // 0 when the request names no service; lvmeta_service(0) is null, so 0 cannot be mistaken
        // for a real one.
        int service;
        // The handle that complete() needs. It identifies one request and not the whole client
        // call: a call that needs a second request gets a second handle.
        lvmeta_call *call;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<request> requests;
    std::atomic<int> cancels{0};
    std::atomic<lvmeta_call *> cancelled{nullptr};
    lvmeta_backend record{};

    later_backend() {
        record.struct_size = sizeof record;
        // The callbacks find their object through this address, so the object must stay where it
        // is. Its mutex already rules out copying and moving.
        record.ctx = this;
        record.start = [](void *ctx, const lvmeta_http_request *req, lvmeta_call *call) {
            auto *b = static_cast<later_backend *>(ctx);
            request r{req->url, {}, req->timeout_ms, req->service ? req->service->id : 0, call};
            for (int i = 0; i < req->header_count; ++i)
                r.headers.emplace_back(req->headers[i].name, req->headers[i].value);
            // The request is copied before the lock is taken, so mu is held just for the push and
            // the wake-up. start() returns without an answer, which leaves the call open until a
            // test completes it.
            std::lock_guard<std::mutex> g(b->mu);
            b->requests.push_back(r);
            b->cv.notify_all();
        };
        record.cancel = [](void *ctx, lvmeta_call *call) {
            auto *b = static_cast<later_backend *>(ctx);
            // Only notes the cancellation and leaves the call uncompleted, so that a test can
            // still send the late answer. The pointer is stored before the count goes up, so
            // whoever sees the new count also sees a pointer.
            b->cancelled = call;
            ++b->cancels;
        };
    }

    // Counts from 1 and does not consume: wait_for(2) returns requests[1], at once if it has
    // already arrived, and may be called again for the same n. It returns a copy because the
    // vector may grow afterwards. There is no time limit, so waiting for a request that is not
    // sent hangs the test.
    request wait_for(size_t n) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return requests.size() >= n; });
        return requests[n - 1];
    }
};

// Completes one request with a status, body and headers. A null body is sent with length 0. The
// header array belongs to this call and dies on return, so the library has to take what it needs
// before then. The return value tells an accepted completion (LVMETA_OK) from a refused one.
int complete(lvmeta_call *call, long status, const char *body,
             std::vector<lvmeta_header> headers = {}) {
    lvmeta_http_answer a{};
    a.status = status;
    a.body = body;
    a.body_len = body ? strlen(body) : 0;
    a.headers = headers.data();
    a.header_count = static_cast<int>(headers.size());
    return lvmeta_call_complete(call, &a);
}

// The client works with b's record, so b has to outlive its requests. A timeout_ms of 0 is the
// same as leaving the option unset.
lvmeta_client *client_on(later_backend &b, int timeout_ms = 0) {
    lvmeta_client_options o = options();
    o.backend = &b.record;
    o.timeout_ms = timeout_ms;
    return make_client(o);
}

const char *const kOneShow = R"({"results":[{"id":1,"name":"Show"}],"page":1})";

TEST_F(Client, ABackendRecordMayAnswerLaterFromAnotherThread) {
    later_backend b;
    lvmeta_client *c = client_on(b);
    std::thread answerer([&] {
        later_backend::request r = b.wait_for(1);
        std::string body = kOneShow;
        EXPECT_EQ(complete(r.call, 200, body.c_str(),
                           {{"ETag", "\"v1\""}, {"Retry-After", "5"}, {"Set-Cookie", "s=1"},
                            {"X-RateLimit-Remaining", "39"}}),
                  LVMETA_OK);
        body.assign(body.size(), 'x');  // the library kept its own copy
    });
    // Blocks this thread until the other one completes the request. The answerer therefore has to
    // be started first; after this line nobody would be left to answer.
    lvmeta_result *r = lvmeta_client_tmdb_tv_on_the_air(c, 1);
    answerer.join();
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_STREQ(lvmeta_row_title(r, 0), "Show");
    // The names are asked for in a different case than they were sent in, since HTTP header names
    // ignore case.
    EXPECT_STREQ(lvmeta_result_header(r, "etag"), "\"v1\"");
    EXPECT_STREQ(lvmeta_result_header(r, "RETRY-AFTER"), "5");
    EXPECT_STREQ(lvmeta_result_header(r, "x-ratelimit-remaining"), "39");
    EXPECT_STREQ(lvmeta_result_header(r, "Set-Cookie"), "") << "only what a client needs";
    // The request arrived long ago, so this returns at once with the recorded copy.
    later_backend::request sent = b.wait_for(1);
    EXPECT_EQ(sent.service, LVMETA_SERVICE_TMDB);
    EXPECT_EQ(sent.headers.at(0), (std::pair<std::string, std::string>{"Accept", "application/json"}));
    lvmeta_result_free(r);

    // The asynchronous form: done runs on the thread that completes.
    struct seen {
        std::thread::id thread;
        std::string title;
        std::atomic<int> calls{0};
    } got;
    ASSERT_EQ(lvmeta_client_tmdb_tv_on_the_air_async(
                  c, 1,
                  [](void *user, lvmeta_result *res) {
                      auto *g = static_cast<seen *>(user);
                      g->thread = std::this_thread::get_id();
                      g->title = lvmeta_row_title(res, 0);
                      ++g->calls;
                      lvmeta_result_free(res);
                  },
                  &got),
              LVMETA_OK);
    EXPECT_EQ(got.calls, 0) << "nothing delivered before the backend answers";
    // The client goes away while its request is still open. The completion below must nevertheless
    // deliver a full result.
    lvmeta_client_free(c);  // a call in flight keeps what it needs
    std::thread::id completer;
    std::thread late([&] {
        completer = std::this_thread::get_id();
        // This is the second request on b, the blocking call above having been the first. The
        // callback runs inside complete(), so it has finished when the thread is joined, and got
        // and completer can be read without a lock.
        EXPECT_EQ(complete(b.wait_for(2).call, 200, kOneShow), LVMETA_OK);
    });
    late.join();
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.thread, completer);
    EXPECT_EQ(got.title, "Show");
}

// The requests on b are counted through the test: the 1st is completed twice, the 2nd is left
// unanswered until it has timed out, and the 3rd, from another client, fails in transport.
TEST_F(Client, ABackendThatCompletesTwiceOrNeverCannotHurt) {
    later_backend b;
    lvmeta_client *c = client_on(b, 50);
    std::atomic<int> delivered{0};
    auto count = [](void *user, lvmeta_result *res) {
        ++*static_cast<std::atomic<int> *>(user);
        lvmeta_result_free(res);
    };
    ASSERT_EQ(lvmeta_client_itunes_lookup_async(c, 1, count, &delivered), LVMETA_OK);
    lvmeta_call *call = b.wait_for(1).call;
    EXPECT_EQ(complete(call, 200, "{\"results\":[]}"), LVMETA_OK);
    // The callback has already run and freed its result, so this relies on the library recognising
    // a finished call by its handle. The count below stays at 1.
    EXPECT_EQ(complete(call, 200, "{\"results\":[]}"), LVMETA_ERR_INVALID_ARG) << "a second completion";
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(lvmeta_call_complete(nullptr, nullptr), LVMETA_ERR_INVALID_ARG);

    // Never answered: the blocking form stops waiting at the timeout, asks
    // the backend to drop the request, and the late answer changes nothing.
    lvmeta_result *r = lvmeta_client_itunes_lookup(c, 2);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_result_error(r), "transport: timed out after 50 ms");
    // One cancel in all: the first call was answered and needed none, so this one belongs to the
    // call that timed out.
    EXPECT_EQ(b.cancels, 1);
    lvmeta_result_free(r);
    lvmeta_client_free(c);
    // The late answer is accepted, not refused, because it is the first completion of this
    // request. By now both the result and the client have been freed, so the handle must stay
    // valid on its own.
    EXPECT_EQ(complete(b.wait_for(2).call, 200, "{\"results\":[]}"), LVMETA_OK);

    // A transport failure through the record.
    lvmeta_client *c2 = client_on(b);
    std::thread fail([&] {
        // A zeroed answer with just an error text reports a failed transfer. The result puts
        // "transport: " before that text and keeps the HTTP status at 0.
        lvmeta_http_answer a{};
        a.error = "connection reset; url https://itunes.apple.com/lookup?id=3";
        EXPECT_EQ(lvmeta_call_complete(b.wait_for(3).call, &a), LVMETA_OK);
    });
    lvmeta_result *failed = lvmeta_client_itunes_lookup(c2, 3);
    fail.join();
    EXPECT_EQ(lvmeta_result_code(failed), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_result_error(failed),
                 "transport: connection reset; url https://itunes.apple.com/lookup?id=3");
    EXPECT_EQ(lvmeta_result_http_status(failed), 0);
    lvmeta_result_free(failed);
    lvmeta_client_free(c2);
}

// A show of one season, and the answer of the request for its episodes.
const char *const kShowOfOneSeason = R"({"id":77,"name":"Show","seasons":[{"season_number":1}]})";
// The member name "season/1" matches what the follow-up request asks for,
// append_to_response=season%2F1. The season number comes from the show above.
const char *const kItsEpisodes =
    R"({"id":77,"season/1":{"season_number":1,"episodes":[{"episode_number":1,"name":"Pilot"}]}})";

// Completes a request on a thread of its own, as a late answer comes.
int complete_from_thread(lvmeta_call *call, const char *body) {
    int rc = -1;
    // Joined before returning, so a callback that runs inside the completion has finished too, and
    // the caller may read what it stored.
    std::thread late([&] { rc = complete(call, 200, body); });
    late.join();
    return rc;
}

// Asking for episodes takes two requests: the show, which lists season 1, and then that season.
// The test checks that each has its own handle, that an answer to one is not taken for the other,
// and that done runs once, after the last.
TEST_F(Client, EachRequestOfACallOfSeveralIsCompletedOnce) {
    later_backend b;
    lvmeta_client *c = client_on(b, 200);
    struct delivery {
        std::atomic<int> calls{0};
        int code = -1;
        int episodes = -1;
        std::string name;
    } got;
    auto done = [](void *user, lvmeta_result *res) {
        auto *g = static_cast<delivery *>(user);
        g->code = lvmeta_result_code(res);
        g->episodes = lvmeta_episode_count(res);
        g->name = lvmeta_episode_text(res, 0, LVMETA_EPISODE_NAME);
        ++g->calls;
        lvmeta_result_free(res);
    };
    ASSERT_EQ(lvmeta_client_tmdb_tv_async(c, 77, LVMETA_TV_EPISODES, nullptr, done, &got), LVMETA_OK);
    lvmeta_call *first = b.wait_for(1).call;
    ASSERT_EQ(complete_from_thread(first, kShowOfOneSeason), LVMETA_OK);
    // The follow-up is sent as a consequence of completing the first request, so it exists only
    // once that answer has been handled.
    lvmeta_call *second = b.wait_for(2).call;
    EXPECT_NE(second, first) << "the follow-up goes out with a record of its own";
    EXPECT_NE(b.wait_for(2).url.find("append_to_response=season%2F1"), std::string::npos);

    // The first request answered again, late: refused, and not taken for
    // the request in flight.
    EXPECT_EQ(complete_from_thread(first, kItsEpisodes), LVMETA_ERR_INVALID_ARG);
    // The refused answer held valid episodes. Had it been accepted for the request in flight, the
    // call would have been delivered here; nor may it cause a third request.
    EXPECT_EQ(got.calls, 0);
    EXPECT_EQ(b.requests.size(), 2u);

    ASSERT_EQ(complete_from_thread(second, kItsEpisodes), LVMETA_OK);
    ASSERT_EQ(got.calls, 1);
    EXPECT_EQ(got.code, LVMETA_OK);
    EXPECT_EQ(got.episodes, 1);
    EXPECT_EQ(got.name, "Pilot");
    // Both records refuse any further completion, the call being over.
    EXPECT_EQ(complete_from_thread(second, kItsEpisodes), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(complete_from_thread(first, kShowOfOneSeason), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(got.calls, 1);

    // A follow-up never answered: the blocking form stops at the timeout
    // and asks to drop the request in flight, the second; its late answer
    // is taken by no one, and the records of both requests refuse more.
    std::thread answerer([&] { EXPECT_EQ(complete(b.wait_for(3).call, 200, kShowOfOneSeason), LVMETA_OK); });
    // This call sends the 3rd and 4th requests on b. The answerer completes the 3rd with the show,
    // and the 4th stays open until the 200 ms are over.
    lvmeta_result *r = lvmeta_client_tmdb_tv(c, 77, LVMETA_TV_EPISODES, nullptr);
    answerer.join();
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_result_error(r), "transport: timed out after 200 ms");
    // The first answer had arrived, but the timed-out call shows no episodes.
    EXPECT_EQ(lvmeta_episode_count(r), 0);
    lvmeta_result_free(r);
    // Checked with ASSERT because wait_for(4) below would wait without end if there were no 4th
    // request.
    ASSERT_EQ(b.requests.size(), 4u);
    EXPECT_EQ(b.cancels, 1);
    // The cancel must name the request still open, the 4th. The 3rd had been answered, so naming
    // it would leave the backend working on the other.
    EXPECT_EQ(b.cancelled.load(), b.wait_for(4).call);
    lvmeta_client_free(c);
    // As with a single request, the late answer counts as the first completion and is accepted,
    // even with the client freed. A repeat is refused, and so is the 3rd request, which the
    // answerer completed.
    EXPECT_EQ(complete_from_thread(b.wait_for(4).call, kItsEpisodes), LVMETA_OK);
    EXPECT_EQ(complete_from_thread(b.wait_for(4).call, kItsEpisodes), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(complete_from_thread(b.wait_for(3).call, kShowOfOneSeason), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(got.calls, 1);
}

TEST_F(Client, ABearerTokenAloneTravelsAsAHeaderAndIsNeverShown) {
    later_backend b;
    lvmeta_client_options o = options();
    // With the key removed, the token is the sole TMDb credential, and the URL sent must have no
    // api_key parameter.
    o.tmdb_key = nullptr;
    o.tmdb_bearer = "eyJTOKEN";
    o.backend = &b.record;
    lvmeta_client *c = make_client(o);
    std::thread answerer([&] {
        // The service's own message repeats the token, so the check on the error text below covers
        // what the service sends back and not just the library's own words.
        complete(b.wait_for(1).call, 401,
                 R"({"status_message":"Invalid token eyJTOKEN","success":false})");
    });
    lvmeta_result *r = lvmeta_client_tmdb_tv_detail(c, 1399);
    answerer.join();
    later_backend::request sent = b.wait_for(1);
    EXPECT_EQ(sent.url, "https://api.themoviedb.org/3/tv/1399?language=en-US");
    bool authorised = false;
    // Name and value are compared whole, so a token without "Bearer " before it would not count.
    for (const auto &h : sent.headers) authorised |= h.first == "Authorization" && h.second == "Bearer eyJTOKEN";
    EXPECT_TRUE(authorised);
    // The 401 status becomes LVMETA_ERR_AUTH. The backend saw the real token, while the result's
    // URL and error must not show even its beginning.
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_AUTH);
    EXPECT_EQ(std::string(lvmeta_result_url(r)).find("eyJ"), std::string::npos);
    EXPECT_EQ(std::string(lvmeta_result_error(r)).find("eyJ"), std::string::npos);
    lvmeta_result_free(r);
    lvmeta_client_free(c);

    // A blocking tamrex_io record carries no headers: a token alone cannot
    // be sent through it.
    test_backend io;
    // The record is taken out before io is set, so that the options name a single backend; a
    // client given two is refused.
    o.backend = nullptr;
    o.io = &io.io;
    c = make_client(o);
    r = lvmeta_client_tmdb_tv_detail(c, 1399);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_NO_KEY);
    EXPECT_TRUE(io.urls.empty());
    lvmeta_result_free(r);
    lvmeta_client_free(c);
}

// A backend that answers inside start() and then reads its request again,
// as a host that logs what it sent; the result goes to a callback that
// frees it at once.
struct answer_then_read {
    // url_after is the request's URL read again after the completion, and url_seen is the URL the
    // result showed inside the callback.
    std::string url_after;
    std::string url_seen;
    static void start(void *ctx, const lvmeta_http_request *req, lvmeta_call *call) {
        auto *self = static_cast<answer_then_read *>(ctx);
        lvmeta_http_answer out{};
        out.status = 200;
        out.body = "{\"id\":1399,\"name\":\"GoT\"}";
        out.body_len = strlen(out.body);
        // In the asynchronous form this runs done before it returns, so the result has been freed
        // when the next line reads req->url. The request must therefore not depend on the result's
        // lifetime.
        lvmeta_call_complete(call, &out);
        self->url_after = req->url;
    }
    static void done(void *ctx, lvmeta_result *r) {
        static_cast<answer_then_read *>(ctx)->url_seen = lvmeta_result_url(r);
        lvmeta_result_free(r);
    }
};

TEST_F(Client, AResultsUrlIsMaskedWhenAskedAndTheRequestOutlivesAFreedResult) {
    answer_then_read b;
    // The members are the size, ctx, start and cancel, in that order. cancel is null, and the
    // client accepts the record all the same.
    lvmeta_backend record = {sizeof(lvmeta_backend), &b, answer_then_read::start, nullptr};
    lvmeta_client_options o = options();
    o.tmdb_key = "SECRETKEY";
    o.backend = &record;
    lvmeta_client *c = make_client(o);
    const std::string sent = "https://api.themoviedb.org/3/tv/1399?api_key=SECRETKEY&language=en-US";
    const std::string masked = "https://api.themoviedb.org/3/tv/1399?api_key=***&language=en-US";

    ASSERT_EQ(lvmeta_client_tmdb_tv_detail_async(c, 1399, answer_then_read::done, &b), LVMETA_OK);
    // done and start ran inside the call above, on this thread, so both strings can be read right
    // away.
    EXPECT_EQ(b.url_seen, masked);
    EXPECT_EQ(b.url_after, sent) << "the request stays whole until start() returns";

    // A waited result read from several threads at once gives one text.
    lvmeta_result *r = lvmeta_client_tmdb_tv_detail(c, 1399);
    const char *seen[4] = {};
    std::vector<std::thread> readers;
    // s refers to the array element and not to a loop variable, so each thread writes a slot of
    // its own and the slots need no lock.
    for (const char *&s : seen) readers.emplace_back([&s, r] { s = lvmeta_result_url(r); });
    for (std::thread &t : readers) t.join();
    // Both sides are const char pointers, so this compares addresses: all the readers must be
    // given the same string, not equal copies.
    for (const char *s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(std::string(seen[0]), masked);
    // The blocking call went through start() too and wrote url_after again, so this checks that
    // masking the result's URL left the request's URL alone.
    EXPECT_EQ(b.url_after, sent);
    lvmeta_result_free(r);
    lvmeta_client_free(c);
}

TEST(Services, DescriptorsHoldEachServicesFacts) {
    const lvmeta_service_info *tmdb = lvmeta_service(LVMETA_SERVICE_TMDB);
    const lvmeta_service_info *omdb = lvmeta_service(LVMETA_SERVICE_OMDB);
    const lvmeta_service_info *itunes = lvmeta_service(LVMETA_SERVICE_ITUNES);
    ASSERT_TRUE(tmdb && omdb && itunes);
    // 0 is no service, and unknown ids must give null rather than some default.
    EXPECT_EQ(lvmeta_service(0), nullptr);
    EXPECT_STREQ(tmdb->credential_params[0], "api_key");
    EXPECT_STREQ(omdb->credential_params[0], "apikey");
    // iTunes needs no credential, and its list is then null and not an empty list, so it has to be
    // checked before [0] is read.
    EXPECT_EQ(itunes->credential_params, nullptr);
    EXPECT_EQ(tmdb->rate_requests, 40);
    EXPECT_EQ(itunes->rate_requests, 20);
    EXPECT_EQ(itunes->rate_period_ms, 60000);
    EXPECT_EQ(omdb->rate_requests, 0);
    EXPECT_STREQ(itunes->host, "itunes.apple.com");
    struct Case {
        const lvmeta_service_info *service;
        const char *url;
        // Expected lifetime, chosen by path: 1 hour for airing_today, 72 for the configuration, 6
        // for a search and 24 for the rest. The TMDb URL with "q=/search/" must get 24 * 3600 =
        // 86400 and not 21600, because a match in the query does not count. A null service or URL
        // gives -1.
        long seconds;
    } cases[] = {
        {tmdb, "https://api.themoviedb.org/3/tv/airing_today?page=1", 3600},
        {tmdb, "https://api.themoviedb.org/3/configuration?api_key=k", 72 * 3600},
        {tmdb, "https://api.themoviedb.org/3/movie/550?append_to_response=credits", 24 * 3600},
        {tmdb, "https://api.themoviedb.org/3/search/multi?query=x", 6 * 3600},
        {tmdb, "https://api.themoviedb.org/3/tv/1399?q=/search/", 24 * 3600},
        {itunes, "https://itunes.apple.com/search?term=x", 6 * 3600},
        {itunes, "https://itunes.apple.com/lookup?id=1", 24 * 3600},
        {omdb, "https://www.omdbapi.com/?i=tt1", 24 * 3600},
        {nullptr, "x", -1},
        {tmdb, nullptr, -1},
    };
    for (const Case &c : cases) EXPECT_EQ(lvmeta_service_lifetime(c.service, c.url), c.seconds) << c.url;
    bool busy_429 = false;
    // The list has no end mark, so busy_status_count bounds the loop. The test wants 429 to be in
    // it and leaves its position and the other entries open.
    for (int i = 0; i < tmdb->busy_status_count; ++i) busy_429 |= tmdb->busy_statuses[i] == 429;
    EXPECT_TRUE(busy_429);
    EXPECT_STREQ(lvmeta_strerror(LVMETA_ERR_NOT_FOUND), "not found");
    // A code the library does not know still gets a text, so callers can print it unchecked.
    EXPECT_STREQ(lvmeta_strerror(5), "unknown error");
}

// Many clients on many threads, each answered from a thread of the
// backend's own, with the flat interface busy beside them.
TEST_F(Client, ManyClientsOnManyThreadsKeepTheirOwnResults) {
    // 8 threads make 50 client calls each, 400 in all. One answerer thread serves them, building
    // each answer from the id in the request's URL, so a result that reached the wrong caller
    // would show a wrong id.
    later_backend b;
    std::atomic<bool> stop{false};
    std::thread answerer([&] {
        size_t next = 0;
        while (!stop) {
            std::unique_lock<std::mutex> g(b.mu);
            // Nothing signals the condition variable when stop is set, so the wait ends after 5 ms
            // at the latest and the loop looks at stop again.
            b.cv.wait_for(g, std::chrono::milliseconds(5), [&] { return b.requests.size() > next; });
            while (next < b.requests.size()) {
                // Copied under the lock because another thread may push a request and move the
                // vector's storage. next is the index of the first unanswered request.
                later_backend::request r = b.requests[next++];
                // Released while the call is completed, because completing wakes a client whose
                // next request needs b.mu in start(). The loop condition then reads the size again
                // under the lock.
                g.unlock();
                // Takes all that follows "id=", so the id has to be the last parameter:
                // "lookup?id=3007" gives 3007, which goes into the JSON as a number.
                std::string id = r.url.substr(r.url.find("id=") + 3);
                std::string body = "{\"resultCount\":1,\"results\":[{\"collectionId\":" + id + "}]}";
                complete(r.call, 200, body.c_str());
                g.lock();
            }
        }
    });
    test_backend flat_backend;
    flat_backend.body = "{\"results\":[]}";
    // Recording is off because the four even threads make 200 flat calls, whose URLs and pointers
    // nobody reads.
    flat_backend.record = false;
    lvmeta_set_io(&flat_backend.io);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            lvmeta_client *c = client_on(b);
            for (int i = 1; i <= 50; ++i) {
                // Ids do not repeat between threads: thread 0 uses 1 to 50, thread 3 uses 3001 to
                // 3050.
                long long id = t * 1000 + i;
                lvmeta_result *r = lvmeta_client_itunes_lookup(c, id);
                // A failed call has no row 0 and so no matching id, which counts it as wrong too.
                // The threads add to a counter, and the main thread checks it once at the end.
                if (lvmeta_row_id(r, 0) != std::to_string(id)) ++wrong;
                lvmeta_result_free(r);
                if (t % 2 == 0 && lvmeta_itunes_lookup(id) != LVMETA_OK) ++wrong;
            }
            lvmeta_client_free(c);
        });
    }
    for (std::thread &t : threads) t.join();
    // Set only after the client threads are joined. Stopping the answerer earlier could leave a
    // blocking call without its answer.
    stop = true;
    answerer.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace

// The GET path through a host backend: status and URL recording, transport
// failures, the release contract and the backend selection.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// Each test installs its own backend between two resets. The shared body is released in TearDown,
// so a test frees it itself only when it needs an empty buffer midway.
class HttpGet : public ::testing::Test {
protected:
    void SetUp() override { lv_test_reset_state(); }
    void TearDown() override {
        lv_buf_free(&body);
        lv_test_reset_state();
    }
    lvbuf body;
};

TEST_F(HttpGet, DeliversAnyStatusWithItsBody) {
    test_backend backend;
    // A 404 is still a completed exchange, so lv_http_get returns LVMETA_OK and the caller has to
    // read the status separately.
    backend.code = 404;
    backend.body = "{\"status_code\":34}";
    lvmeta_set_io(&backend.io);

    EXPECT_EQ(lv_http_get("https://h/3/tv/1?api_key=SECRET&language=en-US", &body), LVMETA_OK);
    EXPECT_STREQ(body.p, "{\"status_code\":34}");
    EXPECT_EQ(lvmeta_last_http_code(), 404);
    EXPECT_STREQ(lvmeta_last_url(), "https://h/3/tv/1?api_key=***&language=en-US");
    ASSERT_EQ(backend.urls.size(), 1u);
    EXPECT_EQ(backend.urls[0], "https://h/3/tv/1?api_key=SECRET&language=en-US")
        << "the backend gets the URL unredacted";
}

TEST_F(HttpGet, ReportsTransportFailures) {
    // Each row pairs what the backend leaves behind with the message and status the library must
    // record. A missing error text becomes "unknown IO failure", and a status reported before the
    // failure, 502 in the last row, is kept.
    struct Case {
        const char *name;
        const char *err;
        bool leave_code;
        long code;
        const char *message;
        long recorded_code;
    } cases[] = {
        {"no text", nullptr, true, 0, "transport: unknown IO failure", 0},
        {"with text", "connect timed out", false, 0, "transport: connect timed out", 0},
        {"status left behind", "reset by peer", false, 502, "transport: reset by peer", 502},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_backend backend;
        // Any non-zero result tried in these tests, 7 here and 1 or -1 elsewhere, counts as a
        // transport failure.
        backend.rc = 7;
        backend.err = c.err;
        backend.leave_code = c.leave_code;
        backend.code = c.code;
        backend.body = "ignored";
        lvmeta_set_io(&backend.io);
        {
            // The status is planted under the lock, and the inner block releases it before the
            // request starts. Since 123 matches no expected value, a stale status cannot pass for
            // a recorded one.
            lv_lock lk;
            g_lv.report.http_code = 123;
        }

        EXPECT_EQ(lv_http_get("https://h/x?apikey=K", &body), LVMETA_ERR_TRANSPORT);
        EXPECT_STREQ(lvmeta_last_error(), c.message);
        EXPECT_EQ(lvmeta_last_http_code(), c.recorded_code);
        EXPECT_STREQ(lvmeta_last_url(), "https://h/x?apikey=***");
        EXPECT_EQ(body.p, nullptr) << "a failed exchange delivers no body";
        // The failure path must release the ignored body too, in the order it was handed over.
        EXPECT_EQ(backend.freed, backend.handed);
    }
}

TEST_F(HttpGet, WithoutBackendFailsAndKeepsTheLastExchange) {
    test_backend backend;
    backend.code = 201;
    lvmeta_set_io(&backend.io);
    ASSERT_EQ(lv_http_get("https://h/first", &body), LVMETA_OK);

    lvmeta_set_io(nullptr);
    lv_buf_free(&body);
    // The refusal comes before anything is recorded, so the last URL and status 201 still describe
    // the first request.
    EXPECT_EQ(lv_http_get("https://h/second", &body), LVMETA_ERR_NO_IO);
    EXPECT_STREQ(lvmeta_last_error(), "no IO backend installed");
    EXPECT_STREQ(lvmeta_last_url(), "https://h/first");
    EXPECT_EQ(lvmeta_last_http_code(), 201);
    EXPECT_EQ(backend.urls.size(), 1u);

    // A record without http_get counts as no backend.
    tamrex_io empty{};
    lvmeta_set_io(&empty);
    EXPECT_EQ(lv_http_get("https://h/third", &body), LVMETA_ERR_NO_IO);
    EXPECT_STREQ(lvmeta_last_url(), "https://h/first");
}

TEST_F(HttpGet, UseCurlFailsAndLeavesTheBackendInForce) {
    test_backend backend;
    lvmeta_set_io(&backend.io);
    // This expects a library built with LVMETA_NO_CURL. The failed switch must not clear the host
    // backend, which the next request shows by reaching it.
    EXPECT_EQ(lvmeta_use_curl(), LVMETA_ERR_NO_IO);
    EXPECT_STREQ(lvmeta_last_error(), "built without libcurl (LVMETA_NO_CURL) — no curl backend");
    EXPECT_EQ(lv_http_get("https://h/x", &body), LVMETA_OK);
    EXPECT_EQ(backend.urls.size(), 1u);
}

TEST_F(HttpGet, ReleasesBodyThenErrorThroughFreeBufEvenWhenNull) {
    struct Case {
        const char *name;
        int rc;
        const char *body, *err;
    } cases[] = {
        {"body only", 0, "b", nullptr},
        {"neither", 0, nullptr, nullptr},
        {"both on success", 0, "b", "note"},
        {"both on failure", -1, "b", "e"},
        {"error only", -1, nullptr, "e"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test_backend backend;
        backend.rc = c.rc;
        backend.body = c.body;
        backend.err = c.err;
        lvmeta_set_io(&backend.io);
        // The result is ignored because some rows succeed and others fail; only the releases
        // matter here.
        lv_http_get("https://h/x", &body);
        lv_buf_free(&body);
        // Two releases are expected in every row, even in "neither", where both pointers are null.
        // A backend's free_buf must therefore accept null.
        ASSERT_EQ(backend.freed.size(), 2u);
        EXPECT_EQ(backend.freed, backend.handed) << "body first, then the error text";
    }
}

// Without a free_buf in the record, the library has to release the texts itself, on success as
// well as on failure.
TEST_F(HttpGet, FreesTheTextsWhenTheBackendHasNoFreeBuf) {
    // The sanitizer builds report a leak or a mismatched free here.
    test_backend backend(false);
    backend.body = "body";
    backend.err = "note";
    lvmeta_set_io(&backend.io);
    EXPECT_EQ(lv_http_get("https://h/x", &body), LVMETA_OK);
    EXPECT_STREQ(body.p, "body");
    // Only the result changes. The same "note" that was dropped after a successful exchange now
    // becomes the error message.
    backend.rc = 1;
    EXPECT_EQ(lv_http_get("https://h/x", &body), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_last_error(), "transport: note");
}

TEST_F(HttpGet, TakesTheBodyUpToItsFirstNulAndAppends) {
    // The array holds text on both sides of a NUL. Only "abc" counts as the body, so n is 3 and
    // leaves out the terminator.
    static const char with_nul[] = "abc\0def";
    test_backend backend;
    backend.body = with_nul;
    lvmeta_set_io(&backend.io);
    ASSERT_EQ(lv_http_get("https://h/x", &body), LVMETA_OK);
    EXPECT_EQ(body.n, 3u);
    EXPECT_STREQ(body.p, "abc");

    backend.body = nullptr;  // no body: nothing appended
    // The buffer is deliberately not freed between the requests: a call that cleared it on entry
    // would leave n at 0 instead of 3.
    ASSERT_EQ(lv_http_get("https://h/x", &body), LVMETA_OK);
    EXPECT_EQ(body.n, 3u);
}

TEST_F(HttpGet, RefusesNullArguments) {
    test_backend backend;
    lvmeta_set_io(&backend.io);
    EXPECT_EQ(lv_http_get(nullptr, &body), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_last_error(), "internal: NULL url/body");
    EXPECT_EQ(lv_http_get("https://h/x", nullptr), LVMETA_ERR_INVALID_ARG);
    // Both null arguments are refused before the backend is called.
    EXPECT_TRUE(backend.urls.empty());
}

TEST_F(HttpGet, AnEmptyUrlLeavesNoLastUrl) {
    test_backend backend;
    lvmeta_set_io(&backend.io);
    ASSERT_EQ(lv_http_get("https://h/x", &body), LVMETA_OK);
    // An empty URL is a valid request, unlike a null one, and it replaces the recorded URL with an
    // empty string.
    ASSERT_EQ(lv_http_get("", &body), LVMETA_OK);
    EXPECT_STREQ(lvmeta_last_url(), "");
}

}  // namespace

namespace {

// A status listed here gets its own error code and this exact message. An unlisted one outside 200
// to 299 falls back to LVMETA_ERR_HTTP and "Svc HTTP" with the number.
constexpr lv_status_rule kRules[] = {
    {429, LVMETA_ERR_RATE_LIMIT, "Svc 429 — slow down"},
    {401, LVMETA_ERR_AUTH, "Svc 401 — key rejected"},
};
// Builds two services that differ only in name and object_root. nrules is written by hand and must
// be raised along with kRules, or an added rule stays outside the count.
constexpr lv_service test_service(const char *name, bool object_root) {
    lv_service s;
    s.info.name = name;
    s.info.base = "https://h/x";
    s.rules = kRules;
    s.nrules = 2;
    s.object_root = object_root;
    return s;
}
constexpr lv_service kService = test_service("Svc", false);
constexpr lv_service kObjectService = test_service("Obj", true);

// One flat request of a service without a key to the service's base URL;
// the answer's parsed root is counted once it reaches the mapping.
int g_mapped = 0;
// Counts only a non-null root and always reports success, so any error a test sees comes from the
// steps before the mapping.
int count_mapping(lvmeta_call &, yyjson_val *root) {
    g_mapped += root != nullptr;
    return LVMETA_OK;
}
// lv_call_begin ties the call to its service before lv_call_send makes the request and passes the
// parsed root to count_mapping. The lambda returns nothing, so the result code comes from
// lv_flat_call.
int fetch(const lv_service &svc) {
    return lv_flat_call("fetch", [&](lvmeta_call &call) {
        lv_call_begin(call, svc);
        lv_call_send(call, count_mapping);
    });
}

// The backend is a fixture member, so it outlives the reset in TearDown, and tests only change its
// fields between requests.
class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        lv_test_reset_state();
        lvmeta_set_io(&backend.io);
    }
    void TearDown() override { lv_test_reset_state(); }
    test_backend backend;
};

TEST_F(Fetch, ClassifiesStatusesAndKeepsEveryBody) {
    // The rows probe both ends of the accepted range: 200 and 299 pass, 199 and 300 do not. Status
    // is judged before the body is parsed, so 429 with the non-JSON text "slow" is a rate limit,
    // not a JSON error. With status 200, empty, truncated or doubled documents and NaN are all
    // refused.
    struct Case {
        long status;
        const char *body;
        int code;
        const char *message;
    } cases[] = {
        {200, "{\"a\":1}", LVMETA_OK, ""},
        {299, "[]", LVMETA_OK, ""},
        {199, "{}", LVMETA_ERR_HTTP, "Svc HTTP 199"},
        {300, "{}", LVMETA_ERR_HTTP, "Svc HTTP 300"},
        {404, "{\"status_code\":34}", LVMETA_ERR_HTTP, "Svc HTTP 404"},
        {500, "oops", LVMETA_ERR_HTTP, "Svc HTTP 500"},
        {0, "", LVMETA_ERR_HTTP, "Svc HTTP 0"},
        {401, "{\"status_code\":7}", LVMETA_ERR_AUTH, "Svc 401 — key rejected"},
        {429, "slow", LVMETA_ERR_RATE_LIMIT, "Svc 429 — slow down"},
        {200, "", LVMETA_ERR_BAD_JSON, "Svc response is not valid JSON"},
        {200, "{\"a\":", LVMETA_ERR_BAD_JSON, "Svc response is not valid JSON"},
        {200, "{} {}", LVMETA_ERR_BAD_JSON, "Svc response is not valid JSON"},
        {200, "{\"a\":NaN}", LVMETA_ERR_BAD_JSON, "Svc response is not valid JSON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Clears the message left by the previous row, since successful rows expect an empty one.
        lv_set_error("%s", "");
        backend.code = c.status;
        backend.body = c.body;
        g_mapped = 0;
        EXPECT_EQ(fetch(kService), c.code);
        // The mapping runs exactly once on success and not at all after an error.
        EXPECT_EQ(g_mapped, c.code == LVMETA_OK ? 1 : 0);
        EXPECT_STREQ(lvmeta_last_error(), c.message);
        EXPECT_STREQ(lvmeta_result_json(), c.body) << "the body is kept whatever the status";
    }
}

TEST_F(Fetch, AServiceOfObjectsRefusesOtherRoots) {
    struct Case {
        const char *body;
        int code;
    } cases[] = {{"{}", LVMETA_OK}, {"[]", LVMETA_ERR_BAD_JSON}, {"\"text\"", LVMETA_ERR_BAD_JSON},
                 {"null", LVMETA_ERR_BAD_JSON}, {"7", LVMETA_ERR_BAD_JSON}};
    for (const Case &c : cases) {
        backend.body = c.body;
        int rc = fetch(kObjectService);
        EXPECT_EQ(rc, c.code) << c.body;
        if (rc != LVMETA_OK) {
            EXPECT_STREQ(lvmeta_last_error(), "Obj: not an object");
        }
        // The same body passes through the service without object_root, even a bare null or
        // number. The refusal above thus comes from that flag and not from the parser.
        EXPECT_EQ(fetch(kService), LVMETA_OK) << c.body;
    }
}

TEST_F(Fetch, TransportFailureKeepsThePreviousBody) {
    backend.body = "{\"first\":true}";
    ASSERT_EQ(fetch(kService), LVMETA_OK);
    // A failed exchange delivers no body, so there is nothing to replace the stored JSON with.
    // Removing the backend below has the same effect.
    backend.rc = -1;
    EXPECT_EQ(fetch(kService), LVMETA_ERR_TRANSPORT);
    EXPECT_STREQ(lvmeta_result_json(), "{\"first\":true}");

    lvmeta_set_io(nullptr);
    EXPECT_EQ(fetch(kService), LVMETA_ERR_NO_IO);
    EXPECT_STREQ(lvmeta_result_json(), "{\"first\":true}");
}

TEST(JsonMembers, ReadOnlyStringsOfTheObjectItself) {
    // The document covers an empty string, a number, a null, a repeated key and an "s" nested one
    // level down, which must not be mistaken for the outer one.
    const char *json = R"({"s":"x","e":"","n":5,"z":null,"s2":"first","s2":"second","o":{"s":"deep"}})";
    lv_doc doc(yyjson_read(json, strlen(json), 0));
    yyjson_val *root = doc.root();
    EXPECT_STREQ(lv_json_str(root, "s"), "x");
    EXPECT_STREQ(lv_json_str(root, "e"), "");
    // The plain getter returns "" for this member; the non-empty variant turns it into null, so
    // callers need a single check.
    EXPECT_EQ(lv_json_nonempty_str(root, "e"), nullptr);
    EXPECT_STREQ(lv_json_nonempty_str(root, "s"), "x");
    EXPECT_EQ(lv_json_str(root, "n"), nullptr);
    EXPECT_EQ(lv_json_str(root, "z"), nullptr);
    EXPECT_EQ(lv_json_str(root, "missing"), nullptr);
    EXPECT_EQ(lv_json_str(root, "S"), nullptr);
    // With a repeated key the first value wins.
    EXPECT_STREQ(lv_json_str(root, "s2"), "first");
    // A parent that is not an object, here the number 5, gives null just as a null parent does, so
    // lookups can be chained without a check in between.
    EXPECT_EQ(lv_json_str(yyjson_obj_get(root, "n"), "s"), nullptr);
    EXPECT_EQ(lv_json_str(nullptr, "s"), nullptr);
}

}  // namespace

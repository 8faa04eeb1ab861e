// What the three services share through their one request path, driven
// through the shared object: status classes, answers that are no object, a
// missing key, the fake backend, the bound on a request's length, the
// texts a failure records (never a key, never half a character) and the
// bound on the rows of one answer.
#include <ctype.h>

#include <functional>
#include <string>
#include <vector>

#include "service_test.h"

namespace {

// One scripted HTTP status with the return code and the exact last error it must lead to. The text
// is compared whole, so rewording a message in the library means editing the table too.
struct status_case {
    long status;
    int rc;
    const char *error;
};

// What the shared tests need to know about one service. They loop over these rows, so a further
// service is covered by adding a row to k_services.
struct service_case {
    const char *name;
    int (*call)();    // one operation with valid arguments
    const char *url;  // the URL it builds with key "K"
    // All four entries are run, so each row must fill them. The same status can mean different
    // things: 403 is a rate limit for iTunes but a plain HTTP error for TMDb and OMDb, and 429 is
    // the reverse.
    status_case statuses[4];
    const char *not_an_object;  // the text for an answer "[]"
    const char *no_key;         // null: the service needs no key
};

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// service_case. Each url must match its call and the key "K" byte for byte.
const service_case k_services[] = {
    {"TMDb",
     [] { return lvmeta_tmdb_tv_detail(1399); },
     "https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US",
     {{401, LVMETA_ERR_AUTH, "TMDb 401 — key rejected"},
      {429, LVMETA_ERR_RATE_LIMIT, "TMDb 429 — rate limited, back off"},
      {403, LVMETA_ERR_HTTP, "TMDb HTTP 403"},
      {500, LVMETA_ERR_HTTP, "TMDb HTTP 500"}},
     "tv_detail: not an object",
     "no TMDb key set — call lvmeta_tmdb_set_key() or lvmeta_tmdb_set_bearer() (no defaults, SPEC 1)"},
    {"OMDb",
     [] { return lvmeta_omdb_by_imdb("tt1"); },
     "https://www.omdbapi.com/?i=tt1&apikey=K",
     {{401, LVMETA_ERR_AUTH, "OMDb 401 — key rejected or daily limit"},
      {429, LVMETA_ERR_RATE_LIMIT, "OMDb 429 — rate limited"},
      {403, LVMETA_ERR_HTTP, "OMDb HTTP 403"},
      {500, LVMETA_ERR_HTTP, "OMDb HTTP 500"}},
     "OMDb: not an object",
     "no OMDb key set — call lvmeta_omdb_set_key() (no defaults, SPEC 1)"},
    {"iTunes",
     [] { return lvmeta_itunes_lookup(1); },
     "https://itunes.apple.com/lookup?id=1",
     {{403, LVMETA_ERR_RATE_LIMIT, "iTunes 403 — rate limited by IP, back off"},
      {429, LVMETA_ERR_HTTP, "iTunes HTTP 429"},
      {401, LVMETA_ERR_HTTP, "iTunes HTTP 401"},
      {500, LVMETA_ERR_HTTP, "iTunes HTTP 500"}},
     "iTunes: not an object",
     nullptr},
};

// Percent-escaping as the library escapes outside text.
std::string escape(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned keeps the isalnum argument and the table index in range for
    // bytes above 0x7F.
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high half of the byte gives the first digit, the low half the second: 0xE6
            // becomes %E6, and a space becomes %20 rather than a plus sign.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// n counts copies, not bytes: a three-byte character repeated 60 times gives 180 bytes.
std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// True when s is whole UTF-8: no character cut at its end.
bool whole_utf8(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length of the character: 0xE2 >> 4 is 14, so
        // three bytes are expected.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        // A character that needs more bytes than are left was cut, for example 0xE2 0x82 at the
        // very end.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Fixture that gives TMDb and OMDb the key "K", which the expected URLs in the tables contain.
// Tests that change keys or call shutdown must set the keys they need again.
class Request : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        lvmeta_tmdb_set_key("K");
        lvmeta_omdb_set_key("K");
    }

    // A successful exchange whose URL, status and body a refused request
    // must leave in place.
    void exchange_before() {
        store_previous();
        // Checks the starting point, so that a later match proves the refused call left this URL
        // alone. The std::string makes the comparison one of contents, not of pointers.
        ASSERT_EQ(lvmeta_last_url(), std::string("https://itunes.apple.com/lookup?id=1"));
    }
    void expect_exchange_kept() {
        EXPECT_EQ(lvmeta_last_url(), std::string("https://itunes.apple.com/lookup?id=1"));
        EXPECT_EQ(lvmeta_last_http_code(), 200);
        EXPECT_STREQ(lvmeta_result_json(), k_previous_body);
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list. The check also relies on exchange_before leaving no recorded URL behind.
        EXPECT_TRUE(backend.urls.empty()) << backend.urls.front();
    }
};

// ---- what the three services share --------------------------------------------

TEST_F(Request, EachServiceClassifiesStatusesItsOwnWay) {
    for (const service_case &svc : k_services) {
        for (const status_case &c : svc.statuses) {
            SCOPED_TRACE(std::string(svc.name) + " " + std::to_string(c.status));
            // The body names its own status, so each round sends a different one.
            std::string body = "{\"status\":" + std::to_string(c.status) + "}";
            expect_failed_answer(svc.call, c.status, body, c.rc, c.error);
            // Exactly one URL also shows that an error status, 429 included, is not retried.
            ASSERT_EQ(backend.urls.size(), 1u);
            EXPECT_EQ(backend.urls[0], svc.url);
        }
    }
}

// All four bodies are valid JSON under status 200, so the failure must come from the check on the
// type of the root value, not from the status or the parser.
TEST_F(Request, AnAnswerThatIsNoObjectStoresNothing) {
    for (const service_case &svc : k_services) {
        for (const char *body : {"[]", "\"text\"", "7", "null"}) {
            SCOPED_TRACE(std::string(svc.name) + " " + body);
            expect_failed_answer(svc.call, 200, body, LVMETA_ERR_BAD_JSON, svc.not_an_object);
        }
    }
}

TEST_F(Request, WithoutAKeyNothingIsSent) {
    for (const service_case &svc : k_services) {
        SCOPED_TRACE(svc.name);
        store_previous();
        // Shutdown drops the keys that SetUp stored, which is how this test gets to a state
        // without any.
        lvmeta_shutdown();
        lvmeta_use_fake();
        // The route exists even for the services that must refuse, so a refusal comes from the
        // missing key and not from a missing route.
        ASSERT_EQ(lv_fake_set("GET", svc.url, 200, "{}"), LVMETA_OK);
        int rc = svc.call();
        if (svc.no_key) {
            EXPECT_EQ(rc, LVMETA_ERR_NO_KEY);
            EXPECT_STREQ(lvmeta_last_error(), svc.no_key);
            EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 0);
        } else {
            // iTunes needs no key: the same steps send one request and succeed.
            EXPECT_EQ(rc, LVMETA_OK);
            EXPECT_EQ(lv_fake_calls("GET", svc.url), 1);
        }
        // Puts back the backend and the keys as SetUp left them, for the next round of the loop.
        lvmeta_set_io(&backend.io);
        lvmeta_tmdb_set_key("K");
        lvmeta_omdb_set_key("K");
    }
}

TEST_F(Request, TheFakeBackendServesEveryServiceByItsFullUrl) {
    lvmeta_use_fake();
    for (const service_case &svc : k_services) {
        SCOPED_TRACE(svc.name);
        // No route is set yet for this URL, so the first call fails as a transport error, and the
        // fake's own text follows the "transport: " prefix.
        EXPECT_EQ(svc.call(), LVMETA_ERR_TRANSPORT);
        EXPECT_STREQ(lvmeta_last_error(), "transport: fake: no route for this URL");
        ASSERT_EQ(lv_fake_set("GET", svc.url, 200, "{\"results\":[]}"), LVMETA_OK);
        // The return code is ignored: the body does not suit every operation, and only the routing
        // and the stored raw answer matter here.
        svc.call();
        // Two calls were made with this URL but one is counted: the call before the route was set
        // does not add to it.
        EXPECT_EQ(lv_fake_calls("GET", svc.url), 1);
        EXPECT_STREQ(lvmeta_result_json(), "{\"results\":[]}");
    }
}

// ---- the bound on a request ------------------------------------------------------

struct long_request {
    // Also the prefix of the library's error text, as in "search_multi: request too long", so it
    // must match what the library writes.
    const char *name;
    std::function<int(const std::string &)> call;
    // The URL the call builds around the escaped text.
    std::function<std::string(const std::string &)> url;
};

// TheBoundIsEightThousandBytesOfUrl picks itunes_search by its index, 5, so new rows belong at the
// end. Most URLs carry parameters after the text, which shows that a long text pushes none of them
// out.
const long_request k_long_requests[] = {
    {"search_multi", [](const std::string &t) { return lvmeta_tmdb_search_multi(t.c_str(), 25); },
     [](const std::string &e) {
         return "https://api.themoviedb.org/3/search/multi?query=" + e +
                "&page=25&include_adult=false&api_key=K&language=en-US";
     }},
    {"find_by_imdb", [](const std::string &t) { return lvmeta_tmdb_find_by_imdb(t.c_str()); },
     [](const std::string &e) {
         return "https://api.themoviedb.org/3/find/" + e +
                "?external_source=imdb_id&api_key=K&language=en-US";
     }},
    {"omdb_by_imdb", [](const std::string &t) { return lvmeta_omdb_by_imdb(t.c_str()); },
     [](const std::string &e) { return "https://www.omdbapi.com/?i=" + e + "&apikey=K"; }},
    {"omdb_by_title", [](const std::string &t) { return lvmeta_omdb_by_title(t.c_str()); },
     [](const std::string &e) { return "https://www.omdbapi.com/?t=" + e + "&apikey=K"; }},
    {"omdb_season", [](const std::string &t) { return lvmeta_omdb_season(t.c_str(), 12); },
     [](const std::string &e) {
         return "https://www.omdbapi.com/?i=" + e + "&Season=12&apikey=K";
     }},
    {"itunes_search",
     [](const std::string &t) { return lvmeta_itunes_search(t.c_str(), "movie", 200, "GB"); },
     [](const std::string &e) {
         return "https://itunes.apple.com/search?term=" + e + "&media=movie&limit=200&country=GB";
     }},
};

// The second text is 750 copies of four bytes. Each copy escapes to a%20b%26, eight bytes, so it
// takes 6000 bytes in the URL and stays under the bound of 8000.
TEST_F(Request, LongTextsGoOutWholeWithEveryParameter) {
    // 60 CJK characters, 540 bytes escaped, and a title of 3 KB.
    for (const std::string &text : {repeat("\xE6\xBC\xA2", 60), repeat("a b&", 750)}) {
        for (const long_request &r : k_long_requests) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(text.size()));
            backend.urls.clear();
            answer(200, "{}");
            // Only the URL is checked. The empty object is not a useful answer for every
            // operation, so the return code is left alone.
            r.call(text);
            ASSERT_EQ(backend.urls.size(), 1u);
            EXPECT_EQ(backend.urls[0], r.url(escape(text)));
        }
    }
}

// A refusal must come before any state changes: the last URL, status, body and rows are still
// those of the exchange before it.
TEST_F(Request, AnOverlongRequestIsRefusedBeforeAnythingIsSent) {
    for (const long_request &r : k_long_requests) {
        SCOPED_TRACE(r.name);
        // Escaped, 2700 CJK characters need 24300 bytes.
        exchange_before();
        EXPECT_EQ(r.call(repeat("\xE6\xBC\xA2", 2700)), LVMETA_ERR_INVALID_ARG);
        EXPECT_EQ(lvmeta_last_error(), std::string(r.name) + ": request too long");
        expect_exchange_kept();
        expect_previous_kept();
    }
}

TEST_F(Request, TheBoundIsEightThousandBytesOfUrl) {
    const long_request &search = k_long_requests[5];
    // The length of the URL with an empty text, here 70 bytes, leaves 7930 for the text. The
    // letter 'a' is not escaped, so each one adds exactly one byte.
    size_t frame = search.url("").size();
    std::string fits(8000 - frame, 'a');
    answer(200, "{}");
    EXPECT_EQ(search.call(fits), LVMETA_OK);
    ASSERT_EQ(backend.urls.size(), 1u);
    EXPECT_EQ(backend.urls[0].size(), 8000u);

    backend.urls.clear();
    // One letter more makes 8001 bytes, the first length that is refused.
    EXPECT_EQ(search.call(fits + "a"), LVMETA_ERR_INVALID_ARG);
    EXPECT_TRUE(backend.urls.empty());
    // A byte escaped as three counts three.
    EXPECT_EQ(search.call(fits.substr(2) + " "), LVMETA_ERR_INVALID_ARG);
    // The text was 7928 letters and a space, shorter than the one that fits, but the space goes
    // out as %20 and brings the URL to 8001 bytes.
    EXPECT_TRUE(backend.urls.empty());
}

// Dots pass through escaping unchanged, so "." or ".." would stand as a path segment, and
// resolving /3/find/.. leads out of find. Hence the ids are refused rather than escaped.
TEST_F(Request, FindRefusesIdsThatWouldClimbThePath) {
    for (const char *id : {".", ".."}) {
        SCOPED_TRACE(id);
        exchange_before();
        EXPECT_EQ(lvmeta_tmdb_find_by_imdb(id), LVMETA_ERR_INVALID_ARG);
        EXPECT_EQ(lvmeta_last_error(), std::string("find_by_imdb: imdb_id \"") + id + "\" is no id");
        expect_exchange_kept();
    }
    answer(200, "{}");
    // Three dots have no special meaning in a path, so this id is sent as it is.
    lvmeta_tmdb_find_by_imdb("...");
    ASSERT_EQ(backend.urls.size(), 1u);
    EXPECT_EQ(backend.urls[0],
              "https://api.themoviedb.org/3/find/...?external_source=imdb_id&api_key=K&language=en-US");
}

// ---- recorded texts ----------------------------------------------------------------

TEST_F(Request, NoRecordedTextShowsAKey) {
    // The rows cover different rules. A value after api_key= is masked even if it is not the key
    // in use (xyz). An escaped key is found with hex digits in either case (%2f and %2B). A key
    // holding '&' is masked whole, not just up to the '&'. A one-letter key is masked as a
    // parameter value but left alone as a word, or ordinary text would be riddled with stars.
    struct Case {
        const char *name;
        // Both keys are set for each row because both are masked whichever service fails:
        // TMDBSECRET disappears from the error of an OMDb call.
        const char *tmdb_key, *omdb_key;
        const char *backend_text;  // the transport error the backend reports
        const char *error;
    } cases[] = {
        {"a quoted URL", "K", "SECRETKEY1", "GET https://www.omdbapi.com/?i=tt1&apikey=SECRETKEY1 failed: timeout",
         "transport: GET https://www.omdbapi.com/?i=tt1&apikey=*** failed: timeout"},
        {"the TMDb parameter", "K", "K", "refused: /3/tv/1?api_key=xyz&language=en-US",
         "transport: refused: /3/tv/1?api_key=***&language=en-US"},
        {"a key on its own", "TMDBSECRET", "K", "key TMDBSECRET was refused",
         "transport: key *** was refused"},
        {"a key escaped", "a/b+cdef", "K", "bad key a%2fb%2Bcdef, and a/b+cdef",
         "transport: bad key ***, and ***"},
        {"a key holding '&'", "K", "ab&cdefgh", "GET /?i=1&apikey=ab&cdefgh failed; apikey=ab%26cdefgh",
         "transport: GET /?i=1&apikey=*** failed; apikey=***"},
        {"a short key as a value", "k", "K", "with api_key=k&x=k keep k here",
         "transport: with api_key=***&x=*** keep k here"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lvmeta_tmdb_set_key(c.tmdb_key);
        lvmeta_omdb_set_key(c.omdb_key);
        backend.rc = -1;
        backend.err = c.backend_text;
        EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_TRANSPORT);
        EXPECT_STREQ(lvmeta_last_error(), c.error);
    }

    // The service's own text may echo the key.
    lvmeta_omdb_set_key("OMDBSECRET");
    // This reaches the parser only if answer() also takes back the backend.rc of -1 left by the
    // loop.
    answer(200, R"({"Response":"False","Error":"Invalid API key OMDBSECRET!"})");
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_NOT_FOUND);
    EXPECT_STREQ(lvmeta_last_error(), "OMDb: Invalid API key ***!");

    // A key where the text is cut is masked before the cut.
    backend.rc = -1;
    // Unmasked, the full text would be 11 + 1008 + 1 + 10 = 1030 bytes. Cutting it to 1023 first
    // would leave " OMD", a piece of the key that no longer matches. Masked first, it is exactly
    // 1023 bytes and nothing is cut.
    std::string text = std::string(1008, 'x') + " OMDBSECRET";
    backend.err = text.c_str();
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_TRANSPORT);
    EXPECT_EQ(lvmeta_last_error(), "transport: " + std::string(1008, 'x') + " ***");
}

TEST_F(Request, TextsAreCutBetweenCharacters) {
    // 11 bytes of "transport: ", then three-byte characters: 1023 bytes
    // would end inside one.
    std::string text = repeat("\xE2\x82\xAC", 400);
    backend.rc = -1;
    backend.err = text.c_str();
    EXPECT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_ERR_TRANSPORT);
    std::string error = lvmeta_last_error();
    // 11 bytes of prefix and 337 whole characters of three bytes make 1022; a 338th would need
    // 1025.
    EXPECT_EQ(error.size(), 1022u);
    EXPECT_TRUE(whole_utf8(error));

    // The field reader's 2047 bytes would also end inside one.
    answer(200, "{\"Plot\":\"" + repeat("\xE2\x82\xAC", 700) + "\"}");
    ASSERT_EQ(lvmeta_omdb_by_imdb("tt1"), LVMETA_OK);
    std::string plot = lvmeta_omdb_field("Plot");
    // 682 characters of three bytes make 2046; the one byte left over cannot hold another
    // character.
    EXPECT_EQ(plot.size(), 2046u);
    EXPECT_TRUE(whole_utf8(plot));
}

TEST_F(Request, TheFakeControlsSayWhyTheyRefuse) {
    lvmeta_use_fake();
    // The method is compared with its case, so "get" is refused although the url is given. The
    // next call has a valid method and fails on the null url instead.
    EXPECT_EQ(lv_fake_set("get", "u", 200, "b"), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_last_error(), "fake_set: method \"GET\" or \"POST\" and url required");
    EXPECT_EQ(lv_fake_fail("GET", nullptr, "e"), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_last_error(), "fake_fail: method \"GET\" or \"POST\" and url required");
}

// ---- the bound on the rows of one answer ---------------------------------------------

TEST_F(Request, OneAnswerStoresAtMostTenThousandRows) {
    // Builds n empty objects joined by commas: items(3) gives {},{},{}.
    auto items = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += i ? ",{}" : "{}";
        return s;
    };
    struct Case {
        const char *name;
        int (*call)();
        std::string body;
    } cases[] = {
        {"TMDb list", [] { return lvmeta_tmdb_tv_on_the_air(1); },
         "{\"results\":[" + items(10001) + "]}"},
        {"TMDb find", [] { return lvmeta_tmdb_find_by_imdb("tt1"); },
         "{\"movie_results\":[" + items(6000) + "],\"tv_results\":[" + items(6000) + "]}"},
        {"iTunes", [] { return lvmeta_itunes_lookup(1); }, "{\"results\":[" + items(10001) + "]}"},
    };
    // The find row has two lists of 6000, neither over the bound alone, so it shows that the bound
    // counts the 12000 rows of the answer together.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lvmeta_shutdown();
        // Shutdown dropped both keys; only TMDb's is needed, as no case here calls OMDb.
        lvmeta_tmdb_set_key("K");
        answer(200, c.body);
        // Cutting is no failure: the call succeeds, and the warning is the only sign that rows
        // were dropped.
        EXPECT_EQ(c.call(), LVMETA_OK);
        EXPECT_EQ(lvmeta_result_count(), 10000);
        ASSERT_EQ(lvmeta_warning_count(), 1);
        EXPECT_STREQ(lvmeta_warning(0), "results cut at 10000 rows");
    }
    answer(200, "{\"results\":[" + items(10000) + "]}");
    EXPECT_EQ(lvmeta_itunes_lookup(1), LVMETA_OK);
    EXPECT_EQ(lvmeta_result_count(), 10000);
    // There was no shutdown since the loop, so the one warning is that of its last round; exactly
    // 10000 rows must not add a second.
    EXPECT_EQ(lvmeta_warning_count(), 1) << "a full answer that loses nothing says nothing";
}

}  // namespace

// Details of matched titles through the shared object: movie, show, season
// and episode answers mapped field by field, credits in billing order,
// appended seasons counted request by request, language chains and their
// translations, image URLs from the configuration, refusals and broken
// answers.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "test_backend.h"

namespace {

// A backend record that answers each request from `route` at once and
// keeps every URL it was asked for.
struct routed_backend {
    // Has to be set before the first request, by serve() or directly, since calling an empty
    // std::function throws. It runs outside the lock, so when several threads share the client a
    // route must not change state they share; the lambdas given here just read what they captured.
    std::function<std::pair<long, std::string>(const std::string &url)> route;
    std::vector<std::string> urls;
    std::mutex mu;
    // Value-initialised, so members the constructor does not set are zero or null.
    lvmeta_backend record{};

    // The record keeps the address of this object in ctx, so a routed_backend must stay where it
    // was built: a copy would still send its requests to the original. The fixture holds it as a
    // plain member and hands out a pointer to record.
    routed_backend() {
        record.struct_size = sizeof record;
        record.ctx = this;
        // A lambda without captures converts to the plain function pointer the record needs, and
        // ctx brings the object back. The call is completed before start returns, which is why the
        // tests can look at results, counts and callbacks right after a client call, without
        // waiting.
        record.start = [](void *ctx, const lvmeta_http_request *req, lvmeta_call *call) {
            auto *self = static_cast<routed_backend *>(ctx);
            std::string url = req->url;
            {
                // The lock covers the push alone and is released before the route runs, so a slow
                // route does not hold up other threads and a route could call count() without
                // deadlock.
                std::lock_guard<std::mutex> lk(self->mu);
                self->urls.push_back(url);
            }
            std::pair<long, std::string> answer = self->route(url);
            lvmeta_http_answer a{};
            a.status = answer.first;
            // The body points into the local answer, which lives until this function returns. That
            // is enough here because the completion is called inside that time; a backend
            // answering later would have to keep the string itself.
            a.body = answer.second.c_str();
            a.body_len = answer.second.size();
            lvmeta_call_complete(call, &a);
        };
    }
    // Takes the lock because requests may come from other threads. The tests that index urls
    // directly do so after their calls have returned, when nothing is being pushed.
    size_t count() {
        std::lock_guard<std::mutex> lk(mu);
        return urls.size();
    }
};

std::string path_of(const std::string &url) {
    const std::string base = "https://api.themoviedb.org/3";
    std::string rest = url.compare(0, base.size(), base) == 0 ? url.substr(base.size()) : url;
    return rest.substr(0, rest.find('?'));
}

// The value of a query parameter of url, "" when it has none.
std::string param(const std::string &url, const std::string &name) {
    size_t q = url.find('?');
    if (q == std::string::npos) return "";
    // With '&' at both ends each parameter starts and ends the same way, the first and last
    // included. Searching for "&language=" then cannot hit the tail of include_image_language.
    std::string query = "&" + url.substr(q + 1) + "&";
    size_t at = query.find("&" + name + "=");
    if (at == std::string::npos) return "";
    // Skips the name and the two characters around it. For "&language=en-US&" the match is at 0,
    // the value starts at 8 + 2 = 10 and the next '&' is at 15, which gives "en-US". The value
    // stays percent-encoded, so the tests compare lists with %2C in place of commas.
    at += name.size() + 2;
    return query.substr(at, query.find('&', at) - at);
}

// The answer with members put first: the first of a name is the one read.
std::string with_members(const std::string &body, const std::string &members) {
    // Inserts right after the opening brace: {"id":1} with "a":2 becomes {"a":2,"id":1}. The body
    // needs at least one member of its own, or the added comma would end the object. Without a
    // brace the expectation fails, and npos + 1 wraps to 0, so the substr calls still do not
    // throw.
    size_t at = body.find('{');
    EXPECT_NE(at, std::string::npos);
    return body.substr(0, at + 1) + members + "," + body.substr(at + 1);
}

// Changes the first occurrence. A fixture that no longer holds the text fails the test here,
// rather than letting it go on with unchanged data. The second check is needed because EXPECT does
// not return, and replace at npos would throw.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

class Details : public ::testing::Test {
protected:
    // TearDown runs before the fixture's members are destroyed, so the client is freed while the
    // backend record it was given still exists.
    routed_backend backend;
    lvmeta_client *client = nullptr;

    // Can be called again within a test to get a client with another language: the one before is
    // freed first, and on the first call that is a null pointer. A new client also starts without
    // any configuration or language chain of the old one.
    void make(const char *language = nullptr) {
        lvmeta_client_free(client);
        lvmeta_client_options o{};
        o.struct_size = sizeof o;
        o.tmdb_key = "TKEY";
        o.omdb_key = "OKEY";
        o.language = language;
        o.backend = &backend.record;
        ASSERT_EQ(lvmeta_client_new(&o, &client), LVMETA_OK);
    }
    // Every request answered with `body`.
    void serve(const std::string &body, long status = 200) {
        // Body and status are captured by value, because the string passed in is often a temporary
        // that is gone before the first request. Status is a long, so make_pair gives exactly the
        // pair type the route returns. Tests whose answers depend on the URL set backend.route
        // themselves.
        backend.route = [body, status](const std::string &) { return std::make_pair(status, body); };
    }
    void SetUp() override { make(); }
    void TearDown() override { lvmeta_client_free(client); }
};

// One expected text or number of a result. In these tables "" stands for a text the answer does
// not give and -1 for an unknown number, which keeps a known 0, such as no votes, apart from
// unknown.
struct text_case {
    lvmeta_detail field;
    const char *want;
};
struct number_case {
    lvmeta_detail field;
    long long want;
};

// Uses EXPECT so that one run reports every field that differs, and adds the field's name because
// the failing line is the same for all of them.
void expect_fields(const lvmeta_result *r, std::initializer_list<text_case> texts,
                   std::initializer_list<number_case> numbers) {
    for (const text_case &c : texts)
        EXPECT_STREQ(lvmeta_details_text(r, c.field), c.want) << lvmeta_detail_name(c.field);
    for (const number_case &c : numbers)
        EXPECT_EQ(lvmeta_details_number(r, c.field), c.want) << lvmeta_detail_name(c.field);
}

TEST_F(Details, MovieIsMappedInOneRequestWithItsAppends) {
    serve(fixture("tmdb_movie_details_348.json"));
    lvmeta_result *r = lvmeta_client_tmdb_movie(client, 348, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    ASSERT_EQ(backend.count(), 1u);
    // This reference holds while no further request is made: another push could reallocate the
    // vector and leave it dangling.
    const std::string &url = backend.urls[0];
    EXPECT_EQ(path_of(url), "/movie/348");
    EXPECT_EQ(param(url, "append_to_response"), "credits%2Cexternal_ids%2Cimages");
    EXPECT_EQ(param(url, "language"), "en-US");
    // The image languages are the chain's language parts without regions, then null for images
    // that carry no language. Here en-US gives "en,null".
    EXPECT_EQ(param(url, "include_image_language"), "en%2Cnull");
    expect_fields(r,
                  {{LVMETA_DETAIL_KIND, "movie"},
                   {LVMETA_DETAIL_TITLE, "Alien"},
                   {LVMETA_DETAIL_ORIGINAL_LANGUAGE, "en"},
                   {LVMETA_DETAIL_TAGLINE, "In space no one can hear you scream."},
                   {LVMETA_DETAIL_DATE, "1979-05-25"},
                   {LVMETA_DETAIL_STATUS, "Released"},
                   {LVMETA_DETAIL_IMDB_ID, "tt0078748"},
                   {LVMETA_DETAIL_COLLECTION_NAME, "Alien Collection"},
                   {LVMETA_DETAIL_LAST_AIR_DATE, ""}},
                  {{LVMETA_DETAIL_ID, 348},
                   {LVMETA_DETAIL_YEAR, 1979},
                   {LVMETA_DETAIL_RUNTIME, 117},
                   {LVMETA_DETAIL_RATING_PERMILLE, 816},
                   {LVMETA_DETAIL_VOTE_COUNT, 15577},
                   {LVMETA_DETAIL_COLLECTION_ID, 8091},
                   {LVMETA_DETAIL_SEASON_TOTAL, -1}});
    EXPECT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_GENRES), 2);
    EXPECT_STREQ(lvmeta_details_list_item(r, LVMETA_LIST_PRODUCTION_COUNTRIES, 0), "US");
    EXPECT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_SPOKEN_LANGUAGES), 2);
    // Two genres have the indexes 0 and 1, so 2 is the first one past the end. It reads as an
    // empty text, not as a null pointer, which lets callers use the text without a check.
    EXPECT_STREQ(lvmeta_details_list_item(r, LVMETA_LIST_GENRES, 2), "");
    lvmeta_result_free(r);
}

TEST_F(Details, SparseAndMistypedAnswersReadAsUnknown) {
    // A new title: empty texts, nulls, a runtime and votes of 0.
    serve(fixture("tmdb_movie_details_1811074_sparse.json"));
    lvmeta_result *r = lvmeta_client_tmdb_movie(client, 1811074, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
    // A vote count of 0 is a known count and stays 0, while the runtime of 0 and the rating nobody
    // voted for are expected as -1. Callers can then tell "nobody voted" from a rating of zero.
    expect_fields(r,
                  {{LVMETA_DETAIL_OVERVIEW, ""},
                   {LVMETA_DETAIL_TAGLINE, ""},
                   {LVMETA_DETAIL_DATE, ""},
                   {LVMETA_DETAIL_IMDB_ID, ""},
                   {LVMETA_DETAIL_POSTER_PATH, ""},
                   {LVMETA_DETAIL_COLLECTION_NAME, ""}},
                  {{LVMETA_DETAIL_YEAR, -1},
                   {LVMETA_DETAIL_RUNTIME, -1},
                   {LVMETA_DETAIL_RATING_PERMILLE, -1},
                   {LVMETA_DETAIL_VOTE_COUNT, 0},
                   {LVMETA_DETAIL_POPULARITY_PERMILLE, 0},
                   {LVMETA_DETAIL_COLLECTION_ID, -1}});
    EXPECT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_GENRES), 0);
    lvmeta_result_free(r);

    // Members of other types than TMDb sends, numbers sent as text.
    serve(R"({"id":"7","title":12,"overview":null,"runtime":"95","vote_average":"7.5","vote_count":"3",
              "genres":{"name":"x"},"spoken_languages":[1,{"english_name":5},{"english_name":"French"}],
              "belongs_to_collection":"none","credits":[],"images":{"posters":7},
              "release_date":["1999"],"popularity":"high"})");
    r = lvmeta_client_tmdb_movie(client, 7, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    // Numbers sent as text are read: "95" gives 95, and "7.5" out of ten gives 750 thousandths.
    // Text that is no number, such as "high", gives -1. The other way round nothing is converted:
    // the title 12 is expected empty, not "12". The id "7" also has to be accepted as the 7 asked
    // for.
    expect_fields(r, {{LVMETA_DETAIL_TITLE, ""}, {LVMETA_DETAIL_OVERVIEW, ""}, {LVMETA_DETAIL_DATE, ""}},
                  {{LVMETA_DETAIL_RUNTIME, 95},
                   {LVMETA_DETAIL_RATING_PERMILLE, 750},
                   {LVMETA_DETAIL_VOTE_COUNT, 3},
                   {LVMETA_DETAIL_POPULARITY_PERMILLE, -1},
                   {LVMETA_DETAIL_COLLECTION_ID, -1}});
    EXPECT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_GENRES), 0);
    // Of the three entries one is a bare number and one has a number for its name. Both are
    // dropped without leaving a gap, so French is at index 0 of a list of 1.
    ASSERT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_SPOKEN_LANGUAGES), 1);
    EXPECT_STREQ(lvmeta_details_list_item(r, LVMETA_LIST_SPOKEN_LANGUAGES, 0), "French");
    EXPECT_EQ(lvmeta_credit_count(r, LVMETA_CAST), 0);
    lvmeta_result_free(r);
}

TEST_F(Details, MembersAreTakenByTheirWholeNameAndTheFirstOfANameCounts) {
    // Keys one byte off a member that is read, at every place a name is
    // compared: first and last byte, and inside each word of a long name.
    struct near_miss {
        const char *key;
        const char *value;
        const char *name;  // the member it is near
        lvmeta_detail field;
        const char *want;  // the field when the member itself follows
    };
    const near_miss cases[] = {
        {"Title", "\"X\"", "title", LVMETA_DETAIL_TITLE, "Alien"},
        {"titlf", "\"X\"", "title", LVMETA_DETAIL_TITLE, "Alien"},
        {"tagljne", "\"X\"", "tagline", LVMETA_DETAIL_TAGLINE, "Alien"},
        {"overvieW", "\"X\"", "overview", LVMETA_DETAIL_OVERVIEW, "Alien"},
        {"release_dbte", "\"1999-01-01\"", "release_date", LVMETA_DETAIL_DATE, "Alien"},
        {"originalXlanguage", "\"xx\"", "original_language", LVMETA_DETAIL_ORIGINAL_LANGUAGE, "Alien"},
        {"original_languagf", "\"xx\"", "original_language", LVMETA_DETAIL_ORIGINAL_LANGUAGE, "Alien"},
        {"belongs_to_collectiom", "{\"name\":\"X\"}", "belongs_to_collection",
         LVMETA_DETAIL_COLLECTION_NAME, "Alien"},
        {"belongs_to_cXllection", "{\"name\":\"X\"}", "belongs_to_collection",
         LVMETA_DETAIL_COLLECTION_NAME, "Alien"},
    };
    for (const near_miss &c : cases) {
        SCOPED_TRACE(c.key);
        std::string near = std::string("\"") + c.key + "\":" + c.value;
        // First round, with the near miss alone beside the id: the field has to stay empty. A
        // comparison that ignored case or skipped the changed byte would read "X" here.
        serve(std::string("{\"id\":7,") + near + "}");
        lvmeta_result *r = lvmeta_client_tmdb_movie(client, 7, nullptr);
        ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
        EXPECT_STREQ(lvmeta_details_text(r, c.field), "");
        lvmeta_result_free(r);

        // The member itself after it is read.
        std::string exact = std::string("\"") + c.name + "\":" +
                            (c.value[0] == '{' ? "{\"name\":\"Alien\"}" : "\"Alien\"");
        // Second round, for example {"id":7,"Title":"X","title":"Alien"}. The near miss stands
        // first on purpose: since the first of a name counts, a reader that took it for the member
        // would give "X" and never reach "Alien". A value starting with '{' is a collection, so
        // its exact member is built as an object too.
        serve(std::string("{\"id\":7,") + near + "," + exact + "}");
        r = lvmeta_client_tmdb_movie(client, 7, nullptr);
        ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
        EXPECT_STREQ(lvmeta_details_text(r, c.field), c.want);
        lvmeta_result_free(r);
    }

    // A production country list one byte off is no list.
    serve(R"({"id":7,"production_counXries":[{"iso_3166_1":"FR"}]})");
    lvmeta_result *r = lvmeta_client_tmdb_movie(client, 7, nullptr);
    EXPECT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_PRODUCTION_COUNTRIES), 0);
    lvmeta_result_free(r);

    // Twice the same name: the first counts, for fields and for lists.
    serve(R"({"id":7,"title":"First","genres":[{"name":"A"}],"title":"Second","genres":[{"name":"B"}],
              "credits":{"cast":[{"name":"C1"}]},"credits":{"cast":[{"name":"C2"}]}})");
    r = lvmeta_client_tmdb_movie(client, 7, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
    EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_TITLE), "First");
    // Both genre lists are well formed, so a count of 1 shows that the second is ignored and not
    // appended to the first. The cast check below does the same one level deeper, inside a
    // repeated credits object.
    ASSERT_EQ(lvmeta_details_list_count(r, LVMETA_LIST_GENRES), 1);
    EXPECT_STREQ(lvmeta_details_list_item(r, LVMETA_LIST_GENRES, 0), "A");
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CAST), 1);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, 0, LVMETA_CREDIT_NAME), "C1");
    lvmeta_result_free(r);
}

TEST_F(Details, AnswersThatAreNotTheTitleAskedFor) {
    struct broken {
        const char *name;
        long status;
        std::string body;
        int code;
        const char *text;  // part of the error text
    };
    const broken cases[] = {
        {"empty object", 200, "{}", LVMETA_ERR_BAD_JSON, "not of tmdb 550"},
        {"another id", 200, R"({"id":551,"title":"x"})", LVMETA_ERR_BAD_JSON, "not of tmdb 550"},
        {"array", 200, "[]", LVMETA_ERR_BAD_JSON, ""},
        {"not found", 404, fixture("tmdb_error_404_resource_not_found.json"), LVMETA_ERR_NOT_FOUND,
         "TMDb: The resource you requested could not be found."},
        {"not found, control characters", 404, R"({"status_message":"gone\u001b[31m"})",
         LVMETA_ERR_NOT_FOUND, "TMDb: gone\xEF\xBF\xBD[31m"},
        {"not found without a body", 404, "", LVMETA_ERR_NOT_FOUND, "TMDb: not found"},
        {"key rejected", 401, fixture("tmdb_error_401_invalid_api_key.json"), LVMETA_ERR_AUTH, "401"},
    };
    for (const broken &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body, c.status);
        lvmeta_result *r = lvmeta_client_tmdb_movie(client, 550, nullptr);
        EXPECT_EQ(lvmeta_result_code(r), c.code);
        // Looks for a part of the message, so the wording around it can change without breaking
        // the table.
        EXPECT_NE(std::string(lvmeta_result_error(r)).find(c.text), std::string::npos)
            << lvmeta_result_error(r);
        lvmeta_result_free(r);
    }
}

TEST_F(Details, BadArgumentsAreRefusedBeforeAnyRequest) {
    // An answer is set although none should be needed: if a refused call did send a request, it
    // would be counted and reported at the end instead of throwing from an empty route.
    serve("{}");
    struct refused {
        const char *name;
        std::function<lvmeta_result *()> call;
        const char *text;
    };
    // Nine well-formed tags, so the length of the chain is the one thing left to refuse.
    const char *nine = "en,fr,de,it,es,pt,nl,sv,da";
    // Each row breaks one argument and leaves the others valid, so the word looked for in the
    // error shows that the right argument was named. The lambdas capture by reference and run
    // while client and nine are in scope.
    const refused cases[] = {
        {"movie id 0", [&] { return lvmeta_client_tmdb_movie(client, 0, nullptr); }, "tmdb_id"},
        {"tv id -1", [&] { return lvmeta_client_tmdb_tv(client, -1, 0, nullptr); }, "tmdb_id"},
        {"season -1", [&] { return lvmeta_client_tmdb_season(client, 1, -1, nullptr); }, "season"},
        {"episode -1", [&] { return lvmeta_client_tmdb_episode(client, 1, 1, -1, nullptr); }, "episode"},
        {"nine languages", [&] { return lvmeta_client_tmdb_movie(client, 1, nine); }, "languages"},
        {"empty tag", [&] { return lvmeta_client_tmdb_movie(client, 1, "fr,,en"); }, "languages"},
        {"trailing comma", [&] { return lvmeta_client_tmdb_movie(client, 1, "fr,"); }, "languages"},
        {"underscore", [&] { return lvmeta_client_tmdb_movie(client, 1, "fr_FR"); }, "languages"},
        {"one letter", [&] { return lvmeta_client_tmdb_tv(client, 1, 0, "f"); }, "languages"},
        {"long subtag", [&] { return lvmeta_client_tmdb_season(client, 1, 1, "en-abcdefghi"); }, "languages"},
        {"space", [&] { return lvmeta_client_tmdb_episode(client, 1, 1, 1, "en, fr"); }, "languages"},
        {"no client", [&] { return lvmeta_client_tmdb_movie(nullptr, 1, nullptr); }, "client"},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal is still a result with a code and a text, even for a null client, and it is
        // freed like any other. It has no details, which is why lvmeta_details_known is expected
        // to be 0.
        lvmeta_result *r = c.call();
        EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_INVALID_ARG);
        EXPECT_NE(std::string(lvmeta_result_error(r)).find(c.text), std::string::npos)
            << lvmeta_result_error(r);
        EXPECT_EQ(lvmeta_details_known(r), 0);
        lvmeta_result_free(r);
    }
    EXPECT_EQ(backend.count(), 0u);

    // The client's language option is a chain too.
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "TKEY";
    o.backend = &backend.record;
    // A client of its own, apart from the fixture's. The first lvmeta_client_new is refused, so
    // there is nothing to free until the second one succeeds.
    lvmeta_client *c = nullptr;
    o.language = "en-US,fr,de,it,es,pt,nl,sv,da";
    EXPECT_EQ(lvmeta_client_new(&o, &c), LVMETA_ERR_INVALID_ARG);
    o.language = "fr-CA,fr-FR,en-US";
    ASSERT_EQ(lvmeta_client_new(&o, &c), LVMETA_OK);
    // Other operations send the first tag alone.
    serve(fixture("tmdb_tv_details_1399.json"));
    // The result is freed unread because the test is about the URL that was sent: of the three
    // tags in the chain only the first, fr-CA, may appear in it.
    lvmeta_result_free(lvmeta_client_tmdb_tv_detail(c, 1399));
    EXPECT_EQ(param(backend.urls.back(), "language"), "fr-CA");
    lvmeta_client_free(c);
}

TEST_F(Details, CastInBillingOrderAndTheCrewAPlayerShows) {
    // The cast of 603's credits served in reverse billing order, with a
    // member without an order.
    std::string body = with_members(fixture("tmdb_movie_details_550.json"),
                                "\"credits\":{\"cast\":[{\"name\":\"Late\",\"order\":9},"
                                "{\"name\":\"Unordered\"},{\"name\":\"First\",\"order\":0,\"character\":\"Neo\","
                                "\"id\":6384,\"profile_path\":\"/p.jpg\"},{\"order\":1}],"
                                "\"crew\":[{\"name\":\"Lana\",\"job\":\"Director\",\"department\":\"Directing\"},"
                                "{\"name\":\"Bill\",\"job\":\"Director of Photography\",\"department\":\"Camera\"},"
                                "{\"name\":\"Jim\",\"job\":\"Novel\",\"department\":\"Writing\"},"
                                "{\"name\":\"Ann\",\"job\":\"Producer\",\"department\":\"Production\"}]}");
    serve(body);
    // The credits above were put first in the body, so they are the ones read even if the fixture
    // has credits of its own.
    lvmeta_result *r = lvmeta_client_tmdb_movie(client, 550, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CAST), 3);  // the nameless one left out
    // Order 0 comes before 9, and the member without an order goes last although it was served
    // second. Its order still reads as -1 below, so sorting by that number as it stands would
    // wrongly put it first.
    const char *cast[] = {"First", "Late", "Unordered"};
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, i, LVMETA_CREDIT_NAME), cast[i]);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, 0, LVMETA_CREDIT_ROLE), "Neo");
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, 0, LVMETA_CREDIT_PROFILE_PATH), "/p.jpg");
    EXPECT_EQ(lvmeta_credit_number(r, LVMETA_CAST, 0, LVMETA_CREDIT_PERSON_ID), 6384);
    EXPECT_EQ(lvmeta_credit_number(r, LVMETA_CAST, 2, LVMETA_CREDIT_ORDER), -1);
    // Two of the four crew members stay, the director and the writer of the novel. "Director of
    // Photography" is left out although it begins with "Director", so a prefix match on the job
    // would be wrong.
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CREW), 2);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CREW, 0, LVMETA_CREDIT_NAME), "Lana");
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CREW, 1, LVMETA_CREDIT_ROLE), "Novel");
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CREW, 2, LVMETA_CREDIT_NAME), "");
    EXPECT_STREQ(lvmeta_credit_text(r, 2, 0, LVMETA_CREDIT_NAME), "");
    lvmeta_result_free(r);
}

TEST_F(Details, SeasonsAndEpisodes) {
    // A season with appends: 13 episodes, 6 cast in order, producers only.
    serve(fixture("tmdb_tv_season_1396_s2_append.json"));
    lvmeta_result *r = lvmeta_client_tmdb_season(client, 1396, 2, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_EQ(path_of(backend.urls.back()), "/tv/1396/season/2");
    expect_fields(r, {{LVMETA_DETAIL_KIND, "season"}, {LVMETA_DETAIL_TITLE, "Season 2"}},
                  {{LVMETA_DETAIL_SEASON_NUMBER, 2}, {LVMETA_DETAIL_YEAR, 2009}});
    EXPECT_EQ(lvmeta_episode_count(r), 13);
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_SEASON), 2);
    EXPECT_EQ(lvmeta_episode_number(r, 12, LVMETA_EPISODE_NUMBER), 13);
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_RUNTIME), -1);  // no such key in 2014
    EXPECT_EQ(lvmeta_credit_count(r, LVMETA_CAST), 6);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, 0, LVMETA_CREDIT_NAME), "Bryan Cranston");
    EXPECT_EQ(lvmeta_credit_count(r, LVMETA_CREW), 0);
    lvmeta_result_free(r);

    // Specials are a season like any other; episode numbers have gaps.
    serve(fixture("tmdb_tv_season_1399_s0_specials.json"));
    r = lvmeta_client_tmdb_season(client, 1399, 0, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    ASSERT_EQ(lvmeta_episode_count(r), 9);
    // The ninth episode has the number 22, so an index must never be taken for an episode number
    // or worked out from one. The season reads as 0 here, which is a known value and differs from
    // the unknown -1.
    EXPECT_EQ(lvmeta_episode_number(r, 8, LVMETA_EPISODE_NUMBER), 22);
    EXPECT_EQ(lvmeta_episode_number(r, 8, LVMETA_EPISODE_SEASON), 0);
    lvmeta_result_free(r);

    // A season of one episode that the answer says is another season.
    serve(R"({"season_number":3,"episodes":[{"episode_number":1}]})");
    // Season 2 is asked for and the answer says 3, so it is refused as a whole, like a movie with
    // another id, instead of being returned under the wrong number.
    r = lvmeta_client_tmdb_season(client, 1399, 2, nullptr);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_BAD_JSON);
    lvmeta_result_free(r);

    // One episode, its regulars before its guest stars, its director.
    serve(fixture("tmdb_tv_episode_1399_s1e2_append.json"));
    r = lvmeta_client_tmdb_episode(client, 1399, 1, 2, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_EQ(path_of(backend.urls.back()), "/tv/1399/season/1/episode/2");
    expect_fields(r, {{LVMETA_DETAIL_TITLE, "The Kingsroad"}, {LVMETA_DETAIL_IMDB_ID, "tt1668746"}},
                  {{LVMETA_DETAIL_RUNTIME, 55}, {LVMETA_DETAIL_RATING_PERMILLE, 770}});
    // An episode result also carries itself as the single entry of the episode list. The same data
    // can be read through the details and through the episode readers, and the IMDb id has to
    // agree in both.
    ASSERT_EQ(lvmeta_episode_count(r), 1);
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_IMDB_ID), "tt1668746");
    const char *cast[] = {"Sean Bean", "Mark Addy", "Sarita Piotrowski", "Rhodri Hosking"};
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CAST), 4);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CAST, i, LVMETA_CREDIT_NAME), cast[i]);
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CREW), 1);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CREW, 0, LVMETA_CREDIT_NAME), "Timothy Van Patten");
    lvmeta_result_free(r);

    // A sparse episode: no still, no votes, empty overview.
    serve(fixture("tmdb_tv_episode_340258_s1e1_sparse.json"));
    r = lvmeta_client_tmdb_episode(client, 340258, 1, 1, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_OVERVIEW), "");
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_STILL_PATH), "");
    // With no votes the rating is unknown while the count is a known 0, the same rule as for
    // movies.
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_RATING_PERMILLE), -1);
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_VOTE_COUNT), 0);
    lvmeta_result_free(r);
}

// A show of `seasons` seasons (numbered from `first`), answering
// appended seasons with two episodes each.
std::pair<long, std::string> show_answer(const std::string &url, int seasons, int first) {
    // The created_by entry is there to become a crew member, and the next episode is placed in the
    // last season, first + seasons - 1. That sum and the loop bound are ints, so first + seasons
    // has to stay within INT_MAX; the largest case in use reaches 2147483641.
    std::string body = "{\"id\":77,\"name\":\"Show\",\"created_by\":[{\"name\":\"Maker\",\"id\":3}],"
                       "\"in_production\":true,\"next_episode_to_air\":{\"season_number\":" +
                       std::to_string(first + seasons - 1) +
                       ",\"episode_number\":3,\"name\":\"Soon\",\"air_date\":\"2030-01-01\",\"overview\":\"\"},"
                       "\"seasons\":[";
    for (int s = first; s < first + seasons; ++s)
        body += (s > first ? "," : "") + ("{\"season_number\":" + std::to_string(s) +
                                          ",\"episode_count\":2,\"name\":\"S" + std::to_string(s) + "\"}");
    body += "]";
    std::string appends = param(url, "append_to_response");
    // Finds each appended season in the encoded list. In "season%2F1%2Cseason%2F2" the first match
    // is at 0, its number at 9 and the "%2C" at 10, which gives "1"; the next match is at 13 and
    // gives "2". After the last one find returns npos and substr stops at the end. Moving at past
    // the match is what ends the loop.
    for (size_t at = 0; (at = appends.find("season%2F", at)) != std::string::npos;) {
        at += 9;
        std::string n = appends.substr(at, appends.find("%2C", at) - at);
        // An appended answer comes back as a member named after its path, such as "season/1", next
        // to the show's own members.
        body += ",\"season/" + n + "\":{\"season_number\":" + n + ",\"episodes\":[{\"season_number\":" + n +
                ",\"episode_number\":1,\"name\":\"a\"},{\"season_number\":" + n +
                ",\"episode_number\":2,\"name\":\"b\"}]}";
    }
    return {200, body + "}"};
}

TEST_F(Details, EveryEpisodeOfAShowInAsFewRequestsAsTheServiceAllows) {
    struct show_case {
        int seasons;
        int first;
        size_t requests;
    };
    // The first request gives the list of seasons, and each further one appends up to 20 of them:
    // 8 or 20 seasons take 1 + 1 requests, 21 take 1 + 2 and 45 take 1 + 3. The last row starts so
    // high that every number has ten digits, yet 2147483620 + 20 still fits an int.
    const show_case cases[] = {
        {8, 1, 2},   // the details, then one with the eight seasons appended
        {9, 0, 2},   // specials and 8 seasons
        {20, 1, 2},  // the most one request appends
        {21, 0, 3},
        {45, 1, 4},
        {21, 2147483620, 3},  // numbers of ten digits fill the appends
    };
    for (const show_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.seasons) + " seasons from " + std::to_string(c.first));
        // The request count and the URLs by index below are per case, so those of the case before
        // have to go first.
        backend.urls.clear();
        backend.route = [&](const std::string &url) { return show_answer(url, c.seasons, c.first); };
        lvmeta_result *r = lvmeta_client_tmdb_tv(client, 77, LVMETA_TV_EPISODES, nullptr);
        ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
        EXPECT_EQ(backend.count(), c.requests);
        EXPECT_EQ(param(backend.urls[0], "append_to_response"), "credits%2Cexternal_ids%2Cimages");
        if (c.requests > 1) {
            std::string second = param(backend.urls[1], "append_to_response");
            // rfind with position 0 matches at the start or not at all, so this is a prefix test:
            // the second request has to begin with the show's first season.
            EXPECT_EQ(second.rfind("season%2F" + std::to_string(c.first), 0), 0u) << second;
        }
        EXPECT_EQ(lvmeta_details_season_count(r), c.seasons);
        ASSERT_EQ(lvmeta_episode_count(r), 2 * c.seasons);
        EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_SEASON), c.first);
        // Two episodes per season, in season order across all requests. For 21 seasons from 0
        // there are 42 episodes, and the last index, 41, belongs to season 20. Answers joined in
        // the wrong order would show here or at index 0.
        EXPECT_EQ(lvmeta_episode_number(r, 2 * c.seasons - 1, LVMETA_EPISODE_SEASON), c.first + c.seasons - 1);
        EXPECT_EQ(lvmeta_result_warning_count(r), 0);
        lvmeta_result_free(r);
    }

    // Without the flag: the seasons of the details, one request.
    backend.urls.clear();
    backend.route = [](const std::string &url) { return show_answer(url, 8, 1); };
    lvmeta_result *r = lvmeta_client_tmdb_tv(client, 77, 0, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
    EXPECT_EQ(backend.count(), 1u);
    EXPECT_EQ(lvmeta_episode_count(r), 0);
    EXPECT_STREQ(lvmeta_details_season_text(r, 7, LVMETA_SEASON_NAME), "S8");
    EXPECT_EQ(lvmeta_details_season_number(r, 7, LVMETA_SEASON_EPISODE_COUNT), 2);
    EXPECT_EQ(lvmeta_details_number(r, LVMETA_DETAIL_IN_PRODUCTION), 1);
    // What the readers of today's TV details give, from the same answer.
    ASSERT_EQ(lvmeta_row_count(r), 1);
    // The row, the season list and the next episode are read with other functions than the
    // details, but from this same result, so a caller of either set needs no second request.
    EXPECT_STREQ(lvmeta_row_title(r, 0), "Show");
    EXPECT_STREQ(lvmeta_row_media_type(r, 0), "tv");
    EXPECT_STREQ(lvmeta_row_id(r, 0), "77");
    ASSERT_EQ(lvmeta_result_season_count(r), 8);
    EXPECT_EQ(lvmeta_result_season_number(r, 7), 8);
    // The answer has no last episode, so its season is unknown. The next episode is there and is
    // known, even with an empty overview.
    EXPECT_EQ(lvmeta_result_last_episode_season(r), -1);
    ASSERT_EQ(lvmeta_next_episode_known(r), 1);
    EXPECT_STREQ(lvmeta_next_episode_text(r, LVMETA_EPISODE_NAME), "Soon");
    EXPECT_STREQ(lvmeta_next_episode_text(r, LVMETA_EPISODE_OVERVIEW), "");
    EXPECT_EQ(lvmeta_next_episode_number(r, LVMETA_EPISODE_NUMBER), 3);
    // The only crew member comes from the show's created_by list, with "Creator" as its role,
    // since the answer has no credits.
    ASSERT_EQ(lvmeta_credit_count(r, LVMETA_CREW), 1);
    EXPECT_STREQ(lvmeta_credit_text(r, LVMETA_CREW, 0, LVMETA_CREDIT_ROLE), "Creator");
    lvmeta_result_free(r);

    // A season the second answer lacks is a warning; a failing second
    // request fails the call.
    backend.route = [](const std::string &url) {
        auto a = show_answer(url, 3, 1);
        // An empty URL has no append_to_response, so the seasons request is answered with the show
        // alone. Each of the three seasons asked for is then missing and adds a warning of its
        // own, while the call still succeeds with the details it has.
        if (url.find("season%2F") != std::string::npos) a = show_answer("", 3, 1);
        return a;
    };
    r = lvmeta_client_tmdb_tv(client, 77, LVMETA_TV_EPISODES, nullptr);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_OK);
    EXPECT_EQ(lvmeta_result_warning_count(r), 3);
    EXPECT_EQ(lvmeta_episode_count(r), 0);
    lvmeta_result_free(r);
    backend.route = [](const std::string &url) {
        // Both returns of this lambda must have the same type, as its return type is deduced. 404L
        // and the explicit std::string make the pair match the one show_answer returns; a plain
        // 404 would not compile.
        if (url.find("season%2F") != std::string::npos)
            return std::make_pair(404L, std::string(R"({"status_message":"no seasons"})"));
        return show_answer(url, 3, 1);
    };
    r = lvmeta_client_tmdb_tv(client, 77, LVMETA_TV_EPISODES, nullptr);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_NOT_FOUND);
    // The first request succeeded, but the caller gets the code, message and status of the one
    // that failed, not a show with part of its episodes.
    EXPECT_STREQ(lvmeta_result_error(r), "TMDb: no seasons");
    EXPECT_EQ(lvmeta_result_http_status(r), 404);
    lvmeta_result_free(r);
}

// A show's details give the row TV details give for the same answer,
// whatever the answer holds: the texts, numbers and unknowns of every
// field, and the object the row was made of. Only the IMDb id differs: the
// details give theirs.
TEST_F(Details, AShowsRowIsTheRowOfTvDetails) {
    struct row_case {
        const char *name;
        int id;
        std::string body;
        const char *imdb_id;
    };
    // The row's texts and numbers are not written down here, because the test compares two calls
    // with each other. A new case needs a body, the id it is asked with and the IMDb id the
    // details should give; the id must match the body's, or both calls are refused.
    const row_case cases[] = {
        {"recorded answer", 1399, fixture("tmdb_tv_details_1399_append_external_ids.json"), "tt0944947"},
        {"recorded answer in production", 85844,
         fixture("tmdb_tv_details_85844_in_production_next_episode.json"), ""},
        {"nothing but the id", 77, R"({"id":77})", ""},
        {"members of a film's row beside the show's", 77,
         R"({"id":77,"title":"T","original_title":"OT","release_date":"2001-02-03","media_type":"person",
             "name":"N","original_name":"ON","first_air_date":"1999-01-01"})",
         ""},
        {"empty and not-available texts", 77,
         R"({"id":77,"name":"N/A","title":"","overview":"","original_name":"","media_type":"",
             "first_air_date":"","poster_path":"N/A","external_ids":{"imdb_id":"tt7"}})",
         "tt7"},
        {"mistyped members", 77,
         R"({"id":"77","name":12,"overview":null,"original_name":["x"],"vote_average":"7.5",
             "vote_count":"0","popularity":"high","backdrop_path":5,"first_air_date":["2001"]})",
         ""},
        {"no votes, popularity as a number", 77,
         R"({"id":77,"vote_average":0,"vote_count":0,"popularity":3.25})", ""},
        {"the first of a name counts", 77,
         R"({"id":77,"name":"First","vote_average":8.1,"first_air_date":"2010-05-01","name":"Second",
             "vote_average":"x","first_air_date":"1990-01-01","vote_count":3,"vote_count":0})",
         ""},
    };
    for (const row_case &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.body);
        // Both calls get the same body from the backend, so any difference comes from how it is
        // mapped and not from what was served.
        lvmeta_result *details = lvmeta_client_tmdb_tv(client, c.id, 0, nullptr);
        lvmeta_result *detail = lvmeta_client_tmdb_tv_detail(client, c.id);
        ASSERT_EQ(lvmeta_result_code(details), LVMETA_OK) << lvmeta_result_error(details);
        ASSERT_EQ(lvmeta_result_code(detail), LVMETA_OK) << lvmeta_result_error(detail);
        ASSERT_EQ(lvmeta_row_count(details), 1);
        ASSERT_EQ(lvmeta_row_count(detail), 1);
        // Goes through all fields by number, which relies on the enum's order: the text fields
        // come first and the numbers start at LVMETA_FIELD_TEXT_COUNT. A field added to the enum
        // is compared without a change here.
        for (int f = 0; f < LVMETA_FIELD_COUNT; ++f) {
            lvmeta_field field = static_cast<lvmeta_field>(f);
            SCOPED_TRACE(lvmeta_field_name(field));
            if (f >= LVMETA_FIELD_TEXT_COUNT) {
                EXPECT_EQ(lvmeta_row_number(details, 0, field), lvmeta_row_number(detail, 0, field));
            } else if (field != LVMETA_FIELD_IMDB_ID) {
                EXPECT_STREQ(lvmeta_row_text(details, 0, field), lvmeta_row_text(detail, 0, field));
            }
        }
        EXPECT_STREQ(lvmeta_row_imdb_id(details, 0), c.imdb_id);
        char *a = lvmeta_row_json(details, 0), *b = lvmeta_row_json(detail, 0);
        // Needed before the comparison, since EXPECT_STREQ takes two null pointers as equal. The
        // strings are separate from the results and are given back with lvmeta_free.
        ASSERT_TRUE(a && b);
        EXPECT_STREQ(a, b);
        lvmeta_free(a);
        lvmeta_free(b);
        lvmeta_result_free(details);
        lvmeta_result_free(detail);
    }
}

TEST_F(Details, LanguageChainsFillTextsFromTranslationsWithoutMoreRequests) {
    // 11 in French, its overview missing in fr-CA: fr-FR's translation
    // has one; the tagline is there; the posters prefer French.
    std::string body = with_members(fixture("tmdb_movie_details_11_fr_FR.json"),
                                "\"translations\":{\"translations\":["
                                "{\"iso_639_1\":\"fr\",\"iso_3166_1\":\"CA\",\"data\":{\"overview\":\"\"}},"
                                "{\"iso_639_1\":\"fr\",\"iso_3166_1\":\"FR\",\"data\":{\"overview\":\"En France.\"}},"
                                "{\"iso_639_1\":\"en\",\"iso_3166_1\":\"US\",\"data\":{\"overview\":\"In English.\","
                                "\"tagline\":\"A long time ago\"}}]},"
                                "\"images\":{\"posters\":[{\"file_path\":\"/en.jpg\",\"iso_639_1\":\"en\"},"
                                "{\"file_path\":\"/none.jpg\",\"iso_639_1\":null},"
                                "{\"file_path\":\"/fr.jpg\",\"iso_639_1\":\"fr\"}],"
                                "\"backdrops\":[{\"file_path\":\"/de.jpg\",\"iso_639_1\":\"de\"},"
                                "{\"file_path\":\"/plain.jpg\",\"iso_639_1\":null}]}");
    struct chain_case {
        const char *chain;
        const char *overview;
        const char *poster;
        const char *appends;
        const char *image_languages;
    };
    // Translations are requested when the chain has a second tag to fall back to, so "fr-CA" alone
    // asks for none. Image languages drop the region and repeats: fr-CA, fr-FR and en-US give fr,
    // en and null. With "fr-CA,en-US" the fr-FR overview is passed over, because a tag matches
    // with its region. With "en-US,fr-FR" the English translation is not used either: the answer
    // itself counts as en-US, so the search starts at fr-FR.
    const chain_case cases[] = {
        {"fr-CA,fr-FR,en-US", "En France.", "/fr.jpg", "credits%2Cexternal_ids%2Cimages%2Ctranslations",
         "fr%2Cen%2Cnull"},
        {"fr-CA,en-US", "In English.", "/fr.jpg", "credits%2Cexternal_ids%2Cimages%2Ctranslations",
         "fr%2Cen%2Cnull"},
        {"fr-CA", "", "/fr.jpg", "credits%2Cexternal_ids%2Cimages", "fr%2Cnull"},
        {"en-US,fr-FR", "En France.", "/en.jpg", "credits%2Cexternal_ids%2Cimages%2Ctranslations", "en%2Cfr%2Cnull"},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.chain);
        // The answer is in the first language; the one served lacks an
        // overview there.
        serve(with_members(body, "\"overview\":\"\""));
        backend.urls.clear();
        lvmeta_result *r = lvmeta_client_tmdb_movie(client, 11, c.chain);
        ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
        ASSERT_EQ(backend.count(), 1u);
        const std::string &url = backend.urls[0];
        // strcspn gives the length up to the first comma, or the whole length when there is none:
        // 5 for "fr-CA,en-US", and 5 for "fr-CA" too.
        std::string first(c.chain, strcspn(c.chain, ","));
        EXPECT_EQ(param(url, "language"), first);
        EXPECT_EQ(param(url, "append_to_response"), c.appends);
        EXPECT_EQ(param(url, "include_image_language"), c.image_languages);
        EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_OVERVIEW), c.overview);
        EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_TITLE), "La Guerre des étoiles");
        // The answer has a tagline of its own, so the translation's "A long time ago" must not
        // replace it in any chain: a fallback fills empty texts and nothing else.
        EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_TAGLINE),
                     "Il y a bien longtemps dans une galaxie très lointaine...");
        EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_POSTER_PATH), c.poster);
        // None of the chains has German, so the backdrop marked de is passed over for the one
        // without a language, although de is listed first. With the German chain further down the
        // same body gives /de.jpg.
        EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_BACKDROP_PATH), "/plain.jpg");
        lvmeta_result_free(r);
    }

    // The client's chain serves when the call names none.
    make("de-DE,en-US");
    serve(body);
    lvmeta_result *r = lvmeta_client_tmdb_movie(client, 11, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK);
    EXPECT_EQ(param(backend.urls.back(), "language"), "de-DE");
    EXPECT_EQ(param(backend.urls.back(), "include_image_language"), "de%2Cen%2Cnull");
    EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_BACKDROP_PATH), "/de.jpg");
    lvmeta_result_free(r);
}

TEST_F(Details, ImageUrlsFromTheConfigurationOrTheBuiltInSizes) {
    struct url_case {
        lvmeta_image_kind kind;
        const char *path;
        int width;
        const char *builtin;
        const char *configured;
    };
    // The size is the narrowest one at least as wide as asked: 300 and 342 both give w342, and 1
    // gives w92. A width of 5000 is beyond the listed sizes and 0 asks for none, so both give
    // original. A path without a leading slash gets one, and a space becomes %20. A full http or
    // https URL comes back unchanged, whatever the width and the configuration.
    const url_case cases[] = {
        {LVMETA_IMAGE_POSTER, "/a.jpg", 300, "https://image.tmdb.org/t/p/w342/a.jpg",
         "https://img.example/p/w342/a.jpg"},
        {LVMETA_IMAGE_POSTER, "/a.jpg", 342, "https://image.tmdb.org/t/p/w342/a.jpg",
         "https://img.example/p/w342/a.jpg"},
        {LVMETA_IMAGE_POSTER, "a.jpg", 1, "https://image.tmdb.org/t/p/w92/a.jpg",
         "https://img.example/p/w92/a.jpg"},
        {LVMETA_IMAGE_POSTER, "/a.jpg", 5000, "https://image.tmdb.org/t/p/original/a.jpg",
         "https://img.example/p/original/a.jpg"},
        {LVMETA_IMAGE_POSTER, "/a.jpg", 0, "https://image.tmdb.org/t/p/original/a.jpg",
         "https://img.example/p/original/a.jpg"},
        {LVMETA_IMAGE_BACKDROP, "/b c.jpg", 1000, "https://image.tmdb.org/t/p/w1280/b%20c.jpg",
         "https://img.example/p/w1280/b%20c.jpg"},
        // The configuration lists h632 for profiles: no width, not chosen.
        {LVMETA_IMAGE_PROFILE, "/p.jpg", 200, "https://image.tmdb.org/t/p/original/p.jpg",
         "https://img.example/p/original/p.jpg"},
        {LVMETA_IMAGE_POSTER, "https://is1.example/art/600x600bb.jpg", 300,
         "https://is1.example/art/600x600bb.jpg", "https://is1.example/art/600x600bb.jpg"},
        {LVMETA_IMAGE_POSTER, "http://m.example/poster.jpg", 300, "http://m.example/poster.jpg",
         "http://m.example/poster.jpg"},
    };
    // Runs the whole table against one of its two columns, so the same requests are checked before
    // and after the configuration arrives. An ASSERT in here leaves the lambda, not the test.
    auto check = [&](bool configured) {
        for (const url_case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.width));
            char *url = lvmeta_client_image_url(client, c.kind, c.path, c.width);
            ASSERT_NE(url, nullptr);
            EXPECT_STREQ(url, configured ? c.configured : c.builtin);
            lvmeta_free(url);
        }
    };
    check(false);

    // The base is served without its final slash, while the expected URLs have one between "p" and
    // the size, so joining them has to add it. The result itself still gives the base as it was
    // sent.
    serve(replaced(fixture("tmdb_configuration.json"), "https://image.tmdb.org/t/p/", "https://img.example/p"));
    lvmeta_result *r = lvmeta_client_tmdb_configuration(client);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_EQ(path_of(backend.urls.back()), "/configuration");
    EXPECT_STREQ(lvmeta_result_image_base(r), "https://img.example/p");
    ASSERT_GT(lvmeta_result_image_size_count(r, LVMETA_IMAGE_POSTER), 0);
    EXPECT_STREQ(lvmeta_result_image_size(r, LVMETA_IMAGE_POSTER, 0), "w92");
    EXPECT_STREQ(lvmeta_result_image_size(r, LVMETA_IMAGE_POSTER, 99), "");
    lvmeta_result_free(r);  // the client keeps its own hold
    check(true);

    // The first configuration stays.
    serve(R"({"images":{"secure_base_url":"https://other.example/"}})");
    // A valid configuration with another base, fetched by the same client. The check after it
    // expects the old URLs, so URLs a client builds do not change base halfway through its life.
    lvmeta_result_free(lvmeta_client_tmdb_configuration(client));
    check(true);

    // No path, no such kind and no client each give a null pointer, not a URL that leads nowhere.
    EXPECT_EQ(lvmeta_client_image_url(client, LVMETA_IMAGE_POSTER, "", 300), nullptr);
    EXPECT_EQ(lvmeta_client_image_url(client, LVMETA_IMAGE_KIND_COUNT, "/a.jpg", 300), nullptr);
    EXPECT_EQ(lvmeta_client_image_url(nullptr, LVMETA_IMAGE_POSTER, "/a.jpg", 300), nullptr);

    // Valid JSON without an images member is no configuration and has to fail, even though the
    // client already holds a good one.
    serve("{\"change_keys\":[]}");
    r = lvmeta_client_tmdb_configuration(client);
    EXPECT_EQ(lvmeta_result_code(r), LVMETA_ERR_BAD_JSON);
    lvmeta_result_free(r);
}

TEST_F(Details, ThreadsOfOneClientShareItsConfiguration) {
    serve(replaced(fixture("tmdb_configuration.json"), "https://image.tmdb.org/t/p/", "https://img.example/p/"));
    std::vector<std::thread> threads;
    // One counter per thread, sized before the threads start. Each thread writes its own element
    // and the vector never grows, so no lock is needed, and the counters are read after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Taken before this thread's own request, so it may show the built-in base or the
                // configured one, depending on how far the other threads are.
                char *before = lvmeta_client_image_url(client, LVMETA_IMAGE_STILL, "/s.jpg", 100);
                lvmeta_result *r = lvmeta_client_tmdb_configuration(client);
                bool ok = lvmeta_result_code(r) == LVMETA_OK;
                lvmeta_result_free(r);
                char *after = lvmeta_client_image_url(client, LVMETA_IMAGE_STILL, "/s.jpg", 100);
                // Either base before the first answer; the answer's once one arrived.
                std::string b = before ? before : "", a = after ? after : "";
                // After its own configuration call has succeeded, a thread must see the configured
                // base, whichever thread's answer was stored first. A null URL has become ""
                // above, which matches neither base and so counts as wrong.
                if (!ok || a != "https://img.example/p/w185/s.jpg" ||
                    (b != a && b != "https://image.tmdb.org/t/p/w185/s.jpg"))
                    ++wrong[t];
                lvmeta_free(before);
                lvmeta_free(after);
            }
        });
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

TEST_F(Details, OmdbSeasonEpisodesWithNotAvailableAsUnknown) {
    // Edits the second episode so that its date and rating are "N/A", the text OMDb sends for a
    // missing value. The episode at index 1 is the one checked for unknowns below.
    std::string body = replaced(fixture("omdb_season_band_of_brothers_s1.json"),
                                "\"Released\":\"2001-09-09\",\"Episode\":\"2\",\"imdbRating\":\"9.1\"",
                                "\"Released\":\"N/A\",\"Episode\":\"2\",\"imdbRating\":\"N/A\"");
    serve(body);
    lvmeta_result *r = lvmeta_client_omdb_season(client, "tt0185906", 1);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_EQ(lvmeta_row_count(r), 1);
    ASSERT_EQ(lvmeta_episode_count(r), 10);
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_NAME), "Currahee");
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_IMDB_ID), "tt1245384");
    EXPECT_STREQ(lvmeta_episode_text(r, 0, LVMETA_EPISODE_AIR_DATE), "2001-09-09");
    // Same scale as TMDb's ratings: 860 stands for 8.6 out of ten. OMDb sends episode numbers and
    // ratings as text, so they have to be parsed before they can be read as numbers.
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_RATING_PERMILLE), 860);
    EXPECT_EQ(lvmeta_episode_number(r, 0, LVMETA_EPISODE_SEASON), 1);
    EXPECT_EQ(lvmeta_episode_number(r, 9, LVMETA_EPISODE_NUMBER), 10);
    EXPECT_STREQ(lvmeta_episode_text(r, 1, LVMETA_EPISODE_AIR_DATE), "");
    EXPECT_EQ(lvmeta_episode_number(r, 1, LVMETA_EPISODE_RATING_PERMILLE), -1);
    EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_KIND), "season");
    lvmeta_result_free(r);
}

TEST_F(Details, AsyncFormsDeliverOnce) {
    serve(fixture("tmdb_movie_details_348.json"));
    struct got {
        int calls = 0;
        std::string title;
    } g;
    // The callback owns the result: it copies the title out before freeing, and the caller never
    // sees the pointer. It captures nothing so that it converts to a C function pointer, and
    // reaches g through user, so g has to live until the call has been delivered.
    auto done = [](void *user, lvmeta_result *r) {
        auto *x = static_cast<got *>(user);
        ++x->calls;
        x->title = lvmeta_details_text(r, LVMETA_DETAIL_TITLE);
        lvmeta_result_free(r);
    };
    ASSERT_EQ(lvmeta_client_tmdb_movie_async(client, 348, nullptr, done, &g), LVMETA_OK);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(g.title, "Alien");
    backend.route = [](const std::string &url) { return show_answer(url, 2, 1); };
    // Reset before each call, so that a count of 1 belongs to that call alone and not to the one
    // before.
    g = got{};
    // Two requests are behind this call, the details and then the appended seasons, but the
    // callback must run once, after the second.
    ASSERT_EQ(lvmeta_client_tmdb_tv_async(client, 77, LVMETA_TV_EPISODES, nullptr, done, &g), LVMETA_OK);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(g.title, "Show");
    g = got{};
    // A bad episode number is still accepted as a call: the function returns LVMETA_OK and the
    // refusal arrives through the callback. Without a callback, as in the last line, there is
    // nowhere to deliver to, so that refusal comes back as the return value.
    ASSERT_EQ(lvmeta_client_tmdb_episode_async(client, 1, 1, -1, nullptr, done, &g), LVMETA_OK);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(lvmeta_client_tmdb_season_async(client, 1, 1, nullptr, nullptr, nullptr), LVMETA_ERR_INVALID_ARG);
}

}  // namespace

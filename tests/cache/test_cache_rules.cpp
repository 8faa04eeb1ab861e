// What the cache keeps and hands back: keys without credentials, default
// lifetimes, freshness from the headers, which answers are stored,
// revalidation, stale answers for failures, the size cap and the counters.
#include <string.h>

#include "cache_test_util.h"

namespace {

constexpr char kTmdb[] = "https://api.themoviedb.org/3";
const std::string kSearch =
    std::string(kTmdb) + "/search/multi?query=dune&page=1&include_adult=false&language=en-US";
const std::string kDetails = std::string(kTmdb) + "/tv/1399?language=en-US";
const std::string kBody = R"({"page":1,"results":[{"id":438631,"title":"Dune"}]})";

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        open();
    }
    void open(long long max_bytes = 0, long long stale_max_s = 0) {
        cache.reset();
        lvcache_options o{};
        o.max_bytes = max_bytes;
        o.stale_max_s = stale_max_s;
        o.notify = notice_log::hook;
        o.notify_ctx = &notices;
        cache.reset(lvcache_open(dir.file("cache.sqlite").c_str(), &o));
        ASSERT_TRUE(cache);
        lvcache_set_clock(cache.get(), test_clock::now, &clock);
    }
    lvcache_counters counters() {
        lvcache_counters n;
        lvcache_counters_get(cache.get(), &n);
        return n;
    }

    temp_dir dir;
    notice_log notices;
    test_clock clock;
    cache_ptr cache;
};

TEST(CacheKey, DropsEveryCredentialParameterAndNothingElse) {
    const struct {
        const char *name, *url, *key;
    } cases[] = {
        {"tmdb key in the middle", "https://api.themoviedb.org/3/tv/1?api_key=SECRET&language=en-US",
         "https://api.themoviedb.org/3/tv/1?language=en-US"},
        {"tmdb key last", "https://api.themoviedb.org/3/x?page=2&api_key=SECRET",
         "https://api.themoviedb.org/3/x?page=2"},
        {"omdb key first", "https://www.omdbapi.com/?apikey=SECRET&i=tt0111161",
         "https://www.omdbapi.com/?i=tt0111161"},
        {"only parameter", "https://www.omdbapi.com/?apikey=SECRET", "https://www.omdbapi.com/"},
        {"several and in any case", "https://h/p?API_KEY=a&q=1&ApiKey=b&api_key=c&z",
         "https://h/p?q=1&z"},
        {"name spelled with escapes", "https://h/p?api%5Fkey=SECRET&%61pikey=S2&q=1", "https://h/p?q=1"},
        {"name without value", "https://h/p?api_key&q=1", "https://h/p?q=1"},
        {"lookalike names stay", "https://h/p?my_api_key=1&apikeys=2&api_key2=3",
         "https://h/p?my_api_key=1&apikeys=2&api_key2=3"},
        {"a value may name it", "https://h/p?query=api_key%3DX", "https://h/p?query=api_key%3DX"},
        {"fragment and empty pieces go", "https://h/p?&a=1&&api_key=S#api_key=T", "https://h/p?a=1"},
        {"no query", "https://itunes.apple.com/lookup", "https://itunes.apple.com/lookup"},
    };
    for (const auto &c : cases) {
        char *key = lvcache_key(c.url);
        ASSERT_NE(key, nullptr) << c.name;
        EXPECT_STREQ(key, c.key) << c.name;
        free(key);
    }
    EXPECT_EQ(lvcache_key(nullptr), nullptr);
}

TEST(CacheDefaults, LifetimeByKindOfRequest) {
    const long long hour = 3600;
    const struct {
        const char *url;
        long long seconds;
    } cases[] = {
        {"https://api.themoviedb.org/3/tv/airing_today?page=1", 1 * hour},
        {"https://api.themoviedb.org/3/tv/on_the_air?page=2", 1 * hour},
        {"https://api.themoviedb.org/3/search/multi?query=x", 6 * hour},
        {"https://api.themoviedb.org/3/discover/movie?page=1", 6 * hour},
        {"https://itunes.apple.com/search?term=x&media=podcast", 6 * hour},
        {"https://api.themoviedb.org/3/tv/1399", 24 * hour},
        {"https://api.themoviedb.org/3/find/tt0944947?external_source=imdb_id", 24 * hour},
        {"https://api.themoviedb.org/3/movie/27205/external_ids", 24 * hour},
        {"https://www.omdbapi.com/?i=tt0111161", 24 * hour},
        {"https://itunes.apple.com/lookup?id=1", 24 * hour},
        // Only the path tells the kind, not a query that spells one.
        {"https://www.omdbapi.com/?t=/search", 24 * hour},
    };
    for (const auto &c : cases) EXPECT_EQ(lvcache_default_lifetime(c.url), c.seconds) << c.url;
}

// Each case stores one 200 answer with the headers given, then asks again
// `later` seconds on: fresh or stale.
TEST_F(Cache, FreshnessFromTheAnswersHeaders) {
    const std::string date = "Thu, 01 Jan 2026 00:00:00 GMT";  // the test clock's start
    const struct {
        const char *name;
        headers h;
        long long later;
        int found;
    } cases[] = {
        {"max-age within", {"max-age=60"}, 59, LVCACHE_FRESH},
        {"max-age past", {"max-age=60"}, 60, LVCACHE_STALE},
        {"max-age quoted, among others", {"public, max-age=\"120\", must-understand"}, 100, LVCACHE_FRESH},
        {"max-age=0", {"max-age=0"}, 0, LVCACHE_STALE},
        {"invalid max-age is stale", {"max-age=soon"}, 0, LVCACHE_STALE},
        {"max-age without a value is stale", {"max-age, public"}, 0, LVCACHE_STALE},
        {"blanks around the value", {"Max-Age = 60 ,private"}, 59, LVCACHE_FRESH},
        {"no-cache beats max-age", {"max-age=600, no-cache"}, 0, LVCACHE_STALE},
        {"Age counts against max-age", {"max-age=100", "", "", "90"}, 11, LVCACHE_STALE},
        {"Age below max-age", {"max-age=100", "", "", "90"}, 9, LVCACHE_FRESH},
        {"Expires read against Date", {"", "Thu, 01 Jan 2026 01:00:00 GMT", date}, 3599, LVCACHE_FRESH},
        // The answer's Date says it was sent ten minutes before the local
        // clock: Expires still grants one hour from receipt.
        {"Expires with a little skew",
         {"", "Thu, 01 Jan 2026 00:50:00 GMT", "Wed, 31 Dec 2025 23:50:00 GMT"}, 3500, LVCACHE_FRESH},
        // Clocks further apart than that: which one is wrong cannot be
        // told, so nothing the answer says about freshness is trusted.
        {"Date 20 days behind the local clock", {"max-age=86400", "", "Fri, 12 Dec 2025 00:00:00 GMT"},
         0, LVCACHE_STALE},
        {"Date an hour ahead of the local clock",
         {"", "Thu, 01 Jan 2026 03:00:00 GMT", "Thu, 01 Jan 2026 01:00:00 GMT"}, 0, LVCACHE_STALE},
        {"an old Date explained by its Age", {"max-age=3600", "", "Wed, 31 Dec 2025 23:10:00 GMT", "3000"},
         500, LVCACHE_FRESH},
        {"an old Date explained by its Age, past", {"max-age=3600", "", "Wed, 31 Dec 2025 23:10:00 GMT", "3000"},
         600, LVCACHE_STALE},
        {"unreadable Date is ignored", {"max-age=60", "", "yesterday"}, 59, LVCACHE_FRESH},
        // Directives given twice: RFC 9111 4.2.1 allows stale, and stale it is.
        {"max-age twice, 0 first", {"max-age=0, max-age=3600"}, 0, LVCACHE_STALE},
        {"max-age twice, 0 last", {"max-age=3600, max-age=0"}, 0, LVCACHE_STALE},
        {"max-age twice, the same", {"max-age=3600,max-age=3600"}, 0, LVCACHE_STALE},
        {"Expires twice, joined", {"", "Thu, 01 Jan 2026 01:00:00 GMT, Thu, 01 Jan 2026 02:00:00 GMT", date},
         0, LVCACHE_STALE},
        {"Expires past", {"", "Thu, 01 Jan 2026 01:00:00 GMT", date}, 3600, LVCACHE_STALE},
        {"Expires unreadable is past", {"", "0", date}, 0, LVCACHE_STALE},
        {"max-age beats Expires", {"max-age=10", "Thu, 01 Jan 2026 01:00:00 GMT", date}, 11, LVCACHE_STALE},
        {"no headers: search default 6 h", {}, 6 * 3600 - 1, LVCACHE_FRESH},
        {"no headers: search default ends", {}, 6 * 3600, LVCACHE_STALE},
        {"capped at 180 days", {"max-age=999999999"}, 180LL * 86400, LVCACHE_STALE},
        {"just under the cap", {"max-age=999999999"}, 180LL * 86400 - 1, LVCACHE_FRESH},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string url = kSearch + "&case=" + std::to_string(i++);
        int64_t start = clock.ms;
        store(cache.get(), url, kBody, c.h);
        clock.advance_s(c.later);
        exchange x = probe(cache.get(), url);
        EXPECT_EQ(x.found, c.found) << c.name;
        EXPECT_EQ(x.body, kBody) << c.name;
        clock.ms = start;
    }
}

TEST_F(Cache, StoresOnlyGoodAnswersWithABody) {
    const struct {
        const char *name;
        bool ok;
        long status;
        const char *body;
        const char *cache_control;
        bool stored;
    } cases[] = {
        {"200", true, 200, "{}", "", true},
        {"203", true, 203, "{}", "", true},
        {"no-store", true, 200, "{}", "no-store", false},
        {"NO-STORE among others", true, 200, "{}", "max-age=60, NO-STORE", false},
        {"empty body", true, 200, "", "", false},
        {"204", true, 204, "", "", false},
        {"401", true, 401, R"({"status_code":7})", "", false},
        {"403", true, 403, "{}", "", false},
        {"404", true, 404, R"({"status_code":34})", "", false},
        {"429", true, 429, "{}", "", false},
        {"500", true, 500, "oops", "", false},
        {"503", true, 503, "busy", "", false},
        {"304 with nothing stored", true, 304, "", "", false},
        {"no answer", false, 0, "", "", false},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string url = kDetails + "&case=" + std::to_string(i++);
        headers h;
        h.cache_control = c.cache_control;
        exchange x = request(cache.get(), url, c.ok, c.status, c.body, h);
        EXPECT_EQ(x.use, LVCACHE_USE_NETWORK) << c.name;
        EXPECT_EQ(probe(cache.get(), url).found, c.stored ? LVCACHE_FRESH : LVCACHE_NONE) << c.name;
    }
    EXPECT_EQ(summary_of(cache.get()).entries, 2);
    EXPECT_EQ(probe(cache.get(), kDetails + "&case=1").status, 203) << "the status is kept";
}

TEST_F(Cache, NoStoreAnswerDropsTheOlderEntry) {
    store(cache.get(), kDetails, kBody, {"max-age=0"});
    ASSERT_EQ(probe(cache.get(), kDetails).found, LVCACHE_STALE);
    exchange x = request(cache.get(), kDetails, true, 200, "{\"new\":1}", {"no-store"});
    EXPECT_EQ(x.use, LVCACHE_USE_NETWORK);
    EXPECT_EQ(x.body, "{\"new\":1}");
    EXPECT_EQ(probe(cache.get(), kDetails).found, LVCACHE_NONE);
}

TEST_F(Cache, HitMissAndStoreCounters) {
    exchange first = request(cache.get(), kSearch, true, 200, kBody);
    EXPECT_EQ(first.found, LVCACHE_NONE);
    exchange second = request(cache.get(), kSearch, true, 500, "must not be asked");
    EXPECT_EQ(second.found, LVCACHE_FRESH);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, kBody);
    lvcache_counters n = counters();
    EXPECT_EQ(n.hits, 1u);
    EXPECT_EQ(n.misses, 1u);
    EXPECT_EQ(n.stores, 1u);
    EXPECT_EQ(n.errors, 0u);
}

// A stale entry carries its validators; a 304 hands the stored body back
// with its stored status and makes it fresh again.
TEST_F(Cache, RevalidationWithEtagOrLastModified) {
    const struct {
        const char *name;
        headers stored, not_modified;
        long long fresh_after;  // the refreshed entry's lifetime
    } cases[] = {
        {"etag, 304 gives its own max-age", {"max-age=0", "", "", "", "\"v1\""}, {"max-age=300"}, 300},
        {"last-modified, 304 says nothing: old lifetime",
         {"max-age=50", "", "", "", "", "Wed, 31 Dec 2025 10:00:00 GMT"}, {}, 50},
        {"both, the 304 brings a new etag",
         {"max-age=0", "", "", "", "W/\"a\"", "Wed, 31 Dec 2025 10:00:00 GMT"},
         {"max-age=20", "", "", "", "W/\"b\""}, 20},
    };
    int i = 0;
    for (const auto &c : cases) {
        std::string url = kDetails + "&case=" + std::to_string(i++);
        store(cache.get(), url, kBody, c.stored);
        clock.advance_s(60);
        exchange x = request(cache.get(), url, true, 304, "", c.not_modified);
        EXPECT_EQ(x.found, LVCACHE_STALE) << c.name;
        EXPECT_EQ(x.etag_sent, c.stored.etag) << c.name;
        EXPECT_EQ(x.modified_sent, c.stored.last_modified) << c.name;
        EXPECT_EQ(x.use, LVCACHE_USE_STORED) << c.name;
        EXPECT_EQ(x.status, 200) << c.name;
        EXPECT_EQ(x.body, kBody) << c.name;

        clock.advance_s(c.fresh_after - 1);
        exchange again = probe(cache.get(), url);
        EXPECT_EQ(again.found, LVCACHE_FRESH) << c.name;
        std::string etag = c.not_modified.etag.empty() ? c.stored.etag : c.not_modified.etag;
        EXPECT_EQ(again.etag_sent, etag) << c.name;
        clock.advance_s(1);
        EXPECT_EQ(probe(cache.get(), url).found, LVCACHE_STALE) << c.name;
    }
    EXPECT_EQ(counters().revalidations, 3u);
}

TEST_F(Cache, RevalidateAsksEvenForAFreshEntry) {
    store(cache.get(), kDetails, kBody, {"max-age=3600", "", "", "", "\"v1\""});
    exchange x = request(cache.get(), kDetails, true, 200, "{\"v\":2}", {"", "", "", "", "\"v2\""},
                         true, /*revalidate=*/true);
    EXPECT_EQ(x.found, LVCACHE_STALE);
    EXPECT_EQ(x.etag_sent, "\"v1\"");
    EXPECT_EQ(x.use, LVCACHE_USE_NETWORK);
    exchange after = probe(cache.get(), kDetails);
    EXPECT_EQ(after.body, "{\"v\":2}");
    EXPECT_EQ(after.etag_sent, "\"v2\"");
}

TEST_F(Cache, ValidatorsThatCannotGoIntoAHeaderAreDropped) {
    const std::string long_tag = "\"" + std::string(600, 'x') + "\"";
    store(cache.get(), kDetails, kBody, {"max-age=0", "", "", "", "\"a\r\nX-Evil: 1\"", "Wed,\t31"});
    exchange x = probe(cache.get(), kDetails);
    EXPECT_EQ(x.found, LVCACHE_STALE);
    EXPECT_EQ(x.etag_sent, "");
    EXPECT_EQ(x.modified_sent, "");
    store(cache.get(), kSearch, kBody, {"max-age=0", "", "", "", long_tag});
    EXPECT_EQ(probe(cache.get(), kSearch).etag_sent, "");
}

TEST_F(Cache, StaleEntryStandsInForAFailure) {
    const std::string itunes = "https://itunes.apple.com/search?term=news&media=podcast";
    const struct {
        const char *name;
        std::string url;
        bool ok;
        long status;
        bool stale;
    } cases[] = {
        {"no answer", kDetails, false, 0, true},
        {"429", kDetails, true, 429, true},
        {"500", kDetails, true, 500, true},
        {"503", kDetails, true, 503, true},
        {"iTunes 403 means too many", itunes, true, 403, true},
        {"TMDb 403 is an answer", kDetails, true, 403, false},
        {"401 is an answer", kDetails, true, 401, false},
        {"404 is an answer", kDetails, true, 404, false},
    };
    for (const auto &c : cases) {
        store(cache.get(), c.url, kBody, {"max-age=10"});
        clock.advance_s(11);
        exchange x = request(cache.get(), c.url, c.ok, c.status, "{\"error\":1}");
        EXPECT_EQ(x.use, c.stale ? LVCACHE_USE_STALE : LVCACHE_USE_NETWORK) << c.name;
        if (c.stale) {
            EXPECT_EQ(x.status, 200) << c.name;
            EXPECT_EQ(x.body, kBody) << c.name;
        }
        exchange off = request(cache.get(), c.url, c.ok, c.status, "{\"error\":1}", {}, false);
        EXPECT_EQ(off.use, LVCACHE_USE_NETWORK) << c.name << ": stale-if-error off";
        EXPECT_EQ(probe(cache.get(), c.url).found, LVCACHE_STALE) << c.name << ": entry kept";
    }
    EXPECT_EQ(counters().stale_served, 5u);
    ASSERT_EQ(notices.count(LVCACHE_EVENT_STALE), 5);
    EXPECT_EQ(notices.seen[0].second, kDetails) << "the notice names the request";
    // Nothing to stand in with: the failure goes back as it came.
    EXPECT_EQ(request(cache.get(), kSearch, false, 0, "").use, LVCACHE_USE_NETWORK);
}

TEST_F(Cache, EvictsLeastRecentlyUsedBeyondTheCap) {
    open(10000);
    const std::string body(3000, 'x');
    auto url = [](int i) { return kDetails + "&n=" + std::to_string(i); };
    for (int i = 0; i < 3; ++i) {
        store(cache.get(), url(i), body);
        clock.advance_s(5);
    }
    ASSERT_EQ(probe(cache.get(), url(0)).found, LVCACHE_FRESH);  // 0 is now the newest use
    clock.advance_s(5);
    store(cache.get(), url(3), body);

    EXPECT_EQ(probe(cache.get(), url(1)).found, LVCACHE_NONE) << "least recently used";
    for (int i : {0, 2, 3}) EXPECT_EQ(probe(cache.get(), url(i)).found, LVCACHE_FRESH) << i;
    lvcache_summary s = summary_of(cache.get());
    EXPECT_EQ(s.entries, 3);
    EXPECT_LE(s.bytes, 10000);
    EXPECT_EQ(counters().evictions, 1u);

    // An answer larger than the whole cap is not stored, evicts nothing,
    // and drops the copy it replaces.
    store(cache.get(), url(4), std::string(20000, 'y'));
    EXPECT_EQ(probe(cache.get(), url(4)).found, LVCACHE_NONE);
    EXPECT_EQ(summary_of(cache.get()).entries, 3);
    store(cache.get(), url(3), std::string(20000, 'y'));
    EXPECT_EQ(probe(cache.get(), url(3)).found, LVCACHE_NONE);
    EXPECT_EQ(summary_of(cache.get()).entries, 2);

    // Replacing an entry with a larger body keeps it and evicts others.
    store(cache.get(), url(2), std::string(9000, 'z'));
    EXPECT_EQ(probe(cache.get(), url(2)).body.size(), 9000u);
    EXPECT_LE(summary_of(cache.get()).bytes, 10000);
    EXPECT_EQ(summary_of(cache.get()).entries, 1);
    EXPECT_EQ(counters().evictions, 2u);
}

TEST_F(Cache, TotalsOutliveTheProcessAndClearResetsThem) {
    store(cache.get(), kSearch, kBody);
    probe(cache.get(), kSearch);
    open();
    store(cache.get(), kDetails, kBody);
    lvcache_summary s = summary_of(cache.get());
    EXPECT_EQ(s.usable, 1);
    EXPECT_EQ(s.entries, 2);
    EXPECT_EQ(s.fresh_entries, 2);
    EXPECT_EQ(s.totals.stores, 2u);
    EXPECT_EQ(s.totals.hits, 1u);
    EXPECT_EQ(s.totals.misses, 2u);
    EXPECT_EQ(s.max_bytes, LVCACHE_DEFAULT_MAX_BYTES);
    EXPECT_GT(s.file_bytes, 0);

    clock.advance_s(7 * 3600);  // past the search's default lifetime only
    EXPECT_EQ(summary_of(cache.get()).fresh_entries, 1);

    ASSERT_EQ(lvcache_clear(cache.get()), 0);
    s = summary_of(cache.get());
    EXPECT_EQ(s.entries, 0);
    EXPECT_EQ(s.bytes, 0);
    EXPECT_EQ(s.totals.stores, 0u);
    EXPECT_EQ(probe(cache.get(), kSearch).found, LVCACHE_NONE);
    open();
    EXPECT_EQ(summary_of(cache.get()).totals.stores, 0u) << "nothing flushed after a clear";
}

// A clock that ran ahead while the entry was stored: with the server's Date
// the skew shows at once; without one, the entry stored "in the future" is
// not fresh until the clock reaches the time it was stored at.
TEST_F(Cache, EntryStoredByAClockAheadIsNotFresh) {
    const int64_t real = clock.ms;
    const long long days20 = 20LL * 86400;
    clock.advance_s(days20);
    store(cache.get(), kDetails, kBody, {"max-age=2592000", "", "Thu, 01 Jan 2026 00:00:00 GMT"});
    store(cache.get(), kSearch, kBody, {"max-age=2592000"});
    clock.ms = real;  // put right
    EXPECT_EQ(probe(cache.get(), kDetails).found, LVCACHE_STALE);
    EXPECT_EQ(probe(cache.get(), kSearch).found, LVCACHE_STALE);
    clock.advance_s(days20 + 86400);  // 21 days later
    EXPECT_EQ(probe(cache.get(), kDetails).found, LVCACHE_STALE) << "stored stale for its Date";
    EXPECT_EQ(probe(cache.get(), kSearch).found, LVCACHE_FRESH) << "its own 30 days, from when it says";
    // Neither may stand in for a failure while its time lies ahead.
    clock.ms = real;
    EXPECT_EQ(request(cache.get(), kSearch, false, 0, "").use, LVCACHE_USE_NETWORK);
}

// A 304 confirms what the request named: to a request that sent no
// validator it is an answer like any other, and the entry stays stale.
TEST_F(Cache, NotModifiedWithoutAValidatorSentIsAMiss) {
    store(cache.get(), kDetails, kBody, {"max-age=0"});
    exchange x = request(cache.get(), kDetails, true, 304, "", {"max-age=600"});
    EXPECT_EQ(x.found, LVCACHE_STALE);
    EXPECT_EQ(x.etag_sent, "");
    EXPECT_EQ(x.modified_sent, "");
    EXPECT_EQ(x.use, LVCACHE_USE_NETWORK);
    EXPECT_EQ(x.status, 304);
    EXPECT_EQ(probe(cache.get(), kDetails).found, LVCACHE_STALE) << "not made fresh";
    EXPECT_EQ(counters().revalidations, 0u);
}

// How long past its freshness a stale entry may stand in for a failure.
TEST_F(Cache, StaleEntryStandsInOnlyWithinItsBound) {
    const long long day = 86400;
    const struct {
        const char *name;
        long long stale_max_s;  // 0: the default, 7 days
        long long stale_for_s;  // how long past its freshness the request comes
        bool stands_in;
    } cases[] = {
        {"default, a minute", 0, 60, true},
        {"default, 7 days", 0, 7 * day, true},
        {"default, 7 days and a second", 0, 7 * day + 1, false},
        {"default, 399 days", 0, 399 * day, false},
        {"one day, within", day, day - 1, true},
        {"one day, past", day, day + 1, false},
    };
    int i = 0;
    for (const auto &c : cases) {
        open(0, c.stale_max_s);
        std::string url = kDetails + "&case=" + std::to_string(i++);
        store(cache.get(), url, kBody, {"max-age=10"});
        clock.advance_s(10 + c.stale_for_s);
        exchange x = request(cache.get(), url, false, 0, "");
        EXPECT_EQ(x.use, c.stands_in ? LVCACHE_USE_STALE : LVCACHE_USE_NETWORK) << c.name;
        EXPECT_EQ(probe(cache.get(), url).found, LVCACHE_STALE) << c.name << ": kept for a revalidation";
    }
    lvcache_options o{};
    o.stale_max_s = -1;
    EXPECT_EQ(lvcache_open(dir.file("x.sqlite").c_str(), &o), nullptr);
}

// The key is where the request really went: an answer of a test server is
// never found for the service's own URL, nor the other way round, and each
// entry says where it came from.
TEST_F(Cache, AnswersOfAnotherServerNeverMix) {
    const std::string mock = "http://127.0.0.1:8080/3/tv/1399?api_key=K&language=en-US";
    const std::string real = "https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US";
    lvcache_lookup l;
    ASSERT_EQ(lvcache_begin_at(cache.get(), real.c_str(), mock.c_str(), 0, &l), LVCACHE_NONE);
    EXPECT_STREQ(l.key, "http://127.0.0.1:8080/3/tv/1399?language=en-US");
    lvcache_answer a{1, 200, "{\"mock\":1}", 10, {}};
    lvcache_finish(cache.get(), &l, &a, 1);
    lvcache_lookup_free(&l);

    EXPECT_EQ(probe(cache.get(), real).found, LVCACHE_NONE) << "the mock's answer is not TMDb's";
    EXPECT_EQ(request(cache.get(), real, false, 0, "").use, LVCACHE_USE_NETWORK)
        << "nor does it stand in for TMDb's failure";
    ASSERT_EQ(lvcache_begin_at(cache.get(), real.c_str(), mock.c_str(), 0, &l), LVCACHE_FRESH);
    EXPECT_EQ(std::string(l.body, l.body_len), "{\"mock\":1}");
    lvcache_lookup_free(&l);
    cache.reset();
    EXPECT_EQ(sql_text(dir.file("cache.sqlite"), "SELECT group_concat(origin) FROM entries"),
              "http://127.0.0.1:8080");
}

TEST(CacheUrls, OriginAndMaskedForm) {
    const struct {
        const char *url, *origin, *masked;
    } cases[] = {
        {"https://api.themoviedb.org/3/tv/1?api_key=S&language=en", "https://api.themoviedb.org:443",
         "https://api.themoviedb.org/3/tv/1?api_key=***&language=en"},
        {"HTTP://LocalHost:8080/x?apikey=S", "http://localhost:8080", "HTTP://LocalHost:8080/x?apikey=***"},
        {"https://u:p@h.example/p", "https://h.example:443", "https://u:p@h.example/p"},
        {"http://[::1]:9/p?API_KEY=a&q=1&apikey", "http://[::1]:9", "http://[::1]:9/p?API_KEY=***&q=1&apikey"},
        {"https://h?q=1&api%5Fkey=S#frag", "https://h:443", "https://h?q=1&api%5Fkey=***#frag"},
    };
    for (const auto &c : cases) {
        char *origin = lvcache_origin(c.url);
        char *masked = lvcache_masked_url(c.url);
        EXPECT_STREQ(origin, c.origin) << c.url;
        EXPECT_STREQ(masked, c.masked) << c.url;
        free(origin);
        free(masked);
    }
    EXPECT_EQ(lvcache_origin("no-scheme/path"), nullptr);
    EXPECT_EQ(lvcache_masked_url(nullptr), nullptr);
}

TEST(CacheOpen, RefusesBadArgumentsAndToleratesNoCache) {
    EXPECT_EQ(lvcache_open(nullptr, nullptr), nullptr);
    EXPECT_EQ(lvcache_open("", nullptr), nullptr);
    lvcache_options o{};
    o.max_bytes = -1;
    EXPECT_EQ(lvcache_open("/tmp/x", &o), nullptr);
    // Without a cache every call is a harmless miss.
    lvcache_lookup l;
    EXPECT_EQ(lvcache_begin(nullptr, "https://h/p", 0, &l), LVCACHE_NONE);
    lvcache_answer a{1, 200, "{}", 2, {}};
    EXPECT_EQ(lvcache_finish(nullptr, &l, &a, 1), LVCACHE_USE_NETWORK);
    lvcache_lookup_free(&l);
    lvcache_close(nullptr);
}

}  // namespace

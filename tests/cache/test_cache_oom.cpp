// Allocation failures in the cache, SQLite's own included: each allocation
// of a cache's life (open, a store, a hit, a revalidation, a stale answer,
// the counters, close) fails in turn. No run may hand back a wrong body,
// set a good file aside or keep a block, and the file must serve afterwards.
#include <string.h>

#include "cache_test_util.h"
#include "failing_alloc.h"

namespace {

constexpr char kUrl[] = "https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US";
constexpr char kBody[] = R"({"id":1399,"name":"Game of Thrones"})";

bool holds_body(const lvcache_lookup &l) {
    return l.body && l.body_len == strlen(kBody) && memcmp(l.body, kBody, l.body_len) == 0;
}

// One request through c answered by a (none: only looked up); fails when a
// body handed back is not the kept one. Allocates nothing of its own.
const char *one_request(lvcache *c, int revalidate, const lvcache_answer *a) {
    lvcache_lookup l;
    int found = lvcache_begin(c, kUrl, revalidate, &l);
    const char *fault = nullptr;
    if (found == LVCACHE_FRESH && !holds_body(l)) fault = "wrong body from a hit";
    if (a && found != LVCACHE_FRESH) {
        int use = lvcache_finish(c, &l, a, 1);
        if (use != LVCACHE_USE_NETWORK && !holds_body(l)) fault = "wrong body in place of an answer";
    }
    lvcache_lookup_free(&l);
    return fault;
}

// One life of a cache on path: open, a store, a hit, a 304, a stale answer,
// a summary, close. Returns what went wrong, or NULL.
const char *one_life(const char *path, test_clock *clock) {
    lvcache *c = lvcache_open(path, nullptr);
    if (!c) return nullptr;  // refused for lack of memory: nothing else to check
    lvcache_set_clock(c, test_clock::now, clock);
    const lvcache_answer fresh{1, 200, kBody, strlen(kBody),
                               {"max-age=60", nullptr, nullptr, nullptr, "\"v1\"", nullptr}};
    const lvcache_answer not_modified{1, 304, nullptr, 0, {}};
    const lvcache_answer no_answer{0, 0, nullptr, 0, {}};
    const char *fault = one_request(c, 1, &fresh);
    if (!fault) fault = one_request(c, 0, nullptr);
    clock->advance_s(120);
    if (!fault) fault = one_request(c, 0, &not_modified);
    clock->advance_s(120);
    if (!fault) fault = one_request(c, 0, &no_answer);
    lvcache_summary s;
    lvcache_summarize(c, &s);
    lvcache_counters n;
    lvcache_counters_get(c, &n);
    if (!fault && n.recoveries != 0) fault = "a good file was set aside";
    lvcache_close(c);
    return fault;
}

TEST(CacheOutOfMemory, EveryFailurePointEndsCleanly) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    // SQLite's one-time set-up, and a file laid out, outside the sweep.
    {
        cache_ptr c(lvcache_open(path.c_str(), nullptr));
        ASSERT_TRUE(c);
    }
    long points = 0;
    for (long k = 1;; ++k) {
        test_clock clock;
        failing_alloc_arm(k);
        const char *fault = one_life(path.c_str(), &clock);
        long attempted = failing_alloc_disarm();
        ASSERT_EQ(fault, nullptr) << fault << " at allocation " << k;
        ASSERT_EQ(failing_alloc_live(), 0) << "blocks kept after allocation " << k << " failed";
        // The file still opens and serves.
        test_clock later;
        cache_ptr c(lvcache_open(path.c_str(), nullptr));
        lvcache_set_clock(c.get(), test_clock::now, &later);
        store(c.get(), kUrl, kBody);
        ASSERT_EQ(probe(c.get(), kUrl).found, LVCACHE_FRESH) << "after allocation " << k;
        if (attempted < k) break;  // the run finished before the failing one
        points = k;
    }
    EXPECT_GT(points, 100) << "SQLite's allocations are among the failure points";
}

}  // namespace

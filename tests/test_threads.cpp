// Eight threads hammering setters, getters, fake requests, the store and
// the accessors at once. Run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// Most calls below matter only for being made at the same time; the asserts catch mixed-up
// replies, null texts and lost counts.
TEST(Threads, ConcurrentUseKeepsEveryFieldWhole) {
    lv_test_reset_state();
    lvmeta_use_fake();
    constexpr int kThreads = 8, kRounds = 300;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread has its own URL and the reply repeats it, so a body that reached the wrong
        // thread differs from the URL requested.
        std::string url = "https://h/x?n=" + std::to_string(t) + "&api_key=K";
        ASSERT_EQ(lv_fake_set("GET", url.c_str(), 200 + t, url.c_str()), LVMETA_OK);
    }

    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; bad is shared by reference
        // and therefore atomic.
        threads.emplace_back([t, &bad] {
            std::string url = "https://h/x?n=" + std::to_string(t) + "&api_key=K";
            for (int round = 0; round < kRounds; ++round) {
                lvmeta_tmdb_set_key(round % 2 ? "key-a" : "key-b");
                lvmeta_omdb_set_key("omdb");
                lvmeta_set_language(t % 2 ? "de-DE" : nullptr);
                lvmeta_set_timeout_ms(round);

                lvbuf body;
                if (lv_http_get(url.c_str(), &body) != LVMETA_OK || url != body.p) ++bad;
                lv_buf_free(&body);
                // Round 0 registers the failing route before the first request for it; later
                // rounds register it again while other threads use the table.
                if (round % 50 == 0) lv_fake_fail("GET", "https://h/fails", nullptr);
                lvbuf none;
                if (lv_http_get("https://h/fails", &none) != LVMETA_ERR_TRANSPORT) ++bad;

                lvresult r;
                r.source = lv_strdup("TMDB");
                r.id = lv_strdup(std::to_string(t).c_str());
                r.title = lv_strdup("t");
                {
                    lv_lock lk;
                    // Clearing every 20 rounds keeps the row loop below short. Clear and add share
                    // one lock, so no other thread gets between them.
                    if (round % 20 == 0) lv_results_clear_locked();
                    lv_result_add_locked(&r);
                }
                lv_result_free(&r);
                if (round % 100 == 0) lv_add_warning("thread %d round %d", t, round);

                int n = lvmeta_result_count();
                // n may be outdated at once, since another thread can clear the store. A vanished
                // row must then read as "", so only null counts as bad.
                for (int i = 0; i < n; ++i) {
                    if (!lvmeta_result_title(i) || !lvmeta_result_id(i)) ++bad;
                    lvmeta_result_year(i);
                }
                if (lvmeta_result_title(-1)[0] != '\0') ++bad;
                if (!lvmeta_last_url() || !lvmeta_last_error()) ++bad;
                lvmeta_last_http_code();
                lvmeta_result_json();
                // With no warnings the index is -1, which gives "".
                lvmeta_warning(lvmeta_warning_count() - 1);
                lvmeta_total_pages();
                lvmeta_tv_season_poster(0);
                lv_fake_calls("GET", nullptr);
            }
        });
    }
    for (std::thread &th : threads) th.join();

    EXPECT_EQ(bad.load(), 0);
    // Failed requests count too: 2 requests * 8 threads * 300 rounds = 4800.
    EXPECT_EQ(lv_fake_calls("GET", nullptr), 2 * kThreads * kRounds);
    // Rounds 0, 100 and 200 warn, so each thread adds 300 / 100 = 3, together 24.
    EXPECT_EQ(lvmeta_warning_count(), kThreads * (kRounds / 100));
    lv_test_reset_state();
}

}  // namespace

// What a host cannot see of the TMDb client: the compact JSON kept in each
// row, and every allocation of an operation failing in turn.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "failing_alloc.h"
#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

const char *const kThreeItems =
    R"({"page":1,"total_pages":1,"total_results":3,"results":[)"
    R"({"id":1,"title":"a"},{"id":2,"title":"b"},{"id":3,"title":"c"}]})";

class TmdbInternal : public ::testing::Test {
protected:
    void SetUp() override {
        lv_test_reset_state();
        backend.record = false;  // its own vectors would meet the failing allocations
        use(kThreeItems);
    }
    void TearDown() override {
        failing_alloc_disarm();
        lv_test_reset_state();
    }

    // Installs the backend answering `body`, with key "K".
    void use(const char *body) {
        backend.body = body;
        lvmeta_set_io(&backend.io);
        lvmeta_tmdb_set_key("K");
    }

    // Sweeps the allocations of op answering `body`; after each run `check`
    // sees the result code.
    void sweep(const char *body, const std::function<void()> &setup, const std::function<int()> &op,
               const std::function<void(int rc)> &check) {
        run_alloc_sweep({lv_test_reset_state,
                         [&] {
                             use(body);
                             if (setup) setup();
                         },
                         op, [&](int rc, bool failed) {
                             EXPECT_TRUE(failed || rc == LVMETA_OK)
                                 << "the run without a failure: " << rc;
                             check(rc);
                         }});
    }

    test_backend backend;
};

// The failures any request may meet before its answer is in hand.
bool request_failure(int rc, const std::string &message) {
    static const std::set<std::string> oom = {"oom building TMDb URL", "oom storing response body",
                                              "oom parsing TMDb response"};
    // The scripted backend's own copy of the body may fail too: it then
    // hands back no body, which is no JSON.
    return (rc == LVMETA_ERR_OOM && oom.count(message)) ||
           (rc == LVMETA_ERR_BAD_JSON && message == "TMDb response is not valid JSON");
}

// The compact JSON of a row's item, written from the kept document.
std::string item_json(const lvresult &r) {
    char *json = yyjson_val_write(r.item, 0, nullptr);
    std::string text = json ? json : "<none>";
    free(json);
    return text;
}

TEST_F(TmdbInternal, RowsKeepTheirItemInTheDocument) {
    use(R"({"results":[ { "id" : 7 ,
                          "title": "Amélie / x", "n": [1, 2.50, null], "o": {} },
                        42 ]})");
    ASSERT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_OK);
    lv_lock lk;
    ASSERT_EQ(g_lv.results.rows.nres, 2);
    EXPECT_EQ(item_json(g_lv.results.rows.res[0]), R"({"id":7,"title":"Amélie / x","n":[1,2.5,null],"o":{}})");
    EXPECT_EQ(item_json(g_lv.results.rows.res[1]), "42");
}

TEST_F(TmdbInternal, RowsOfEverySizeKeepTheirTextsAcrossBlocks) {
    // Rows share blocks, and an item's JSON is written ahead where its row
    // will lie: items of sizes from a few bytes to far past the average,
    // and a second answer replacing the first, must each keep exactly
    // their own texts.
    for (int round = 0; round < 2; ++round) {
        std::string body = R"({"results":[)";
        std::vector<std::string> items, titles;
        for (int i = 0; i < 150; ++i) {
            size_t len = (i * 37 + round * 11) % 23;
            if (i % 41 == 40) len = 5000;  // far past twice the average row
            titles.push_back(std::string(len, static_cast<char>('a' + i % 26)));
            items.push_back(R"({"id":)" + std::to_string(i + 1) + R"(,"title":")" + titles.back() +
                            R"(","vote_average":7.5,"genre_ids":[1,2]})");
            body += (i ? "," : "") + items.back();
        }
        body += "]}";
        use(body.c_str());
        ASSERT_EQ(lvmeta_tmdb_tv_on_the_air(1), LVMETA_OK) << lvmeta_last_error();
        lv_lock lk;
        ASSERT_EQ(g_lv.results.rows.nres, 150);
        for (int i = 0; i < 150; ++i) {
            const lvresult &r = g_lv.results.rows.res[i];
            ASSERT_EQ(item_json(r), items[i]) << i;
            EXPECT_STREQ(r.title, titles[i].c_str()) << i;
            EXPECT_EQ(r.id, std::to_string(i + 1)) << i;
            EXPECT_STREQ(r.media_type, "tv") << i;
            EXPECT_EQ(r.rating_permille, 750) << i;
        }
    }
}

TEST_F(TmdbInternal, AListKeepsTheRowsStoredBeforeMemoryRanOut) {
    bool third_append_failed = false;
    sweep(kThreeItems, nullptr, [] { return lvmeta_tmdb_tv_on_the_air(1); },
          [&](int rc) {
              std::string message = lvmeta_last_error();
              int n = lvmeta_result_count();
              if (rc == LVMETA_ERR_OOM && message == "oom storing results") {
                  EXPECT_LT(n, 3);
                  third_append_failed |= n == 2;
              } else if (rc != LVMETA_OK) {
                  EXPECT_TRUE(request_failure(rc, message)) << rc << " " << message;
              } else {
                  EXPECT_EQ(n, 3);
              }
              for (int i = 0; i < n; ++i) {
                  EXPECT_EQ(lvmeta_result_id(i), std::to_string(i + 1));
                  EXPECT_EQ(lvmeta_result_title(i), std::string(1, static_cast<char>('a' + i)));
              }
          });
    EXPECT_TRUE(third_append_failed);
}

TEST_F(TmdbInternal, FindKeepsItsPrefixAndTheIdOnTheFirstRow) {
    sweep(R"({"movie_results":[{"id":1}],"tv_results":[{"id":2}]})", nullptr,
          [] { return lvmeta_tmdb_find_by_imdb("tt1"); },
          [](int rc) {
              std::string message = lvmeta_last_error();
              EXPECT_TRUE(rc == LVMETA_OK || message == "oom storing find results" ||
                          request_failure(rc, message))
                  << rc << " " << message;
              int n = lvmeta_result_count();
              EXPECT_EQ(n == 2, rc == LVMETA_OK);
              for (int i = 0; i < n; ++i) EXPECT_EQ(lvmeta_result_id(i), std::to_string(i + 1));
              EXPECT_STREQ(lvmeta_result_imdb_id(1), "") << "out of range or without the id";
          });
}

TEST_F(TmdbInternal, TvDetailReportsTheSeasonsItCouldNotStore) {
    std::string show = fixture("tmdb_tv_details_1399.json");
    sweep(show.c_str(), nullptr, [] { return lvmeta_tmdb_tv_detail(1399); },
          [](int rc) {
              std::string message = lvmeta_last_error();
              int seasons = lvmeta_tv_season_count();
              if (rc == LVMETA_ERR_OOM && message == "oom storing tv_detail") {
                  EXPECT_EQ(lvmeta_result_count(), 0);
                  EXPECT_EQ(seasons, 0);
                  return;
              }
              bool seasons_lost = rc == LVMETA_ERR_OOM && message == "oom storing tv_detail seasons";
              if (rc != LVMETA_OK && !seasons_lost) {
                  EXPECT_TRUE(request_failure(rc, message)) << rc << " " << message;
                  return;
              }
              EXPECT_EQ(lvmeta_result_count(), 1);
              EXPECT_EQ(seasons < 9, seasons_lost) << "a lost season is reported, never hidden";
              for (int i = 1; i < seasons; ++i)
                  EXPECT_LT(lvmeta_tv_season_number(i - 1), lvmeta_tv_season_number(i));
              EXPECT_EQ(lvmeta_tv_last_episode_season(), 8);
          });
}

TEST_F(TmdbInternal, ExternalIdsChangeNothingWhenTheCopyFails) {
    const char *ids = R"({"imdb_id":"tt0944947"})";
    // before: row 0's IMDb id ahead of the call, null when the store is
    // empty (a new row may lose its copy inside the store, which reads "").
    auto check = [](int expected_rows, const char *before) {
        return [=](int rc) {
            std::string message = lvmeta_last_error();
            EXPECT_TRUE(rc == LVMETA_OK || message == "oom" || request_failure(rc, message))
                << rc << " " << message;
            EXPECT_EQ(lvmeta_result_count(), rc == LVMETA_OK ? 1 : expected_rows);
            if (before) {
                EXPECT_STREQ(lvmeta_result_imdb_id(0), rc == LVMETA_OK ? "tt0944947" : before);
            }
        };
    };
    sweep(ids, nullptr, [] { return lvmeta_tmdb_external_ids(1399, 1); }, check(0, nullptr));
    auto one_row = [] {
        lvresult r;
        r.source = lv_strdup("TMDB");
        r.id = lv_strdup("1399");
        r.title = lv_strdup("t");
        r.imdb_id = lv_strdup("old");
        lv_lock lk;
        lv_result_add_locked(&r);
        lv_result_free(&r);
    };
    sweep(ids, one_row, [] { return lvmeta_tmdb_external_ids(1399, 1); }, check(1, "old"));
}

TEST_F(TmdbInternal, ABearerTokenAloneIsRefusedWhateverMemoryHolds) {
    lvmeta_shutdown();
    lvmeta_set_io(&backend.io);
    ASSERT_EQ(lvmeta_tmdb_set_bearer("TOKEN"), LVMETA_OK);
    for (long k = 0; k <= 2; ++k) {
        failing_alloc_arm(k);
        EXPECT_EQ(lvmeta_tmdb_tv_detail(1), LVMETA_ERR_NO_KEY) << k;
        failing_alloc_disarm();
        // Unless the copy of the text itself was the allocation that failed.
        std::string error = lvmeta_last_error();
        EXPECT_TRUE(error.empty() ||
                    error == "bearer-only auth needs header support — set an api_key (v3) for now")
            << error;
    }
}

}  // namespace

// The result store and its accessors, the paging counters and seasons.
#include <gtest/gtest.h>
#include <limits.h>

#include <string>

#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// The tests assert exact capacities, which holds only if each starts with no row array; the reset
// in SetUp provides that.
class Store : public ::testing::Test {
protected:
    void SetUp() override { lv_test_reset_state(); }
    void TearDown() override { lv_test_reset_state(); }
};

// Adds a row whose texts all derive from n, as a producer would.
int add_row(int n) {
    // Row n added to an empty store lands at index n, so a test can work out the expected texts
    // from the index alone.
    std::string id = std::to_string(n);
    std::string title = "title " + id;
    lvresult r;
    r.source = lv_strdup("TMDB");
    r.id = lv_strdup(id.c_str());
    r.imdb_id = lv_strdup(("tt" + id).c_str());
    r.title = lv_strdup(title.c_str());
    r.original_title = lv_strdup(("original " + id).c_str());
    r.overview = lv_strdup(("overview " + id).c_str());
    r.media_type = lv_strdup("movie");
    r.poster_path = lv_strdup(("/p" + id + ".jpg").c_str());
    r.backdrop_path = lv_strdup(("/b" + id + ".jpg").c_str());
    r.feed_url = lv_strdup(("https://feed/" + id).c_str());
    // The three numbers use different scales, for example 2002, 20 and 200 for n = 2, so swapped
    // accessors show up from row 1 on.
    r.year = 2000 + n;
    r.rating_permille = 10 * n;
    r.popularity_permille = 100 * n;
    int rc;
    {
        // lv_result_add_locked needs the caller to hold the lock. The scope covers just that call;
        // building and freeing r touch no shared state.
        lv_lock lk;
        rc = lv_result_add_locked(&r);
    }
    // Runs whatever rc is, because r still has to be released after a failed add. The stored row
    // must stay readable afterwards, which the accessor tests check.
    lv_result_free(&r);
    return rc;
}

// Pairs an accessor with the text that add_row(n) stored for it, so one loop covers the text
// fields. A new text field needs a line in add_row and one in k_texts.
struct text_accessor {
    const char *name;
    const char *(*read)(int);
    std::string (*expected)(int);
};

// The lambdas capture nothing and therefore convert to plain function pointers. Their return type
// must be exactly std::string, which is why the constant texts are wrapped.
const text_accessor k_texts[] = {
    {"source", lvmeta_result_source, [](int) { return std::string("TMDB"); }},
    {"id", lvmeta_result_id, [](int n) { return std::to_string(n); }},
    {"imdb_id", lvmeta_result_imdb_id, [](int n) { return "tt" + std::to_string(n); }},
    {"title", lvmeta_result_title, [](int n) { return "title " + std::to_string(n); }},
    {"original_title", lvmeta_result_original_title,
     [](int n) { return "original " + std::to_string(n); }},
    {"overview", lvmeta_result_overview, [](int n) { return "overview " + std::to_string(n); }},
    {"media_type", lvmeta_result_media_type, [](int) { return std::string("movie"); }},
    {"poster_path", lvmeta_result_poster_path,
     [](int n) { return "/p" + std::to_string(n) + ".jpg"; }},
    {"backdrop_path", lvmeta_result_backdrop_path,
     [](int n) { return "/b" + std::to_string(n) + ".jpg"; }},
    {"feed_url", lvmeta_result_feed_url, [](int n) { return "https://feed/" + std::to_string(n); }},
};

struct number_accessor {
    const char *name;
    int (*read)(int);
    int (*expected)(int);
};

const number_accessor k_numbers[] = {
    {"year", lvmeta_result_year, [](int n) { return 2000 + n; }},
    {"rating", lvmeta_result_rating_permille, [](int n) { return 10 * n; }},
    {"popularity", lvmeta_result_popularity_permille, [](int n) { return 100 * n; }},
};

// An index outside the store gives "" for texts and -1 for numbers, never null. The name and index
// are streamed because the loop alone would not tell which accessor failed.
void expect_out_of_range(int i) {
    for (const text_accessor &a : k_texts) EXPECT_STREQ(a.read(i), "") << a.name << " " << i;
    for (const number_accessor &a : k_numbers) EXPECT_EQ(a.read(i), -1) << a.name << " " << i;
}

TEST_F(Store, StartsEmpty) {
    EXPECT_EQ(lvmeta_result_count(), 0);
    expect_out_of_range(0);
    EXPECT_EQ(lvmeta_total_pages(), 0);
    EXPECT_EQ(lvmeta_total_results(), 0);
    EXPECT_EQ(lvmeta_page(), 0);
    EXPECT_EQ(lvmeta_tv_season_count(), 0);
    EXPECT_EQ(lvmeta_tv_season_number(0), -1);
    EXPECT_STREQ(lvmeta_tv_season_poster(0), "");
    // The last-episode values start at 0, whereas a season number asked for by a bad index is -1.
    EXPECT_EQ(lvmeta_tv_last_episode_season(), 0);
    EXPECT_EQ(lvmeta_tv_last_episode_number(), 0);
}

TEST_F(Store, AccessorsReadEachFieldOfEachRow) {
    for (int n = 0; n < 3; ++n) ASSERT_EQ(add_row(n), 0);
    ASSERT_EQ(lvmeta_result_count(), 3);
    for (int n = 0; n < 3; ++n) {
        for (const text_accessor &a : k_texts) EXPECT_EQ(a.read(n), a.expected(n)) << a.name;
        for (const number_accessor &a : k_numbers) EXPECT_EQ(a.read(n), a.expected(n)) << a.name;
    }
    // Index 3 is one past the last row; INT_MIN catches a range check that does arithmetic on the
    // index before comparing it.
    expect_out_of_range(3);
    expect_out_of_range(-1);
    expect_out_of_range(INT_MIN);
}

TEST_F(Store, NullFieldsReadAsEmptyText) {
    // Only three texts are set; the others stay null and must read as "" through the accessors.
    lvresult r;
    r.source = lv_strdup("ITUNES");
    r.id = lv_strdup("42");
    r.title = lv_strdup("Show");
    r.year = -1;
    {
        lv_lock lk;
        ASSERT_EQ(lv_result_add_locked(&r), 0);
    }
    lv_result_free(&r);
    // lv_result_free also nulls the pointers, so the struct holds no dangling text afterwards.
    EXPECT_EQ(r.source, nullptr);
    for (const text_accessor &a : k_texts) EXPECT_NE(a.read(0), nullptr) << a.name;
    EXPECT_STREQ(lvmeta_result_imdb_id(0), "");
    EXPECT_STREQ(lvmeta_result_overview(0), "");
    EXPECT_STREQ(lvmeta_result_feed_url(0), "");
    EXPECT_EQ(lvmeta_result_year(0), -1);

    lvresult nothing;  // even null source, id and title are stored as ""
    // Held until the test ends, so the second row, index 1, is read straight from g_lv instead of
    // through an accessor.
    lv_lock lk;
    EXPECT_EQ(lv_result_add_locked(&nothing), 0);
    EXPECT_STREQ(g_lv.results.rows.res[1].title, "");
}

TEST_F(Store, GrowsFrom16ByDoublingAndKeepsStringsInPlace) {
    // Sixteen rows fill the first array exactly; the next add is the one that must grow it.
    for (int n = 0; n < 16; ++n) ASSERT_EQ(add_row(n), 0);
    EXPECT_EQ(g_lv.results.rows.capres, 16);
    // Taken before the growth and read after it: an accessor's pointer has to outlive a move of
    // the row array.
    const char *title0 = lvmeta_result_title(0);
    const char *title15 = lvmeta_result_title(15);

    ASSERT_EQ(add_row(16), 0);
    EXPECT_EQ(g_lv.results.rows.capres, 32);
    EXPECT_EQ(lvmeta_result_count(), 17);
    EXPECT_STREQ(title0, "title 0") << "growth moves rows, not their strings";
    EXPECT_STREQ(title15, "title 15");
    for (int n = 0; n < 17; ++n) EXPECT_EQ(lvmeta_result_year(n), 2000 + n);
}

TEST_F(Store, ClearEmptiesTheStoreForTheNextRows) {
    for (int n = 0; n < 20; ++n) ASSERT_EQ(add_row(n), 0);
    {
        lv_lock lk;
        lv_results_clear_locked();
    }
    EXPECT_EQ(lvmeta_result_count(), 0);
    EXPECT_EQ(g_lv.results.rows.capres, 0) << "an answer's rows are released with their array";
    expect_out_of_range(0);
    // After the clear the capacity is 0, so 32 rows go through the first array of 16 and one
    // doubling again.
    for (int n = 0; n < 32; ++n) ASSERT_EQ(add_row(n), 0);
    EXPECT_EQ(lvmeta_result_count(), 32);
    EXPECT_EQ(lvmeta_result_title(31), std::string("title 31"));
}

TEST_F(Store, ShutdownEmptiesRowsAndSeasonsAndKeepsCounters) {
    for (int n = 0; n < 3; ++n) ASSERT_EQ(add_row(n), 0);
    {
        lv_lock lk;
        // num and poster are parallel arrays that share cap and n. Both are resized before cap is
        // raised, and n is set only once the three slots are filled, so the counts never cover a
        // slot without content.
        ASSERT_TRUE(lv_resize(g_lv.results.seasons.num, 8));
        ASSERT_TRUE(lv_resize(g_lv.results.seasons.poster, 8));
        g_lv.results.seasons.cap = 8;
        const int numbers[] = {0, 1, 2};
        const char *posters[] = {"/s0.jpg", "", "/s2.jpg"};
        for (int i = 0; i < 3; ++i) {
            g_lv.results.seasons.num[i] = numbers[i];
            g_lv.results.seasons.poster[i] = lv_strdup(posters[i]);
        }
        g_lv.results.seasons.n = 3;
        g_lv.report.total_pages = 7;
        g_lv.report.total_results = 130;
        g_lv.report.page = 2;
        g_lv.report.last_ep_season = 3;
        g_lv.report.last_ep_number = 10;
    }
    EXPECT_EQ(lvmeta_tv_season_count(), 3);
    // Season 0 is a real number here, which is why a bad index reports -1 and not 0.
    EXPECT_EQ(lvmeta_tv_season_number(0), 0);
    EXPECT_EQ(lvmeta_tv_season_number(2), 2);
    EXPECT_EQ(lvmeta_tv_season_number(3), -1);
    EXPECT_EQ(lvmeta_tv_season_number(-1), -1);
    EXPECT_STREQ(lvmeta_tv_season_poster(0), "/s0.jpg");
    // A stored empty poster and an index out of range both read as ""; only the season count tells
    // them apart.
    EXPECT_STREQ(lvmeta_tv_season_poster(1), "");
    EXPECT_STREQ(lvmeta_tv_season_poster(3), "");

    lvmeta_shutdown();
    EXPECT_EQ(lvmeta_result_count(), 0);
    EXPECT_EQ(g_lv.results.rows.res, nullptr);
    EXPECT_EQ(g_lv.results.rows.capres, 0);
    EXPECT_EQ(lvmeta_tv_season_count(), 0);
    EXPECT_EQ(g_lv.results.seasons.cap, 0);
    // The counters live in g_lv.report, apart from the rows and seasons that shutdown releases.
    EXPECT_EQ(lvmeta_total_pages(), 7);
    EXPECT_EQ(lvmeta_total_results(), 130);
    EXPECT_EQ(lvmeta_page(), 2);
    EXPECT_EQ(lvmeta_tv_last_episode_season(), 3);
    EXPECT_EQ(lvmeta_tv_last_episode_number(), 10);

    ASSERT_EQ(add_row(0), 0);
    EXPECT_EQ(g_lv.results.rows.capres, 16) << "the next rows start a new array";
}

// A debug build stops a caller that runs a _locked function without the
// lock; a release build has no check to make.
TEST(LockDiscipline, LockedFunctionsRefuseACallerWithoutTheLock) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check exists in debug builds only";
#else
    // The threadsafe style runs the death test in a freshly started process, so threads or locks
    // of the parent do not get in its way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "held" is matched against what the dying process writes to stderr, so a crash for another
    // reason fails the test.
    EXPECT_DEATH(lv_results_clear_locked(), "held");
    {
        lv_lock lk;
        lv_results_clear_locked();  // with the lock: fine
    }
#endif
}

}  // namespace

// Allocation failures in the service clients: every allocation of a lookup
// or search is made to fail in turn; each run must end in one of the
// outcomes its failure table allows and release everything at shutdown.
#include <functional>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "service_test.h"

namespace {

struct outcome {
    int rc;
    std::string error;
    std::vector<std::string> rows;
    paging counters;
};

class ServiceOom : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        backend.record = false;  // its own vectors would fail too
    }
    void TearDown() override {
        failing_alloc_disarm();
        ServiceTest::TearDown();
    }

    // Before each run: an OMDb key, the previous rows, and a last error that
    // only a failure without a message of its own leaves in place. The
    // backend is scripted by pointer so that the test allocates nothing.
    void prepare(const std::string &body) {
        lvmeta_omdb_set_key("K");
        backend.body = k_previous_body;
        lvmeta_itunes_lookup(1);
        lvmeta_itunes_lookup(0);
        backend.body = body.c_str();
    }
    static constexpr const char *k_untouched_error = "itunes_lookup: id > 0";

    // Sweeps the allocations of op answering `body`; the run without a
    // failure must return `clean_rc`. Returns every outcome.
    std::vector<outcome> sweep(const std::string &body, const std::function<int()> &op,
                               int clean_rc = LVMETA_OK) {
        std::vector<outcome> seen;
        run_alloc_sweep({lvmeta_shutdown, [&] { prepare(body); }, op, [&](int rc, bool failed) {
                             seen.push_back({rc, lvmeta_last_error(), all_rows(), current_paging()});
                             if (!failed) {
                                 EXPECT_EQ(rc, clean_rc) << "the run without a failure";
                             }
                         }});
        return seen;
    }

    // (A run may also end in LVMETA_ERR_BAD_JSON: the scripted backend's
    // own copy of the body failed, so it handed back no body.)
    // True when a run failed before the answer was stored, leaving the
    // previous rows and counters: escaping, the GET path or the parser.
    static bool left_previous(const outcome &o) {
        return o.rows == std::vector<std::string>{k_previous_row} &&
               o.counters == k_previous_paging;
    }
};

TEST_F(ServiceOom, OmdbLookup) {
    bool store_failed = false, url_failed = false;
    for (const outcome &o : sweep(R"({"Title":"T"})", [] { return lvmeta_omdb_by_title("a b"); })) {
        SCOPED_TRACE(o.error);
        if (o.rc == LVMETA_OK) {
            // A stored row is whole: its texts are copied in one block.
            EXPECT_EQ(o.rows, std::vector<std::string>{
                                  "OMDB title=T year=-1 media=movie rating=-1 popularity=0"});
        } else if (o.error == "oom storing OMDb result") {
            EXPECT_EQ(o.rc, LVMETA_ERR_OOM);
            EXPECT_TRUE(o.rows.empty());
            store_failed = true;
        } else {
            EXPECT_TRUE(o.rc == LVMETA_ERR_OOM || o.rc == LVMETA_ERR_BAD_JSON) << o.rc;
            EXPECT_TRUE(left_previous(o));
            EXPECT_NE(o.error, k_untouched_error) << "every failure says what failed";
            url_failed |= o.rc == LVMETA_ERR_OOM && o.error == "oom building OMDb URL";
        }
    }
    EXPECT_TRUE(store_failed);
    EXPECT_TRUE(url_failed);
}

TEST_F(ServiceOom, OmdbNotFound) {
    bool store_failed = false;
    for (const outcome &o :
         sweep(R"({"Response":"False","Error":"Movie not found!"})",
               [] { return lvmeta_omdb_by_imdb("tt1"); }, LVMETA_ERR_NOT_FOUND)) {
        SCOPED_TRACE(o.error);
        if (o.rc == LVMETA_ERR_NOT_FOUND) {
            EXPECT_EQ(o.rows, std::vector<std::string>{"OMDB year=0 rating=0 popularity=0"});
        } else if (o.rc == LVMETA_ERR_OOM && o.rows.empty()) {
            EXPECT_EQ(o.error, "oom storing OMDb result");
            store_failed = true;
        } else {
            EXPECT_TRUE(o.rc == LVMETA_ERR_OOM || o.rc == LVMETA_ERR_BAD_JSON) << o.rc;
            EXPECT_TRUE(left_previous(o));
        }
    }
    EXPECT_TRUE(store_failed);
}

TEST_F(ServiceOom, ItunesSearch) {
    bool partly_stored = false, url_failed = false;
    const std::string body =
        R"({"resultCount":3,"results":[{"trackId":1},{"trackId":2},{"trackId":3}]})";
    for (const outcome &o :
         sweep(body, [] { return lvmeta_itunes_search("a b", "c d", 5, "e f"); })) {
        SCOPED_TRACE(o.error);
        if (o.rc == LVMETA_OK) {
            EXPECT_EQ(o.rows.size(), 3u);
        } else if (o.error == "oom storing iTunes results") {
            EXPECT_EQ(o.rc, LVMETA_ERR_OOM);
            EXPECT_EQ(o.counters, (paging{3, 1, 1}));
            ASSERT_LT(o.rows.size(), 3u);
            for (size_t i = 0; i < o.rows.size(); ++i)
                EXPECT_EQ(o.rows[i], "ITUNES id=" + std::to_string(i + 1) +
                                         " year=-1 rating=-1 popularity=-1");
            partly_stored |= !o.rows.empty();
        } else {
            EXPECT_TRUE(o.rc == LVMETA_ERR_OOM || o.rc == LVMETA_ERR_BAD_JSON) << o.rc;
            EXPECT_TRUE(left_previous(o));
            EXPECT_NE(o.error, k_untouched_error) << "every failure says what failed";
            url_failed |= o.rc == LVMETA_ERR_OOM && o.error == "oom building iTunes URL";
        }
    }
    EXPECT_TRUE(partly_stored) << "the rows stored before the failure stay";
    EXPECT_TRUE(url_failed);
}

}  // namespace

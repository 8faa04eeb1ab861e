// Allocation failures in client calls: every allocation of a call, from
// making its client to freeing its result, fails in turn; each run ends in
// a code its operation allows, with a text, and leaves nothing behind.
#include <stdio.h>

#include <functional>
#include <string>

#include "alloc_sweep.h"
#include "client_operations.h"

namespace {

// Sweeps one operation: the run without failures sets the code and row
// count every failed run is held to.
void sweep(const std::string &body, const std::function<lvmeta_result *(lvmeta_client *)> &call) {
    test_backend backend;
    backend.record = false;  // its own vectors would fail too
    backend.body = body.c_str();
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "TKEY";
    o.omdb_key = "OKEY";
    o.io = &backend.io;

    // The code and rows of the run without failures.
    lvmeta_client *c = nullptr;
    ASSERT_EQ(lvmeta_client_new(&o, &c), LVMETA_OK);
    lvmeta_result *clean = call(c);
    int clean_rc = lvmeta_result_code(clean);
    int clean_rows = lvmeta_row_count(clean) + lvmeta_episode_count(clean);
    lvmeta_result_free(clean);
    lvmeta_client_free(c);

    // Kept without allocating: the test's own blocks would count.
    int rows = 0;
    char error[256] = "";
    long points = run_alloc_sweep(
        {lvmeta_shutdown, nullptr,
         [&] {
             lvmeta_client *client = nullptr;
             int rc = lvmeta_client_new(&o, &client);
             if (rc != LVMETA_OK) return rc;
             lvmeta_result *r = call(client);
             lvmeta_client_free(client);
             if (!r) return LVMETA_ERR_OOM;
             rc = lvmeta_result_code(r);
             rows = lvmeta_row_count(r) + lvmeta_episode_count(r);
             snprintf(error, sizeof error, "%s", lvmeta_result_error(r));
             lvmeta_result_free(r);
             return rc;
         },
         [&](int rc, bool failed) {
             if (!failed) {
                 EXPECT_EQ(rc, clean_rc);
                 EXPECT_EQ(rows, clean_rows);
                 return;
             }
             // The scripted backend's own copy of the body may fail: it
             // then hands back no body, which is no JSON.
             EXPECT_TRUE(rc == clean_rc || rc == LVMETA_ERR_OOM || rc == LVMETA_ERR_BAD_JSON)
                 << rc << " " << error;
             if (rc == LVMETA_ERR_OOM) {
                 EXPECT_LE(rows, clean_rows);
             }
         }});
    EXPECT_GT(points, 3);
}

TEST(ClientOom, EveryOperationEndsCleanlyAtEveryFailurePoint) {
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        sweep(op.body, op.client);
    }
}

TEST(ClientOom, EveryClientOnlyOperationEndsCleanlyAtEveryFailurePoint) {
    for (const ClientOperation &op : client_only_operations()) {
        SCOPED_TRACE(op.name);
        sweep(op.body, op.client);
    }
}

}  // namespace

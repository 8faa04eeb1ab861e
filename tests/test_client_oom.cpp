// Allocation failures in client calls: every allocation of a call, from
// making its client to freeing its result, fails in turn; each run ends in
// a code its operation allows, with a text, and leaves nothing behind.
#include <stdio.h>
#include <string.h>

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

// A scan of the name twice over, ended by `finish` (run or start): the
// code of the first identity that is not OK, or of the last, with the
// match and episode title of the last read; OOM when a step found no
// memory.
int scan_of_two(lvmeta_client *c, const char *name, int *id, char *episode,
                int (*finish)(lvmeta_scan *)) {
    lvmeta_scan *s = lvmeta_scan_new(c);
    if (!s) return LVMETA_ERR_OOM;
    int rc = lvmeta_scan_add(s, name, strlen(name));
    if (rc == LVMETA_OK) rc = lvmeta_scan_add(s, name, strlen(name));
    if (rc == LVMETA_OK) rc = finish(s);
    for (int i = 0; rc == LVMETA_OK && i < 2; ++i) {
        const lvmeta_identity *r = lvmeta_scan_identity(s, i);
        if (!r) rc = LVMETA_ERR_OOM;
        else rc = lvmeta_identity_code(r);
        *id = lvmeta_identity_tmdb_id(r);
        snprintf(episode, 64, "%s", lvmeta_identity_episode_title(r));
    }
    lvmeta_scan_free(s);
    return rc;
}

// Identification makes several requests and keeps what they share: each
// allocation of a name's search, season lookup, ranking and identity
// fails in turn, alone and in a scan.
TEST(ClientOom, IdentificationEndsCleanlyAtEveryFailurePoint) {
    // One answer for every request: the search's results and the season's
    // episodes side by side.
    const char *body =
        "{\"page\":1,\"results\":[{\"id\":1396,\"name\":\"Breaking Bad\",\"first_air_date\":\"2008-01-20\","
        "\"popularity\":90}],\"season_number\":1,\"episodes\":[{\"id\":62085,\"episode_number\":1,\"name\":\"Pilot\"}]}";
    const char *name = "Breaking.Bad.S01E01.720p.mkv";
    struct way {
        const char *what;
        // The identity's code, its match and episode title, through a
        // client made in the run; OOM when not even an identity came.
        std::function<int(lvmeta_client *, int *, char *)> run;
    };
    const way ways[] = {
        {"one name",
         [&](lvmeta_client *c, int *id, char *episode) {
             lvmeta_identity *r = lvmeta_client_identify(c, name, strlen(name));
             if (!r) return static_cast<int>(LVMETA_ERR_OOM);
             int rc = lvmeta_identity_code(r);
             *id = lvmeta_identity_tmdb_id(r);
             snprintf(episode, 64, "%s", lvmeta_identity_episode_title(r));
             lvmeta_identity_free(r);
             return rc;
         }},
        {"a scan of two",
         [&](lvmeta_client *c, int *id, char *episode) {
             return scan_of_two(c, name, id, episode, [](lvmeta_scan *s) {
                 // One job: glibc's thread start asserts on an allocation
                 // that fails without ENOMEM, as the sweep's do.
                 return lvmeta_scan_run(s, 1);
             });
         }},
        {"a started scan of two",
         [&](lvmeta_client *c, int *id, char *episode) {
             return scan_of_two(c, name, id, episode, [](lvmeta_scan *s) {
                 // The backend answers inside start: the scan is over
                 // before lvmeta_scan_start returns, whatever failed on
                 // the way.
                 int over = 0;
                 int rc = lvmeta_scan_start(
                     s, 2, [](void *user, lvmeta_scan *) { ++*static_cast<int *>(user); }, &over);
                 if (rc == LVMETA_OK) {
                     EXPECT_EQ(over, 1);
                 }
                 return rc;
             });
         }},
    };
    for (const way &w : ways) {
        SCOPED_TRACE(w.what);
        test_backend backend;
        backend.record = false;
        backend.body = body;
        lvmeta_client_options o{};
        o.struct_size = sizeof o;
        o.tmdb_key = "TKEY";
        o.io = &backend.io;
        int id = -1;
        char episode[64] = "";
        long points = run_alloc_sweep(
            {lvmeta_shutdown, nullptr,
             [&] {
                 id = -1;
                 episode[0] = '\0';
                 lvmeta_client *client = nullptr;
                 int rc = lvmeta_client_new(&o, &client);
                 if (rc != LVMETA_OK) return rc;
                 rc = w.run(client, &id, episode);
                 lvmeta_client_free(client);
                 return rc;
             },
             [&](int rc, bool failed) {
                 if (!failed) {
                     EXPECT_EQ(rc, LVMETA_OK);
                     EXPECT_EQ(id, 1396);
                     EXPECT_STREQ(episode, "Pilot");
                     return;
                 }
                 EXPECT_TRUE(rc == LVMETA_OK || rc == LVMETA_ERR_OOM || rc == LVMETA_ERR_BAD_JSON) << rc;
                 if (rc == LVMETA_OK) {
                     EXPECT_TRUE(id == 1396 || id == -1) << id;
                 }
             }});
        EXPECT_GT(points, 10);
    }
}

}  // namespace

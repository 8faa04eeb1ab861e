// Configuration setters, diagnostics getters, errors, warnings and shutdown.
#include <gtest/gtest.h>

#include <string>

#include "lvmeta_internal.h"
#include "state_reset.h"
#include "test_backend.h"

namespace {

// Both hooks reset the process-wide g_lv, so a test can change keys, counters or the backend
// without the next one noticing, even when an ASSERT leaves the body early.
class State : public ::testing::Test {
protected:
    void SetUp() override { lv_test_reset_state(); }
    void TearDown() override { lv_test_reset_state(); }
};

// Takes a pointer to member, so one helper can read whichever credential a table row names. The
// std::string is built while lk is still held, so no pointer into the shared state leaves the
// function. A null creds block and a null member both read as "<unset>".
std::string field(char *lv_creds::*f) {
    lv_lock lk;
    const lv_creds *c = g_lv.config.creds;
    return c && c->*f ? c->*f : "<unset>";
}

TEST_F(State, StartsEmptyAndGettersNeverReturnNull) {
    EXPECT_EQ(lvmeta_last_http_code(), 0);
    EXPECT_STREQ(lvmeta_last_url(), "");
    EXPECT_STREQ(lvmeta_last_error(), "");
    EXPECT_STREQ(lvmeta_result_json(), "");
    EXPECT_EQ(lvmeta_warning_count(), 0);
    EXPECT_STREQ(lvmeta_warning(0), "");
    EXPECT_STREQ(lvmeta_warning(-1), "");
}

TEST_F(State, SecretSettersRefuseEmptyValuesAndKeepTheOldOne) {
    // stored names the member that set must write, and refusal is the exact message expected for a
    // null or empty value.
    struct Case {
        const char *name;
        int (*set)(const char *);
        char *lv_creds::*stored;
        const char *refusal;
    } cases[] = {
        {"tmdb key", lvmeta_tmdb_set_key, &lv_creds::tmdb_key,
         "tmdb key must be non-empty (no defaults, SPEC 1)"},
        {"bearer", lvmeta_tmdb_set_bearer, &lv_creds::tmdb_bearer, "bearer token must be non-empty"},
        {"omdb key", lvmeta_omdb_set_key, &lv_creds::omdb_key,
         "omdb key must be non-empty (no defaults, SPEC 1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field(c.stored), "<unset>");
        EXPECT_EQ(c.set("first"), LVMETA_OK);
        EXPECT_EQ(c.set("second"), LVMETA_OK);
        EXPECT_EQ(field(c.stored), "second");
        // The cast gives both list elements the type const char *; a bare nullptr next to "" would
        // leave the loop's initializer list without a single deducible type.
        for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
            // Overwrites the message left by the previous round, so the refusal text below can
            // only come from this call.
            lv_set_error("%s", "before");
            EXPECT_EQ(c.set(bad), LVMETA_ERR_INVALID_ARG);
            EXPECT_STREQ(lvmeta_last_error(), c.refusal);
            EXPECT_EQ(field(c.stored), "second");
        }
    }
    // Key and token are independent.
    EXPECT_EQ(field(&lv_creds::tmdb_key), "second");
    EXPECT_EQ(field(&lv_creds::tmdb_bearer), "second");
}

TEST_F(State, LanguageDefaultsToEnUs) {
    // The default is not stored up front: the member stays unset until the setter runs, and a null
    // or empty argument then writes "en-US".
    EXPECT_EQ(field(&lv_creds::language), "<unset>");
    EXPECT_EQ(lvmeta_set_language("de-DE"), LVMETA_OK);
    EXPECT_EQ(field(&lv_creds::language), "de-DE");
    EXPECT_EQ(lvmeta_set_language(nullptr), LVMETA_OK);
    EXPECT_EQ(field(&lv_creds::language), "en-US");
    // Moves away from the default first; otherwise an empty argument that was merely ignored would
    // pass as well.
    EXPECT_EQ(lvmeta_set_language("fr"), LVMETA_OK);
    EXPECT_EQ(lvmeta_set_language(""), LVMETA_OK);
    EXPECT_EQ(field(&lv_creds::language), "en-US");
}

TEST_F(State, TimeoutAcceptsZeroAndRefusesNegatives) {
    EXPECT_EQ(lvmeta_set_timeout_ms(2500), LVMETA_OK);
    EXPECT_EQ(lvmeta_set_timeout_ms(-1), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_last_error(), "timeout must be >= 0");
    // Still 2500, so the refused -1 was not stored before the check.
    EXPECT_EQ(g_lv.backend.timeout_ms, 2500);
    EXPECT_EQ(lvmeta_set_timeout_ms(0), LVMETA_OK);
    EXPECT_EQ(g_lv.backend.timeout_ms, 0);
}

TEST_F(State, ErrorsAreCutAt1023BytesAndOutliveSuccesses) {
    std::string long_text(3000, 'e');
    lv_set_error("%s", long_text.c_str());
    EXPECT_EQ(std::string(lvmeta_last_error()), long_text.substr(0, 1023));

    lv_set_error("failed: %d", 7);
    // A successful call leaves the last error alone, so callers must go by the return code and not
    // by the text.
    EXPECT_EQ(lvmeta_set_timeout_ms(5), LVMETA_OK);
    EXPECT_STREQ(lvmeta_last_error(), "failed: 7");
}

TEST_F(State, WarningsAccumulateInOrderUntilShutdown) {
    // Nine entries leave a capacity of 16, so the list grows in blocks. Index 9 is then one past
    // the end and reads as "", like -1.
    for (int i = 0; i < 9; ++i) lv_add_warning("warning %d", i);
    ASSERT_EQ(lvmeta_warning_count(), 9);
    EXPECT_EQ(g_lv.warnings.capwarn, 16);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(lvmeta_warning(i), "warning " + std::to_string(i));
    EXPECT_STREQ(lvmeta_warning(9), "");
    EXPECT_STREQ(lvmeta_warning(-1), "");

    // A text handed out earlier survives the growth of the list.
    const char *first = lvmeta_warning(0);
    // Forty entries exceed the capacity of 16, so the list has to grow while first is still held.
    for (int i = 9; i < 40; ++i) lv_add_warning("warning %d", i);
    EXPECT_STREQ(first, "warning 0");

    std::string long_text(2000, 'w');
    lv_add_warning("%s", long_text.c_str());
    EXPECT_EQ(std::string(lvmeta_warning(40)), long_text.substr(0, 511));
    // 511 bytes would end inside the last of these two-byte characters.
    std::string accents;
    // 300 characters make 600 bytes. A cut at 511 would keep 255 characters and half of the next,
    // so the text ends at 2 * 255 = 510.
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    lv_add_warning("%s", accents.c_str());
    EXPECT_EQ(std::string(lvmeta_warning(41)), accents.substr(0, 510));

    lvmeta_shutdown();
    EXPECT_EQ(lvmeta_warning_count(), 0);
    EXPECT_STREQ(lvmeta_warning(0), "");
}

TEST_F(State, ShutdownReleasesOwnedStateAndKeepsTheRest) {
    test_backend backend;
    // An unusual status, so the check after shutdown cannot pass on a default value.
    backend.code = 418;
    lvmeta_set_io(&backend.io);
    lvmeta_tmdb_set_key("k");
    lvmeta_tmdb_set_bearer("b");
    lvmeta_omdb_set_key("o");
    lvmeta_set_language("de");
    lvmeta_set_timeout_ms(99);
    lv_add_warning("%s", "w");
    lvmeta_itunes_lookup(1);
    ASSERT_NE(std::string(lvmeta_last_url()), "");
    // Set after the lookup, so "e" is the last error whatever the lookup reported.
    lv_set_error("%s", "e");
    {
        lv_lock lk;
        lv_buf_adds(&g_lv.exchange.raw_json, "{\"page\":1}");
    }
    EXPECT_STREQ(lvmeta_result_json(), "{\"page\":1}");
    // The fake is not the installed backend here; the route only gives shutdown a non-empty table
    // to release.
    ASSERT_EQ(lv_fake_set("GET", "u", 200, "b"), LVMETA_OK);
    {
        lv_lock lk;
        // Five different values, so a getter that reads the wrong counter is caught.
        g_lv.report.total_pages = 3;
        g_lv.report.total_results = 50;
        g_lv.report.page = 2;
        g_lv.report.last_ep_season = 4;
        g_lv.report.last_ep_number = 9;
    }

    lvmeta_shutdown();
    lvmeta_shutdown();  // harmless a second time

    for (auto f : {&lv_creds::tmdb_key, &lv_creds::tmdb_bearer, &lv_creds::omdb_key,
                   &lv_creds::language})
        EXPECT_EQ(field(f), "<unset>");
    EXPECT_STREQ(lvmeta_last_url(), "");
    EXPECT_STREQ(lvmeta_last_error(), "");
    EXPECT_STREQ(lvmeta_result_json(), "");
    EXPECT_EQ(lvmeta_warning_count(), 0);
    EXPECT_EQ(lv_fake_calls(nullptr, nullptr), 0);
    EXPECT_EQ(g_lv.routes.nroute, 0);

    // From here on come the values that shutdown must leave: last status, timeout, paging counters
    // and last episode.
    EXPECT_EQ(lvmeta_last_http_code(), 418);
    EXPECT_EQ(g_lv.backend.timeout_ms, 99);
    EXPECT_EQ(lvmeta_total_pages(), 3);
    EXPECT_EQ(lvmeta_total_results(), 50);
    EXPECT_EQ(lvmeta_page(), 2);
    EXPECT_EQ(lvmeta_tv_last_episode_season(), 4);
    EXPECT_EQ(lvmeta_tv_last_episode_number(), 9);

    // The installed backend is still used.
    lvmeta_itunes_lookup(2);
    // One URL from the lookup before the shutdown and one from the lookup after it.
    EXPECT_EQ(backend.urls.size(), 2u);
}

}  // namespace

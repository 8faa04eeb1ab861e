// The promise every accessor keeps whatever failed before: a text, never
// null, for every index in and around the stored rows.
#ifndef LVMETA_TEST_READABLE_H
#define LVMETA_TEST_READABLE_H

#include <gtest/gtest.h>

#include "lvmeta.h"

inline void expect_accessors_readable() {
    for (const char *(*text)() : {lvmeta_last_url, lvmeta_last_error, lvmeta_result_json})
        EXPECT_NE(text(), nullptr);
    for (int i = -1; i <= lvmeta_warning_count(); ++i) EXPECT_NE(lvmeta_warning(i), nullptr);
    for (int i = -1; i <= lvmeta_tv_season_count(); ++i)
        EXPECT_NE(lvmeta_tv_season_poster(i), nullptr);
    for (int i = -1; i <= lvmeta_result_count(); ++i) {
        for (const char *(*text)(int) :
             {lvmeta_result_source, lvmeta_result_id, lvmeta_result_imdb_id, lvmeta_result_title,
              lvmeta_result_original_title, lvmeta_result_overview, lvmeta_result_media_type,
              lvmeta_result_poster_path, lvmeta_result_backdrop_path, lvmeta_result_feed_url})
            EXPECT_NE(text(i), nullptr);
    }
}

#endif

// Helpers for the service client tests, which drive the shared object only
// through its public interface: a recording host backend per test and the
// stored rows read back as one line of text each.
#ifndef LVMETA_SERVICE_TEST_H
#define LVMETA_SERVICE_TEST_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "lvmeta.h"
#include "test_backend.h"

// Row i as one line: the source, then each field as name=value in record
// order, texts only when not empty ("TMDB id=1 title=T year=-1 ..."), so
// that a whole row is compared, and shown on failure, at once.
inline std::string row_text(int i) {
    struct text_field {
        const char *name;
        const char *(*read)(int);
    };
    struct number_field {
        const char *name;
        int (*read)(int);
    };
    std::string s = lvmeta_result_source(i);
    auto texts = [&](std::initializer_list<text_field> fields) {
        for (const text_field &f : fields)
            if (*f.read(i)) s += std::string(" ") + f.name + "=" + f.read(i);
    };
    auto numbers = [&](std::initializer_list<number_field> fields) {
        for (const number_field &f : fields)
            s += std::string(" ") + f.name + "=" + std::to_string(f.read(i));
    };
    texts({{"id", lvmeta_result_id},
           {"imdb", lvmeta_result_imdb_id},
           {"title", lvmeta_result_title},
           {"original", lvmeta_result_original_title},
           {"overview", lvmeta_result_overview}});
    numbers({{"year", lvmeta_result_year}});
    texts({{"media", lvmeta_result_media_type},
           {"poster", lvmeta_result_poster_path},
           {"backdrop", lvmeta_result_backdrop_path}});
    numbers({{"rating", lvmeta_result_rating_permille},
             {"popularity", lvmeta_result_popularity_permille}});
    texts({{"feed", lvmeta_result_feed_url}});
    return s;
}

inline std::vector<std::string> all_rows() {
    std::vector<std::string> rows;
    for (int i = 0; i < lvmeta_result_count(); ++i) rows.push_back(row_text(i));
    return rows;
}

struct paging {
    int total_results, total_pages, page;
    bool operator==(const paging &o) const {
        return total_results == o.total_results && total_pages == o.total_pages && page == o.page;
    }
};
inline std::ostream &operator<<(std::ostream &os, const paging &p) {
    return os << "{" << p.total_results << ", " << p.total_pages << ", " << p.page << "}";
}
inline paging current_paging() {
    return {lvmeta_total_results(), lvmeta_total_pages(), lvmeta_page()};
}

// Each test starts from a shut-down library with its own backend installed.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvmeta_shutdown();
        lvmeta_set_io(&backend.io);
    }
    void TearDown() override {
        lvmeta_set_io(nullptr);
        lvmeta_shutdown();
    }

    // Scripts the backend's next answers.
    void answer(long code, const std::string &body) {
        body_ = body;
        backend.rc = 0;
        backend.code = code;
        backend.body = body_.c_str();
    }

    // Leaves a row, paging counters and a last body that a failing call
    // must not disturb.
    void store_previous() {
        answer(200, k_previous_body);
        ASSERT_EQ(lvmeta_itunes_lookup(1), LVMETA_OK);
        ASSERT_EQ(lvmeta_result_count(), 1);
        backend.urls.clear();
    }
    // Checks that what store_previous left is still there.
    void expect_previous_kept() {
        EXPECT_EQ(all_rows(), std::vector<std::string>{k_previous_row});
        EXPECT_EQ(current_paging(), k_previous_paging);
    }

    // Answers `call` with code and body, which must make it fail with rc
    // and error before it stores anything; the body still becomes the last.
    void expect_failed_answer(int (*call)(), long code, const std::string &body, int rc,
                              const char *error) {
        store_previous();
        answer(code, body);
        EXPECT_EQ(call(), rc);
        EXPECT_STREQ(lvmeta_last_error(), error);
        expect_previous_kept();
        EXPECT_EQ(lvmeta_result_json(), body);
        EXPECT_EQ(lvmeta_last_http_code(), code);
    }

    static constexpr const char *k_previous_body =
        "{\"resultCount\":37,\"results\":[{\"trackId\":1,\"trackName\":\"previous\"}]}";
    static constexpr const char *k_previous_row =
        "ITUNES id=1 title=previous year=-1 rating=-1 popularity=-1";
    static constexpr paging k_previous_paging = {37, 1, 1};

    test_backend backend;
    std::string body_;
};

#endif

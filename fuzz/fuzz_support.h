// Shared by the fuzz targets: the check macro, the decoding of an answer
// input (selector bytes, then the body), the sweep of every accessor and
// the expectations read from an answer with yyjson.
#ifndef LVMETA_FUZZ_SUPPORT_H
#define LVMETA_FUZZ_SUPPORT_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "yyjson.h"

// A violated invariant stops the run with the condition and its place; the
// fuzzer keeps the input that led there.
#define FUZZ_CHECK(cond)                                                    \
    do {                                                                    \
        if (!(cond)) fuzz_check_failed(#cond, __FILE__, __LINE__);          \
    } while (0)

[[noreturn]] inline void fuzz_check_failed(const char *cond, const char *file, int line) {
    fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", cond, file, line);
    fflush(stderr);
    __builtin_trap();
}

// The key every answer target configures: distinctive enough that it can
// only appear in a diagnostic by leaking.
constexpr char kFuzzKey[] = "FUZZKEY7q";

inline bool fuzz_contains(const char *haystack, const char *needle) {
    return strstr(haystack, needle) != nullptr;
}

// An answer input: byte 0 picks the operation, byte 1 the HTTP status and
// whether the store is filled first, the rest is the body. Both selectors
// count from '0' so that seeds stay printable; the body ends at its first
// NUL, as a backend hands back a C text.
struct answer_input {
    unsigned op = 0;
    long status = 200;
    bool prefill = false;
    std::string body;
};

// statuses[8] maps the low three bits of byte 1; bit 3 asks for a prefill.
inline bool decode_answer(const uint8_t *data, size_t size, unsigned nops, const long (&statuses)[8],
                          answer_input *in) {
    if (size < 2) return false;
    in->op = static_cast<unsigned char>(data[0] - '0') % nops;
    unsigned sel = static_cast<unsigned char>(data[1] - '0') & 15u;
    in->status = statuses[sel & 7u];
    in->prefill = (sel & 8u) != 0;
    in->body.assign(reinterpret_cast<const char *>(data) + 2, size - 2);
    in->body.resize(strlen(in->body.c_str()));
    return true;
}

// Parses a body the way the library does: strict JSON, no reader flags.
inline yyjson_doc *fuzz_parse(const std::string &body) {
    return yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
}

// The value of an integer member as the library must read it, for the
// cases whose reading is plain: an absent member or one of a non-numeric,
// non-text type gives dflt, an integer within the int range itself. False
// for everything else (reals, texts, integers beyond the range), which the
// caller then leaves unchecked.
inline bool plain_int(yyjson_val *v, int dflt, int *out) {
    if (!v || yyjson_is_null(v) || yyjson_is_bool(v) || yyjson_is_arr(v) || yyjson_is_obj(v)) {
        *out = dflt;
        return true;
    }
    if (yyjson_is_uint(v) && yyjson_get_uint(v) <= static_cast<uint64_t>(INT_MAX)) {
        *out = static_cast<int>(yyjson_get_uint(v));
        return true;
    }
    if (yyjson_is_sint(v) && yyjson_get_sint(v) >= INT_MIN && yyjson_get_sint(v) <= INT_MAX) {
        *out = static_cast<int>(yyjson_get_sint(v));
        return true;
    }
    return false;
}

// Checks that a counter equals the plain reading of a member, when plain.
inline void check_plain_int(int actual, yyjson_val *obj, const char *name, int dflt) {
    int expected;
    if (plain_int(yyjson_obj_get(obj, name), dflt, &expected)) FUZZ_CHECK(actual == expected);
}

// A string member's text as the library copies it (up to its first NUL),
// or "" when it is absent or no string.
inline std::string member_text(yyjson_val *obj, const char *name) {
    const char *s = yyjson_get_str(yyjson_obj_get(obj, name));
    return s ? std::string(s) : std::string();
}

// What the host can read after any call: every text accessor returns a
// text for every index from -1 to one past the end, indices out of range
// read as "" and -1, and rows name the service that made them (`source`,
// or any of the three when null).
inline void check_accessors(const char *source) {
    FUZZ_CHECK(lvmeta_last_url() != nullptr);
    FUZZ_CHECK(lvmeta_last_error() != nullptr);
    FUZZ_CHECK(lvmeta_result_json() != nullptr);

    const char *(*const texts[])(int) = {
        lvmeta_result_source,       lvmeta_result_id,         lvmeta_result_imdb_id,
        lvmeta_result_title,        lvmeta_result_original_title, lvmeta_result_overview,
        lvmeta_result_media_type,   lvmeta_result_poster_path, lvmeta_result_backdrop_path,
        lvmeta_result_feed_url,
    };
    int (*const numbers[])(int) = {lvmeta_result_year, lvmeta_result_rating_permille,
                                   lvmeta_result_popularity_permille};
    int n = lvmeta_result_count();
    FUZZ_CHECK(n >= 0);
    for (int i = -1; i <= n; ++i) {
        bool in_range = i >= 0 && i < n;
        for (auto text : texts) {
            const char *s = text(i);
            FUZZ_CHECK(s != nullptr);
            if (!in_range) FUZZ_CHECK(*s == '\0');
        }
        for (auto number : numbers)
            if (!in_range) FUZZ_CHECK(number(i) == -1);
        if (!in_range) continue;
        const char *src = lvmeta_result_source(i);
        if (source) {
            FUZZ_CHECK(strcmp(src, source) == 0);
        } else {
            FUZZ_CHECK(strcmp(src, "TMDB") == 0 || strcmp(src, "OMDB") == 0 ||
                       strcmp(src, "ITUNES") == 0);
        }
        int year = lvmeta_result_year(i);
        FUZZ_CHECK(year >= -1 && year <= 9999);
        FUZZ_CHECK(lvmeta_tmdb_image_url(lvmeta_result_poster_path(i), nullptr) != nullptr);
    }

    int seasons = lvmeta_tv_season_count();
    FUZZ_CHECK(seasons >= 0);
    for (int i = -1; i <= seasons; ++i) {
        const char *poster = lvmeta_tv_season_poster(i);
        FUZZ_CHECK(poster != nullptr);
        if (i < 0 || i == seasons) {
            FUZZ_CHECK(*poster == '\0');
            FUZZ_CHECK(lvmeta_tv_season_number(i) == -1);
        }
    }

    int warnings = lvmeta_warning_count();
    FUZZ_CHECK(warnings >= 0);
    for (int i = -1; i <= warnings; ++i) {
        const char *w = lvmeta_warning(i);
        FUZZ_CHECK(w != nullptr);
        if (i < 0 || i == warnings) FUZZ_CHECK(*w == '\0');
    }
}

// The part of the state an operation that fails before its answer is
// parsed must leave alone.
struct store_snapshot {
    int count = 0;
    std::string title0;
    std::string imdb0;
    int total_pages = 0, total_results = 0, page = 0;
    int seasons = 0, last_season = 0, last_number = 0;

    static store_snapshot take() {
        store_snapshot s;
        s.count = lvmeta_result_count();
        s.title0 = lvmeta_result_title(0);
        s.imdb0 = lvmeta_result_imdb_id(0);
        s.total_pages = lvmeta_total_pages();
        s.total_results = lvmeta_total_results();
        s.page = lvmeta_page();
        s.seasons = lvmeta_tv_season_count();
        s.last_season = lvmeta_tv_last_episode_season();
        s.last_number = lvmeta_tv_last_episode_number();
        return s;
    }
    bool same_rows(const store_snapshot &o) const {
        return count == o.count && title0 == o.title0 && imdb0 == o.imdb0;
    }
    bool same_counters(const store_snapshot &o) const {
        return total_pages == o.total_pages && total_results == o.total_results && page == o.page;
    }
    bool same_tv(const store_snapshot &o) const {
        return seasons == o.seasons && last_season == o.last_season &&
               last_number == o.last_number;
    }
};

// The result code a status outside 200-299 must give: TMDb and OMDb name
// 401 and 429, iTunes 403 alone. 0 for a success status, whose outcome
// depends on the body.
inline int status_code_rc(long status, bool itunes) {
    if (status >= 200 && status <= 299) return 0;
    if (itunes) return status == 403 ? LVMETA_ERR_RATE_LIMIT : LVMETA_ERR_HTTP;
    if (status == 401) return LVMETA_ERR_AUTH;
    if (status == 429) return LVMETA_ERR_RATE_LIMIT;
    return LVMETA_ERR_HTTP;
}

// Serves the input's answer at url on the fake backend, once the store was
// filled from a first answer when the input asks for it: prefill_url
// answered with prefill_body, then prefill(), which must store
// prefill_rows rows.
inline void serve_answer(const answer_input &in, const std::string &url, const std::string &prefill_url,
                         const char *prefill_body, int (*prefill)(), int prefill_rows) {
    if (in.prefill) {
        FUZZ_CHECK(lv_fake_set("GET", prefill_url.c_str(), 200, prefill_body) == 0);
        FUZZ_CHECK(prefill() == LVMETA_OK);
        FUZZ_CHECK(lvmeta_result_count() == prefill_rows);
    }
    FUZZ_CHECK(lv_fake_set("GET", url.c_str(), in.status, in.body.c_str()) == 0);
}

// What one served answer must leave behind whatever its content: the route
// asked exactly once, its status, its body as the last body, and the key
// masked in the last URL and absent from the last error (which may quote
// the answer, so only when the answer does not hold the key itself).
inline void check_exchange(const std::string &url, const answer_input &in, bool keyed) {
    FUZZ_CHECK(lv_fake_calls("GET", url.c_str()) == 1);
    FUZZ_CHECK(lvmeta_last_http_code() == in.status);
    FUZZ_CHECK(in.body == lvmeta_result_json());
    FUZZ_CHECK(!fuzz_contains(lvmeta_last_url(), kFuzzKey));
    if (in.body.find(kFuzzKey) == std::string::npos)
        FUZZ_CHECK(!fuzz_contains(lvmeta_last_error(), kFuzzKey));
    if (keyed) FUZZ_CHECK(fuzz_contains(lvmeta_last_url(), "key=***"));
}

// A client with the fuzz key whose backend (filled in at *backend, which
// must outlive the client) answers every request through start with ctx.
inline lvmeta_client *fuzz_client(lvmeta_backend *backend, void *ctx,
                                  void (*start)(void *, const lvmeta_http_request *, lvmeta_call *)) {
    *backend = lvmeta_backend{};
    backend->struct_size = sizeof *backend;
    backend->ctx = ctx;
    backend->start = start;
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = kFuzzKey;
    o.backend = backend;
    lvmeta_client *client = nullptr;
    FUZZ_CHECK(lvmeta_client_new(&o, &client) == LVMETA_OK);
    return client;
}

// Every answer target ends an input this way, so that LeakSanitizer sees
// whatever the library kept.
inline void fuzz_end_input() {
    lvmeta_shutdown();
    lv_fake_reset();
}

#endif  // LVMETA_FUZZ_SUPPORT_H

// Arbitrary arguments for every operation's URL builder, answered by a
// backend of this file that serves one small body for any URL and keeps
// the URL it was asked for.
//
// Input: eight number bytes (page, year, season, limit, TMDb id, iTunes id,
// include_adult, is_tv; see pick_number), then the texts query, IMDb id,
// key, language, media, country, image path, image size and title, each
// ended by a newline (missing texts are empty).
#include <stdlib.h>

#include <vector>

#include "fuzz_support.h"

namespace {

// ---- the backend ---------------------------------------------------------------

constexpr char kBody[] =
    "{\"page\":1,\"total_pages\":1,\"total_results\":1,\"resultCount\":1,"
    "\"results\":[{\"id\":1,\"title\":\"x\",\"trackId\":2}],\"movie_results\":[{\"id\":3}],"
    "\"Response\":\"True\",\"Title\":\"x\",\"imdbID\":\"tt1\",\"imdb_id\":\"tt1\"}";

struct backend_log {
    std::string url;   // the last URL asked for, key included
    int gets = 0;      // requests served
    int frees = 0;     // release calls received
    void *body = nullptr;
    bool body_first = true;  // every release pair began with the body
};
backend_log g_log;

int backend_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    FUZZ_CHECK(url && *out_body == nullptr && *http_code == 0 && *out_err == nullptr);
    g_log.url = url;
    ++g_log.gets;
    *out_body = strdup(kBody);
    *http_code = 200;
    g_log.body = *out_body;
    return *out_body ? 0 : 1;
}

void backend_free(void *, void *ptr) {
    // Body, then the error text (which this backend never hands back).
    if (g_log.frees % 2 == 0 && ptr != g_log.body) g_log.body_first = false;
    if (g_log.frees % 2 == 1 && ptr != nullptr) g_log.body_first = false;
    ++g_log.frees;
    free(ptr);
}

const tamrex_io kIo = {nullptr, backend_get, nullptr, backend_free};

// ---- the input ---------------------------------------------------------------

enum text_field {
    kQuery, kImdb, kKey, kLang, kMedia, kCountry, kImagePath, kImageSize, kTitle, kFields
};
enum number_field { kPage, kYear, kSeason, kLimit, kTmdbId, kItunesId, kAdult, kIsTv, kNumbers };

// A number byte chooses among the values on and around each edge; '1'
// (0x31) stands for 1 so that seeds can be written as text.
long long pick_number(unsigned char b) {
    switch (b % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return -1;
    case 4: return INT_MAX;
    case 5: return INT_MIN;
    case 6: return 2020 + b;
    default: return b * 1000003LL;
    }
}

struct url_input {
    long long num[kNumbers] = {};
    std::string text[kFields];
};

void decode(const uint8_t *data, size_t size, url_input *in) {
    constexpr size_t header = kNumbers;
    for (size_t i = 0; i < header; ++i) in->num[i] = pick_number(i < size ? data[i] : '1');
    size_t pos = size < header ? size : header;
    for (int f = 0; f < kFields && pos < size; ++f) {
        const uint8_t *end = static_cast<const uint8_t *>(memchr(data + pos, '\n', size - pos));
        size_t stop = end ? static_cast<size_t>(end - data) : size;
        in->text[f].assign(reinterpret_cast<const char *>(data) + pos, stop - pos);
        // The C interface sees a text up to its first NUL.
        in->text[f].resize(strlen(in->text[f].c_str()));
        pos = stop + 1;
    }
}

int to_int(long long v) { return static_cast<int>(v); }

// ---- the operations --------------------------------------------------------------

enum service { kTmdb, kOmdb, kItunes };

struct op_case {
    const char *name;
    service svc;
    bool (*args_ok)(const url_input &);  // true: the operation must send a request
    int (*run)(const url_input &);
};

bool nonempty(const std::string &s) { return !s.empty(); }

const op_case kCases[] = {
    {"search_multi", kTmdb,
     [](const url_input &in) { return nonempty(in.text[kQuery]) && in.num[kPage] >= 1; },
     [](const url_input &in) {
         return lvmeta_tmdb_search_multi(in.text[kQuery].c_str(), to_int(in.num[kPage]));
     }},
    {"discover_movie", kTmdb, [](const url_input &in) { return in.num[kPage] >= 1; },
     [](const url_input &in) {
         return lvmeta_tmdb_discover_movie(to_int(in.num[kPage]), to_int(in.num[kYear]));
     }},
    {"discover_tv", kTmdb, [](const url_input &in) { return in.num[kPage] >= 1; },
     [](const url_input &in) {
         return lvmeta_tmdb_discover_tv(to_int(in.num[kPage]), to_int(in.num[kAdult]),
                                        to_int(in.num[kYear]));
     }},
    {"airing_today", kTmdb, [](const url_input &in) { return in.num[kPage] >= 1; },
     [](const url_input &in) { return lvmeta_tmdb_tv_airing_today(to_int(in.num[kPage])); }},
    {"on_the_air", kTmdb, [](const url_input &in) { return in.num[kPage] >= 1; },
     [](const url_input &in) { return lvmeta_tmdb_tv_on_the_air(to_int(in.num[kPage])); }},
    {"find_by_imdb", kTmdb, [](const url_input &in) { return nonempty(in.text[kImdb]); },
     [](const url_input &in) { return lvmeta_tmdb_find_by_imdb(in.text[kImdb].c_str()); }},
    {"tv_detail", kTmdb, [](const url_input &in) { return in.num[kTmdbId] >= 1; },
     [](const url_input &in) { return lvmeta_tmdb_tv_detail(to_int(in.num[kTmdbId])); }},
    {"external_ids", kTmdb, [](const url_input &in) { return in.num[kTmdbId] >= 1; },
     [](const url_input &in) {
         return lvmeta_tmdb_external_ids(to_int(in.num[kTmdbId]), to_int(in.num[kIsTv]));
     }},
    {"omdb_by_imdb", kOmdb, [](const url_input &in) { return nonempty(in.text[kImdb]); },
     [](const url_input &in) { return lvmeta_omdb_by_imdb(in.text[kImdb].c_str()); }},
    {"omdb_by_title", kOmdb, [](const url_input &in) { return nonempty(in.text[kTitle]); },
     [](const url_input &in) { return lvmeta_omdb_by_title(in.text[kTitle].c_str()); }},
    {"omdb_season", kOmdb,
     [](const url_input &in) { return nonempty(in.text[kImdb]) && in.num[kSeason] >= 1; },
     [](const url_input &in) {
         return lvmeta_omdb_season(in.text[kImdb].c_str(), to_int(in.num[kSeason]));
     }},
    {"itunes_search", kItunes,
     [](const url_input &in) { return nonempty(in.text[kQuery]) && in.num[kLimit] >= 1; },
     [](const url_input &in) {
         return lvmeta_itunes_search(in.text[kQuery].c_str(), in.text[kMedia].c_str(),
                                     to_int(in.num[kLimit]), in.text[kCountry].c_str());
     }},
    {"itunes_lookup", kItunes, [](const url_input &in) { return in.num[kItunesId] >= 1; },
     [](const url_input &in) { return lvmeta_itunes_lookup(in.num[kItunesId]); }},
};

constexpr const char *kBases[] = {"https://api.themoviedb.org/3/", "https://www.omdbapi.com/?",
                                  "https://itunes.apple.com/"};
constexpr const char *kKeyParams[] = {"api_key=", "apikey=", nullptr};

// Every outside text goes into a URL percent-escaped, so a request holds
// unreserved characters and the URL's own punctuation only.
bool url_chars_ok(const std::string &url) {
    for (unsigned char c : url) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  strchr("-._~:/?&=%", c);
        if (!ok || c == '\0') return false;
    }
    return true;
}

// A text percent-escaped as the URL builders do it.
std::string escape(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        out += plain ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

// The request URL with its key value masked: the value runs from the key
// parameter to the next '&'. The builders put the key parameter into a
// URL once, after everything escaped, which cannot hold an '='.
std::string mask_key(const std::string &url, const char *param) {
    size_t at = url.find(param);
    if (at == std::string::npos) return url;
    size_t from = at + strlen(param);
    size_t to = url.find('&', from);
    return url.substr(0, from) + "***" + (to == std::string::npos ? "" : url.substr(to));
}

// Runs every operation with `key` as both services' key. With the fixed
// key no diagnostic may hold it unless an argument does; with a fuzzed key
// the last URL may hold it only where it would also stand with the key
// value masked (an argument that happens to contain it).
void run_all(const url_input &in, const std::string &key, bool fixed_key) {
    FUZZ_CHECK(lvmeta_tmdb_set_key(key.c_str()) == LVMETA_OK);
    FUZZ_CHECK(lvmeta_omdb_set_key(key.c_str()) == LVMETA_OK);
    FUZZ_CHECK(lvmeta_set_language(in.text[kLang].c_str()) == LVMETA_OK);

    // An argument may spell the fixed key as it is or once escaped (the
    // hex digits of an escape can begin it: "\xFF" "UZZ..." gives "%FFUZZ...").
    bool key_in_args = false;
    for (const std::string &t : in.text)
        if (t.find(kFuzzKey) != std::string::npos ||
            escape(t).find(kFuzzKey) != std::string::npos)
            key_in_args = true;
    std::string escaped = escape(key);

    for (const op_case &op : kCases) {
        int gets = g_log.gets;
        int rc = op.run(in);
        bool sent = g_log.gets == gets + 1;
        FUZZ_CHECK(g_log.gets <= gets + 1);
        FUZZ_CHECK(g_log.frees == 2 * g_log.gets && g_log.body_first);
        FUZZ_CHECK(rc <= 0 && rc >= LVMETA_ERR_OOM && rc != LVMETA_ERR_EMPTY);
        // A request goes out only when the arguments are in range; one in
        // range stays home only when its URL would pass the bound (or a
        // find names no id but a step up the path).
        FUZZ_CHECK(!sent || op.args_ok(in));
        if (!sent) {
            FUZZ_CHECK(rc == LVMETA_ERR_INVALID_ARG);
            if (op.args_ok(in)) {
                std::string error = lvmeta_last_error();
                bool too_long = error.size() > 18 &&
                                error.compare(error.size() - 18, 18, ": request too long") == 0;
                FUZZ_CHECK(too_long || error.find("is no id") != std::string::npos);
            }
            continue;
        }
        FUZZ_CHECK(g_log.url.size() <= 8000);
        FUZZ_CHECK(rc != LVMETA_ERR_INVALID_ARG && rc != LVMETA_ERR_NO_KEY);

        const std::string &url = g_log.url;
        const char *base = kBases[op.svc];
        FUZZ_CHECK(url.compare(0, strlen(base), base) == 0);
        FUZZ_CHECK(url_chars_ok(url));

        const char *last_url = lvmeta_last_url();
        const char *param = kKeyParams[op.svc];
        if (param) {
            FUZZ_CHECK(url.find(param) != std::string::npos);
            // No key parameter of the last URL keeps its value. (A masked
            // "Bearer%20" text in an argument runs to the next '&' and may
            // swallow the whole key parameter.)
            for (const char *p = strstr(last_url, param); p; p = strstr(p + 1, param))
                FUZZ_CHECK(strncmp(p + strlen(param), "***", 3) == 0);
            if (fixed_key && !key_in_args) {
                FUZZ_CHECK(!fuzz_contains(last_url, kFuzzKey));
                FUZZ_CHECK(!fuzz_contains(lvmeta_last_error(), kFuzzKey));
            }
            if (!fixed_key && escaped.size() >= 4 &&
                mask_key(url, param).find(escaped) == std::string::npos)
                FUZZ_CHECK(!fuzz_contains(last_url, escaped.c_str()));
        }
        check_accessors(nullptr);
    }
}

// The image URL's escape: bytes that are no URL bytes or would end the path.
std::string image_escape(const std::string &s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || strchr(" \"<>\\^`{|}?#", c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void check_image_url(const char *path, const char *size) {
    const char *url = lvmeta_tmdb_image_url(path, size);
    FUZZ_CHECK(url != nullptr);
    if (!path || !*path) {
        FUZZ_CHECK(*url == '\0');
        return;
    }
    std::string expected = "https://image.tmdb.org/t/p/";
    expected += image_escape(size && *size ? size : "w500");
    if (path[0] != '/') expected += '/';
    expected += image_escape(path);
    // A URL longer than the buffer is not cut: it is empty.
    FUZZ_CHECK(expected.size() > 1023 ? *url == '\0' : expected == url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    url_input in;
    decode(data, size, &in);

    lvmeta_set_io(&kIo);
    run_all(in, kFuzzKey, true);
    if (!in.text[kKey].empty()) run_all(in, in.text[kKey], false);

    check_image_url(in.text[kImagePath].c_str(), in.text[kImageSize].c_str());
    check_image_url(in.text[kImagePath].c_str(), nullptr);
    check_image_url(nullptr, in.text[kImageSize].c_str());

    lvmeta_shutdown();
    lvmeta_set_io(nullptr);
    g_log = backend_log{};
    return 0;
}

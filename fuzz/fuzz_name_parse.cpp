// Arbitrary bytes as a media file name or path, NUL bytes included (the
// length decides). Every parse must succeed and hold together: a type
// that fits the fields, a printable UTF-8 title without outer spaces and
// within its bound, episodes ascending and bounded, ids of the documented
// forms, and the same answer a second time.
#include <stdint.h>
#include <string.h>

#include "fuzz_support.h"
#include "lvmeta_name.h"

namespace {

// The title's bytes are UTF-8 without control characters (C0, DEL, C1).
bool printable_utf8(const char *s) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        unsigned char b = *p;
        size_t len = b < 0x80 ? 1 : (b & 0xe0) == 0xc0 ? 2 : (b & 0xf0) == 0xe0 ? 3 : (b & 0xf8) == 0xf0 ? 4 : 0;
        if (len == 0 || b < 0x20 || b == 0x7f) return false;
        for (size_t i = 1; i < len; ++i)
            if ((p[i] & 0xc0) != 0x80) return false;
        if (len == 2 && (b < 0xc2 || (b == 0xc2 && p[1] < 0xa0))) return false;
        p += len;
    }
    return true;
}

bool imdb_form(const char *id) {
    size_t n = strlen(id);
    if (n == 0) return true;
    if ((n != 9 && n != 10) || id[0] != 't' || id[1] != 't') return false;
    for (size_t i = 2; i < n; ++i)
        if (id[i] < '0' || id[i] > '9') return false;
    return true;
}

void check(const lvmeta_name *n) {
    FUZZ_CHECK(n != nullptr);
    const char *type = lvmeta_name_type(n), *title = lvmeta_name_title(n);
    FUZZ_CHECK(type && title && lvmeta_name_imdb_id(n));
    size_t count = lvmeta_name_episode_count(n);
    int season = lvmeta_name_season(n);
    bool episode = strcmp(type, "episode") == 0, movie = strcmp(type, "movie") == 0;
    FUZZ_CHECK(episode || movie || !*type);
    if (!episode) FUZZ_CHECK(season == -1 && count == 0);
    if (!*type) FUZZ_CHECK(!*title);
    if (movie) FUZZ_CHECK(*title);

    size_t len = strlen(title);
    FUZZ_CHECK(len <= 3 * 1024);
    FUZZ_CHECK(printable_utf8(title));
    if (len) FUZZ_CHECK(title[0] != ' ' && title[len - 1] != ' ');

    int year = lvmeta_name_year(n);
    FUZZ_CHECK(year == -1 || (year >= 1900 && year <= 2039));
    FUZZ_CHECK(season >= -1);
    FUZZ_CHECK(count <= 256);
    for (size_t i = 0; i < count; ++i) {
        FUZZ_CHECK(lvmeta_name_episode(n, i) >= 0);
        if (i) FUZZ_CHECK(lvmeta_name_episode(n, i) > lvmeta_name_episode(n, i - 1));
    }
    FUZZ_CHECK(lvmeta_name_episode(n, count) == -1);
    int tmdb = lvmeta_name_tmdb_id(n);
    FUZZ_CHECK(tmdb == -1 || tmdb > 0);
    FUZZ_CHECK(imdb_form(lvmeta_name_imdb_id(n)));
}

bool same(const lvmeta_name *a, const lvmeta_name *b) {
    if (strcmp(lvmeta_name_type(a), lvmeta_name_type(b)) != 0) return false;
    if (strcmp(lvmeta_name_title(a), lvmeta_name_title(b)) != 0) return false;
    if (strcmp(lvmeta_name_imdb_id(a), lvmeta_name_imdb_id(b)) != 0) return false;
    if (lvmeta_name_year(a) != lvmeta_name_year(b) || lvmeta_name_season(a) != lvmeta_name_season(b) ||
        lvmeta_name_tmdb_id(a) != lvmeta_name_tmdb_id(b))
        return false;
    size_t count = lvmeta_name_episode_count(a);
    if (count != lvmeta_name_episode_count(b)) return false;
    for (size_t i = 0; i < count; ++i)
        if (lvmeta_name_episode(a, i) != lvmeta_name_episode(b, i)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *name = reinterpret_cast<const char *>(data);
    lvmeta_name *first = lvmeta_name_parse(size ? name : "", size);
    check(first);
    lvmeta_name *again = lvmeta_name_parse(size ? name : "", size);
    FUZZ_CHECK(again && same(first, again));
    lvmeta_name_free(again);
    lvmeta_name_free(first);
    return 0;
}

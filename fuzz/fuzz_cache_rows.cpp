// Fuzz target of the response cache's row reader: one row of the entries
// table (and the usage count) written as a crafted file would have it,
// then opened, looked up, answered and summed up through the cache. Whatever
// the row holds, the cache may hand out only what it would have stored
// itself: a 2xx status, a body of 1 to LVMETA_CURL_MAX_BODY bytes that is
// the row's own, validators that fit in a header; and a 304 or a stale copy
// only where the rules allow one.
//
// An input is lines, each a typed value for one column: 'i' an integer,
// 'r' a real, 't' a text, 'b' a blob of the rest of the line, 'z' a zero
// blob of that many bytes, 'n' NULL, 'd' (size only) the size the cache
// would have written. Times (stored_at, fresh_until) are milliseconds from
// the test clock's now. The lines, in order: origin, status, body, etag,
// last_modified, stored_at, fresh_until, lifetime, size; then "A S R": the
// network's status for the request (0: no answer), seconds the clock moves
// first, and whether the request revalidates; then, optionally, the usage
// row's bytes.
#include <sqlite3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lvmeta_cache.h"
#include "lvmeta_curl_io.h"

#define FUZZ_CHECK(cond)                                                              \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            fflush(stderr);                                                           \
            __builtin_trap();                                                         \
        }                                                                             \
    } while (0)

namespace {

constexpr char kUrl[] = "https://api.themoviedb.org/3/tv/1?api_key=K&language=en-US";
constexpr char kKey[] = "https://api.themoviedb.org/3/tv/1?language=en-US";
constexpr int64_t kNow = 1767225600000;  // 2026-01-01T00:00:00Z
constexpr long long kMostZeros = LVMETA_CURL_MAX_BODY + 4096;

int64_t g_now = kNow;
int64_t now_ms(void *) { return g_now; }

struct value {
    char type = 'n';
    std::string text;
};

std::vector<std::string> lines_of(const uint8_t *data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') lines.emplace_back();
        else lines.back().push_back(char(data[i]));
    }
    return lines;
}

value value_of(const std::string &line) {
    value v;
    if (!line.empty()) {
        v.type = line[0];
        v.text = line.substr(1);
    }
    return v;
}

long long number(const std::string &s) {
    char *end = nullptr;
    long long n = strtoll(s.c_str(), &end, 10);
    return n;
}

// Binds v at i of s; times are offsets from now.
void bind(sqlite3_stmt *s, int i, const value &v, bool time) {
    switch (v.type) {
    case 'i': {
        long long n = number(v.text);
        if (time && n > INT64_MIN / 2 && n < INT64_MAX / 2) n += g_now;
        sqlite3_bind_int64(s, i, n);
        break;
    }
    case 'r': sqlite3_bind_double(s, i, strtod(v.text.c_str(), nullptr)); break;
    case 't': sqlite3_bind_text(s, i, v.text.data(), int(v.text.size()), SQLITE_TRANSIENT); break;
    case 'b': sqlite3_bind_blob(s, i, v.text.data(), int(v.text.size()), SQLITE_TRANSIENT); break;
    case 'z': {
        long long n = number(v.text);
        sqlite3_bind_zeroblob64(s, i, sqlite3_uint64(n < 0 ? 0 : n > kMostZeros ? kMostZeros : n));
        break;
    }
    default: sqlite3_bind_null(s, i); break;
    }
}

bool validator_ok(const char *v) {
    if (!v) return true;
    size_t n = strlen(v);
    if (n == 0 || n > 512) return false;
    for (const char *p = v; *p; ++p)
        if ((unsigned char)*p < 0x20 || (unsigned char)*p > 0x7e) return false;
    return true;
}

constexpr char kNetworkBody[] = "{\"id\":1}";

// What a lookup handed out is what the cache itself would have stored: the
// row's own body, or (stored) the network's.
void check_lookup(int found, const lvcache_lookup &l, const value &body, bool stored = false) {
    FUZZ_CHECK(found == l.found);
    if (found == LVCACHE_NONE) return;
    FUZZ_CHECK(l.status >= 200 && l.status <= 299);
    FUZZ_CHECK(l.body && l.body_len >= 1 && l.body_len <= size_t(LVMETA_CURL_MAX_BODY));
    FUZZ_CHECK(l.body[l.body_len] == '\0');
    bool network = stored && l.body_len == sizeof kNetworkBody - 1 &&
                   memcmp(l.body, kNetworkBody, l.body_len) == 0;
    if (body.type == 'b' && !network) {
        FUZZ_CHECK(l.body_len == body.text.size() && memcmp(l.body, body.text.data(), l.body_len) == 0);
    }
    FUZZ_CHECK(validator_ok(l.etag) && validator_ok(l.last_modified));
}

struct fixture {
    std::string dir, path;
    sqlite3 *db = nullptr;  // the crafting hand's own connection
    fixture() {
        char pattern[] = "/tmp/lvmeta-fuzz-cache-XXXXXX";
        if (mkdtemp(pattern)) dir = pattern;
        path = dir + "/cache.sqlite";
        lvcache *c = lvcache_open(path.c_str(), nullptr);  // lays the file out
        lvcache_close(c);
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) db = nullptr;
    }
    ~fixture() {
        sqlite3_close(db);
        for (const char *suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
        rmdir(dir.c_str());
    }
};

fixture &the_fixture() {
    static fixture f;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 65536) return 0;
    fixture &f = the_fixture();
    FUZZ_CHECK(f.db);
    std::vector<std::string> lines = lines_of(data, size);
    lines.resize(lines.size() < 11 ? 11 : lines.size());
    value cols[9];
    for (int i = 0; i < 9; ++i) cols[i] = value_of(lines[size_t(i)]);
    long answer = 200, advance_s = 0;
    int revalidate = 0;
    sscanf(lines[9].c_str(), "%ld %ld %d", &answer, &advance_s, &revalidate);
    g_now = kNow;

    sqlite3_exec(f.db, "DELETE FROM entries; DELETE FROM counters", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    const char *sql = cols[8].type == 'd'
                          ? "INSERT INTO entries(key, origin, status, body, etag, last_modified,"
                            " stored_at, fresh_until, lifetime, last_used, size) VALUES (?1, ?2, ?3,"
                            " ?4, ?5, ?6, ?7, ?8, ?9, 0, length(?1) + length(?2) + length(?4) +"
                            " ifnull(length(?5), 0) + ifnull(length(?6), 0) + 64)"
                          : "INSERT INTO entries(key, origin, status, body, etag, last_modified,"
                            " stored_at, fresh_until, lifetime, last_used, size) VALUES (?1, ?2, ?3,"
                            " ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10)";
    if (sqlite3_prepare_v2(f.db, sql, -1, &ins, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(ins, 1, kKey, -1, SQLITE_STATIC);
        for (int i = 0; i < 8; ++i) bind(ins, i + 2, cols[i], i == 5 || i == 6);
        if (cols[8].type != 'd') bind(ins, 10, cols[8], false);
        sqlite3_step(ins);  // NOT NULL and the like may refuse it: then there is no row
    }
    sqlite3_finalize(ins);
    if (!lines[10].empty()) {
        sqlite3_stmt *u = nullptr;
        if (sqlite3_prepare_v2(f.db, "UPDATE usage SET bytes = ?1", -1, &u, nullptr) == SQLITE_OK) {
            bind(u, 1, value_of(lines[10]), false);
            sqlite3_step(u);
        }
        sqlite3_finalize(u);
    }

    lvcache *c = lvcache_open(f.path.c_str(), nullptr);
    FUZZ_CHECK(c);
    lvcache_set_clock(c, now_ms, nullptr);
    g_now += (advance_s < -1000000000 || advance_s > 1000000000 ? 0 : advance_s) * 1000;

    lvcache_lookup l;
    int found = lvcache_begin(c, kUrl, revalidate, &l);
    check_lookup(found, l, cols[2]);
    if (found != LVCACHE_FRESH) {
        lvcache_answer a{answer != 0, answer, answer == 200 ? kNetworkBody : nullptr,
                         answer == 200 ? sizeof kNetworkBody - 1 : 0, {}};
        int use = lvcache_finish(c, &l, &a, 1);
        bool failed = answer == 0 || answer == 429 || (answer >= 500 && answer <= 599);
        if (use == LVCACHE_USE_STORED) FUZZ_CHECK(answer == 304 && found == LVCACHE_STALE && (l.etag || l.last_modified));
        if (use == LVCACHE_USE_STALE) FUZZ_CHECK(failed && found == LVCACHE_STALE);
        if (use != LVCACHE_USE_NETWORK) check_lookup(found, l, cols[2]);
    }
    lvcache_lookup_free(&l);
    found = lvcache_begin(c, kUrl, 0, &l);
    check_lookup(found, l, cols[2], answer == 200);
    lvcache_lookup_free(&l);

    lvcache_summary s;
    if (lvcache_summarize(c, &s) == 0) {
        FUZZ_CHECK(s.entries >= 0 && s.entries <= 1);
        FUZZ_CHECK(s.bytes >= 0);
        FUZZ_CHECK(s.fresh_entries >= 0 && s.fresh_entries <= s.entries);
    }
    lvcache_close(c);
    return 0;
}

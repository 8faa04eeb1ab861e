// The response cache: answers kept in one SQLite file under a key without
// credentials, HTTP freshness and validators, a byte cap kept by evicting the
// least recently used entries, and a file that cannot be read set aside
// rather than failing a request.
#include "lvmeta_cache.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <new>

namespace {

constexpr int k_application_id = 0x4C564D43;  // "LVMC": marks our files
constexpr int k_schema_version = 1;
constexpr long long k_hour = 3600;
// An entry's last use is rewritten at most this often, so that a run of hits
// on one entry does not turn every read into a write.
constexpr long long k_touch_interval_ms = 1000;
constexpr long long k_reopen_interval_ms = 30000;
// Validators are sent back in request headers: short printable texts only.
constexpr size_t k_max_validator = 512;
// Bytes counted for an entry besides its texts (its row and index entry).
constexpr long long k_entry_overhead = 64;
constexpr long long k_journal_size_limit = 4LL * 1024 * 1024;
constexpr long k_no_page_limit = 4294967294L;  // SQLite's own largest

// Freshness defaults for answers that carry no freshness of their own, by a
// piece of the request's path. The first match wins.
struct kind_lifetime {
    const char *path_part;
    long long seconds;
};
constexpr kind_lifetime k_kind_lifetimes[] = {
    {"/configuration", 72 * k_hour},  // TMDb's image base and sizes
    {"/tv/airing_today", 1 * k_hour},  // day lists change during the day
    {"/tv/on_the_air", 1 * k_hour},
    {"/search", 6 * k_hour},  // TMDb /search/..., iTunes /search
    {"/discover/", 6 * k_hour},
};
constexpr long long k_details_lifetime = 24 * k_hour;  // details and lookups

constexpr const char *k_credential_names[] = {"api_key", "apikey"};

constexpr const char k_schema[] =
    "CREATE TABLE entries("
    " id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, status INTEGER NOT NULL,"
    " body BLOB NOT NULL, etag TEXT, last_modified TEXT,"
    " stored_at INTEGER NOT NULL, fresh_until INTEGER NOT NULL,"
    " lifetime INTEGER NOT NULL, last_used INTEGER NOT NULL, size INTEGER NOT NULL);"
    "CREATE INDEX entries_by_use ON entries(last_used);"
    "CREATE TABLE usage("
    " one INTEGER PRIMARY KEY CHECK (one = 1), entries INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL);"
    "INSERT INTO usage VALUES (1, 0, 0);"
    "CREATE TRIGGER entries_added AFTER INSERT ON entries BEGIN"
    " UPDATE usage SET entries = entries + 1, bytes = bytes + new.size; END;"
    "CREATE TRIGGER entries_removed AFTER DELETE ON entries BEGIN"
    " UPDATE usage SET entries = entries - 1, bytes = bytes - old.size; END;"
    "CREATE TRIGGER entries_resized AFTER UPDATE OF size ON entries BEGIN"
    " UPDATE usage SET bytes = bytes - old.size + new.size; END;"
    "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL)"
    " WITHOUT ROWID;";

// The prepared statements of a connection, by what they do.
enum stmt_id {
    ST_LOOKUP,
    ST_TOUCH,
    ST_WRITE,
    ST_FORGET,
    ST_USAGE,
    ST_OLDEST,
    ST_EVICT,
    ST_COUNT_FRESH,
    ST_TOTALS,
    ST_ADD_TOTAL,
    ST_COUNT
};
constexpr const char *k_stmt_sql[ST_COUNT] = {
    "SELECT id, status, body, etag, last_modified, fresh_until, lifetime, last_used"
    " FROM entries WHERE key = ?1",
    "UPDATE entries SET last_used = ?2 WHERE id = ?1",
    "INSERT INTO entries(key, status, body, etag, last_modified, stored_at, fresh_until,"
    " lifetime, last_used, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?6, ?9)"
    " ON CONFLICT(key) DO UPDATE SET status = excluded.status, body = excluded.body,"
    " etag = excluded.etag, last_modified = excluded.last_modified,"
    " stored_at = excluded.stored_at, fresh_until = excluded.fresh_until,"
    " lifetime = excluded.lifetime, last_used = excluded.last_used, size = excluded.size",
    "DELETE FROM entries WHERE key = ?1",
    "SELECT entries, bytes FROM usage",
    "SELECT id FROM entries WHERE key != ?1 ORDER BY last_used, id LIMIT 1",
    "DELETE FROM entries WHERE id = ?1",
    "SELECT count(*) FROM entries WHERE fresh_until > ?1",
    "SELECT name, value FROM counters",
    "INSERT INTO counters(name, value) VALUES (?1, ?2)"
    " ON CONFLICT(name) DO UPDATE SET value = value + excluded.value",
};


// The parts joined, as a new heap text; NULL when memory runs out.
char *concat(std::initializer_list<const char *> parts) {
    size_t n = 1;
    for (const char *s : parts) n += strlen(s);
    char *p = static_cast<char *>(malloc(n));
    if (!p) return nullptr;
    char *w = p;
    for (const char *s : parts) w = stpcpy(w, s);
    return p;
}

struct heap_text {
    char *p;
    explicit heap_text(char *text) : p(text) {}
    ~heap_text() { free(p); }
    heap_text(const heap_text &) = delete;
    heap_text &operator=(const heap_text &) = delete;
};

int64_t clock_ms(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What one call has to tell the notify hook once the lock is released.
struct notices {
    struct notice {
        int event;
        char *text;
    } list[4] = {};
    int count = 0;

    ~notices() {
        for (int i = 0; i < count; ++i) free(list[i].text);
    }
    void add(int event, std::initializer_list<const char *> parts) {
        if (count == 4) return;
        char *text = concat(parts);
        if (text) list[count++] = notice{event, text};
    }
};

// ---- HTTP freshness ----------------------------------------------------------

bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hex_value(char ch) {
    return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

// True when a query parameter name (as written, percent escapes and all) is
// one of the credential names.
bool is_credential(const char *name, size_t n) {
    char decoded[16];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (m == sizeof decoded) return false;
        char ch = name[i];
        if (ch == '%' && i + 2 < n && is_hex(name[i + 1]) && is_hex(name[i + 2])) {
            ch = char(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
            i += 2;
        }
        decoded[m++] = ch;
    }
    for (const char *cred : k_credential_names)
        if (strlen(cred) == m && strncasecmp(decoded, cred, m) == 0) return true;
    return false;
}

// Delta-seconds (digits only), clamped to 2^31 as HTTP caches do; -1 when
// the text is not one.
long long delta_seconds(const char *s, size_t n) {
    if (n == 0) return -1;
    long long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        if (v < 2147483648LL) v = v * 10 + (s[i] - '0');
    }
    return v < 2147483648LL ? v : 2147483648LL;
}

struct directives {
    bool no_store = false, no_cache = false, max_age_given = false;
    long long max_age = 0;
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The directives of a Cache-Control value ("a, b=1, c=\"2\""); names are
// compared without case.
directives parse_cache_control(const char *cc) {
    directives d;
    for (const char *p = cc ? cc : ""; *p;) {
        p += strspn(p, " \t,");
        size_t len = strcspn(p, ",");
        size_t name_len = strcspn(p, "=,");
        const char *value = p + name_len + 1;  // meaningful when '=' ended the name
        size_t value_len = name_len < len ? len - name_len - 1 : 0;
        while (name_len && is_blank(p[name_len - 1])) --name_len;
        while (value_len && is_blank(*value)) ++value, --value_len;
        while (value_len && is_blank(value[value_len - 1])) --value_len;
        if (value_len >= 2 && value[0] == '"' && value[value_len - 1] == '"') ++value, value_len -= 2;
        auto is = [&](const char *name) {
            return strlen(name) == name_len && strncasecmp(p, name, name_len) == 0;
        };
        if (is("no-store")) {
            d.no_store = true;
        } else if (is("no-cache")) {
            d.no_cache = true;  // also its field-qualified form: take it whole
        } else if (is("max-age")) {
            // An invalid max-age makes the answer stale, never fresher.
            long long v = delta_seconds(value, value_len);
            d.max_age = v < 0 ? 0 : v;
            d.max_age_given = true;
        }
        p += len;
    }
    return d;
}

struct freshness {
    bool storable = true;
    bool given = false;  // the answer said it itself (else a default)
    long long lifetime_s = 0;
    long long age_s = 0;
};

freshness freshness_of(const lvcache_headers *h, const char *key, long long now_s) {
    freshness f;
    directives d = parse_cache_control(h ? h->cache_control : nullptr);
    f.storable = !d.no_store;
    if (d.no_cache) {
        f.given = true;
        f.lifetime_s = 0;
    } else if (d.max_age_given) {
        f.given = true;
        f.lifetime_s = d.max_age;
    } else if (h && h->expires) {
        // An Expires that cannot be read means "already expired". It is read
        // against the answer's own Date, so a wrong local clock does not
        // stretch or shrink it.
        f.given = true;
        time_t expires = curl_getdate(h->expires, nullptr);
        time_t date = h->date ? curl_getdate(h->date, nullptr) : time_t(-1);
        long long base = date == time_t(-1) ? now_s : (long long)date;
        f.lifetime_s = expires == time_t(-1) ? 0 : (long long)expires - base;
    } else {
        f.lifetime_s = lvcache_default_lifetime(key);
    }
    if (f.lifetime_s < 0) f.lifetime_s = 0;
    if (f.lifetime_s > LVCACHE_MAX_LIFETIME_S) f.lifetime_s = LVCACHE_MAX_LIFETIME_S;
    if (h && h->age) {
        long long age = delta_seconds(h->age, strlen(h->age));
        if (age > 0) f.age_s = age;
    }
    return f;
}

// A validator worth keeping: short and printable, since it goes back into a
// request header.
bool usable_validator(const char *v) {
    if (!v || !*v) return false;
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; ++p, ++n)
        if (*p < 0x20 || *p > 0x7e || n == k_max_validator) return false;
    return true;
}

// Statuses for which a stale entry may stand in: the service is limiting or
// failing. iTunes says "too many requests" with a 403.
bool is_failure_status(long status, const char *key) {
    static constexpr char itunes[] = "https://itunes.apple.com/";
    if (status == 429 || (status >= 500 && status <= 599)) return true;
    return status == 403 && strncasecmp(key, itunes, sizeof itunes - 1) == 0;
}

// ---- statements and transactions -------------------------------------------

// Resets a statement on every way out of the scope that used it.
struct stmt_use {
    sqlite3_stmt *s;
    explicit stmt_use(sqlite3_stmt *st) : s(st) {}
    ~stmt_use() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    stmt_use(const stmt_use &) = delete;
    stmt_use &operator=(const stmt_use &) = delete;
};

// A write transaction taken up front (BEGIN IMMEDIATE), so that it waits for
// the write lock through the busy timeout instead of failing half-way;
// rolled back unless committed.
struct write_txn {
    sqlite3 *db;
    bool open = false;
    explicit write_txn(sqlite3 *d) : db(d) {}
    ~write_txn() {
        if (open) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    int begin() {
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        open = rc == SQLITE_OK;
        return rc;
    }
    int commit() {
        int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) open = false;
        return rc;
    }
    write_txn(const write_txn &) = delete;
    write_txn &operator=(const write_txn &) = delete;
};

int bind_text_or_null(sqlite3_stmt *s, int i, const char *v) {
    return v ? sqlite3_bind_text(s, i, v, -1, SQLITE_STATIC) : sqlite3_bind_null(s, i);
}

// A copy of a text column; NULL for SQL NULL (and when memory runs out).
char *column_text(sqlite3_stmt *s, int i) {
    const unsigned char *t = sqlite3_column_text(s, i);
    return t ? strdup(reinterpret_cast<const char *>(t)) : nullptr;
}

}  // namespace

struct lvcache {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    // What the host configured.
    char *path = nullptr;
    long long max_bytes = LVCACHE_DEFAULT_MAX_BYTES;
    int busy_ms = LVCACHE_DEFAULT_BUSY_TIMEOUT_MS;
    void (*notify)(void *, int, const char *) = nullptr;
    void *notify_ctx = nullptr;
    int64_t (*now_fn)(void *) = nullptr;
    void *now_ctx = nullptr;
    long max_pages = k_no_page_limit;
    // The connection and what is known of its file; all under the lock.
    sqlite3 *db = nullptr;
    sqlite3_stmt *st[ST_COUNT] = {};
    bool read_only = false;
    bool foreign = false;  // another program's file: left alone for good
    int64_t next_open_ms = 0;
    bool told_not_stored = false, told_bypassed = false;
    // What happened since the cache was opened, and the part of it already
    // added to the file's totals.
    lvcache_counters counters{};
    lvcache_counters flushed{};
};

namespace {

struct guard {
    lvcache *c;
    explicit guard(lvcache *cache) : c(cache) { pthread_mutex_lock(&c->lock); }
    ~guard() { pthread_mutex_unlock(&c->lock); }
    guard(const guard &) = delete;
    guard &operator=(const guard &) = delete;
};

void tell(lvcache *c, const notices &n) {
    for (int i = 0; c->notify && i < n.count; ++i)
        c->notify(c->notify_ctx, n.list[i].event, n.list[i].text);
}

int64_t now_ms(const lvcache *c) {
    return c->now_fn ? c->now_fn(c->now_ctx) : clock_ms(CLOCK_REALTIME);
}

void close_db_locked(lvcache *c) {
    for (sqlite3_stmt *&s : c->st) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    sqlite3_close(c->db);
    c->db = nullptr;
    c->read_only = false;
}

void bypass_locked(lvcache *c, int rc, notices *told) {
    close_db_locked(c);
    c->next_open_ms = clock_ms(CLOCK_MONOTONIC) + k_reopen_interval_ms;
    ++c->counters.errors;
    if (c->told_bypassed) return;
    c->told_bypassed = true;
    told->add(LVCACHE_EVENT_BYPASSED,
              {c->path, ": cannot be used now (", sqlite3_errstr(rc), "); not caching"});
}

// Puts the file in WAL mode unless it is already. Leaving the rollback
// journal needs the file to itself, and SQLite answers "busy" at once while
// another connection reads it, without its busy handler: so this retries
// for up to busy_ms.
int use_wal(sqlite3 *db, int busy_ms) {
    int64_t deadline = clock_ms(CLOCK_MONOTONIC) + busy_ms;
    for (int pause_ms = 1;; pause_ms = pause_ms < 16 ? pause_ms * 2 : 16) {
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        sqlite3_finalize(s);
        if (rc == SQLITE_ROW) return SQLITE_OK;  // the mode now in force, WAL or not
        if ((rc & 0xff) != SQLITE_BUSY || clock_ms(CLOCK_MONOTONIC) >= deadline) return rc;
        usleep(useconds_t(pause_ms) * 1000);
    }
}

// Lays out a new file, or checks that an existing one is ours and of our
// version. Returns a SQLite result; SQLITE_PERM marks another program's file.
int setup_file_locked(lvcache *c) {
    sqlite3 *db = c->db;
    int rc;
    // The first read of a file that is not a database fails here. One
    // statement reads the mark in one snapshot: a file that another process
    // lays out meanwhile is seen either empty or whole.
    long long app = 0, version = 0, objects = 0, tables = 0;
    auto read_mark = [&] {
        sqlite3_stmt *s = nullptr;
        int r = sqlite3_prepare_v2(db,
                                   "SELECT (SELECT application_id FROM pragma_application_id),"
                                   " (SELECT user_version FROM pragma_user_version),"
                                   " (SELECT count(*) FROM sqlite_master),"
                                   " (SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                   "  AND name IN ('entries', 'usage', 'counters'))",
                                   -1, &s, nullptr);
        if (r == SQLITE_OK && (r = sqlite3_step(s)) == SQLITE_ROW) {
            app = sqlite3_column_int64(s, 0);
            version = sqlite3_column_int64(s, 1);
            objects = sqlite3_column_int64(s, 2);
            tables = sqlite3_column_int64(s, 3);
            r = SQLITE_OK;
        }
        sqlite3_finalize(s);
        return r;
    };
    if ((rc = read_mark()) != SQLITE_OK) return rc;
    if (app == 0 && objects == 0 && !sqlite3_db_readonly(db, "main")) {
        // A new file. Another process may be laying it out too: whoever
        // gets the write lock first does, the other finds it done.
        write_txn t(db);
        if ((rc = t.begin()) != SQLITE_OK || (rc = read_mark()) != SQLITE_OK) return rc;
        if (app == 0 && objects == 0) {
            char pragmas[96];
            snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d",
                     k_application_id, k_schema_version);
            if ((rc = sqlite3_exec(db, k_schema, nullptr, nullptr, nullptr)) != SQLITE_OK ||
                (rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr)) != SQLITE_OK)
                return rc;
            app = k_application_id;
            version = k_schema_version;
            tables = 3;
        }
        if ((rc = t.commit()) != SQLITE_OK) return rc;
    }
    if (app != k_application_id || version != k_schema_version) return SQLITE_PERM;
    if (tables != 3) return SQLITE_CORRUPT;  // our mark on a file without our tables
    // Only now that the file is known to be ours is its journal mode set
    // (it stays in the file).
    if ((rc = use_wal(db, c->busy_ms)) != SQLITE_OK) return rc;
    char pragmas[160];
    snprintf(pragmas, sizeof pragmas,
             "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=%lld; PRAGMA max_page_count=%ld",
             k_journal_size_limit, c->max_pages);
    if ((rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
    for (int i = 0; i < ST_COUNT; ++i) {
        rc = sqlite3_prepare_v3(db, k_stmt_sql[i], -1, SQLITE_PREPARE_PERSISTENT, &c->st[i],
                                nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    c->read_only = sqlite3_db_readonly(db, "main") == 1;
    return SQLITE_OK;
}

int rename_aside(const char *from, const char *to) {
    if (rename(from, to) == 0) return 0;
    return access(from, F_OK) == 0 ? -1 : 0;  // nothing there is fine
}

bool open_file_locked(lvcache *c, notices *told, bool may_recover);

// Moves a damaged file (and its WAL) aside under PATH.corrupt and starts a
// new one. The shared-memory index is rebuilt from the files, so it goes.
bool recover_locked(lvcache *c, notices *told) {
    close_db_locked(c);
    heap_text aside(concat({c->path, ".corrupt"}));
    heap_text wal(concat({c->path, "-wal"}));
    heap_text wal_aside(concat({c->path, ".corrupt-wal"}));
    heap_text shm(concat({c->path, "-shm"}));
    if (!aside.p || !wal.p || !wal_aside.p || !shm.p ||
        rename_aside(c->path, aside.p) != 0 || rename_aside(wal.p, wal_aside.p) != 0) {
        bypass_locked(c, SQLITE_CANTOPEN, told);
        return false;
    }
    unlink(shm.p);
    ++c->counters.errors;
    ++c->counters.recoveries;
    told->add(LVCACHE_EVENT_RECOVERED,
              {c->path, " could not be read as a cache; moved aside to ", aside.p});
    return open_file_locked(c, told, false);
}

bool open_file_locked(lvcache *c, notices *told, bool may_recover) {
    int rc = sqlite3_open_v2(c->path, &c->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(c->db, c->busy_ms);
        rc = setup_file_locked(c);
    }
    if (rc == SQLITE_OK) return true;
    int primary = rc & 0xff;
    if ((primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) && may_recover)
        return recover_locked(c, told);
    if (primary == SQLITE_PERM) {
        c->foreign = true;
        close_db_locked(c);
        ++c->counters.errors;
        told->add(LVCACHE_EVENT_BYPASSED,
                  {c->path, " is not a cache of this version; left alone, not caching"});
        return false;
    }
    bypass_locked(c, rc, told);
    return false;
}

// True when the file is open, opening it again once its retry time came.
bool ready_locked(lvcache *c, notices *told) {
    if (c->db) return true;
    if (c->foreign || clock_ms(CLOCK_MONOTONIC) < c->next_open_ms) return false;
    return open_file_locked(c, told, true);
}

// Handles a failed operation on the open file: a damaged file is set aside,
// a lost one retried later, and the others (busy, full, read-only) only
// counted, since they pass.
void trouble_locked(lvcache *c, int rc, notices *told) {
    int primary = rc & 0xff;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
        recover_locked(c, told);
    } else if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        bypass_locked(c, rc, told);
    } else {
        ++c->counters.errors;
        if ((primary == SQLITE_FULL || primary == SQLITE_READONLY) && !c->told_not_stored) {
            c->told_not_stored = true;
            told->add(LVCACHE_EVENT_NOT_STORED,
                      {c->path, ": cannot store answers (", sqlite3_errstr(rc), ")"});
        }
    }
}

// Fills l from the entry of l->key; returns what it found.
int lookup_locked(lvcache *c, lvcache_lookup *l, int revalidate, notices *told) {
    sqlite3_stmt *s = c->st[ST_LOOKUP];
    stmt_use use(s);
    sqlite3_bind_text(s, 1, l->key, -1, SQLITE_STATIC);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return LVCACHE_NONE;
    if (rc != SQLITE_ROW) {
        trouble_locked(c, rc, told);
        return LVCACHE_NONE;
    }
    // The pointer first, then its size, as SQLite asks; a body it could not
    // load for lack of memory is a miss.
    const void *blob = sqlite3_column_blob(s, 2);
    size_t len = size_t(sqlite3_column_bytes(s, 2));
    if (!blob && len) return LVCACHE_NONE;
    l->body = static_cast<char *>(malloc(len + 1));
    if (!l->body) return LVCACHE_NONE;
    if (len) memcpy(l->body, blob, len);
    l->body[len] = '\0';
    l->body_len = len;
    l->status = long(sqlite3_column_int64(s, 1));
    l->etag = column_text(s, 3);
    l->last_modified = column_text(s, 4);
    l->lifetime_s = sqlite3_column_int64(s, 6);
    int64_t now = now_ms(c);
    bool fresh = !revalidate && now < sqlite3_column_int64(s, 5);
    if (fresh && !c->read_only && now - sqlite3_column_int64(s, 7) >= k_touch_interval_ms) {
        // Only the eviction order depends on it: a failure is no loss.
        long long id = sqlite3_column_int64(s, 0);
        sqlite3_stmt *t = c->st[ST_TOUCH];
        stmt_use touch(t);
        sqlite3_bind_int64(t, 1, id);
        sqlite3_bind_int64(t, 2, now);
        sqlite3_step(t);
    }
    return fresh ? LVCACHE_FRESH : LVCACHE_STALE;
}

// Removes least recently used entries other than key until the stored bytes
// fit the cap; inside the caller's transaction. Returns a SQLite result.
int evict_locked(lvcache *c, const char *key, uint64_t *evicted) {
    for (;;) {
        long long bytes = 0;
        {
            stmt_use use(c->st[ST_USAGE]);
            int rc = sqlite3_step(c->st[ST_USAGE]);
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
            bytes = sqlite3_column_int64(c->st[ST_USAGE], 1);
        }
        if (bytes <= c->max_bytes) return SQLITE_OK;
        long long id = 0;
        {
            stmt_use use(c->st[ST_OLDEST]);
            sqlite3_bind_text(c->st[ST_OLDEST], 1, key, -1, SQLITE_STATIC);
            int rc = sqlite3_step(c->st[ST_OLDEST]);
            if (rc == SQLITE_DONE) return SQLITE_OK;  // only key is left
            if (rc != SQLITE_ROW) return rc;
            id = sqlite3_column_int64(c->st[ST_OLDEST], 0);
        }
        stmt_use use(c->st[ST_EVICT]);
        sqlite3_bind_int64(c->st[ST_EVICT], 1, id);
        int rc = sqlite3_step(c->st[ST_EVICT]);
        if (rc != SQLITE_DONE) return rc;
        ++*evicted;
    }
}

void forget_locked(lvcache *c, const char *key, notices *told) {
    if (c->read_only) return;
    stmt_use use(c->st[ST_FORGET]);
    sqlite3_bind_text(c->st[ST_FORGET], 1, key, -1, SQLITE_STATIC);
    int rc = sqlite3_step(c->st[ST_FORGET]);
    if (rc != SQLITE_DONE) trouble_locked(c, rc, told);
}

struct entry_text {
    long status;
    const char *body;
    size_t body_len;
    const char *etag, *last_modified;
};

// Writes one entry (replacing any of its key) and evicts beyond the cap, in
// one transaction: a crash leaves either the old state or the new one.
void write_locked(lvcache *c, const char *key, const entry_text &e, const freshness &f,
                  notices *told) {
    if (c->read_only) {
        trouble_locked(c, SQLITE_READONLY, told);
        return;
    }
    const char *etag = usable_validator(e.etag) ? e.etag : nullptr;
    const char *modified = usable_validator(e.last_modified) ? e.last_modified : nullptr;
    long long size = (long long)(strlen(key) + e.body_len + (etag ? strlen(etag) : 0) +
                                 (modified ? strlen(modified) : 0)) +
                     k_entry_overhead;
    if (size > c->max_bytes) {
        forget_locked(c, key, told);  // could never stay, and the older copy is outdated
        return;
    }
    int64_t now = now_ms(c);
    long long fresh_s = f.lifetime_s - f.age_s;
    if (fresh_s < 0) fresh_s = 0;

    write_txn t(c->db);
    uint64_t evicted = 0;
    int rc = t.begin();
    if (rc == SQLITE_OK) {
        sqlite3_stmt *s = c->st[ST_WRITE];
        stmt_use use(s);
        sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, e.status);
        sqlite3_bind_blob64(s, 3, e.body, e.body_len, SQLITE_STATIC);
        bind_text_or_null(s, 4, etag);
        bind_text_or_null(s, 5, modified);
        sqlite3_bind_int64(s, 6, now);
        sqlite3_bind_int64(s, 7, now + fresh_s * 1000);
        sqlite3_bind_int64(s, 8, f.lifetime_s);
        sqlite3_bind_int64(s, 9, size);
        rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) rc = evict_locked(c, key, &evicted);
    if (rc == SQLITE_OK) rc = t.commit();
    if (rc != SQLITE_OK) {
        trouble_locked(c, rc, told);
        return;
    }
    ++c->counters.stores;
    c->counters.evictions += evicted;
}


// Adds what this process counted since the last flush to the file's totals.
void flush_locked(lvcache *c) {
    if (!c->db || c->read_only) return;
    write_txn t(c->db);
    int rc = t.begin();
    for (const lvcache_counter_field &n : lvcache_counter_fields) {
        uint64_t delta = c->counters.*n.field - c->flushed.*n.field;
        if (rc != SQLITE_OK || delta == 0) continue;
        sqlite3_stmt *s = c->st[ST_ADD_TOTAL];
        stmt_use use(s);
        sqlite3_bind_text(s, 1, n.name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, (sqlite3_int64)delta);
        rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    }
    if (rc == SQLITE_OK && t.commit() == SQLITE_OK) c->flushed = c->counters;
}

long long file_size(const char *path, const char *suffix) {
    heap_text name(concat({path, suffix}));
    struct stat st;
    return name.p && stat(name.p, &st) == 0 ? (long long)st.st_size : 0;
}

}  // namespace

// ---- interface -----------------------------------------------------------------

char *lvcache_key(const char *url) {
    if (!url) return nullptr;
    size_t len = strlen(url);
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) return nullptr;
    size_t query = strcspn(url, "?#");
    memcpy(out, url, query);
    char *w = out + query;
    if (url[query] == '?') {
        // The fragment is never sent, so it is no part of the key either.
        const char *p = url + query + 1;
        const char *end = p + strcspn(p, "#");
        bool first = true;
        while (p < end) {
            const char *amp = static_cast<const char *>(memchr(p, '&', size_t(end - p)));
            size_t seg = amp ? size_t(amp - p) : size_t(end - p);
            size_t name = 0;
            while (name < seg && p[name] != '=') ++name;
            if (seg && !is_credential(p, name)) {
                *w++ = first ? '?' : '&';
                memcpy(w, p, seg);
                w += seg;
                first = false;
            }
            p += seg + (amp ? 1 : 0);
        }
    }
    *w = '\0';
    return out;
}

long long lvcache_default_lifetime(const char *key) {
    if (!key) return k_details_lifetime;
    const char *host = strstr(key, "://");
    const char *path = host ? host + 3 + strcspn(host + 3, "/?#") : key;
    size_t path_len = strcspn(path, "?#");
    for (const kind_lifetime &k : k_kind_lifetimes) {
        size_t n = strlen(k.path_part);
        for (const char *p = path; p + n <= path + path_len; ++p)
            if (memcmp(p, k.path_part, n) == 0) return k.seconds;
    }
    return k_details_lifetime;
}

lvcache *lvcache_open(const char *path, const lvcache_options *opts) {
    if (!path || !*path) return nullptr;
    if (opts && (opts->max_bytes < 0 || opts->busy_timeout_ms < 0)) return nullptr;
    // calloc and a placement new, so that the archive needs no C++ runtime.
    void *mem = calloc(1, sizeof(lvcache));
    if (!mem) return nullptr;
    lvcache *c = new (mem) lvcache{};
    c->path = strdup(path);
    if (!c->path) {
        c->~lvcache();
        free(c);
        return nullptr;
    }
    if (opts) {
        if (opts->max_bytes) c->max_bytes = opts->max_bytes;
        if (opts->busy_timeout_ms) c->busy_ms = opts->busy_timeout_ms;
        c->notify = opts->notify;
        c->notify_ctx = opts->notify_ctx;
    }
    notices told;
    {
        guard g(c);
        open_file_locked(c, &told, true);
    }
    tell(c, told);
    return c;
}

void lvcache_close(lvcache *c) {
    if (!c) return;
    {
        guard g(c);
        flush_locked(c);
        close_db_locked(c);
    }
    pthread_mutex_destroy(&c->lock);
    free(c->path);
    c->~lvcache();
    free(c);
}

int lvcache_begin(lvcache *c, const char *url, int revalidate, lvcache_lookup *l) {
    *l = lvcache_lookup{};
    if (!c || !url) return LVCACHE_NONE;
    l->key = lvcache_key(url);
    notices told;
    {
        guard g(c);
        if (l->key && ready_locked(c, &told)) l->found = lookup_locked(c, l, revalidate, &told);
        if (l->found == LVCACHE_FRESH) ++c->counters.hits;
        else ++c->counters.misses;
    }
    tell(c, told);
    return l->found;
}

int lvcache_finish(lvcache *c, lvcache_lookup *l, const lvcache_answer *a, int stale_if_error) {
    if (!c || !l || !l->key || !a) return LVCACHE_USE_NETWORK;
    bool have = l->found != LVCACHE_NONE && l->body;
    int use = LVCACHE_USE_NETWORK;
    notices told;
    {
        guard g(c);
        bool ready = ready_locked(c, &told);
        int64_t now_s = now_ms(c) / 1000;
        if (a->transport_ok && a->status == 304 && have) {
            // The stored body is confirmed: it is written again with the
            // 304's freshness (or the lifetime it had) and validators.
            ++c->counters.revalidations;
            freshness f = freshness_of(&a->headers, l->key, now_s);
            if (!f.given) f.lifetime_s = l->lifetime_s;
            const char *etag = a->headers.etag ? a->headers.etag : l->etag;
            const char *modified =
                a->headers.last_modified ? a->headers.last_modified : l->last_modified;
            if (ready && !f.storable) forget_locked(c, l->key, &told);
            else if (ready)
                write_locked(c, l->key, {l->status, l->body, l->body_len, etag, modified}, f,
                             &told);
            use = LVCACHE_USE_STORED;
        } else if (!a->transport_ok || is_failure_status(a->status, l->key)) {
            if (stale_if_error && have) {
                ++c->counters.stale_served;
                told.add(LVCACHE_EVENT_STALE, {l->key});
                use = LVCACHE_USE_STALE;
            }
        } else if (a->status >= 200 && a->status <= 299 && ready) {
            freshness f = freshness_of(&a->headers, l->key, now_s);
            if (!f.storable)
                forget_locked(c, l->key, &told);
            else if (a->body && a->body_len)
                write_locked(c, l->key,
                             {a->status, a->body, a->body_len, a->headers.etag,
                              a->headers.last_modified},
                             f, &told);
        }
    }
    tell(c, told);
    return use;
}

void lvcache_lookup_free(lvcache_lookup *l) {
    if (!l) return;
    free(l->key);
    free(l->body);
    free(l->etag);
    free(l->last_modified);
    *l = lvcache_lookup{};
}

void lvcache_counters_get(lvcache *c, lvcache_counters *out) {
    *out = lvcache_counters{};
    if (!c) return;
    guard g(c);
    *out = c->counters;
}

int lvcache_summarize(lvcache *c, lvcache_summary *out) {
    *out = lvcache_summary{};
    if (!c) return -1;
    notices told;
    int rc = SQLITE_OK;
    {
        guard g(c);
        out->max_bytes = c->max_bytes;
        out->totals = c->counters;
        if (ready_locked(c, &told)) {
            flush_locked(c);
            {
                stmt_use use(c->st[ST_USAGE]);
                rc = sqlite3_step(c->st[ST_USAGE]);
                if (rc == SQLITE_ROW) {
                    out->entries = sqlite3_column_int64(c->st[ST_USAGE], 0);
                    out->bytes = sqlite3_column_int64(c->st[ST_USAGE], 1);
                    rc = SQLITE_OK;
                }
            }
            if (rc == SQLITE_OK) {
                stmt_use use(c->st[ST_COUNT_FRESH]);
                sqlite3_bind_int64(c->st[ST_COUNT_FRESH], 1, now_ms(c));
                rc = sqlite3_step(c->st[ST_COUNT_FRESH]);
                if (rc == SQLITE_ROW) {
                    out->fresh_entries = sqlite3_column_int64(c->st[ST_COUNT_FRESH], 0);
                    rc = SQLITE_OK;
                }
            }
            if (rc == SQLITE_OK) {
                // The file's totals, plus whatever could not be flushed.
                lvcache_counters totals{};
                sqlite3_stmt *s = c->st[ST_TOTALS];
                stmt_use use(s);
                while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
                    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
                    for (const lvcache_counter_field &n : lvcache_counter_fields)
                        if (name && strcmp(name, n.name) == 0)
                            totals.*n.field = uint64_t(sqlite3_column_int64(s, 1));
                }
                if (rc == SQLITE_DONE) {
                    rc = SQLITE_OK;
                    for (const lvcache_counter_field &n : lvcache_counter_fields)
                        out->totals.*n.field =
                            totals.*n.field + c->counters.*n.field - c->flushed.*n.field;
                }
            }
            if (rc != SQLITE_OK) trouble_locked(c, rc, &told);
            out->usable = c->db != nullptr && rc == SQLITE_OK;
        }
    }
    tell(c, told);
    out->file_bytes = file_size(c->path, "") + file_size(c->path, "-wal");
    return out->usable ? 0 : -1;
}

int lvcache_clear(lvcache *c) {
    if (!c) return -1;
    notices told;
    int rc = SQLITE_CANTOPEN;
    {
        guard g(c);
        if (ready_locked(c, &told)) {
            write_txn t(c->db);
            rc = t.begin();
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(c->db, "DELETE FROM entries; DELETE FROM counters", nullptr,
                                  nullptr, nullptr);
            if (rc == SQLITE_OK) rc = t.commit();
            if (rc == SQLITE_OK) {
                c->flushed = c->counters;
                // Gives the space back; another process reading the file may
                // hold it up, which costs nothing but the space.
                sqlite3_exec(c->db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                             nullptr);
            } else {
                trouble_locked(c, rc, &told);
            }
        }
    }
    tell(c, told);
    return rc == SQLITE_OK ? 0 : -1;
}

void lvcache_set_clock(lvcache *c, int64_t (*now_fn)(void *ctx), void *ctx) {
    if (!c) return;
    guard g(c);
    c->now_fn = now_fn;
    c->now_ctx = ctx;
}

int lvcache_set_max_pages(lvcache *c, long pages) {
    if (!c || pages < 0) return -1;
    guard g(c);
    c->max_pages = pages ? pages : k_no_page_limit;
    if (!c->db) return 0;
    char sql[64];
    snprintf(sql, sizeof sql, "PRAGMA max_page_count=%ld", c->max_pages);
    return sqlite3_exec(c->db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : -1;
}

// The response cache's file: answers kept in one private SQLite file under
// a key of where each request went (the rules of what is kept and for how
// long are in lvmeta_cache_rules.cpp); rows checked as they are read; a
// byte cap kept by evicting the least recently used entries, with recency
// written in batches; and a damaged cache set aside rather than failing a
// request.
#include "lvmeta_cache.h"
#include "lvmeta_cache_rules.h"
#include "lvmeta_mask.h"

#include <ctype.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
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

#include "lvmeta_curl_io.h"

namespace {

constexpr int k_application_id = 0x4C564D43;  // "LVMC": marks our files
// 2: keyed by the URL sent to, with the entry's origin; sizes counted from
// the row itself. A file of an older layout holds only answers: it is
// emptied and laid out anew.
constexpr int k_schema_version = 2;
constexpr long long k_reopen_interval_ms = 30000;
// The network never hands over a larger body, so no row may hold one.
constexpr long long k_max_body = LVMETA_CURL_MAX_BODY;
// Bytes counted for an entry besides its texts (its row and index entry).
constexpr long long k_entry_overhead = 64;
constexpr long long k_journal_size_limit = 4LL * 1024 * 1024;
constexpr long k_no_page_limit = 4294967294L;  // SQLite's own largest
// Hits whose recency waits in memory for the next write.
constexpr int k_pending_touches = LVCACHE_FLUSH_HITS;
constexpr int64_t k_flush_interval_ms = LVCACHE_FLUSH_INTERVAL_S * 1000LL;
constexpr int64_t k_max_skew_ms = LVCACHE_MAX_CLOCK_SKEW_S * 1000;
// A moved-aside file takes the first free name of PATH.corrupt,
// PATH.corrupt-2, ... up to this many.
constexpr int k_aside_names = 100;

// What a row counts against the cap, from the lengths in the row itself
// (SQLite reads them from the row's header, without loading the texts).
// The row keeps it in its size column too, since a trigger that read
// old.body's length would load the whole body of every row deleted; the two
// must agree for a row to be used, and rows where they do not are dropped
// on open.
#define LVCACHE_ROW_SIZE(r)                                                            \
    "(length(" r ".key) + length(" r ".origin) + length(" r ".body) + ifnull(length(" r \
    ".etag), 0) + ifnull(length(" r ".last_modified), 0) + 64)"
static_assert(k_entry_overhead == 64, "LVCACHE_ROW_SIZE counts the same overhead");

constexpr const char k_schema[] =
    "CREATE TABLE entries("
    " id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, origin TEXT NOT NULL,"
    " status INTEGER NOT NULL, body BLOB NOT NULL, etag TEXT, last_modified TEXT,"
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

// What an older layout leaves behind, dropped before the new one goes in.
constexpr const char k_drop_old_layout[] =
    "DROP TRIGGER IF EXISTS entries_added; DROP TRIGGER IF EXISTS entries_removed;"
    "DROP TRIGGER IF EXISTS entries_resized; DROP TRIGGER IF EXISTS entries_changed;"
    "DROP TABLE IF EXISTS entries; DROP TABLE IF EXISTS usage; DROP TABLE IF EXISTS counters;";

// The prepared statements of a connection, by what they do.
enum stmt_id {
    ST_LOOKUP,
    ST_TOUCH,
    ST_WRITE,
    ST_FORGET,
    ST_FORGET_ID,
    ST_USAGE,
    ST_RECOUNT,
    ST_DROP_MISCOUNTED,
    ST_SET_USAGE,
    ST_OLDEST,
    ST_COUNT_FRESH,
    ST_TOTALS,
    ST_ADD_TOTAL,
    ST_COUNT
};
// The lookup's columns, in the order of its SELECT.
enum lookup_column {
    LC_ID,
    LC_STATUS,
    LC_BODY_TYPE,
    LC_BODY_LEN,
    LC_BODY,
    LC_ETAG,
    LC_MODIFIED,
    LC_ORIGIN,
    LC_STORED_AT,
    LC_FRESH_UNTIL,
    LC_LIFETIME,
    LC_SIZE_AGREES
};
constexpr const char *k_stmt_sql[ST_COUNT] = {
    // The body only when it is a blob of an acceptable length: SQLite reads
    // a blob's length from the row header, so an oversized one is never
    // loaded.
    "SELECT id, status, typeof(body), length(body),"
    " CASE WHEN typeof(body) = 'blob' AND length(body) <= ?2 THEN body END,"
    " etag, last_modified, origin, stored_at, fresh_until, lifetime,"
    " size IS " LVCACHE_ROW_SIZE("entries") " FROM entries WHERE key = ?1",
    "UPDATE entries SET last_used = max(last_used, ?2) WHERE id = ?1",
    "INSERT INTO entries(key, origin, status, body, etag, last_modified, stored_at, fresh_until,"
    " lifetime, last_used, size) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?7, ?10)"
    " ON CONFLICT(key) DO UPDATE SET origin = excluded.origin, status = excluded.status,"
    " body = excluded.body, etag = excluded.etag, last_modified = excluded.last_modified,"
    " stored_at = excluded.stored_at, fresh_until = excluded.fresh_until,"
    " lifetime = excluded.lifetime, last_used = excluded.last_used, size = excluded.size",
    "DELETE FROM entries WHERE key = ?1",
    "DELETE FROM entries WHERE id = ?1",
    "SELECT entries, bytes FROM usage",
    "SELECT count(*), total(" LVCACHE_ROW_SIZE("entries") "),"
    " count(*) FILTER (WHERE size IS NOT " LVCACHE_ROW_SIZE("entries") ") FROM entries",
    "DELETE FROM entries WHERE size IS NOT " LVCACHE_ROW_SIZE("entries"),
    "INSERT OR REPLACE INTO usage(one, entries, bytes) VALUES (1, ?1, ?2)",
    "SELECT id FROM entries WHERE key != ?1 ORDER BY last_used, id LIMIT 1",
    "SELECT count(*) FROM entries WHERE fresh_until > ?1 AND stored_at <= ?1 + ?2",
    "SELECT name, value FROM counters WHERE typeof(value) = 'integer'",
    // Totals saturate instead of turning into floating point past 2^63.
    "INSERT INTO counters(name, value) VALUES (?1, ?2)"
    " ON CONFLICT(name) DO UPDATE SET value = CASE"
    " WHEN typeof(value) != 'integer' OR value < 0 THEN excluded.value"
    " WHEN value > 9223372036854775807 - excluded.value THEN 9223372036854775807"
    " ELSE value + excluded.value END",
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
    long long stale_max_ms = LVCACHE_DEFAULT_STALE_MAX_S * 1000;
    int busy_ms = LVCACHE_DEFAULT_BUSY_TIMEOUT_MS;
    bool look_only = false;
    void (*notify)(void *, int, const char *) = nullptr;
    void *notify_ctx = nullptr;
    int64_t (*now_fn)(void *) = nullptr;
    void *now_ctx = nullptr;
    long max_pages = k_no_page_limit;
    // The connection and what is known of its file; all under the lock.
    sqlite3 *db = nullptr;
    sqlite3_stmt *st[ST_COUNT] = {};
    bool read_only = false;
    bool foreign = false;  // another program's file, or one not safe to use: left alone
    int64_t next_open_ms = 0;
    bool told_not_stored = false, told_bypassed = false;
    // The stored bytes and entries as recounted when the file was opened
    // read-only (nothing may be written to fix the file's own count).
    long long recounted_entries = -1, recounted_bytes = -1;
    // Hits not yet written: entry id and time of use, and when the oldest
    // of them (or the counters' first change) happened.
    struct touch {
        long long id;
        int64_t at_ms;
    } pending[k_pending_touches] = {};
    int npending = 0;
    int pending_hits = 0;
    int64_t pending_since_ms = -1;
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
    c->npending = 0;  // ids of that file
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

// Leaves the file alone for good, telling event with the text parts.
void leave_alone_locked(lvcache *c, int event, std::initializer_list<const char *> parts,
                        notices *told) {
    close_db_locked(c);
    c->foreign = true;
    ++c->counters.errors;
    told->add(event, parts);
}

// ---- the file on disk ----------------------------------------------------------

// Why st may not hold a cache of this user: another user owns it, or
// another user may write it; NULL when it is safe. A folder may be shared
// when it has the sticky bit (as /tmp has), since then only its owner can
// remove or rename a file in it; a folder root owns is trusted as root is.
const char *unsafe_owner(const struct stat &st, bool folder) {
    uid_t me = geteuid();
    if (st.st_uid != me && !(folder && st.st_uid == 0)) return "is owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(folder && (st.st_mode & S_ISVTX)))
        return "may be written by other users";
    return nullptr;
}

// Checks the folder of the file, the file and its WAL and shared-memory
// files, as OpenSSH checks a private key and its folders: false after
// telling why one is not safe to use. Files of this user that others may
// read are made private (unless looking only).
bool check_private_locked(lvcache *c, notices *told) {
    heap_text folder(strdup(c->path));
    if (!folder.p) return false;
    char *slash = strrchr(folder.p, '/');
    if (!slash) strcpy(folder.p, ".");
    else if (slash == folder.p) slash[1] = '\0';
    else *slash = '\0';
    struct stat st;
    // A folder that cannot be looked at fails the open later, as it is.
    if (stat(folder.p, &st) == 0) {
        if (const char *why = unsafe_owner(st, true)) {
            leave_alone_locked(c, LVCACHE_EVENT_REFUSED,
                               {"the folder ", folder.p, " of ", c->path, " ", why, "; not caching"},
                               told);
            return false;
        }
    }
    for (const char *suffix : {"", "-wal", "-shm"}) {
        heap_text name(concat({c->path, suffix}));
        if (!name.p) return false;
        if (stat(name.p, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (const char *why = unsafe_owner(st, false)) {
            leave_alone_locked(c, LVCACHE_EVENT_REFUSED, {name.p, " ", why, "; not caching"}, told);
            return false;
        }
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) && !c->look_only) chmod(name.p, st.st_mode & 0700);
    }
    return true;
}

// Makes the file, readable and writable by this user only, unless it is
// there. SQLite then gives its WAL and shared-memory files the same mode.
void create_private(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
}

// Whether the file at path is an SQLite database marked with our
// application id, read from its header: only such a file may ever be moved
// aside, whatever SQLite makes of the rest of it.
bool is_our_file(const char *path) {
    unsigned char header[72];
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    ssize_t n = pread(fd, header, sizeof header, 0);
    close(fd);
    static const char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (n != ssize_t(sizeof header) || memcmp(header, magic, sizeof magic) != 0) return false;
    uint32_t id = uint32_t(header[68]) << 24 | uint32_t(header[69]) << 16 |
                  uint32_t(header[70]) << 8 | uint32_t(header[71]);
    return id == uint32_t(k_application_id);
}

// Moves from to a free name of the aside series of base, never over an
// existing file: link() fails rather than replace. Returns the name used
// (heap), or NULL.
char *move_aside(const char *from, const char *base, const char *suffix) {
    for (int i = 1; i <= k_aside_names; ++i) {
        char number[16] = "";
        if (i > 1) snprintf(number, sizeof number, "-%d", i);
        char *to = concat({base, ".corrupt", number, suffix});
        if (!to) return nullptr;
        if (link(from, to) == 0) {
            unlink(from);
            return to;
        }
        int err = errno;
        free(to);
        if (err != EEXIST) return nullptr;
    }
    return nullptr;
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

// Recounts the entries and their bytes from the rows. Opened for writing,
// the file's own count is set right (a count written to say 9e18 would
// make every store evict everything, a negative one would lift the cap);
// looking only, the count is kept in memory.
int recount_locked(lvcache *c) {
    long long entries = 0, bytes = 0, miscounted = 0;
    for (int pass = 0; pass < 2; ++pass) {
        {
            stmt_use use(c->st[ST_RECOUNT]);
            int rc = sqlite3_step(c->st[ST_RECOUNT]);
            if (rc != SQLITE_ROW) return rc;
            entries = sqlite3_column_int64(c->st[ST_RECOUNT], 0);
            double total = sqlite3_column_double(c->st[ST_RECOUNT], 1);
            bytes = total < 9e18 ? (long long)total : (long long)9e18;
            miscounted = sqlite3_column_int64(c->st[ST_RECOUNT], 2);
        }
        if (!miscounted || c->read_only) break;
        // Rows whose own size column lies would move the count on every
        // later delete: they go, and the count is taken again.
        stmt_use use(c->st[ST_DROP_MISCOUNTED]);
        int rc = sqlite3_step(c->st[ST_DROP_MISCOUNTED]);
        if (rc != SQLITE_DONE) return (rc & 0xff) == SQLITE_BUSY ? SQLITE_OK : rc;
        c->counters.errors += uint64_t(sqlite3_changes(c->db));
    }
    if (c->read_only) {
        c->recounted_entries = entries;
        c->recounted_bytes = bytes;
        return SQLITE_OK;
    }
    long long had_entries = -1, had_bytes = -1;
    {
        stmt_use use(c->st[ST_USAGE]);
        if (sqlite3_step(c->st[ST_USAGE]) == SQLITE_ROW) {
            had_entries = sqlite3_column_int64(c->st[ST_USAGE], 0);
            had_bytes = sqlite3_column_int64(c->st[ST_USAGE], 1);
        }
    }
    if (had_entries == entries && had_bytes == bytes) return SQLITE_OK;
    stmt_use use(c->st[ST_SET_USAGE]);
    sqlite3_bind_int64(c->st[ST_SET_USAGE], 1, entries);
    sqlite3_bind_int64(c->st[ST_SET_USAGE], 2, bytes);
    int rc = sqlite3_step(c->st[ST_SET_USAGE]);
    // Another process holding the write lock has a count of its own to
    // keep right; this one tries again on its next open.
    return rc == SQLITE_DONE || (rc & 0xff) == SQLITE_BUSY ? SQLITE_OK : rc;
}

// What a file's mark says it is.
enum class file_kind { ours, empty, older, other };

// Lays out a new file, or checks that an existing one is ours and of our
// version (laying an older one out anew). Returns a SQLite result;
// SQLITE_PERM marks a file that is not ours to touch.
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
    auto kind = [&] {
        if (app == 0 && objects == 0) return file_kind::empty;
        if (app != k_application_id || version > k_schema_version) return file_kind::other;
        return version == k_schema_version ? file_kind::ours : file_kind::older;
    };
    if ((rc = read_mark()) != SQLITE_OK) return rc;
    file_kind k = kind();
    if (k == file_kind::other) return SQLITE_PERM;
    // Looking only, a file not laid out yet is simply no cache so far; one
    // that cannot be written cannot be laid out, so it is no cache to use.
    if (k != file_kind::ours && c->look_only) return k == file_kind::empty ? SQLITE_EMPTY : SQLITE_PERM;
    if (k != file_kind::ours && sqlite3_db_readonly(db, "main") == 1) return SQLITE_PERM;
    if (k != file_kind::ours) {
        // A new file, or answers kept in an older layout. Another process
        // may be laying it out too: whoever gets the write lock first does,
        // the other finds it done.
        write_txn t(db);
        if ((rc = t.begin()) != SQLITE_OK || (rc = read_mark()) != SQLITE_OK) return rc;
        k = kind();
        if (k == file_kind::other) return SQLITE_PERM;
        if (k != file_kind::ours) {
            char pragmas[96];
            snprintf(pragmas, sizeof pragmas, "PRAGMA application_id=%d; PRAGMA user_version=%d",
                     k_application_id, k_schema_version);
            if ((k == file_kind::older &&
                 (rc = sqlite3_exec(db, k_drop_old_layout, nullptr, nullptr, nullptr)) != SQLITE_OK) ||
                (rc = sqlite3_exec(db, k_schema, nullptr, nullptr, nullptr)) != SQLITE_OK ||
                (rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr)) != SQLITE_OK)
                return rc;
            tables = 3;
        }
        if ((rc = t.commit()) != SQLITE_OK) return rc;
    }
    if (tables != 3) return SQLITE_CORRUPT;  // our mark on a file without our tables
    c->read_only = c->look_only || sqlite3_db_readonly(db, "main") == 1;
    if (!c->look_only) {
        // Only now that the file is known to be ours is its journal mode
        // set (it stays in the file).
        if ((rc = use_wal(db, c->busy_ms)) != SQLITE_OK) return rc;
        char pragmas[160];
        snprintf(pragmas, sizeof pragmas,
                 "PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=%lld; PRAGMA max_page_count=%ld",
                 k_journal_size_limit, c->max_pages);
        if ((rc = sqlite3_exec(db, pragmas, nullptr, nullptr, nullptr)) != SQLITE_OK) return rc;
    }
    for (int i = 0; i < ST_COUNT; ++i) {
        rc = sqlite3_prepare_v3(db, k_stmt_sql[i], -1, SQLITE_PREPARE_PERSISTENT, &c->st[i],
                                nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return recount_locked(c);
}

bool open_file_locked(lvcache *c, notices *told, bool may_recover);

// Moves a damaged cache file (and its WAL) aside under a name no other file
// has and starts a new one. The shared-memory index is rebuilt from the
// files, so it goes. Only a file our header marks is moved: anything else
// at the path is someone's data.
bool recover_locked(lvcache *c, notices *told) {
    close_db_locked(c);
    if (c->look_only || !is_our_file(c->path)) {
        leave_alone_locked(c, LVCACHE_EVENT_BYPASSED,
                           {c->path, c->look_only ? " could not be read as a cache; left as it is"
                                                  : " is not a cache file; left alone, not caching"},
                           told);
        return false;
    }
    heap_text wal(concat({c->path, "-wal"}));
    heap_text shm(concat({c->path, "-shm"}));
    if (!wal.p || !shm.p) return false;
    heap_text aside(move_aside(c->path, c->path, ""));
    if (!aside.p) {
        bypass_locked(c, SQLITE_CANTOPEN, told);
        return false;
    }
    // The WAL follows under the name its file took; without its file a
    // WAL is of no use to anyone, so one that cannot follow goes.
    heap_text wal_aside(concat({aside.p, "-wal"}));
    int followed = wal_aside.p && access(wal.p, F_OK) == 0 ? link(wal.p, wal_aside.p) : -1;
    (void)followed;
    unlink(wal.p);
    unlink(shm.p);
    ++c->counters.errors;
    ++c->counters.recoveries;
    told->add(LVCACHE_EVENT_RECOVERED,
              {c->path, " could not be read as a cache; moved aside to ", aside.p});
    return open_file_locked(c, told, false);
}

// A file name as an SQLite URI ("file:" and the path, %-escaped where a URI
// needs it), opened immutable: nothing is locked, made or written beside
// it. Used to look at a file with no WAL beside it, so that no process has
// it open.
char *immutable_uri(const char *path) {
    size_t n = strlen(path);
    char *out = static_cast<char *>(malloc(n * 3 + 32));
    if (!out) return nullptr;
    char *w = stpcpy(out, "file:");
    for (const char *p = path; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '%' || ch == '?' || ch == '#' || ch < 0x21 || ch > 0x7e) {
            w += snprintf(w, 4, "%%%02X", ch);
        } else {
            *w++ = char(ch);
        }
    }
    strcpy(w, "?immutable=1");
    return out;
}

bool open_file_locked(lvcache *c, notices *told, bool may_recover) {
    if (!check_private_locked(c, told)) return false;
    int rc;
    if (c->look_only) {
        heap_text wal(concat({c->path, "-wal"}));
        if (!wal.p) return false;
        if (access(c->path, F_OK) != 0) {
            rc = SQLITE_CANTOPEN;
        } else if (access(wal.p, F_OK) == 0) {
            rc = sqlite3_open_v2(c->path, &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        } else {
            heap_text uri(immutable_uri(c->path));
            rc = uri.p ? sqlite3_open_v2(uri.p, &c->db,
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                                         nullptr)
                       : SQLITE_NOMEM;
        }
    } else {
        create_private(c->path);
        rc = sqlite3_open_v2(c->path, &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(c->db, c->busy_ms);
        rc = setup_file_locked(c);
    }
    if (rc == SQLITE_OK) return true;
    int primary = rc & 0xff;
    if ((primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) && may_recover)
        return recover_locked(c, told);
    if (primary == SQLITE_PERM) {
        leave_alone_locked(c, LVCACHE_EVENT_BYPASSED,
                           {c->path, " is not a cache of this version; left alone, not caching"},
                           told);
        return false;
    }
    if (primary == SQLITE_EMPTY) {  // looking only at a file not laid out yet
        close_db_locked(c);
        c->foreign = true;
        return false;
    }
    bypass_locked(c, rc, told);
    return false;
}

// True when the file is open, opening it again once its retry time came.
bool ready_locked(lvcache *c, notices *told) {
    if (c->db) return true;
    if (c->foreign || clock_ms(CLOCK_MONOTONIC) < c->next_open_ms) return false;
    return open_file_locked(c, told, !c->look_only);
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

// ---- rows ----------------------------------------------------------------------

// Whether the text of a row's column is a validator that may go back into
// a request header (NULL is none, and fine).
bool validator_column_ok(sqlite3_stmt *s, int i) {
    int type = sqlite3_column_type(s, i);
    if (type == SQLITE_NULL) return true;
    if (type != SQLITE_TEXT) return false;
    const char *t = reinterpret_cast<const char *>(sqlite3_column_text(s, i));
    return t && lvcache_usable_validator(t) && size_t(sqlite3_column_bytes(s, i)) == strlen(t);
}

bool integer_column(sqlite3_stmt *s, int i, long long lo, long long hi, long long *out) {
    if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return false;
    long long v = sqlite3_column_int64(s, i);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// The row the lookup statement stands on, checked before anything of it is
// handed out: what the cache itself would have written, and nothing else.
// A file is only ever as trustworthy as whoever wrote it last.
bool row_ok(sqlite3_stmt *s, const char *key, long long *stored_at, long long *fresh_until,
            long long *lifetime, long *status) {
    constexpr long long k_ms_max = 253402300799999LL;  // the end of year 9999
    long long st = 0;
    if (sqlite3_column_int(s, LC_SIZE_AGREES) != 1) return false;
    if (!integer_column(s, LC_STATUS, 200, 299, &st)) return false;
    *status = long(st);
    const char *type = reinterpret_cast<const char *>(sqlite3_column_text(s, LC_BODY_TYPE));
    long long len = sqlite3_column_int64(s, LC_BODY_LEN);
    if (!type || strcmp(type, "blob") != 0 || len < 1 || len > k_max_body) return false;
    if (!validator_column_ok(s, LC_ETAG) || !validator_column_ok(s, LC_MODIFIED)) return false;
    if (!integer_column(s, LC_STORED_AT, 0, k_ms_max, stored_at) ||
        !integer_column(s, LC_LIFETIME, 0, LVCACHE_MAX_LIFETIME_S, lifetime) ||
        !integer_column(s, LC_FRESH_UNTIL, *stored_at, *stored_at + *lifetime * 1000, fresh_until))
        return false;
    // The origin the entry came from is the one its key names.
    if (sqlite3_column_type(s, LC_ORIGIN) != SQLITE_TEXT) return false;
    heap_text origin(lvcache_origin(key));
    const char *kept = reinterpret_cast<const char *>(sqlite3_column_text(s, LC_ORIGIN));
    return origin.p && kept && strcmp(origin.p, kept) == 0;
}

// Drops a row that failed its checks; the next store of its key writes it
// anew.
void drop_row_locked(lvcache *c, long long id, notices *told) {
    ++c->counters.errors;
    if (c->read_only) return;
    stmt_use use(c->st[ST_FORGET_ID]);
    sqlite3_bind_int64(c->st[ST_FORGET_ID], 1, id);
    int rc = sqlite3_step(c->st[ST_FORGET_ID]);
    // Its size column may have lied to the count as it went.
    if (rc == SQLITE_DONE) rc = recount_locked(c);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) trouble_locked(c, rc, told);
}

// Writes the recency of the hits kept in memory; inside the caller's
// transaction. Returns a SQLite result.
int write_touches_locked(lvcache *c) {
    for (int i = 0; i < c->npending; ++i) {
        sqlite3_stmt *t = c->st[ST_TOUCH];
        stmt_use use(t);
        sqlite3_bind_int64(t, 1, c->pending[i].id);
        sqlite3_bind_int64(t, 2, c->pending[i].at_ms);
        if (sqlite3_step(t) != SQLITE_DONE) return sqlite3_errcode(c->db);
    }
    return SQLITE_OK;
}

// Adds this process's counts since the last write to the file's totals;
// inside the caller's transaction. Returns a SQLite result.
int write_counters_locked(lvcache *c) {
    for (const lvcache_counter_field &n : lvcache_counter_fields) {
        uint64_t delta = c->counters.*n.field - c->flushed.*n.field;
        if (delta == 0) continue;
        if (delta > uint64_t(INT64_MAX)) delta = uint64_t(INT64_MAX);
        sqlite3_stmt *s = c->st[ST_ADD_TOTAL];
        stmt_use use(s);
        sqlite3_bind_text(s, 1, n.name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, (sqlite3_int64)delta);
        if (sqlite3_step(s) != SQLITE_DONE) return sqlite3_errcode(c->db);
    }
    return SQLITE_OK;
}

// Once the caller's transaction committed: what was pending is written.
void pending_written_locked(lvcache *c) {
    c->npending = 0;
    c->pending_hits = 0;
    c->pending_since_ms = -1;
    c->flushed = c->counters;
}

// Writes what is pending in a transaction of its own. Its failure costs
// only the eviction order and some counts: nothing is told for it.
void flush_locked(lvcache *c) {
    if (!c->db || c->read_only) return;
    write_txn t(c->db);
    int rc = t.begin();
    if (rc == SQLITE_OK) rc = write_touches_locked(c);
    if (rc == SQLITE_OK) rc = write_counters_locked(c);
    if (rc == SQLITE_OK && t.commit() == SQLITE_OK) pending_written_locked(c);
}

// Keeps the use of entry id in memory; writes the batch after
// LVCACHE_FLUSH_HITS hits, once its oldest is LVCACHE_FLUSH_INTERVAL_S old,
// or when it has no room for another entry.
void touch_locked(lvcache *c, long long id, int64_t now) {
    if (c->read_only) return;
    int i = 0;
    while (i < c->npending && c->pending[i].id != id) ++i;
    if (i == k_pending_touches) {
        flush_locked(c);
        c->npending = 0;  // when it could not write, only the eviction order suffers
        i = 0;
    }
    if (i == c->npending) ++c->npending;
    c->pending[i] = {id, now};
    ++c->pending_hits;
    if (c->pending_since_ms < 0) c->pending_since_ms = now;
    if (c->pending_hits >= LVCACHE_FLUSH_HITS || now - c->pending_since_ms >= k_flush_interval_ms)
        flush_locked(c);
}

// Fills l from the entry of l->key; returns what it found.
int lookup_locked(lvcache *c, lvcache_lookup *l, int revalidate, notices *told) {
    sqlite3_stmt *s = c->st[ST_LOOKUP];
    stmt_use use(s);
    sqlite3_bind_text(s, 1, l->key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, k_max_body);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return LVCACHE_NONE;
    if (rc != SQLITE_ROW) {
        trouble_locked(c, rc, told);
        return LVCACHE_NONE;
    }
    long long id = sqlite3_column_int64(s, LC_ID);
    long long stored_at = 0, fresh_until = 0, lifetime = 0;
    long status = 0;
    if (!row_ok(s, l->key, &stored_at, &fresh_until, &lifetime, &status)) {
        sqlite3_reset(s);
        drop_row_locked(c, id, told);
        return LVCACHE_NONE;
    }
    // The pointer first, then its size, as SQLite asks; a body it could not
    // load for lack of memory is a miss.
    const void *blob = sqlite3_column_blob(s, LC_BODY);
    size_t len = size_t(sqlite3_column_bytes(s, LC_BODY));
    if (!blob || len != size_t(sqlite3_column_int64(s, LC_BODY_LEN))) return LVCACHE_NONE;
    l->body = static_cast<char *>(malloc(len + 1));
    if (!l->body) return LVCACHE_NONE;
    memcpy(l->body, blob, len);
    l->body[len] = '\0';
    l->body_len = len;
    l->status = status;
    l->etag = column_text(s, LC_ETAG);
    l->last_modified = column_text(s, LC_MODIFIED);
    l->lifetime_s = lifetime;
    l->stored_at_s = stored_at / 1000;
    l->fresh_until_ms = fresh_until;
    int64_t now = now_ms(c);
    // An entry stored ahead of the local clock was stored by a clock that
    // was wrong then or is wrong now: its freshness means nothing.
    bool fresh = !revalidate && now < fresh_until && stored_at <= now + k_max_skew_ms;
    if (fresh) touch_locked(c, id, now);
    return fresh ? LVCACHE_FRESH : LVCACHE_STALE;
}

// Whether l's entry may stand in for a failed request: stale for no longer
// than the bound, and stored by a clock that agrees with this one.
bool may_stand_in(const lvcache *c, const lvcache_lookup *l, int64_t now) {
    if (c->stale_max_ms <= 0) return false;
    return l->stored_at_s * 1000 <= now + k_max_skew_ms && now - l->fresh_until_ms <= c->stale_max_ms;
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
        stmt_use use(c->st[ST_FORGET_ID]);
        sqlite3_bind_int64(c->st[ST_FORGET_ID], 1, id);
        int rc = sqlite3_step(c->st[ST_FORGET_ID]);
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

// Writes one entry (replacing any of its key), the pending recency and
// counters, and evicts beyond the cap, in one transaction: a crash leaves
// either the old state or the new one.
void write_locked(lvcache *c, const char *key, const entry_text &e, const lvcache_freshness &f,
                  notices *told) {
    if (c->read_only) {
        trouble_locked(c, SQLITE_READONLY, told);
        return;
    }
    heap_text origin(lvcache_origin(key));
    if (!origin.p) return;
    const char *etag = lvcache_usable_validator(e.etag) ? e.etag : nullptr;
    const char *modified = lvcache_usable_validator(e.last_modified) ? e.last_modified : nullptr;
    long long size = (long long)(strlen(key) + strlen(origin.p) + e.body_len +
                                 (etag ? strlen(etag) : 0) + (modified ? strlen(modified) : 0)) +
                     k_entry_overhead;
    if (size > c->max_bytes || (long long)e.body_len > k_max_body) {
        forget_locked(c, key, told);  // could never stay, and the older copy is outdated
        return;
    }
    int64_t now = now_ms(c);
    long long fresh_s = f.lifetime_s - f.age_s;
    if (fresh_s < 0) fresh_s = 0;

    write_txn t(c->db);
    uint64_t evicted = 0;
    int rc = t.begin();
    // The recency first, so that eviction sees the latest uses.
    if (rc == SQLITE_OK) rc = write_touches_locked(c);
    if (rc == SQLITE_OK) {
        sqlite3_stmt *s = c->st[ST_WRITE];
        stmt_use use(s);
        sqlite3_bind_text(s, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 2, origin.p, -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 3, e.status);
        sqlite3_bind_blob64(s, 4, e.body, e.body_len, SQLITE_STATIC);
        bind_text_or_null(s, 5, etag);
        bind_text_or_null(s, 6, modified);
        sqlite3_bind_int64(s, 7, now);
        sqlite3_bind_int64(s, 8, now + fresh_s * 1000);
        sqlite3_bind_int64(s, 9, f.lifetime_s);
        sqlite3_bind_int64(s, 10, size);
        rc = sqlite3_step(s);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) rc = evict_locked(c, key, &evicted);
    if (rc == SQLITE_OK) {
        // Counted before the commit so that it goes in with it.
        ++c->counters.stores;
        c->counters.evictions += evicted;
        rc = write_counters_locked(c);
        if (rc == SQLITE_OK) rc = t.commit();
        if (rc != SQLITE_OK) {
            --c->counters.stores;
            c->counters.evictions -= evicted;
        }
    }
    if (rc != SQLITE_OK) {
        trouble_locked(c, rc, told);
        return;
    }
    pending_written_locked(c);
}

long long file_size(const char *path, const char *suffix) {
    heap_text name(concat({path, suffix}));
    struct stat st;
    return name.p && stat(name.p, &st) == 0 ? (long long)st.st_size : 0;
}

}  // namespace

// ---- interface -----------------------------------------------------------------

lvcache *lvcache_open(const char *path, const lvcache_options *opts) {
    if (!path || !*path) return nullptr;
    if (opts && (opts->max_bytes < 0 || opts->busy_timeout_ms < 0 || opts->stale_max_s < 0))
        return nullptr;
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
        if (opts->stale_max_s)
            c->stale_max_ms = opts->stale_max_s > LVCACHE_MAX_LIFETIME_S * 100
                                  ? LVCACHE_MAX_LIFETIME_S * 100 * 1000
                                  : opts->stale_max_s * 1000;
        c->look_only = opts->read_only != 0;
        c->notify = opts->notify;
        c->notify_ctx = opts->notify_ctx;
    }
    notices told;
    {
        guard g(c);
        open_file_locked(c, &told, !c->look_only);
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

namespace {

// The values of url's key parameters as one block: each value and its NUL,
// then an empty one; null when there is none (or memory ran out, when the
// body is then stored unmasked only if it echoes no key: see keep_masked).
char *url_keys_of(const char *url) {
    lvmeta_secret found[8];
    size_t n = lvmeta_url_secrets(url, found, 8);
    if (n > 8) n = 8;
    size_t bytes = 1;
    for (size_t i = 0; i < n; ++i) bytes += found[i].len + 1;
    if (n == 0) return nullptr;
    char *block = static_cast<char *>(malloc(bytes));
    if (!block) return nullptr;
    char *w = block;
    for (size_t i = 0; i < n; ++i) {
        memcpy(w, found[i].p, found[i].len);
        w += found[i].len;
        *w++ = '\0';
    }
    *w = '\0';
    return block;
}

// The body to store for a request whose URL carried `url_keys`: the body
// itself when it echoes none of them, else a masked copy (*copy, the
// caller's to free); null when the copy could not be made, and nothing is
// stored then.
const char *keep_masked(const char *url_keys, const char *body, size_t *len, char **copy) {
    *copy = nullptr;
    lvmeta_secret keys[8];
    size_t n = 0;
    for (const char *k = url_keys; k && *k && n < 8; k += strlen(k) + 1) keys[n++] = {k, strlen(k)};
    if (!lvmeta_mask_needed(body, *len, keys, n)) return body;
    *copy = lvmeta_mask_text(body, *len, keys, n, len);
    return *copy;
}

}  // namespace

int lvcache_begin_at(lvcache *c, const char *url, const char *sent_to, int revalidate,
                     lvcache_lookup *l) {
    *l = lvcache_lookup{};
    if (!c || !url) return LVCACHE_NONE;
    l->key = lvcache_key(sent_to ? sent_to : url);
    l->service_key = lvcache_key(url);
    l->url_keys = url_keys_of(url);
    if (!l->service_key) {
        free(l->key);
        l->key = nullptr;
    }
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

int lvcache_begin(lvcache *c, const char *url, int revalidate, lvcache_lookup *l) {
    return lvcache_begin_at(c, url, nullptr, revalidate, l);
}

int lvcache_finish(lvcache *c, lvcache_lookup *l, const lvcache_answer *a, int stale_if_error) {
    if (!c || !l || !l->key || !a) return LVCACHE_USE_NETWORK;
    bool have = l->found != LVCACHE_NONE && l->body;
    // A 304 confirms only what the request named: one that answers a
    // request without validators says nothing about the kept body.
    bool validated = have && (l->etag || l->last_modified);
    int use = LVCACHE_USE_NETWORK;
    notices told;
    {
        guard g(c);
        bool ready = ready_locked(c, &told);
        int64_t now = now_ms(c);
        int64_t now_s = now / 1000;
        if (a->transport_ok && a->status == 304 && validated) {
            // The stored body is confirmed: it is written again with the
            // 304's freshness (or the lifetime it had) and validators.
            ++c->counters.revalidations;
            lvcache_freshness f = lvcache_freshness_of(&a->headers, l->service_key, now_s);
            if (!f.given) f.lifetime_s = l->lifetime_s;
            const char *etag = a->headers.etag ? a->headers.etag : l->etag;
            const char *modified =
                a->headers.last_modified ? a->headers.last_modified : l->last_modified;
            if (ready && !f.storable) forget_locked(c, l->key, &told);
            else if (ready)
                write_locked(c, l->key, {l->status, l->body, l->body_len, etag, modified}, f,
                             &told);
            l->stored_at_s = now_s;
            use = LVCACHE_USE_STORED;
        } else if (!a->transport_ok || lvcache_is_failure_status(a->status, l->service_key)) {
            if (stale_if_error && have && may_stand_in(c, l, now)) {
                ++c->counters.stale_served;
                told.add(LVCACHE_EVENT_STALE, {l->key});
                use = LVCACHE_USE_STALE;
            }
        } else if (a->status >= 200 && a->status <= 299 && ready) {
            lvcache_freshness f = lvcache_freshness_of(&a->headers, l->service_key, now_s);
            if (!f.storable)
                forget_locked(c, l->key, &told);
            else if (a->body && a->body_len) {
                // No key reaches the file, not even one the service echoed.
                size_t len = a->body_len;
                char *masked;
                const char *body = keep_masked(l->url_keys, a->body, &len, &masked);
                if (body)
                    write_locked(c, l->key,
                                 {a->status, body, len, a->headers.etag, a->headers.last_modified},
                                 f, &told);
                free(masked);
            }
        }
    }
    tell(c, told);
    return use;
}

void lvcache_lookup_free(lvcache_lookup *l) {
    if (!l) return;
    free(l->url_keys);
    free(l->key);
    free(l->service_key);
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
            if (c->look_only) {
                out->entries = c->recounted_entries;
                out->bytes = c->recounted_bytes;
            } else {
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
                sqlite3_bind_int64(c->st[ST_COUNT_FRESH], 2, k_max_skew_ms);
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
                        if (name && strcmp(name, n.name) == 0) {
                            long long v = sqlite3_column_int64(s, 1);
                            totals.*n.field = v > 0 ? uint64_t(v) : 0;  // never below nothing
                        }
                }
                if (rc == SQLITE_DONE) {
                    rc = SQLITE_OK;
                    for (const lvcache_counter_field &n : lvcache_counter_fields) {
                        uint64_t unwritten = c->counters.*n.field - c->flushed.*n.field;
                        uint64_t sum = totals.*n.field + unwritten;
                        out->totals.*n.field = sum < unwritten ? UINT64_MAX : sum;
                    }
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

// What the cache trusts of its file: rows written by someone else, counts
// that say anything, files and folders other users own or may write, an
// older layout, a look that must change nothing, and hits that must not
// write.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "cache_test_util.h"

namespace {

// Tests make further keys by appending to this URL: "&n=2", "&other" or a bare number each give an
// entry of their own.
constexpr char kUrl[] = "https://api.themoviedb.org/3/tv/1399?api_key=K&language=en-US";
const std::string kBody = R"({"id":1399,"name":"Game of Thrones"})";

// Opens a cache with just the options a test cares about. The log is handed over as the hook's
// context, so it has to outlive the cache; the tests declare it first for that reason.
cache_ptr open_at(const std::string &path, notice_log *log = nullptr, long long max_bytes = 0,
                  bool read_only = false) {
    // Value-initialised, so that an option not set below is zero rather than whatever was on the
    // stack.
    lvcache_options o{};
    o.max_bytes = max_bytes;
    o.read_only = read_only;
    o.notify = log ? notice_log::hook : nullptr;
    o.notify_ctx = log;
    return cache_ptr(lvcache_open(path.c_str(), &o));
}

// access() follows symlinks, so a link whose target is missing counts as not existing.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Permission bits with setuid, setgid and sticky, without the file type. A file that cannot be
// looked at gives 0, which cannot pass for the 0600 the tests expect.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A row changed behind the cache's back, as a crafted or damaged file would
// have it. Each must be a miss, be dropped and be counted, and never hand
// out what it holds.
TEST(CacheRows, CraftedRowsAreNeverHandedOut) {
    // Each statement breaks one rule, several of them by the smallest step: 180 days are 15552000
    // s and the row says 15552001; fresh_until is in milliseconds and lifetime in seconds, so
    // stored_at + lifetime * 1000 + 1 is one millisecond too long.
    const struct {
        const char *name, *sql;
    } cases[] = {
        {"status 304", "UPDATE entries SET status = 304"},
        {"status 999", "UPDATE entries SET status = 999"},
        {"status as text", "UPDATE entries SET status = '200 OK'"},
        {"status as a float", "UPDATE entries SET status = 200.5"},
        {"body as text", "UPDATE entries SET body = CAST(body AS TEXT)"},
        {"body empty", "UPDATE entries SET body = x''"},
        {"body over the network's cap", "UPDATE entries SET body = zeroblob(16 * 1024 * 1024 + 1)"},
        {"etag with a line break", "UPDATE entries SET etag = '\"a\"' || char(13, 10) || 'X-Evil: 1'"},
        {"etag as a blob", "UPDATE entries SET etag = x'2261'"},
        {"validator too long", "UPDATE entries SET last_modified = printf('%.600c', 'x')"},
        {"fresh beyond its lifetime", "UPDATE entries SET fresh_until = stored_at + lifetime * 1000 + 1"},
        {"fresh before it was stored", "UPDATE entries SET fresh_until = stored_at - 1"},
        {"lifetime negative", "UPDATE entries SET lifetime = -1"},
        {"lifetime beyond 180 days", "UPDATE entries SET lifetime = 15552001, fresh_until = stored_at + 15552001000"},
        {"stored_at as text", "UPDATE entries SET stored_at = 'yesterday'"},
        {"stored_at negative", "UPDATE entries SET stored_at = -5, fresh_until = 0"},
        {"another origin", "UPDATE entries SET origin = 'http://127.0.0.1:8080'"},
        {"origin as a number", "UPDATE entries SET origin = 443"},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string path = dir.file("cache.sqlite");
        // Both openings read this one clock, so a miss below comes from the changed row and not
        // from real time passing between them.
        test_clock clock;
        {
            // Closed at the end of this block, so that the SQL changes a file nobody has open and
            // the second opening meets the row as it then stands.
            cache_ptr cache = open_at(path);
            lvcache_set_clock(cache.get(), test_clock::now, &clock);
            // The answer is good for 600 s and has an etag, so the untouched row would be served:
            // each statement has something valid to spoil.
            store(cache.get(), kUrl, kBody, {"max-age=600", "", "", "", "\"v1\""});
        }
        // An assertion, because with the row unchanged the checks below would be run against a
        // good entry.
        ASSERT_TRUE(sql_run(path, c.sql)) << c.name;
        notice_log log;
        cache_ptr cache = open_at(path, &log);
        lvcache_set_clock(cache.get(), test_clock::now, &clock);
        // Only what the lookup allocates itself counts: SQLite must not load
        // a body it refuses.
        sqlite3_memory_highwater(1);
        // The call above set the high-water mark back to the present use. The later mark less this
        // figure is thus the peak the lookup added on top of what the open cache already held.
        sqlite3_int64 before = sqlite3_memory_used();
        exchange x = probe(cache.get(), kUrl);
        // 4 << 20 is 4194304 bytes, well under the 16777217 of the oversized body, so loading that
        // body would show. Passing 0 reads the mark without resetting it.
        EXPECT_LT(sqlite3_memory_highwater(0) - before, 4 << 20) << c.name << ": the body was read";
        EXPECT_EQ(x.found, LVCACHE_NONE) << c.name;
        EXPECT_EQ(x.body, "") << c.name;
        // Neither does it answer a failure, nor a 304.
        EXPECT_EQ(request(cache.get(), kUrl, false, 0, "").use, LVCACHE_USE_NETWORK) << c.name;
        EXPECT_EQ(request(cache.get(), kUrl, true, 304, "").use, LVCACHE_USE_NETWORK) << c.name;
        lvcache_counters n;
        lvcache_counters_get(cache.get(), &n);
        // A lower bound, as the test does not fix how often one bad row is counted. Recoveries
        // must stay at 0: a bad row costs that row, not the whole file.
        EXPECT_GE(n.errors, 1u) << c.name;
        EXPECT_EQ(n.recoveries, 0u) << c.name;
        // Zero entries shows that the row was deleted and not merely passed over, which would
        // leave it to be met again at the next lookup.
        EXPECT_EQ(summary_of(cache.get()).entries, 0) << c.name << ": dropped";
        // The key serves again once a good answer came.
        store(cache.get(), kUrl, kBody);
        EXPECT_EQ(probe(cache.get(), kUrl).body, kBody) << c.name;
    }
}

// The byte count the cap is kept by, and the totals, as a crafted file could
// have them: recounted from the rows on open, saturated and never negative.
TEST(CacheRows, CountsAreRecountedAndBounded) {
    // The usage table keeps a running sum of what the rows say. The two byte counts lie close to
    // the ends of a 64-bit integer (about 9.22e18), so trusting them would either evict everything
    // or switch the cap off.
    const struct {
        const char *name, *sql;
    } cases[] = {
        {"bytes 9e18", "UPDATE usage SET bytes = 9000000000000000000"},
        {"bytes negative", "UPDATE usage SET bytes = -9000000000000000000"},
        {"entries negative", "UPDATE usage SET entries = -3"},
        {"usage row gone", "DELETE FROM usage"},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string path = dir.file("cache.sqlite");
        // Sized against the cap of 10000: three bodies take 9000 and leave 1000 for whatever else
        // is counted per entry, while a fourth makes 12000, and dropping one brings it back to
        // 9000.
        const std::string body(3000, 'x');
        auto url = [](int i) { return std::string(kUrl) + "&n=" + std::to_string(i); };
        {
            cache_ptr cache = open_at(path, nullptr, 10000);
            for (int i = 0; i < 2; ++i) store(cache.get(), url(i), body);
        }
        ASSERT_TRUE(sql_run(path, c.sql)) << c.name;
        cache_ptr cache = open_at(path, nullptr, 10000);
        lvcache_summary s = summary_of(cache.get());
        EXPECT_EQ(s.entries, 2) << c.name;
        // Above 6000 because an entry counts for more than its two times 3000 bytes of body, and
        // below 7000 so that a third still fits the cap.
        EXPECT_GT(s.bytes, 6000) << c.name;
        EXPECT_LT(s.bytes, 7000) << c.name;
        // A third store fits the cap; a fourth evicts exactly one.
        store(cache.get(), url(2), body);
        EXPECT_EQ(summary_of(cache.get()).entries, 3) << c.name << ": nothing evicted";
        store(cache.get(), url(3), body);
        EXPECT_EQ(summary_of(cache.get()).entries, 3) << c.name << ": the cap holds";
        lvcache_counters n;
        lvcache_counters_get(cache.get(), &n);
        // One eviction in all: a count still too high would have evicted more, one still negative
        // none.
        EXPECT_EQ(n.evictions, 1u) << c.name;
    }

    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    {
        cache_ptr cache = open_at(path);
        store(cache.get(), kUrl, kBody);
    }
    // The stores total is put 7 below INT64_MAX (9223372036854775807), so the eighth further store
    // would overflow it. The other two rows hold a negative number and a text.
    ASSERT_TRUE(sql_run(path, "UPDATE counters SET value = 9223372036854775800 WHERE name = 'stores';"
                              "UPDATE counters SET value = -7 WHERE name = 'misses';"
                              "INSERT OR REPLACE INTO counters VALUES ('hits', 'many')"));
    // Two runs, each closed at the end of its turn, so that the totals are read from the file,
    // added to and written back twice: 2 times 20 stores.
    for (int run = 0; run < 2; ++run) {
        cache_ptr cache = open_at(path);
        for (int i = 0; i < 20; ++i) store(cache.get(), kUrl + std::to_string(i), kBody);
    }
    cache_ptr cache = open_at(path);
    lvcache_summary s = summary_of(cache.get());
    // 9223372036854775800 + 40 does not fit, so the total has to stop at the largest value.
    EXPECT_EQ(s.totals.stores, uint64_t(INT64_MAX)) << "saturated, not wrapped";
    // Adding to the stored -7 would give 33; 40 shows that the count began at 0.
    EXPECT_EQ(s.totals.misses, 40u) << "a negative total starts again from nothing";
    EXPECT_EQ(s.totals.hits, 0u);
    // SQLite turns an integer sum that overflows into a floating-point number. The type shows that
    // the limit was applied before that could happen.
    EXPECT_EQ(sql_text(path, "SELECT typeof(value) FROM counters WHERE name = 'stores'"), "integer");
}

// Who may have made or touched the file: the cache uses only a file and
// folder of this user that no one else may write (a shared folder with the
// sticky bit is fine), like OpenSSH with a private key. What it is refused
// it leaves as it is, and says why.
TEST(CachePrivacy, FilesOthersOwnOrMayWriteAreRefused) {
    // Only root may give a file to another user, so the cases that need it are skipped for anyone
    // else.
    const bool root = geteuid() == 0;
    // Each case spoils, or leaves acceptable, one thing about a file the cache itself made;
    // refused says which of the two branches below applies.
    const struct {
        const char *name;
        bool needs_root;
        std::function<void(const temp_dir &, const std::string &)> make;
        bool refused;
    } cases[] = {
        {"file 0666", false, [](const temp_dir &, const std::string &p) { chmod(p.c_str(), 0666); }, true},
        {"file 0620", false, [](const temp_dir &, const std::string &p) { chmod(p.c_str(), 0620); }, true},
        {"file of another user", true,
         [](const temp_dir &, const std::string &p) {
             // A failed chown is reported here, since the case would otherwise go on with a file
             // that still belongs to this user.
             if (chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         true},
        {"a planted WAL", false,
         [](const temp_dir &, const std::string &p) {
             // SQLite reads a -wal file beside a database as part of it, so one that others may
             // write matters as much as the database itself. The mode is set by chmod because the
             // umask would take bits off a new file.
             std::ofstream(p + "-wal") << "";
             chmod((p + "-wal").c_str(), 0666);
         },
         true},
        {"folder 0777", false, [](const temp_dir &d, const std::string &) { chmod(d.path.c_str(), 0777); },
         true},
        {"folder of another user", true,
         [](const temp_dir &d, const std::string &) {
             // The folder counts as well as the file: its owner can rename or replace what lies in
             // it.
             if (chown(d.path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         },
         true},
        {"shared folder with the sticky bit", false,
         [](const temp_dir &d, const std::string &) { chmod(d.path.c_str(), 01777); }, false},
        {"file 0644 of this user", false, [](const temp_dir &, const std::string &p) { chmod(p.c_str(), 0644); },
         false},
    };
    for (const auto &c : cases) {
        if (c.needs_root && !root) continue;
        temp_dir dir;
        std::string path = dir.file("cache.sqlite");
        {
            // A good entry is stored and the cache closed first, so that a refused file does hold
            // something that could have been served.
            cache_ptr cache = open_at(path);
            store(cache.get(), kUrl, kBody);
        }
        c.make(dir, path);
        // Read after the case has done its work, so that any later difference is the cache's own
        // doing.
        const std::string before = read_all(path);
        notice_log log;
        cache_ptr cache = open_at(path, &log);
        // Refusal still gives a cache object. The caller goes on using it, finds nothing and gets
        // its answers from the network.
        ASSERT_TRUE(cache) << c.name;
        exchange hit = probe(cache.get(), kUrl);
        // Run before the branches, for both outcomes: a new answer is passed on, and with a
        // refused file it must leave no trace on disk.
        exchange miss = request(cache.get(), kUrl + std::string("&other"), true, 200, kBody);
        EXPECT_EQ(miss.use, LVCACHE_USE_NETWORK) << c.name;
        if (c.refused) {
            EXPECT_EQ(hit.found, LVCACHE_NONE) << c.name << ": what it holds is not used";
            // One notice for the opening and the two requests together, not one for each.
            EXPECT_EQ(log.count(LVCACHE_EVENT_REFUSED), 1) << c.name;
            if (!log.seen.empty()) {
                EXPECT_NE(log.seen[0].second.find("not caching"), std::string::npos);
            }
            EXPECT_EQ(lvcache_clear(cache.get()), -1) << c.name;
            // Closed before the file is compared, so that anything written at the close would be
            // seen too.
            cache.reset();
            EXPECT_TRUE(read_all(path) == before) << c.name << ": file changed";
        } else {
            EXPECT_EQ(hit.found, LVCACHE_FRESH) << c.name;
            EXPECT_EQ(log.seen.size(), 0u) << c.name;
            cache.reset();
            // The 0644 file must have been narrowed to 0600.
            EXPECT_EQ(mode_of(path), 0600u) << c.name << ": made private";
        }
    }
}

TEST(CachePrivacy, NewFilesArePrivateWhateverTheUmask) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    // With a umask of 0 nothing is taken off the mode a file is created with, so the cache's own
    // choice shows. The umask belongs to the whole process, hence it is put back before the first
    // check that could leave the test early.
    mode_t old = umask(0);
    cache_ptr cache = open_at(path);
    store(cache.get(), kUrl, kBody);
    umask(old);
    EXPECT_EQ(mode_of(path), 0600u);
    // Looked at while the cache is still open, as SQLite normally removes the -wal and -shm files
    // when the last connection closes.
    ASSERT_TRUE(exists(path + "-wal"));
    EXPECT_EQ(mode_of(path + "-wal"), 0600u);
    EXPECT_EQ(mode_of(path + "-shm"), 0600u);
    // A symlink planted at the path is not followed to make a file.
    std::string link_path = dir.file("link.sqlite");
    // The link points at a file that does not exist. An ordinary open that may create files would
    // follow it and make the target.
    ASSERT_EQ(symlink(dir.file("target.sqlite").c_str(), link_path.c_str()), 0);
    cache_ptr linked = open_at(link_path);
    EXPECT_FALSE(exists(dir.file("target.sqlite")));
}

// An older layout of this cache holds only answers: it is emptied and laid
// out anew, and serves from then on.
TEST(CacheFileLayout, OlderLayoutIsLaidOutAnew) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    // The row has a key without the api_key parameter and a fresh_until far ahead, so its miss
    // cannot be put down to age. The table also lacks the origin column which the present layout
    // has.
    ASSERT_TRUE(sql_run(path,
                        "PRAGMA application_id = 1280724291; PRAGMA user_version = 1;"
                        "CREATE TABLE entries(id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
                        " status INTEGER NOT NULL, body BLOB NOT NULL, etag TEXT, last_modified TEXT,"
                        " stored_at INTEGER NOT NULL, fresh_until INTEGER NOT NULL,"
                        " lifetime INTEGER NOT NULL, last_used INTEGER NOT NULL, size INTEGER NOT NULL);"
                        "CREATE TABLE usage(one INTEGER PRIMARY KEY, entries INTEGER, bytes INTEGER);"
                        "CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                        "INSERT INTO entries VALUES (1, 'https://api.themoviedb.org/3/tv/1399?language=en-US',"
                        " 200, x'7b7d', NULL, NULL, 0, 9999999999999, 86400, 0, 66)"));
    notice_log log;
    cache_ptr cache = open_at(path, &log);
    EXPECT_EQ(probe(cache.get(), kUrl).found, LVCACHE_NONE) << "an entry of the older key";
    store(cache.get(), kUrl, kBody);
    EXPECT_EQ(probe(cache.get(), kUrl).body, kBody);
    // Changing the layout is neither damage nor a refusal, so nobody is notified.
    EXPECT_EQ(log.seen.size(), 0u);
    EXPECT_EQ(sql_text(path, "PRAGMA user_version"), "2");
}

// Looking (lvcache_options.read_only, as `lvmeta cache stats` does) makes,
// moves and writes nothing, whatever is at the path.
TEST(CacheFileLayout, LookingChangesNothing) {
    // usable is what the summary must report; entries is 1 only where the stored answer can still
    // be read.
    const struct {
        const char *name;
        std::function<void(const std::string &)> make;
        int usable;
        long long entries;
    } cases[] = {
        {"a cache closed cleanly", [](const std::string &) {}, 1, 1},
        {"a damaged cache",
         [](const std::string &p) {
             // The whole file is read before it is opened again with trunc, which empties it.
             std::string bytes = read_all(p);
             // The first 100 bytes are SQLite's file header and stay, so the file still passes for
             // a database at first sight. The rest becomes a pattern made from the index alone:
             // byte 100 becomes 0xA5 ^ 0x64 = 0xC1.
             for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         },
         0, 0},
        {"a text file", [](const std::string &p) { std::ofstream(p, std::ios::trunc) << "notes\n"; }, 0, 0},
        {"an empty file", [](const std::string &p) { std::ofstream(p, std::ios::trunc); }, 0, 0},
        {"an older layout", [](const std::string &p) { sql_run(p, "PRAGMA user_version = 1"); }, 0, 0},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string path = dir.file("cache.sqlite");
        {
            cache_ptr cache = open_at(path);
            store(cache.get(), kUrl, kBody);
        }
        c.make(path);
        // Sets the private mode in every case, so that a file found unusable is so for its content
        // and not for its permissions. It comes before the baseline is taken.
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        const std::string before = read_all(path);
        struct stat st_before;
        stat(path.c_str(), &st_before);
        {
            cache_ptr cache = open_at(path, nullptr, 0, true);
            ASSERT_TRUE(cache) << c.name;
            lvcache_summary s;
            // An unusable file makes the summary fail, but the checks after this read s all the
            // same: it has no initial value here, so the call must fill it on failure too.
            EXPECT_EQ(lvcache_summarize(cache.get(), &s), c.usable ? 0 : -1) << c.name;
            EXPECT_EQ(s.usable, c.usable) << c.name;
            EXPECT_EQ(s.entries, c.entries) << c.name;
            // A lookup under another key, since a miss must not write either, not even to count
            // itself.
            EXPECT_EQ(probe(cache.get(), kUrl + std::string("&x")).found, LVCACHE_NONE);
        }
        struct stat st_after;
        stat(path.c_str(), &st_after);
        EXPECT_TRUE(read_all(path) == before) << c.name;
        // Checked besides the content, because rewriting the same bytes would leave the content
        // equal.
        EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec) << c.name;
        for (const char *beside : {"-wal", "-shm", ".corrupt"})
            EXPECT_FALSE(exists(path + beside)) << c.name << ": " << beside;
    }
    temp_dir dir;
    cache_ptr none = open_at(dir.file("missing.sqlite"), nullptr, 0, true);
    EXPECT_FALSE(exists(dir.file("missing.sqlite"))) << "not made";
}

// A hit writes nothing: the recency of entries and the counters wait in
// memory for a batch of hits, a time or the close.
TEST(CacheFileLayout, HitsWriteInBatches) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    test_clock clock;
    cache_ptr cache = open_at(path);
    lvcache_set_clock(cache.get(), test_clock::now, &clock);
    store(cache.get(), kUrl, kBody);
    // In WAL mode SQLite puts new writes in this file first, so comparing whole copies of it shows
    // whether anything was written.
    auto wal = [&] { return read_all(path + "-wal"); };
    const std::string after_store = wal();
    // Starts at 1 and so makes one hit fewer than a full batch; the probe after the loop completes
    // it.
    for (int i = 1; i < LVCACHE_FLUSH_HITS; ++i) {
        // The clock moves with each hit, so each has a new time of use to record and the unchanged
        // file is not due to there being nothing to write.
        clock.ms += 10;
        ASSERT_EQ(probe(cache.get(), kUrl).found, LVCACHE_FRESH);
    }
    EXPECT_TRUE(wal() == after_store) << "hits wrote to the file";
    clock.ms += 10;
    probe(cache.get(), kUrl);
    EXPECT_FALSE(wal() == after_store) << "a full batch is written";

    const std::string after_batch = wal();
    probe(cache.get(), kUrl);
    EXPECT_TRUE(wal() == after_batch);
    // Time alone writes nothing; the next hit notices that the batch has grown old.
    clock.advance_s(LVCACHE_FLUSH_INTERVAL_S);
    probe(cache.get(), kUrl);
    EXPECT_FALSE(wal() == after_batch) << "an old batch is written at the next hit";

    // Left waiting on purpose, so that the close has something to write.
    probe(cache.get(), kUrl);
    cache.reset();
    cache_ptr again = open_at(path);
    // The loop made LVCACHE_FLUSH_HITS - 1 hits and four single probes followed, which gives
    // LVCACHE_FLUSH_HITS + 3.
    EXPECT_EQ(summary_of(again.get()).totals.hits, uint64_t(LVCACHE_FLUSH_HITS) + 3) << "close writes the rest";
}

}  // namespace

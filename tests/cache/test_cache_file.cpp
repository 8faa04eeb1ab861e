// The cache file in the field: no key in it, threads and processes writing
// at once, a process killed while writing, files that are garbage, damaged,
// read-only, locked, full, someone else's or not there at all. None of it
// may fail a request.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "cache_test_util.h"

namespace {

constexpr char kSecret[] = "5ecret0f1e2d3c4b5a69788796a5b4c3";

std::string tmdb_url(int i) {
    return "https://api.themoviedb.org/3/tv/" + std::to_string(i) + "?api_key=" + kSecret +
           "&language=en-US";
}

std::string body_of(int i, size_t size = 600) {
    std::string b = "{\"id\":" + std::to_string(i) + ",\"overview\":\"";
    b.append(size, char('a' + i % 26));
    return b + "\"}";
}

// SQLite's own verdict on a file, through a connection of its own.
std::string integrity(const std::string &path) {
    sqlite3 *db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            verdict = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        else
            verdict = sqlite3_errmsg(db);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return verdict;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

cache_ptr open_cache(const std::string &path, notice_log *log = nullptr, int busy_ms = 0) {
    lvcache_options o{};
    o.busy_timeout_ms = busy_ms;
    o.notify = log ? notice_log::hook : nullptr;
    o.notify_ctx = log;
    return cache_ptr(lvcache_open(path.c_str(), &o));
}

// Runs each fn in a child process of its own and returns what each printed
// to its pipe ("ok" when all went well), so that failures inside them reach
// the test. All children are forked from this one thread, never from several
// threads at once: a child of a process whose other threads are busy can
// inherit a lock that no thread of its own will ever release. They wait at a
// gate so that they start together, and one that has not finished within
// bound_ms is killed and reported.
std::vector<std::string> in_children(const std::vector<std::function<std::string()>> &fns,
                                     int bound_ms = 60000) {
    struct child {
        pid_t pid = -1;
        int out = -1;
        std::string text;
    };
    std::vector<child> kids(fns.size());
    int gate[2];
    if (pipe(gate) != 0) return std::vector<std::string>(fns.size(), "pipe failed");
    for (size_t k = 0; k < fns.size(); ++k) {
        int fds[2];
        if (pipe(fds) != 0) {
            kids[k].text = "pipe failed";
            continue;
        }
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            close(fds[0]);
            char c;
            while (read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
            std::string out = fns[k]();
            ssize_t w = write(fds[1], out.data(), out.size());
            _exit(w == ssize_t(out.size()) ? 0 : 1);
        }
        close(fds[1]);  // before the next fork, so that no other child holds it
        if (pid < 0) {
            close(fds[0]);
            kids[k].text = "fork failed";
            continue;
        }
        kids[k].pid = pid;
        kids[k].out = fds[0];
    }
    close(gate[0]);
    close(gate[1]);  // opens the gate
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (child &kid : kids) {
        while (kid.out >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{kid.out, POLLIN, 0};
            int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
            if (ready < 0 && errno == EINTR) continue;
            char buf[256];
            ssize_t n = ready > 0 ? read(kid.out, buf, sizeof buf) : -1;
            if (n > 0) {
                kid.text.append(buf, size_t(n));
                continue;
            }
            if (ready <= 0) {
                kill(kid.pid, SIGKILL);
                kid.text += " (did not finish within " + std::to_string(bound_ms / 1000) + " s)";
            }
            close(kid.out);
            kid.out = -1;
        }
        if (kid.pid < 0) continue;
        int status = 0;
        waitpid(kid.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) kid.text += " (child failed)";
    }
    std::vector<std::string> texts;
    for (child &kid : kids) texts.push_back(kid.text);
    return texts;
}

TEST(CacheFile, NeverHoldsTheKey) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    notice_log log;
    cache_ptr c = open_cache(path, &log);
    ASSERT_TRUE(c);
    for (int i = 0; i < 50; ++i) {
        headers h;
        h.cache_control = i % 2 ? "max-age=0" : "max-age=600";
        h.etag = "\"e" + std::to_string(i) + "\"";
        store(c.get(), tmdb_url(i), body_of(i), h);
        store(c.get(), std::string("https://www.omdbapi.com/?apikey=") + kSecret + "&i=tt" +
                           std::to_string(i), body_of(i));
    }
    // A body that echoes the request, key and all, is kept masked.
    store(c.get(), tmdb_url(100), "{\"echo\":\"" + tmdb_url(100) + " (key " + kSecret + ")\"}");

    // A stale answer's notice names the request: without the key.
    request(c.get(), tmdb_url(1), false, 0, "");
    ASSERT_EQ(log.count(LVCACHE_EVENT_STALE), 1);
    EXPECT_EQ(log.seen.back().second.find(kSecret), std::string::npos);

    // While open, most of it sits in the WAL; after closing, in the file.
    ASSERT_TRUE(exists(path + "-wal"));
    std::string open_bytes = read_all(path) + read_all(path + "-wal");
    EXPECT_EQ(open_bytes.find(kSecret), std::string::npos);
    EXPECT_NE(open_bytes.find("/3/tv/7?language=en-US"), std::string::npos) << "the entries are there";
    EXPECT_NE(open_bytes.find("/3/tv/100?api_key=***&language=en-US (key ***)"), std::string::npos)
        << "the echoing body is kept, masked";
    c.reset();
    std::string closed_bytes = read_all(path) + read_all(path + "-wal");
    EXPECT_EQ(closed_bytes.find(kSecret), std::string::npos);
    EXPECT_NE(closed_bytes.find("/3/tv/7?language=en-US"), std::string::npos);
}

// Each thread stores its own entries and reads the others' while they are
// written; every entry must be there afterwards, whole.
void write_from_threads(const std::string &path, bool shared) {
    constexpr int kThreads = 8, kEach = 60;
    cache_ptr common = shared ? open_cache(path) : nullptr;
    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            cache_ptr own = shared ? nullptr : open_cache(path);
            lvcache *c = shared ? common.get() : own.get();
            for (int i = 0; i < kEach; ++i) {
                int id = t * 1000 + i;
                store(c, tmdb_url(id), body_of(id));
                exchange x = probe(c, tmdb_url(((t + 1) % kThreads) * 1000 + i / 2));
                if (x.found != LVCACHE_NONE && x.body != body_of(((t + 1) % kThreads) * 1000 + i / 2))
                    failures[t] = "torn entry read";
            }
            lvcache_counters n;
            lvcache_counters_get(c, &n);
            if (!shared && (n.stores != kEach || n.errors != 0))
                failures[t] = "stores " + std::to_string(n.stores) + ", errors " +
                              std::to_string(n.errors);
        });
    }
    for (std::thread &t : threads) t.join();
    for (const std::string &f : failures) EXPECT_EQ(f, "");
    common.reset();

    cache_ptr c = open_cache(path);
    lvcache_summary s = summary_of(c.get());
    EXPECT_EQ(s.entries, kThreads * kEach);
    EXPECT_EQ(s.totals.stores, uint64_t(kThreads * kEach));
    EXPECT_EQ(s.totals.errors, 0u);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(probe(c.get(), tmdb_url(t * 1000 + i)).body, body_of(t * 1000 + i));
    EXPECT_EQ(integrity(path), "ok");
}

TEST(CacheFile, EightThreadsThroughOneCache) {
    temp_dir dir;
    write_from_threads(dir.file("cache.sqlite"), true);
}

TEST(CacheFile, EightThreadsWithACacheEach) {
    temp_dir dir;
    write_from_threads(dir.file("cache.sqlite"), false);
}

TEST(CacheFile, TwoProcessesWriteAtOnce) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    constexpr int kEach = 150;
    // Both start before the file exists, so both may lay it out.
    auto writer = [&](int p) {
        return [&, p] {
            cache_ptr c = open_cache(path);
            if (!c) return std::string("no cache");
            for (int i = 0; i < kEach; ++i) {
                store(c.get(), tmdb_url(p * 1000 + i), body_of(p * 1000 + i, 2000));
                store(c.get(), tmdb_url(9000 + i), body_of(9000 + i));  // both write these
            }
            lvcache_counters n;
            lvcache_counters_get(c.get(), &n);
            return n.errors == 0 && n.stores == 2 * kEach ? std::string("ok")
                                                          : "errors " + std::to_string(n.errors);
        };
    };
    EXPECT_EQ(in_children({writer(1), writer(2)}), std::vector<std::string>({"ok", "ok"}));

    cache_ptr c = open_cache(path);
    lvcache_summary s = summary_of(c.get());
    EXPECT_EQ(s.entries, 3 * kEach);
    EXPECT_EQ(s.totals.stores, uint64_t(4 * kEach));
    for (int p = 1; p <= 2; ++p)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(probe(c.get(), tmdb_url(p * 1000 + i)).body, body_of(p * 1000 + i, 2000));
    EXPECT_EQ(integrity(path), "ok");
}

TEST(CacheFile, ProcessKilledWhileWriting) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        cache_ptr c = open_cache(path);
        for (int i = 0;; ++i) {
            store(c.get(), tmdb_url(i), body_of(i, 40000));
            if (write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
        }
    }
    close(fds[1]);
    int last = -1, i = 0;
    while (last < 150 && read(fds[0], &i, sizeof i) == sizeof i) last = i;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(last, 150);

    EXPECT_EQ(integrity(path), "ok");
    notice_log log;
    cache_ptr c = open_cache(path, &log);
    for (int k = 0; k <= last; ++k)
        ASSERT_EQ(probe(c.get(), tmdb_url(k)).found, LVCACHE_FRESH) << "entry " << k << " was committed";
    store(c.get(), tmdb_url(-1), body_of(1));
    EXPECT_EQ(probe(c.get(), tmdb_url(-1)).found, LVCACHE_FRESH);
    EXPECT_EQ(log.seen.size(), 0u);
}

// Files that are not a readable cache any more. Only one that our header
// still marks (SQLite's, with the cache's application id) is moved aside,
// under a name no file has yet, and a new cache takes its place; anything
// else at the path is someone's data and stays as it is. No request fails
// on the way.
TEST(CacheFile, OnlyADamagedCacheIsMovedAside) {
    const struct {
        const char *name;
        std::function<void(const std::string &)> spoil;
        bool moved;
    } cases[] = {
        {"garbage after the header",
         [](const std::string &p) {
             std::string bytes = read_all(p);
             for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ i);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         },
         true},
        {"garbage over the whole file",
         [](const std::string &p) {
             std::string bytes = read_all(p);
             std::mt19937 rng(7);
             for (char &ch : bytes) ch = char(rng());
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         },
         false},
        {"a text file", [](const std::string &p) { std::ofstream(p, std::ios::trunc) << "hello\n"; },
         false},
        {"a damaged database of another program",
         [](const std::string &p) {
             std::string bytes = read_all(p);
             bytes[68] = 'X';  // another application id
             for (size_t i = 100; i < bytes.size(); ++i) bytes[i] = char(0x5A ^ i);
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         },
         false},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string path = dir.file("cache.sqlite");
        {
            cache_ptr cache = open_cache(path);
            for (int i = 0; i < 40; ++i) store(cache.get(), tmdb_url(i), body_of(i, 3000));
        }
        ASSERT_FALSE(exists(path + "-wal")) << "closed cleanly";
        c.spoil(path);
        const std::string spoilt = read_all(path);
        // A first recovery's file is there already: it is kept.
        std::ofstream(path + ".corrupt") << "an earlier recovery";

        notice_log log;
        cache_ptr cache = open_cache(path, &log);
        ASSERT_TRUE(cache) << c.name;
        for (int i = 0; i < 40; ++i) {
            exchange x = request(cache.get(), tmdb_url(i), true, 200, body_of(i));
            EXPECT_EQ(x.use, LVCACHE_USE_NETWORK) << c.name;
            EXPECT_EQ(x.body, body_of(i)) << c.name;
        }
        lvcache_counters n;
        lvcache_counters_get(cache.get(), &n);
        EXPECT_EQ(read_all(path + ".corrupt"), "an earlier recovery") << c.name;
        if (c.moved) {
            EXPECT_EQ(probe(cache.get(), tmdb_url(3)).found, LVCACHE_FRESH) << c.name << ": serves again";
            EXPECT_EQ(n.recoveries, 1u) << c.name;
            ASSERT_EQ(log.count(LVCACHE_EVENT_RECOVERED), 1) << c.name;
            EXPECT_NE(log.seen[0].second.find(path + ".corrupt-2"), std::string::npos) << log.seen[0].second;
            EXPECT_TRUE(read_all(path + ".corrupt-2") == spoilt) << c.name << ": moved whole";
            cache.reset();
            EXPECT_EQ(integrity(path), "ok") << c.name;
        } else {
            EXPECT_EQ(n.recoveries, 0u) << c.name;
            EXPECT_EQ(n.stores, 0u) << c.name;
            EXPECT_EQ(log.count(LVCACHE_EVENT_BYPASSED), 1) << c.name;
            cache.reset();
            EXPECT_TRUE(read_all(path) == spoilt) << c.name << ": left as it was";
            EXPECT_FALSE(exists(path + ".corrupt-2")) << c.name;
        }
    }
}

TEST(CacheFile, GarbageWalIsIgnored) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    {
        cache_ptr c = open_cache(path);
        store(c.get(), tmdb_url(1), body_of(1));
    }
    std::ofstream(path + "-wal", std::ios::binary) << std::string(8192, '\x5a');
    notice_log log;
    cache_ptr c = open_cache(path, &log);
    EXPECT_EQ(probe(c.get(), tmdb_url(1)).body, body_of(1));
    store(c.get(), tmdb_url(2), body_of(2));
    EXPECT_EQ(probe(c.get(), tmdb_url(2)).found, LVCACHE_FRESH);
    EXPECT_EQ(log.seen.size(), 0u);
}

// What a request through a cache on an unusable file gets: no failure, the
// network's answer, nothing stored, and the file as it was.
void expect_passes_through(lvcache *c, const char *name) {
    exchange x = request(c, tmdb_url(5), true, 200, body_of(5));
    EXPECT_EQ(x.use, LVCACHE_USE_NETWORK) << name;
    EXPECT_EQ(x.body, body_of(5)) << name;
    EXPECT_EQ(request(c, tmdb_url(6), false, 0, "").use, LVCACHE_USE_NETWORK) << name;
    lvcache_counters n;
    lvcache_counters_get(c, &n);
    EXPECT_GE(n.errors, 1u) << name;
    EXPECT_EQ(n.recoveries, 0u) << name;
    EXPECT_EQ(n.stores, 0u) << name;
}

TEST(CacheFile, FilesItCannotUseAreLeftAlone) {
    const struct {
        const char *name;
        std::function<std::string(const temp_dir &)> make;  // returns the cache path
    } cases[] = {
        {"another program's database",
         [](const temp_dir &d) {
             std::string p = d.file("notes.db");
             sqlite3 *db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE notes(t TEXT); INSERT INTO notes VALUES('mine')",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return p;
         }},
        {"a folder", [](const temp_dir &d) {
             std::string p = d.file("folder");
             mkdir(p.c_str(), 0700);
             return p;
         }},
        {"a missing folder", [](const temp_dir &d) { return d.file("missing/cache.sqlite"); }},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        std::string path = c.make(dir);
        std::string before = read_all(path);
        notice_log log;
        cache_ptr cache = open_cache(path, &log);
        ASSERT_TRUE(cache) << c.name;
        expect_passes_through(cache.get(), c.name);
        EXPECT_EQ(log.count(LVCACHE_EVENT_BYPASSED), 1) << c.name << ": told once";
        EXPECT_EQ(summary_of(cache.get()).usable, 0) << c.name;
        EXPECT_EQ(lvcache_clear(cache.get()), -1) << c.name;
        cache.reset();
        EXPECT_TRUE(read_all(path) == before) << c.name << ": file changed";
        EXPECT_FALSE(exists(path + ".corrupt")) << c.name;
    }
}

TEST(CacheFile, ReadOnlyFileServesWhatItHoldsAndStoresNothing) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    {
        cache_ptr c = open_cache(path);
        store(c.get(), tmdb_url(1), body_of(1));
    }
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // The file and its folder belong to the user who reads them.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
    }
    std::string before = read_all(path);
    // Root writes whatever the mode says: the check runs as nobody then.
    std::string verdict = in_children({[&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return std::string("cannot drop root");
        if (access(path.c_str(), R_OK) != 0) return std::string("cannot reach the file");
        if (access(path.c_str(), W_OK) == 0) return std::string("file still writable");
        notice_log log;
        cache_ptr c = open_cache(path, &log);
        if (!c) return std::string("no cache");
        exchange hit = probe(c.get(), tmdb_url(1));
        exchange miss = request(c.get(), tmdb_url(2), true, 200, body_of(2));
        lvcache_counters n;
        lvcache_counters_get(c.get(), &n);
        std::string out;
        if (hit.found != LVCACHE_FRESH || hit.body != body_of(1)) out += "held entry not served; ";
        if (miss.use != LVCACHE_USE_NETWORK || miss.body != body_of(2)) out += "request changed; ";
        if (probe(c.get(), tmdb_url(2)).found != LVCACHE_NONE) out += "stored; ";
        if (n.errors < 1 || n.stores != 0) out += "not counted; ";
        if (log.count(LVCACHE_EVENT_NOT_STORED) != 1) out += "not told; ";
        return out.empty() ? std::string("ok") : out;
    }})[0];
    if (verdict == "cannot drop root" || verdict == "cannot reach the file") GTEST_SKIP() << verdict;
    EXPECT_EQ(verdict, "ok");
    EXPECT_TRUE(read_all(path) == before) << "file changed";
}

TEST(CacheFile, FullDiskOnlyStopsStoring) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    notice_log log;
    cache_ptr c = open_cache(path, &log);
    store(c.get(), tmdb_url(0), body_of(0));
    // The file may not grow beyond what it has now plus a few pages.
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &s, nullptr);
    sqlite3_step(s);
    long pages = long(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    ASSERT_EQ(lvcache_set_max_pages(c.get(), pages + 4), 0);

    int stored = 0;
    for (int i = 1; i <= 20; ++i) {
        exchange x = request(c.get(), tmdb_url(i), true, 200, body_of(i, 8000));
        EXPECT_EQ(x.use, LVCACHE_USE_NETWORK);
        EXPECT_EQ(x.body, body_of(i, 8000));
        stored += probe(c.get(), tmdb_url(i)).found == LVCACHE_FRESH;
    }
    EXPECT_LT(stored, 20);
    EXPECT_EQ(probe(c.get(), tmdb_url(0)).body, body_of(0)) << "what it holds still serves";
    lvcache_counters n;
    lvcache_counters_get(c.get(), &n);
    EXPECT_EQ(n.errors, uint64_t(20 - stored));
    EXPECT_EQ(n.recoveries, 0u);
    EXPECT_EQ(log.count(LVCACHE_EVENT_NOT_STORED), 1) << "told once";
    ASSERT_EQ(lvcache_set_max_pages(c.get(), 0), 0);  // room again
    store(c.get(), tmdb_url(30), body_of(30, 8000));
    EXPECT_EQ(probe(c.get(), tmdb_url(30)).found, LVCACHE_FRESH);
}

TEST(CacheFile, LockedFileNeverFailsARequest) {
    temp_dir dir;
    std::string path = dir.file("cache.sqlite");
    notice_log log;
    cache_ptr c = open_cache(path, &log, 50);
    store(c.get(), tmdb_url(1), body_of(1));

    // Another writer holds the write lock: reads go on, stores wait out the
    // busy timeout and give up, and resume once it is gone.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(probe(c.get(), tmdb_url(1)).found, LVCACHE_FRESH);
    exchange x = request(c.get(), tmdb_url(2), true, 200, body_of(2));
    EXPECT_EQ(x.use, LVCACHE_USE_NETWORK);
    EXPECT_EQ(x.body, body_of(2));
    lvcache_counters n;
    lvcache_counters_get(c.get(), &n);
    EXPECT_EQ(n.errors, 1u);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    store(c.get(), tmdb_url(2), body_of(2));
    EXPECT_EQ(probe(c.get(), tmdb_url(2)).found, LVCACHE_FRESH);

    // A file held exclusively from the start cannot even be read: bypassed.
    c.reset();
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    notice_log later;
    cache_ptr locked = open_cache(path, &later, 50);
    ASSERT_TRUE(locked);
    expect_passes_through(locked.get(), "locked out");
    EXPECT_EQ(later.count(LVCACHE_EVENT_BYPASSED), 1);
    sqlite3_close(other);
}

}  // namespace

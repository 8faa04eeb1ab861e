// Identifying media file names on a client against a small catalogue with
// the traps real ones have: the ranking and its confidence, id hints,
// episodes' titles, the requests a scan makes on backends that answer at once
// or later, cancellation, failing services and bad names.
#include <stdio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_backend.h"
#include "lvmeta_client.h"
#include "lvmeta_name.h"

namespace {

const std::vector<catalogue_title> k_titles = {
    {1, false, "Dune", nullptr, 1984, 20},
    {2, false, "Dune", nullptr, 2021, 90},
    {3, false, "Fargo", nullptr, 1996, 30},
    {4, false, "Alien", nullptr, 1979, 50},
    {5, false, "Aliens", nullptr, 1986, 80},
    {19, false, "Alien Nation", nullptr, 1988, 5},
    {6, false, "Toy Story", nullptr, 1995, 70},
    {7, false, "Toy Story 2", nullptr, 1999, 60},
    {8, false, "Toy Story 3", nullptr, 2010, 65},
    {9, false, "Rogue One: A Star Wars Story", nullptr, 2016, 40},
    {10, false, "Am\xC3\xA9lie", "Le Fabuleux Destin d'Am\xC3\xA9lie Poulain", 2001, 25},
    {11, false, "Crouching Tiger, Hidden Dragon", "\xE5\x8D\xA7\xE8\x99\x8E\xE8\x97\x8F\xE9\xBE\x99", 2000, 20},
    {12, false, "The Dark Knight", nullptr, 2008, 95},
    {13, false, "Mission: Impossible - Fallout", nullptr, 2018, 45},
    {14, false, "Fast & Furious", nullptr, 2009, 35},
    {15, false, "Rocky II", nullptr, 1979, 15},
    {16, false, "Rocky", nullptr, 1976, 30},
    {17, false, "Spirited Away", "\xE5\x8D\x83\xE3\x81\xA8\xE5\x8D\x83\xE5\xB0\x8B", 2001, 60, "tt0245429"},
    {18, false, "Heat", nullptr, 1995, 40},
    {101, true, "Fargo", nullptr, 2014, 60},
    {102, true, "The Office", nullptr, 2005, 80},
    {103, true, "The Office", nullptr, 2001, 40},
    {104, true, "Breaking Bad", nullptr, 2008, 90},
    {105, true, "Castle", nullptr, 2009, 30},
};

const std::vector<catalogue_episode> k_episodes = {
    {104, 1, 1, "Pilot"}, {104, 1, 2, "Cat's in the Bag..."}, {104, 1, 3, "...And the Bag's in the River"},
    {104, 2, 1, "Seven Thirty-Seven"}, {104, 2, 2, "Grilled"},
    {102, 1, 1, "Pilot"}, {102, 1, 2, "Diversity Day"},
    {101, 1, 2, "The Rooster Prince"},
};

// A client on its own catalogue backend; gather > 0 makes the backend
// answer later, from its own thread, out of order.
struct fixture_client {
    catalogue_backend backend{k_titles, k_episodes};
    lvmeta_client *client = nullptr;
    explicit fixture_client(int gather = 0, int inline_every = 0, int timeout_ms = 0) {
        if (gather > 0) backend.make_async(gather, inline_every);
        lvmeta_client_options o{};
        o.struct_size = sizeof o;
        o.tmdb_key = "k";
        o.timeout_ms = timeout_ms;
        o.backend = backend.record();
        EXPECT_EQ(lvmeta_client_new(&o, &client), 0);
    }
    ~fixture_client() { lvmeta_client_free(client); }
};

struct identity_owner {
    lvmeta_identity *id;
    explicit identity_owner(lvmeta_identity *i) : id(i) {}
    ~identity_owner() { lvmeta_identity_free(id); }
};

identity_owner identify(lvmeta_client *c, const std::string &name) {
    return identity_owner(lvmeta_client_identify(c, name.data(), name.size()));
}

// How sure the answer must be: near certain, a likely pick among equals,
// or no answer worth taking (no match, or below 0.5).
enum class sure { high, doubtful, none };

struct ranking_case {
    const char *why;
    const char *name;
    int id;  // -1: no match expected
    const char *type;
    sure confidence;
};

const ranking_case k_ranking[] = {
    {"remake, older by year", "Dune.1984.1080p.BluRay.x264-GRP.mkv", 1, "movie", sure::high},
    {"remake, newer by year from the folder", "Dune (2021)/Dune.2160p.WEB-DL.mkv", 2, "movie", sure::high},
    {"remake without year: the likelier, in doubt", "Dune.mkv", 2, "movie", sure::doubtful},
    {"film of a series' name", "Fargo.1996.DVDRip.XviD.avi", 3, "movie", sure::high},
    {"series of a film's name", "Fargo.S01E02.720p.HDTV.x264.mkv", 101, "tv", sure::high},
    {"the film, not its more popular sequel", "Alien.1979.Directors.Cut.1080p.mkv", 4, "movie", sure::high},
    {"the sequel", "Aliens.1986.mkv", 5, "movie", sure::high},
    {"numbered sequel", "Toy.Story.2.1999.1080p.mkv", 7, "movie", sure::high},
    {"first film of a series of sequels", "Toy Story (1995).mkv", 6, "movie", sure::high},
    {"Roman sequel number", "Rocky.II.1979.mkv", 15, "movie", sure::high},
    {"sequel number in digits against Roman", "Rocky 2 (1979).mkv", 15, "movie", sure::high},
    {"subtitle the name leaves out", "Rogue.One.2016.1080p.BluRay.mkv", 9, "movie", sure::doubtful},
    {"foreign original title", "Le.Fabuleux.Destin.d.Amelie.Poulain.2001.FRENCH.1080p.mkv", 10, "movie",
     sure::high},
    {"accent left out", "Amelie.2001.mkv", 10, "movie", sure::high},
    {"punctuation", "Crouching.Tiger.Hidden.Dragon.2000.mkv", 11, "movie", sure::high},
    {"leading article kept", "The.Dark.Knight.2008.mkv", 12, "movie", sure::high},
    {"leading article left out", "Dark Knight (2008).mkv", 12, "movie", sure::high},
    {"colon and dash", "Mission.Impossible.Fallout.2018.2160p.mkv", 13, "movie", sure::high},
    {"and for &", "Fast and Furious 2009.mkv", 14, "movie", sure::high},
    {"year one off", "Heat.1996.mkv", 18, "movie", sure::high},
    {"two shows of one name, no year", "The.Office.S01E02.mkv", 102, "tv", sure::doubtful},
    {"two shows of one name, the year decides", "The Office (2001)/Season 1/The.Office.S01E01.mkv", 103,
     "tv", sure::high},
    {"series with its year", "Castle.2009.S01E01.720p.mkv", 105, "tv", sure::high},
    {"TMDb id in the name", "Some Film [tmdbid-18].mkv", 18, "movie", sure::high},
    {"IMDb id in the name", "Spirited.Away.tt0245429.mkv", 17, "movie", sure::high},
    {"unknown title near a known one", "Alien.Nations.United.2011.mkv", -1, nullptr, sure::none},
    {"unknown title", "Zorblax.Returns.2011.1080p.mkv", -1, nullptr, sure::none},
    {"unknown title with a known word", "The.Office.Party.Massacre.2014.mkv", -1, nullptr, sure::none},
    {"unknown show", "Quux.Quest.S02E03.mkv", -1, nullptr, sure::none},
    {"sequel the catalogue lacks, no year", "The.Dark.Knight.Rises.mkv", -1, nullptr, sure::none},
    {"numbered sequel the catalogue lacks", "Toy.Story.4.mkv", -1, nullptr, sure::none},
};

TEST(Identify, RanksCandidatesAndSaysHowSure) {
    fixture_client f;
    for (const ranking_case &c : k_ranking) {
        SCOPED_TRACE(std::string(c.why) + ": " + c.name);
        identity_owner r = identify(f.client, c.name);
        ASSERT_NE(r.id, nullptr);
        ASSERT_EQ(lvmeta_identity_code(r.id), LVMETA_OK) << lvmeta_identity_error(r.id);
        double conf = lvmeta_identity_confidence(r.id);
        EXPECT_GE(conf, 0.0);
        EXPECT_LE(conf, 1.0);
        EXPECT_LE(lvmeta_identity_candidate_count(r.id), LVMETA_IDENTITY_MAX_CANDIDATES);
        if (c.confidence == sure::none) {
            EXPECT_TRUE(!lvmeta_identity_matched(r.id) || conf < 0.5)
                << lvmeta_identity_title(r.id) << " at " << conf;
            continue;
        }
        ASSERT_TRUE(lvmeta_identity_matched(r.id));
        EXPECT_EQ(lvmeta_identity_tmdb_id(r.id), c.id) << lvmeta_identity_title(r.id);
        EXPECT_STREQ(lvmeta_identity_media_type(r.id), c.type);
        if (c.confidence == sure::high) {
            EXPECT_GE(conf, 0.8);
        } else {
            EXPECT_LT(conf, 0.8);
        }
        // The match leads the candidates, and scores never rise down the list.
        EXPECT_EQ(lvmeta_identity_candidate_tmdb_id(r.id, 0), c.id);
        for (int i = 1; i < lvmeta_identity_candidate_count(r.id); ++i)
            EXPECT_LE(lvmeta_identity_candidate_score(r.id, i), lvmeta_identity_candidate_score(r.id, i - 1));
    }
}

TEST(Identify, NoMatchReadsAsUnknown) {
    fixture_client f;
    identity_owner r = identify(f.client, "Zorblax.Returns.2011.mkv");
    EXPECT_EQ(lvmeta_identity_code(r.id), LVMETA_OK);
    EXPECT_EQ(lvmeta_identity_matched(r.id), 0);
    EXPECT_EQ(lvmeta_identity_confidence(r.id), 0.0);
    EXPECT_EQ(lvmeta_identity_tmdb_id(r.id), -1);
    EXPECT_STREQ(lvmeta_identity_title(r.id), "");
    EXPECT_STREQ(lvmeta_identity_media_type(r.id), "");
    EXPECT_EQ(lvmeta_identity_year(r.id), -1);
    EXPECT_STREQ(lvmeta_identity_error(r.id), "");
}

TEST(Identify, EpisodeTakesItsTitleFromTheSeason) {
    fixture_client f;
    identity_owner r = identify(f.client, "Breaking Bad/Season 2/Breaking.Bad.S02E02.720p.mkv");
    ASSERT_EQ(lvmeta_identity_tmdb_id(r.id), 104);
    EXPECT_STREQ(lvmeta_identity_title(r.id), "Breaking Bad");
    EXPECT_EQ(lvmeta_identity_year(r.id), 2008);
    EXPECT_EQ(lvmeta_identity_season(r.id), 2);
    EXPECT_EQ(lvmeta_identity_episode(r.id), 2);
    EXPECT_STREQ(lvmeta_identity_episode_title(r.id), "Grilled");
    EXPECT_EQ(f.backend.count("/tv/104/season/2"), 1);

    // A season the service does not list keeps the match, without a title.
    identity_owner gone = identify(f.client, "Breaking.Bad.S07E01.mkv");
    EXPECT_EQ(lvmeta_identity_code(gone.id), LVMETA_OK);
    EXPECT_EQ(lvmeta_identity_tmdb_id(gone.id), 104);
    EXPECT_EQ(lvmeta_identity_season(gone.id), 7);
    EXPECT_STREQ(lvmeta_identity_episode_title(gone.id), "");

    // A season pack asks for no season.
    identity_owner pack = identify(f.client, "Breaking.Bad.S01.1080p.BluRay.mkv");
    EXPECT_EQ(lvmeta_identity_tmdb_id(pack.id), 104);
    EXPECT_EQ(lvmeta_identity_episode(pack.id), -1);
    EXPECT_EQ(f.backend.count("/tv/104/season/1"), 0);
}

TEST(Identify, RequestsFollowTheName) {
    fixture_client f;
    identity_owner film = identify(f.client, "Dune.2021.mkv");
    std::vector<std::string> urls = f.backend.urls();
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_NE(urls[0].find("/search/movie?query=Dune&page=1&include_adult=false&year=2021"), std::string::npos)
        << urls[0];

    // A year one off finds nothing with it, and is asked again without.
    identity_owner drift = identify(f.client, "Heat.1996.mkv");
    urls = f.backend.urls();
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_NE(urls[2].find("/search/movie?query=Heat&page=1&include_adult=false&api_key"), std::string::npos)
        << urls[2];

    identity_owner show = identify(f.client, "Castle.2009.S01E01.mkv");
    EXPECT_EQ(f.backend.count("/search/tv?query=Castle&page=1&include_adult=false&first_air_date_year=2009"), 1);

    // A film without a year that the film search does not know may be a show.
    identity_owner unsure = identify(f.client, "Breaking.Bad.mkv");
    EXPECT_EQ(f.backend.count("/search/multi"), 1);
    EXPECT_EQ(lvmeta_identity_tmdb_id(unsure.id), 104);
    EXPECT_STREQ(lvmeta_identity_media_type(unsure.id), "tv");

    // A hint is looked up, not searched; an unknown one falls back to a search.
    int searches = f.backend.count("/search/");
    identity_owner hint = identify(f.client, "Heat {tmdb-18}.mkv");
    EXPECT_EQ(f.backend.count("/movie/18"), 1);
    EXPECT_EQ(f.backend.count("/search/"), searches);
    identity_owner stale = identify(f.client, "Heat (1995) [tmdbid-999].mkv");
    EXPECT_EQ(lvmeta_identity_tmdb_id(stale.id), 18);
    EXPECT_EQ(f.backend.count("/search/"), searches + 1);
}

// The end of a scan started with lvmeta_scan_start, as its done callback
// reports it.
struct scan_end {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    lvmeta_scan *scan = nullptr;
    std::thread::id thread;

    static void done(void *user, lvmeta_scan *s) {
        auto *self = static_cast<scan_end *>(user);
        std::lock_guard<std::mutex> lk(self->mu);
        ++self->calls;
        self->scan = s;
        self->thread = std::this_thread::get_id();
        self->cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(20), [&] { return calls > 0; });
    }
};

// How a scan runs: on a backend that answers inside start or later from
// its own thread, waited for or started, with so many calls at once.
struct scan_way {
    const char *what;
    int gather;  // 0: the backend answers inside start
    bool started;
    int jobs;
    int inline_every = 0;  // an asynchronous backend answers these inside start
};

const scan_way k_scan_ways[] = {
    {"blocking backend, waited", 0, false, 4},
    {"blocking backend, started", 0, true, 4},
    {"asynchronous backend, waited", 3, false, 3},
    {"asynchronous backend, started", 3, true, 3},
    {"asynchronous backend, one call at a time", 1, true, 1},
    {"asynchronous backend, more calls than questions", 2, false, 64},
    // Some answers come inside start, the others later: the backend's own
    // thread must never be made to wait for an answer it delivers.
    {"asynchronous backend answering some inside start, started", 1, true, 1, 2},
    {"asynchronous backend answering some inside start, waited", 2, false, 3, 2},
};

// Runs s the way w says; false when it did not end.
bool run_scan(lvmeta_scan *s, const scan_way &w, scan_end *end) {
    if (!w.started) return lvmeta_scan_run(s, w.jobs) == LVMETA_OK;
    if (lvmeta_scan_start(s, w.jobs, scan_end::done, end) != LVMETA_OK) return false;
    if (!end->wait()) return false;
    std::lock_guard<std::mutex> lk(end->mu);
    return end->calls == 1 && end->scan == s;
}

TEST(Identify, ScanAsksEachQuestionOnce) {
    const std::vector<std::string> names = {
        "Breaking.Bad.S01E01.mkv", "Breaking.Bad.S01E02.mkv", "Breaking.Bad.S01E03.mkv",
        "Breaking Bad/Season 2/Breaking.Bad.S02E01.mkv", "Breaking.Bad.S02E02.720p.mkv",
        "The.Office.S01E01.mkv", "The.Office.S01E02.mkv", "Dune.2021.mkv", "Dune (2021).1080p.mkv",
        "Zorblax.2011.mkv", "zorblax.2011.mkv", "",
    };
    const int want[] = {104, 104, 104, 104, 104, 102, 102, 2, 2, -1, -1, -1};
    const char *titles[] = {"Pilot", "Cat's in the Bag...", "...And the Bag's in the River",
                            "Seven Thirty-Seven", "Grilled", "Pilot", "Diversity Day"};
    for (const scan_way &w : k_scan_ways) {
        SCOPED_TRACE(w.what);
        fixture_client f(w.gather, w.inline_every);
        lvmeta_scan *s = lvmeta_scan_new(f.client);
        ASSERT_NE(s, nullptr);
        for (const std::string &n : names) ASSERT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
        EXPECT_EQ(lvmeta_scan_identity(s, 0), nullptr);  // not run yet
        EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_ERR_INVALID_ARG);  // nor running
        scan_end end;
        ASSERT_TRUE(run_scan(s, w, &end));
        // Breaking Bad: one search, two seasons; The Office: one search, one
        // season; Dune 2021: one search; Zorblax 2011, in either case: two
        // (with the year, without). The empty name asks nothing.
        EXPECT_EQ(f.backend.count("/search/tv"), 2);
        EXPECT_EQ(f.backend.count("/tv/"), 3);
        EXPECT_EQ(f.backend.count("/search/movie"), 3);
        EXPECT_EQ(f.backend.count(), 8);
        EXPECT_EQ(lvmeta_scan_requests(s), 8);
        if (w.gather) {
            // At most `jobs` calls at once, every one of them handed over by
            // this thread or by the backend's own while it answered: the scan
            // started no thread to make requests on (but for a waited one on
            // a backend that answered inside start, which blocks).
            EXPECT_LE(f.backend.peak_waiting(), w.jobs);
            for (std::thread::id t : f.backend.callers()) {
                if (!w.inline_every || w.started) {
                    EXPECT_TRUE(t == std::this_thread::get_id() || t == f.backend.completer());
                }
            }
        }
        if (w.started && !w.gather) {
            EXPECT_EQ(end.thread, std::this_thread::get_id()) << "done before lvmeta_scan_start returned";
        }

        ASSERT_EQ(lvmeta_scan_count(s), static_cast<int>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const lvmeta_identity *id = lvmeta_scan_identity(s, static_cast<int>(i));
            ASSERT_NE(id, nullptr);
            EXPECT_EQ(lvmeta_identity_tmdb_id(id), want[i]);
            if (i < 7) {
                EXPECT_STREQ(lvmeta_identity_episode_title(id), titles[i]);
            }
        }
        EXPECT_EQ(lvmeta_identity_code(lvmeta_scan_identity(s, 11)), LVMETA_ERR_INVALID_ARG);
        EXPECT_EQ(lvmeta_scan_run(s, 4), LVMETA_ERR_INVALID_ARG);  // a scan runs once
        EXPECT_EQ(lvmeta_scan_start(s, 4, scan_end::done, &end), LVMETA_ERR_INVALID_ARG);
        EXPECT_EQ(lvmeta_scan_add(s, "x", 1), LVMETA_ERR_INVALID_ARG);
        EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_ERR_INVALID_ARG);  // over
        lvmeta_scan_free(s);
    }
}

// A library of many names gives the same identities and the same requests
// however its answers arrive and however many calls are in flight.
TEST(Identify, ScanOfALibraryIsTheSameOnEveryBackend) {
    std::vector<std::string> names;
    for (const catalogue_title &t : k_titles)
        for (int n = 1; n <= 6; ++n) {
            std::string title = t.title;
            if (t.tv)
                names.push_back(title + "/Season " + std::to_string(n % 3 + 1) + "/" + title + ".S0" +
                                std::to_string(n % 3 + 1) + "E0" + std::to_string(n) + ".mkv");
            else
                names.push_back(title + (n % 2 ? "." + std::to_string(t.year + n % 3 - 1) : "") + ".720p.mkv");
        }
    auto scan = [&](const scan_way &w, std::vector<std::string> *out) {
        fixture_client f(w.gather);
        lvmeta_scan *s = lvmeta_scan_new(f.client);
        for (const std::string &n : names) EXPECT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
        scan_end end;
        EXPECT_TRUE(run_scan(s, w, &end));
        for (int i = 0; i < lvmeta_scan_count(s); ++i) {
            const lvmeta_identity *id = lvmeta_scan_identity(s, i);
            char line[160];
            snprintf(line, sizeof line, "%d %d %.3f %s", lvmeta_identity_code(id), lvmeta_identity_tmdb_id(id),
                     lvmeta_identity_confidence(id), lvmeta_identity_episode_title(id));
            out->push_back(line);
        }
        out->push_back("requests " + std::to_string(lvmeta_scan_requests(s)) + " sent " +
                       std::to_string(f.backend.count()));
        if (w.gather) {
            EXPECT_LE(f.backend.peak_waiting(), w.jobs);
        }
        lvmeta_scan_free(s);
    };
    std::vector<std::string> one_at_a_time;
    scan({"reference", 0, false, 1}, &one_at_a_time);
    size_t matched = 0;
    for (const std::string &line : one_at_a_time) {
        int code = -1, id = -1;
        matched += sscanf(line.c_str(), "%d %d", &code, &id) == 2 && code == LVMETA_OK && id > 0;
    }
    EXPECT_GT(matched, names.size() * 3 / 4) << "a library that mostly matches";
    const scan_way ways[] = {
        {"blocking backend, 8 threads", 0, false, 8},
        {"asynchronous backend, waited, 8 calls", 4, false, 8},
        {"asynchronous backend, started, 5 calls", 3, true, 5},
    };
    for (const scan_way &w : ways) {
        SCOPED_TRACE(w.what);
        std::vector<std::string> got;
        scan(w, &got);
        EXPECT_EQ(got, one_at_a_time);
    }
}

// Cancelled once a few answers came: nothing more is sent, the requests in
// flight are given up on, the names not identified yet read NULL and the
// others keep whole identities.
TEST(Identify, ScanCancelledMidway) {
    std::vector<std::string> names;
    for (const catalogue_title &t : k_titles)
        names.push_back(std::string(t.title) + (t.tv ? ".S01E01.mkv" : "." + std::to_string(t.year) + ".mkv"));
    struct way {
        const char *what;
        bool started;
    };
    for (const way &w : {way{"started", true}, way{"waited, cancelled from another thread", false}}) {
        SCOPED_TRACE(w.what);
        constexpr int k_jobs = 3, k_answers = 4;
        fixture_client f(k_jobs);
        f.backend.hold_after(k_answers);
        lvmeta_scan *s = lvmeta_scan_new(f.client);
        for (const std::string &n : names) ASSERT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
        scan_end end;
        std::thread canceller;
        if (w.started) {
            ASSERT_EQ(lvmeta_scan_start(s, k_jobs, scan_end::done, &end), LVMETA_OK);
            ASSERT_TRUE(f.backend.wait_held());
            EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_OK);
            f.backend.release();
            ASSERT_TRUE(end.wait());
            EXPECT_EQ(end.calls, 1);
        } else {
            canceller = std::thread([&] {
                EXPECT_TRUE(f.backend.wait_held());
                EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_OK);
                f.backend.release();
            });
            EXPECT_EQ(lvmeta_scan_run(s, k_jobs), LVMETA_OK);
            canceller.join();
        }
        int sent = f.backend.count();
        EXPECT_LE(sent, k_answers + k_jobs);
        EXPECT_EQ(lvmeta_scan_requests(s), sent);
        int dropped = 0;
        for (int i = 0; i < lvmeta_scan_count(s); ++i) {
            const lvmeta_identity *id = lvmeta_scan_identity(s, i);
            if (!id) {
                ++dropped;
                continue;
            }
            EXPECT_EQ(lvmeta_identity_code(id), LVMETA_OK) << lvmeta_identity_error(id);
            EXPECT_EQ(lvmeta_identity_matched(id), 1) << names[static_cast<size_t>(i)];
        }
        EXPECT_GT(dropped, 0);
        EXPECT_LT(dropped, lvmeta_scan_count(s));
        EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_ERR_INVALID_ARG);
        lvmeta_scan_free(s);
    }
    EXPECT_EQ(lvmeta_scan_cancel(nullptr), LVMETA_ERR_INVALID_ARG);
}

// What a waited scan leaves of each name: its code, match and text.
std::vector<std::string> outcomes(const lvmeta_scan *s) {
    std::vector<std::string> out;
    for (int i = 0; i < lvmeta_scan_count(s); ++i) {
        const lvmeta_identity *id = lvmeta_scan_identity(s, i);
        out.push_back(std::to_string(lvmeta_identity_code(id)) + " " + std::to_string(lvmeta_identity_tmdb_id(id)) +
                      " " + lvmeta_identity_error(id));
    }
    return out;
}

// Runs s waited, with `meanwhile` on another thread; a run that still
// waits after 10 s gets the stalled answers (and the test fails), so that
// a scan that waits for them after all ends all the same.
void run_bounded(lvmeta_scan *s, int jobs, catalogue_backend &backend,
                 const std::function<void()> &meanwhile = [] {}) {
    std::mutex mu;
    std::condition_variable cv;
    bool returned = false;
    std::thread watchdog([&] {
        meanwhile();
        std::unique_lock<std::mutex> lk(mu);
        if (!cv.wait_for(lk, std::chrono::seconds(10), [&] { return returned; })) {
            ADD_FAILURE() << "the scan waited for an answer that did not come";
            lk.unlock();
            backend.answer_stalled();
        }
    });
    EXPECT_EQ(lvmeta_scan_run(s, jobs), LVMETA_OK);
    {
        std::lock_guard<std::mutex> lk(mu);
        returned = true;
    }
    cv.notify_all();
    watchdog.join();
}

// A question the backend does not answer: a waited scan stops waiting for
// it at the client's timeout, cancels it through the backend record and
// fails the names that need it as a timed-out call; the other names are
// identified. The answer that comes at last - after the run returned, or
// once the scan and the client were freed - is dropped.
TEST(Identify, WaitedScanEndsAtTheClientTimeout) {
    constexpr int k_timeout_ms = 150;
    const std::string timed_out = "transport: timed out after 150 ms";
    struct stall_case {
        const char *what;
        const char *path;  // of the requests left unanswered
        std::vector<std::string> names;
        std::vector<int> want;  // the match, or 0: the name times out
    };
    const stall_case cases[] = {
        {"a search, shared by two names", "/search/movie",
         {"Dune.2021.mkv", "Breaking.Bad.S02E01.mkv", "Dune (2021).1080p.mkv"}, {0, 104, 0}},
        {"a season lookup, shared by two names", "/tv/104/season/1",
         {"Breaking.Bad.S01E01.mkv", "Heat.1995.mkv", "Breaking.Bad.S01E02.mkv", "Breaking.Bad.S02E02.mkv"},
         {0, 18, 0, 104}},
    };
    for (const stall_case &c : cases)
        for (bool late_after_free : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (late_after_free ? ", answered after the frees" : ", answered after the run"));
            auto *f = new fixture_client(1, 0, k_timeout_ms);
            f->backend.stall(c.path);
            lvmeta_scan *s = lvmeta_scan_new(f->client);
            for (const std::string &n : c.names) ASSERT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
            run_bounded(s, 2, f->backend);

            EXPECT_EQ(f->backend.cancels(), 1) << "the one question left unanswered is asked once";
            EXPECT_EQ(lvmeta_scan_requests(s), f->backend.count()) << "a request given up on was sent all the same";
            for (size_t i = 0; i < c.names.size(); ++i) {
                SCOPED_TRACE(c.names[i]);
                const lvmeta_identity *id = lvmeta_scan_identity(s, static_cast<int>(i));
                ASSERT_NE(id, nullptr);
                if (c.want[i]) {
                    EXPECT_EQ(lvmeta_identity_code(id), LVMETA_OK) << lvmeta_identity_error(id);
                    EXPECT_EQ(lvmeta_identity_tmdb_id(id), c.want[i]);
                    continue;
                }
                EXPECT_EQ(lvmeta_identity_code(id), LVMETA_ERR_TRANSPORT);
                EXPECT_EQ(lvmeta_identity_error(id), timed_out);
                EXPECT_EQ(lvmeta_identity_matched(id), 0);
                EXPECT_EQ(lvmeta_identity_confidence(id), 0.0);
            }

            if (late_after_free) {
                lvmeta_scan_free(s);
                lvmeta_client_free(f->client);
                f->client = nullptr;
                f->backend.answer_stalled();
            } else {
                std::vector<std::string> before = outcomes(s);
                long requests = lvmeta_scan_requests(s);
                f->backend.answer_stalled();
                EXPECT_EQ(outcomes(s), before);
                EXPECT_EQ(lvmeta_scan_requests(s), requests);
                lvmeta_scan_free(s);
            }
            delete f;
        }
}

// Answers that come before, about when and after the scan gives up on
// them: each name ends matched or timed out, whichever came first, every
// request sent is counted, and nothing is freed twice or left behind
// (the sanitizer builds watch the race of a completion and a timeout).
TEST(Identify, AnswersRacingTheTimeout) {
    std::vector<std::string> names;
    for (const catalogue_title &t : k_titles)
        names.push_back(std::string(t.title) + (t.tv ? ".S01E02.mkv" : "." + std::to_string(t.year) + ".mkv"));
    const std::string timed_out = "transport: timed out after 20 ms";
    int matched = 0, late = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        fixture_client f(1, 0, 20);
        f.backend.delay(15, 4);  // 0, 15, 30 and 45 ms
        lvmeta_scan *s = lvmeta_scan_new(f.client);
        for (const std::string &n : names) ASSERT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
        run_bounded(s, 8, f.backend);
        EXPECT_EQ(lvmeta_scan_requests(s), f.backend.count());
        for (int i = 0; i < lvmeta_scan_count(s); ++i) {
            const lvmeta_identity *id = lvmeta_scan_identity(s, i);
            ASSERT_NE(id, nullptr);
            if (lvmeta_identity_code(id) == LVMETA_OK) {
                matched += lvmeta_identity_matched(id);
            } else {
                EXPECT_EQ(lvmeta_identity_code(id), LVMETA_ERR_TRANSPORT);
                EXPECT_EQ(lvmeta_identity_error(id), timed_out);
                ++late;
            }
        }
        lvmeta_scan_free(s);
    }
    EXPECT_GT(matched, 0);
    EXPECT_GT(late, 0);
}

// A started scan has no thread or timer of its own to notice an answer
// that never comes; its host ends it with lvmeta_scan_cancel, which gives
// the unanswered request up (cancelled through the record) instead of
// waiting for it, as does a waited scan cancelled from another thread
// long before the client's timeout.
TEST(Identify, CancelGivesUpOnAnAnswerThatNeverComes) {
    const std::vector<std::string> names = {"Breaking.Bad.S01E01.mkv", "Breaking.Bad.S01E02.mkv", "Heat.1995.mkv"};
    for (bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "waited, cancelled from another thread");
        fixture_client f(1);  // the client waits 30 s
        f.backend.stall("/tv/104/season/1");
        lvmeta_scan *s = lvmeta_scan_new(f.client);
        for (const std::string &n : names) ASSERT_EQ(lvmeta_scan_add(s, n.data(), n.size()), 0);
        scan_end end;
        if (started) {
            ASSERT_EQ(lvmeta_scan_start(s, 2, scan_end::done, &end), LVMETA_OK);
            ASSERT_TRUE(f.backend.wait_stalled(1));
            EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_OK);
            if (!end.wait()) {
                ADD_FAILURE() << "the cancelled scan waited for an answer that did not come";
                f.backend.answer_stalled();
                ASSERT_TRUE(end.wait());
            }
            EXPECT_EQ(end.calls, 1);
        } else {
            run_bounded(s, 2, f.backend, [&] {
                EXPECT_TRUE(f.backend.wait_stalled(1));
                EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_OK);
            });
        }
        // The stalled season lookup is cancelled; the film's search may
        // still be in flight on a slow machine, and is cancelled too.
        EXPECT_GE(f.backend.cancels(), 1);
        EXPECT_LE(f.backend.cancels(), 2);
        EXPECT_EQ(lvmeta_scan_identity(s, 0), nullptr);
        EXPECT_EQ(lvmeta_scan_identity(s, 1), nullptr);
        EXPECT_EQ(lvmeta_scan_cancel(s), LVMETA_ERR_INVALID_ARG);
        lvmeta_scan_free(s);
        f.backend.answer_stalled();
    }
}

// A done callback may free its scan; a scan of no names is over at once.
TEST(Identify, StartedScanMayBeFreedWhenDone) {
    fixture_client f(2);
    lvmeta_scan *s = lvmeta_scan_new(f.client);
    ASSERT_EQ(lvmeta_scan_add(s, "Heat.1995.mkv", 13), 0);
    struct freeing_end : scan_end {
        int id = 0;
        static void done(void *user, lvmeta_scan *s) {
            auto *self = static_cast<freeing_end *>(user);
            self->id = lvmeta_identity_tmdb_id(lvmeta_scan_identity(s, 0));
            lvmeta_scan_free(s);
            scan_end::done(user, nullptr);
        }
    } end;
    ASSERT_EQ(lvmeta_scan_start(s, 2, freeing_end::done, &end), LVMETA_OK);
    ASSERT_TRUE(end.wait());
    EXPECT_EQ(end.id, 18);

    lvmeta_scan *empty = lvmeta_scan_new(f.client);
    scan_end none;
    ASSERT_EQ(lvmeta_scan_start(empty, 1, scan_end::done, &none), LVMETA_OK);
    EXPECT_EQ(none.calls, 1);
    EXPECT_EQ(lvmeta_scan_start(empty, 1, nullptr, nullptr), LVMETA_ERR_INVALID_ARG);
    lvmeta_scan_free(empty);
    lvmeta_scan *fresh = lvmeta_scan_new(f.client);
    EXPECT_EQ(lvmeta_scan_start(fresh, 1, nullptr, nullptr), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(lvmeta_scan_start(fresh, 65, scan_end::done, &none), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(lvmeta_scan_start(nullptr, 1, scan_end::done, &none), LVMETA_ERR_INVALID_ARG);
    lvmeta_scan_free(fresh);
}

TEST(Identify, ScanOutlivesItsClientAndRefusesBadJobs) {
    auto *f = new fixture_client;
    lvmeta_scan *s = lvmeta_scan_new(f->client);
    lvmeta_client_free(f->client);
    f->client = nullptr;
    EXPECT_EQ(lvmeta_scan_run(s, 0), LVMETA_ERR_INVALID_ARG);
    EXPECT_EQ(lvmeta_scan_run(s, 65), LVMETA_ERR_INVALID_ARG);
    ASSERT_EQ(lvmeta_scan_add(s, "Heat.1995.mkv", 13), 0);
    ASSERT_EQ(lvmeta_scan_run(s, 64), 0);
    EXPECT_EQ(lvmeta_identity_tmdb_id(lvmeta_scan_identity(s, 0)), 18);
    EXPECT_EQ(lvmeta_scan_identity(s, 1), nullptr);
    lvmeta_scan_free(s);
    delete f;
    EXPECT_EQ(lvmeta_scan_new(nullptr), nullptr);
    lvmeta_scan_free(nullptr);
}

TEST(Identify, ServiceFailuresAreThePerNameError) {
    fixture_client f;
    f.backend.fail_with(401);
    identity_owner r = identify(f.client, "Dune.2021.mkv");
    EXPECT_EQ(lvmeta_identity_code(r.id), LVMETA_ERR_AUTH);
    EXPECT_STRNE(lvmeta_identity_error(r.id), "");
    EXPECT_EQ(lvmeta_identity_matched(r.id), 0);
    EXPECT_EQ(lvmeta_identity_confidence(r.id), 0.0);

    // Without a key, nothing is sent and the text says why.
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.backend = f.backend.record();
    lvmeta_client *keyless = nullptr;
    ASSERT_EQ(lvmeta_client_new(&o, &keyless), 0);
    size_t before = f.backend.urls().size();
    identity_owner none = identify(keyless, "Dune.2021.mkv");
    EXPECT_EQ(lvmeta_identity_code(none.id), LVMETA_ERR_NO_KEY);
    EXPECT_NE(std::string(lvmeta_identity_error(none.id)).find("TMDb"), std::string::npos);
    EXPECT_EQ(f.backend.urls().size(), before);
    lvmeta_client_free(keyless);
}

TEST(Identify, BadNamesGiveAnErrorOrNoMatchNeverACrash) {
    fixture_client f;
    struct bad {
        const char *why;
        std::string name;
        bool refused;  // no title to search for
    };
    const bad cases[] = {
        {"empty", "", true},
        {"only tags", "1080p.x264.mkv", true},
        {"1 MB", std::string(1 << 20, 'a'), false},
        {"NUL bytes", std::string("Dune\0.2021.mkv", 14), false},
        {"invalid UTF-8", "\xff\xfe\xc3.2021.mkv", false},
        {"climbing path", "../../etc/Dune (2021)/../x.mkv", false},
    };
    for (const bad &c : cases) {
        SCOPED_TRACE(c.why);
        identity_owner r = identify(f.client, c.name);
        ASSERT_NE(r.id, nullptr);
        if (c.refused) {
            EXPECT_EQ(lvmeta_identity_code(r.id), LVMETA_ERR_INVALID_ARG);
            EXPECT_STRNE(lvmeta_identity_error(r.id), "");
        } else {
            EXPECT_EQ(lvmeta_identity_code(r.id), LVMETA_OK) << lvmeta_identity_error(r.id);
        }
        EXPECT_NE(lvmeta_identity_parsed(r.id), nullptr);
        if (!lvmeta_identity_matched(r.id)) {
            EXPECT_EQ(lvmeta_identity_confidence(r.id), 0.0);
        }
    }

    identity_owner no_client(lvmeta_client_identify(nullptr, "Dune", 4));
    EXPECT_EQ(lvmeta_identity_code(no_client.id), LVMETA_ERR_INVALID_ARG);
    identity_owner no_name(lvmeta_client_identify(f.client, nullptr, 4));
    EXPECT_EQ(lvmeta_identity_code(no_name.id), LVMETA_ERR_INVALID_ARG);

    // NULL reads as unknown everywhere.
    EXPECT_EQ(lvmeta_identity_code(nullptr), LVMETA_ERR_INVALID_ARG);
    EXPECT_STREQ(lvmeta_identity_title(nullptr), "");
    EXPECT_STREQ(lvmeta_identity_candidate_title(nullptr, 0), "");
    EXPECT_EQ(lvmeta_identity_candidate_score(nullptr, 0), -1.0);
    EXPECT_EQ(lvmeta_identity_parsed(nullptr), nullptr);
    lvmeta_identity_free(nullptr);
}

TEST(Identify, SearchOperations) {
    fixture_client f;
    lvmeta_result *r = lvmeta_client_tmdb_search_tv(f.client, "The Office", 2001, 1);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    ASSERT_EQ(lvmeta_row_count(r), 1);
    EXPECT_STREQ(lvmeta_row_id(r, 0), "103");
    EXPECT_STREQ(lvmeta_row_media_type(r, 0), "tv");
    EXPECT_EQ(lvmeta_row_year(r, 0), 2001);
    lvmeta_result_free(r);

    // Identification reads the details operations: a season's episodes,
    // a hinted film's id, title and year.
    r = lvmeta_client_tmdb_season(f.client, 104, 1, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    ASSERT_EQ(lvmeta_episode_count(r), 3);
    EXPECT_STREQ(lvmeta_episode_text(r, 1, LVMETA_EPISODE_NAME), "Cat's in the Bag...");
    EXPECT_EQ(lvmeta_episode_number(r, 1, LVMETA_EPISODE_NUMBER), 2);
    lvmeta_result_free(r);
    r = lvmeta_client_tmdb_movie(f.client, 18, nullptr);
    ASSERT_EQ(lvmeta_result_code(r), LVMETA_OK) << lvmeta_result_error(r);
    EXPECT_EQ(lvmeta_details_number(r, LVMETA_DETAIL_ID), 18);
    EXPECT_STREQ(lvmeta_details_text(r, LVMETA_DETAIL_TITLE), "Heat");
    EXPECT_EQ(lvmeta_details_number(r, LVMETA_DETAIL_YEAR), 1995);
    lvmeta_result_free(r);

    struct refused {
        const char *why;
        lvmeta_result *r;
    };
    const refused cases[] = {
        {"no query", lvmeta_client_tmdb_search_movie(f.client, "", 0, 1)},
        {"page 0", lvmeta_client_tmdb_search_tv(f.client, "x", 0, 0)},
        {"no client", lvmeta_client_tmdb_search_movie(nullptr, "x", 0, 1)},
    };
    for (const refused &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lvmeta_result_code(c.r), LVMETA_ERR_INVALID_ARG);
        lvmeta_result_free(c.r);
    }
    EXPECT_EQ(f.backend.count("/search"), 1);
}

}  // namespace

// The media file name parser through the shared object: a table of names
// and what a person reads in them, then the inputs no name should have.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "lvmeta_name.h"

namespace {

// Feeds file and folder names to the media name parser and compares the type, title, year, season,
// episodes and ids it reads with what is expected. Most expectations sit in the table k_cases,
// which one test walks alone and another walks from four threads at once. A parse yields a handle
// that has to be freed, so this wrapper parses in its constructor and frees in its destructor,
// which also covers a test that an ASSERT ends early. Through the accessors an unknown number
// reads as -1 and an unknown text as an empty string. The other tests deal with empty, null,
// malformed and very long input.
struct owned {
    lvmeta_name *n;
    // Data and size are passed together, so NUL bytes inside the string reach the parser. A plain
    // literal given to the constructor becomes a temporary std::string first, which stops at the
    // first NUL and is gone once the constructor returns; the tests therefore also rely on the
    // handle not pointing into the caller's text.
    explicit owned(const std::string &s) : n(lvmeta_name_parse(s.data(), s.size())) {}
    // Freeing null is allowed, so this also holds after a parse that returned null.
    ~owned() { lvmeta_name_free(n); }
};

// Copies the episodes out by count and index so that they can be compared as one vector. For a
// null handle the count is 0 and the result is empty.
std::vector<int> episodes_of(const lvmeta_name *n) {
    std::vector<int> out;
    for (size_t i = 0; i < lvmeta_name_episode_count(n); ++i) out.push_back(lvmeta_name_episode(n, i));
    return out;
}

struct name_case {
    // Says which rule the row stands for; it is used only in the failure message.
    const char *what;
    const char *name;
    // The type can hang on a folder alone: "Harbour Watch - Pilot.mkv" is an episode below "TV
    // Shows" and a movie below "Movies". A name with a title but no sign of a series counts as a
    // movie. In titles, dots and underscores become spaces, dashes inside a word stay, the case is
    // kept, and a trailing article moves to the front, as in "Simpsons, The".
    const char *type, *title;
    // -1 means unknown for both. Season 0 is a real value, used for specials, so it must not be
    // treated as missing. One number can fill both fields: 1991 before E04 is year and season,
    // whereas a bracketed (2019) before E01 is only the year. Of two possible years the later one
    // in the name wins, so "2001.A.Space.Odyssey.1968" gives 1968 and keeps 2001 in the title.
    int year, season;
    // In ascending order with ranges written out: S01E05E03 gives 3 and 5, and S03E01-E04 gives 1
    // to 4. Bare digits may be split into season and episode: 501 before hdtv is season 5, episode
    // 1, and 1207 is season 12, episode 7. Before a fansub tag, 312 stays a single episode number
    // without a season. A season pack has an empty list.
    std::vector<int> episodes;
    // Read only from a hint in brackets or braces, in the file's name or in a folder's;
    // "tmdb-603.mkv" without them is simply a title.
    int tmdb_id;
    // Kept as text, which preserves the leading zero of tt0133093. It needs no brackets, but a
    // letter glued to its front, as in xtt0133093, makes the whole word part of the title.
    const char *imdb_id;
};

// Many rows come in near pairs that pull a rule in opposite directions: "Ocean's.11.720p.BluRay"
// is a film with 11 in its title, while "Show.Name.13.HDTV" is episode 13, because the tag after
// the number differs. "Iron.Man.2" and "Quiz.Night.4" do the same with one digit. After changing
// how one row is read, expect its counterpart to move. The table lives outside the tests because
// two of them use it, and it is const, so that threads can read it without a lock.
const name_case k_cases[] = {
    // episodes, one and several
    {"SxxEyy", "Game.of.Thrones.S01E05.720p.HDTV.x264-CTU.mkv", "episode", "Game of Thrones", -1, 1, {5}, -1, ""},
    {"two episodes glued", "Lost.S02E03E04.HDTV.XviD-LOL.avi", "episode", "Lost", -1, 2, {3, 4}, -1, ""},
    {"a range with E on both ends", "Mad.Men.S03E01-E04.720p.mkv", "episode", "Mad Men", -1, 3, {1, 2, 3, 4}, -1, ""},
    {"a range without the second E", "Treme.S01E07-09.DVDRip.mkv", "episode", "Treme", -1, 1, {7, 8, 9}, -1, ""},
    {"NxMM with a second episode", "Friends.1x01-02.The.Pilot.avi", "episode", "Friends", -1, 1, {1, 2}, -1, ""},
    {"episodes given out of order", "Show.S01E05E03.mkv", "episode", "Show", -1, 1, {3, 5}, -1, ""},
    {"an episode without a season", "Planet.Earth.E04.Deserts.1080p.BluRay.mkv", "episode", "Planet Earth", -1, -1, {4}, -1, ""},
    {"markers written apart", "Show Name S02 E07 Title.mkv", "episode", "Show Name", -1, 2, {7}, -1, ""},
    {"Season and Episode words", "Show Name Season 3 Episode 12.avi", "episode", "Show Name", -1, 3, {12}, -1, ""},
    {"markers linked by &", "Phineas and Ferb S01E01 & S01E02.mkv", "episode", "Phineas and Ferb", -1, 1, {1, 2}, -1, ""},
    {"season and episode set apart by spaces", "Harbour Watch 2 x 03.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"the x glued to the episode", "Harbour Watch 2 x03 Title.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"the x glued to the season", "Harbour Watch 2x 03.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"audio channels before a codec are no marker", "Quiet.Harbour.2016.DD5.1.x264-GRP.mkv", "movie", "Quiet Harbour", 2016, -1, {}, -1, ""},
    {"season and episode words glued to their numbers", "Harbour.Watch.Season2.Episode3.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"Spanish season and episode words", "Harbour.Watch.Temporada.2.Capitulo.3.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"German season and episode words", "Harbour Watch Staffel 2 Folge 3.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"Polish season and episode words", "Harbour.Watch.Sezon.2.Odcinek.3.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"an ordinal season", "[Group] Harbour Watch 2nd Season - 05 [1080p].mkv", "episode", "Harbour Watch", -1, 2, {5}, -1, ""},
    {"an ordinal season with its episode after it", "[Group] Harbour Watch 2nd Season 05 [1080p].mkv", "episode", "Harbour Watch", -1, 2, {5}, -1, ""},
    {"an ordinal season in words", "Harbour Watch Third Season 05.mkv", "episode", "Harbour Watch", -1, 3, {5}, -1, ""},
    {"season and episode numbers in words", "Harbour Watch Season Two Episode Three.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"an accented, capitalised episode word", "Harbour Watch - Saison 2 - \xc3\x89pisode 05.mkv", "episode", "Harbour Watch", -1, 2, {5}, -1, ""},
    {"a group's episode in brackets of its own", "[Group] Harbour Watch [05][1080p].mkv", "episode", "Harbour Watch", -1, -1, {5}, -1, ""},
    {"a group's bracketed year is no episode", "[Group] Quiet Harbour [2016][1080p].mkv", "movie", "Quiet Harbour", 2016, -1, {}, -1, ""},
    {"a British series number before an episode", "Harbour Watch Series 2 Episode 3.mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"Series without an episode stays in the title", "Harbour Watch Concert Series 2012 1080p.mkv", "movie", "Harbour Watch Concert Series", 2012, -1, {}, -1, ""},
    {"a fansub's episode right after its season", "[Group] Harbour Watch S2 03 [1080p].mkv", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"numbers listed after a season are no episode", "Harbour Watch S01 02 03.mkv", "episode", "Harbour Watch", -1, 1, {}, -1, ""},
    {"an ordinal word season needs an episode after it", "The First Season (2020).mkv", "movie", "The First Season", 2020, -1, {}, -1, ""},
    {"an episode word glued to its number alone", "Episode20.mkv", "episode", "", -1, -1, {20}, -1, ""},
    {"a season named by its year before an episode", "Harbour.Watch.1991.E04.480p.mkv", "episode", "Harbour Watch", 1991, 1991, {4}, -1, ""},
    {"a year season before N of M", "Harbour.Watch.2013.14.of.21.720p.HDTV.mkv", "episode", "Harbour Watch", 2013, 2013, {14}, -1, ""},
    {"a bracketed year before an episode is the show's", "Harbour Watch (2019) E01.mkv", "episode", "Harbour Watch", 2019, -1, {1}, -1, ""},
    {"season and episode of three digits", "the.mentalist.501.hdtv-lol.mp4", "episode", "the mentalist", -1, 5, {1}, -1, ""},
    // season packs and season folders
    {"a season pack", "Show.S01.720p.BluRay.x264-GRP", "episode", "Show", -1, 1, {}, -1, ""},
    {"a pack of seasons", "Friends.S01-S10.COMPLETE.720p.BluRay.x264", "episode", "Friends", -1, 1, {}, -1, ""},
    {"a pack's words before its season", "Harbour Watch The Complete Season 2 720p.mkv", "episode", "Harbour Watch", -1, 2, {}, -1, ""},
    {"Complete before a season marker", "Harbour.Watch.Complete.S01.720p.BluRay", "episode", "Harbour Watch", -1, 1, {}, -1, ""},
    {"a Season 2 folder", "Show Name/Season 2/03 - Title.mkv", "episode", "Show Name", -1, 2, {3}, -1, ""},
    {"a zero-led season folder", "TV/Firefly/Season 01/Firefly - S01E01 - Serenity.mkv", "episode", "Firefly", -1, 1, {1}, -1, ""},
    {"a file naming only its episode", "Show Name/Season 4/S04E02.mkv", "episode", "Show Name", -1, 4, {2}, -1, ""},
    {"a season written as a word", "Show/Season Two/Show - 05.mkv", "episode", "Show", -1, 2, {5}, -1, ""},
    {"a special after a year", "Downton.Abbey.2013.Christmas.Special.HDTV.x264.mp4", "episode", "Downton Abbey", 2013, -1, {}, -1, ""},
    {"specials are season 0", "Doctor Who/Season 0/S00E05.mkv", "episode", "Doctor Who", -1, 0, {5}, -1, ""},
    {"a Specials folder", "Show Name/Specials/01 - Behind the Scenes.mkv", "episode", "Show Name", -1, 0, {1}, -1, ""},
    {"no season from nowhere", "[Group] Show - 03 [720p].mkv", "episode", "Show", -1, -1, {3}, -1, ""},
    {"a pack folder above its episodes", "Show.Name.S01.720p.HDTV-Group/show.name.s01e06.720p-group.mkv", "episode", "show name", -1, 1, {6}, -1, ""},
    // anime
    {"group, dash, number", "[SubsPlease] Some Anime - 12 (1080p) [ABCD1234].mkv", "episode", "Some Anime", -1, -1, {12}, -1, ""},
    {"a version glued on", "[Group] Show Title - 07v2 [720p].mkv", "episode", "Show Title", -1, -1, {7}, -1, ""},
    {"an absolute range", "[Group] Long Show - 16-20 [720p].mkv", "episode", "Long Show", -1, -1, {16, 17, 18, 19, 20}, -1, ""},
    // films, years and parents
    {"a film with a year", "The.Matrix.1999.1080p.BluRay.x264-GRP.mkv", "movie", "The Matrix", 1999, -1, {}, -1, ""},
    {"a year in brackets", "Castle (2009).mkv", "movie", "Castle", 2009, -1, {}, -1, ""},
    {"a year opening the title", "2001.A.Space.Odyssey.1968.1080p.mkv", "movie", "2001 A Space Odyssey", 1968, -1, {}, -1, ""},
    {"a title that is a year", "1917.2019.720p.WEB-DL.mkv", "movie", "1917", 2019, -1, {}, -1, ""},
    {"a number that is no year", "Blade.Runner.2049.2017.2160p.mkv", "movie", "Blade Runner 2049", 2017, -1, {}, -1, ""},
    {"a sequel's number", "Toy.Story.3.2010.720p.mkv", "movie", "Toy Story 3", 2010, -1, {}, -1, ""},
    {"Title (Year) parent", "Movies/Heat (1995)/heat.mkv", "movie", "Heat", 1995, -1, {}, -1, ""},
    {"parent names the film", "Movies/Dark City (1998)/Dark.City.(1998).DC.BDRip.720p.DTS.X264-CHD.mkv", "movie", "Dark City", 1998, -1, {}, -1, ""},
    {"a series' year", "Fargo.2014.S01E03.720p.HDTV.mkv", "episode", "Fargo", 2014, 1, {3}, -1, ""},
    {"a series' year in a parent", "Battlestar Galactica (2004)/Season 1/Battlestar Galactica - 1x01 - 33.mkv", "episode", "Battlestar Galactica", 2004, 1, {1}, -1, ""},
    {"a release folder over an obfuscated file", "Some.Show.S02E05.1080p.WEB-DL.H.264-GRP/a1b2c3d4e5f6.mkv", "episode", "Some Show", -1, 2, {5}, -1, ""},
    {"an obfuscated folder over an obfuscated file", "Films/Quiet Harbour (2016) 1080p BluRay/a7f3b29c-44e1d0aa/a7f3b29c44e1d0aa.mkv", "movie", "Quiet Harbour", 2016, -1, {}, -1, ""},
    {"an obfuscated folder over a named file", "Films/Quiet Harbour (2016)/9f8e7d6c5b4a3210/quiet.harbour.2016.mkv", "movie", "quiet harbour", 2016, -1, {}, -1, ""},
    {"a film's folder named again after a dash", "Films/Harbour Lights (1987)/Jane Roe - Harbour Lights (Fr Vhs Rip).avi", "movie", "Harbour Lights", 1987, -1, {}, -1, ""},
    {"a folder's title inside a later word", "Films/Up (2009)/Ann Lee - Super Duper Upside.mkv", "movie", "Ann Lee", -1, -1, {}, -1, ""},
    {"a series library", "TV Shows/Harbour Watch/Harbour Watch - Pilot.mkv", "episode", "Harbour Watch", -1, -1, {}, -1, ""},
    {"a film library", "Movies/Harbour Watch - Pilot.mkv", "movie", "Harbour Watch", -1, -1, {}, -1, ""},
    {"an episode's title in its release folder", "Deep.Sea.Lab.S03E04.The.Long.Dive.1080p.WEB/The Long Dive - Deep Sea Lab S3 (Ep 4).mp4", "episode", "Deep Sea Lab", -1, 3, {4}, -1, ""},
    {"another title in a release folder", "Some.Show.S01E02.1080p.WEB-GRP/Other.Name.S01E02.mkv", "episode", "Other Name", -1, 1, {2}, -1, ""},
    {"no extension", "Some Film 2011", "movie", "Some Film", 2011, -1, {}, -1, ""},
    {"a collection's numbered film", "Harbour_Saga-f03-Night_Tide.mkv", "movie", "Night Tide", -1, -1, {}, -1, ""},
    {"a coded number not between dashes", "Night.Jet-F16.2001.mkv", "movie", "Night Jet-F16", 2001, -1, {}, -1, ""},
    {"a numbered extra of a numbered film", "Harbour_Saga-f03-Night_Tide-x02-Making_Of.mkv", "movie", "Night Tide", -1, -1, {}, -1, ""},
    // countries, tags, prefixes
    {"a country after a series title", "The.Office.US.S05E14.720p.mkv", "episode", "The Office US", -1, 5, {14}, -1, ""},
    {"release tags removed", "Film.Name.2012.PROPER.REPACK.EXTENDED.1080p.BluRay.DTS-HD.MA.5.1.x264-GRP.mkv", "movie", "Film Name", 2012, -1, {}, -1, ""},
    {"a language in capitals", "Le.Film.FRENCH.DVDRip.XviD.avi", "movie", "Le Film", -1, -1, {}, -1, ""},
    {"a language word in a title", "The.French.Connection.1971.720p.mkv", "movie", "The French Connection", 1971, -1, {}, -1, ""},
    {"a group glued to a title's The", "sprinter-the.dark.harbour.2008.720p.bluray.x264.mkv", "movie", "the dark harbour", 2008, -1, {}, -1, ""},
    {"a capital word glued to The", "Grp-The Film 2008 720p.mkv", "movie", "Grp-The Film", 2008, -1, {}, -1, ""},
    {"a site prefix", "www.Example.org - Show S02E01 720p.mkv", "episode", "Show", -1, 2, {1}, -1, ""},
    {"a bracketed site prefix", "[ www.Example.com ] - Movie.2015.720p.mkv", "movie", "Movie", 2015, -1, {}, -1, ""},
    {"an article at the end", "Simpsons, The - 12x08.avi", "episode", "The Simpsons", -1, 12, {8}, -1, ""},
    {"a date of airing", "Daily.Show.2015.07.22.Guest.720p.HDTV.mkv", "episode", "Daily Show", -1, -1, {}, -1, ""},
    // id hints
    {"{tmdb-N}", "Interstellar (2014) {tmdb-157336}.mkv", "movie", "Interstellar", 2014, -1, {}, 157336, ""},
    {"[tmdbid-N]", "Joker (2019) [tmdbid-475557].mkv", "movie", "Joker", 2019, -1, {}, 475557, ""},
    {"[tmdb-N]", "The Matrix [tmdb-603] (1999).mkv", "movie", "The Matrix", 1999, -1, {}, 603, ""},
    {"[tmdbid=N]", "Movies/The Matrix (1999) [tmdbid=603]/The Matrix.mkv", "movie", "The Matrix", 1999, -1, {}, 603, ""},
    {"an IMDb id", "The.Matrix.1999.tt0133093.1080p.mkv", "movie", "The Matrix", 1999, -1, {}, -1, "tt0133093"},
    {"an IMDb id in a folder", "Movies/Matrix [tt0133093]/matrix.mkv", "movie", "matrix", -1, -1, {}, -1, "tt0133093"},
    {"a hint outside brackets is text", "tmdb-603.mkv", "movie", "tmdb-603", -1, -1, {}, -1, ""},
    {"letters glued to an IMDb id", "xtt0133093.mkv", "movie", "xtt0133093", -1, -1, {}, -1, ""},
    // separators
    {"backslashes separate folders", "C:\\Media\\Show Name\\Season 2\\Show.Name.S02E01.mkv", "episode", "Show Name", -1, 2, {1}, -1, ""},
    {"dots and dashes of a path", "./Shows/../Show Name/Season 3/./05 - Title.mkv", "episode", "Show Name", -1, 3, {5}, -1, ""},
    {"underscores", "Parks_and_Recreation-s03-e01.mkv", "episode", "Parks and Recreation", -1, 3, {1}, -1, ""},
    {"numbers and dashes of a title", "9-1-1.S03E05.1080p.WEB.mkv", "episode", "9-1-1", -1, 3, {5}, -1, ""},
    {"a film's number before a film's tags", "Ocean's.11.720p.BluRay.mkv", "movie", "Ocean's 11", -1, -1, {}, -1, ""},
    {"a number before a television tag", "Show.Name.13.HDTV.XviD-GRP.avi", "episode", "Show Name", -1, -1, {13}, -1, ""},
    {"one digit before a television tag", "Quiz.Night.4.PDTV.XviD-GRP.avi", "episode", "Quiz Night", -1, -1, {4}, -1, ""},
    {"one digit before a film's tags", "Iron.Man.2.720p.BluRay.mkv", "movie", "Iron Man 2", -1, -1, {}, -1, ""},
    {"four digits before a television tag", "Late.Quiz.1207.HDTV-GRP.mp4", "episode", "Late Quiz", -1, 12, {7}, -1, ""},
    {"a year before a television tag", "Some.Doc.2012.HDTV.x264.mkv", "movie", "Some Doc", 2012, -1, {}, -1, ""},
    {"three digits right after a year", "Harbour.Watch.2011.305.The.Storm.avi", "episode", "Harbour Watch", 2011, 3, {5}, -1, ""},
    {"three digits, an episode's title, a television source", "harbour.watch.304.the.long.dive.hdtv.avi", "episode", "harbour watch", -1, 3, {4}, -1, ""},
    {"the same with a date of airing", "Harbour.Watch.203.Storm.2011.11.23.HDTV.avi", "episode", "Harbour Watch", -1, 2, {3}, -1, ""},
    {"a film's number before its year and a television source", "The.Harbour.Line.123.2009.HDTV.avi", "movie", "The Harbour Line 123", 2009, -1, {}, -1, ""},
    {"three digits before a fansub's tag", "Harbour Quest 312 VOSTFR 720p.mkv", "episode", "Harbour Quest", -1, -1, {312}, -1, ""},
    {"ranges linked by &", "[Grp].Long.Show.101-103.&.105-106.[720p].mkv", "episode", "Long Show", -1, -1, {101, 102, 103, 105, 106}, -1, ""},
    {"numbers after a dash linked by &", "[Grp] Show - 05 & 06 [720p].mkv", "episode", "Show", -1, -1, {5, 6}, -1, ""},
    {"a link to no number", "Show - 03 & Other.mkv", "episode", "Show", -1, -1, {3}, -1, ""},
    {"a disc's number", "Quiet.Harbour.1987.CD2.avi", "movie", "Quiet Harbour", 1987, -1, {}, -1, ""},
    {"a disc's number written apart", "Quiet Harbour Disc 1.avi", "movie", "Quiet Harbour", -1, -1, {}, -1, ""},
    {"a release folder of two discs", "Films/Quiet.Harbour.Fr 2 cd/qhar_a.avi", "movie", "Quiet Harbour", -1, -1, {}, -1, ""},
    {"a number before a word is the title's", "Take 2 Harbours.avi", "movie", "Take 2 Harbours", -1, -1, {}, -1, ""},
    {"a pack's name before tags", "Harbour.Watch.Complete.Collection.1080p.BluRay", "movie", "Harbour Watch", -1, -1, {}, -1, ""},
    {"a pack's name ending the name", "Harbour Watch Ultimate Fan Collection", "movie", "Harbour Watch", -1, -1, {}, -1, ""},
    {"pack words of a film's title", "The Fan Collection (2020).mkv", "movie", "The Fan Collection", 2020, -1, {}, -1, ""},
    {"a film's subtitle after a dash", "Mission Impossible - Ghost Protocol (2011).mkv", "movie", "Mission Impossible - Ghost Protocol", 2011, -1, {}, -1, ""},
    {"a dash before an episode's title", "Show Name - Pilot Episode.mkv", "movie", "Show Name", -1, -1, {}, -1, ""},
    {"a dash inside a title", "Spider-Man.Homecoming.2017.1080p.mkv", "movie", "Spider-Man Homecoming", 2017, -1, {}, -1, ""},
};

// Each row is checked field by field with EXPECT, so one wrong field hides neither the others nor
// the rows that follow.
TEST(NameParser, NamesReadAsAPersonReadsThem) {
    for (const name_case &c : k_cases) {
        // Names the row in a failure message, which the loop would otherwise not reveal.
        SCOPED_TRACE(std::string(c.what) + ": " + c.name);
        // Declared inside the loop, so each handle is freed before the next name is parsed.
        owned p(c.name);
        // A null handle would read as unknown in all fields and bury the real cause under
        // misleading mismatches, so the test stops here.
        ASSERT_NE(p.n, nullptr);
        EXPECT_STREQ(lvmeta_name_type(p.n), c.type);
        // The comparison is by byte and therefore sensitive to case: "the mentalist" must not come
        // back capitalised.
        EXPECT_STREQ(lvmeta_name_title(p.n), c.title);
        EXPECT_EQ(lvmeta_name_year(p.n), c.year);
        EXPECT_EQ(lvmeta_name_season(p.n), c.season);
        // Comparing whole vectors checks order and number as well, so an extra or repeated episode
        // fails too.
        EXPECT_EQ(episodes_of(p.n), c.episodes);
        EXPECT_EQ(lvmeta_name_tmdb_id(p.n), c.tmdb_id);
        EXPECT_STREQ(lvmeta_name_imdb_id(p.n), c.imdb_id);
    }
}

// Names that give nothing still parse, with every field unknown.
TEST(NameParser, NamesWithoutATitleParseToUnknowns) {
    // Separators alone, dots, an extension alone and release tags alone leave nothing to call a
    // title. The three NUL bytes need the explicit length, because a string built from the literal
    // alone would end at the first one and merely repeat the empty case.
    const std::string k_empty[] = {"", "/", "//\\\\", ".", "..", "../..", ".mkv", "1080p.x264.mkv",
                                   std::string("\0\0\0", 3), "[720p]"};
    for (const std::string &name : k_empty) {
        SCOPED_TRACE("'" + name + "'");
        owned p(name);
        ASSERT_NE(p.n, nullptr);
        // The type is unknown here because there is no episode either. A missing title is not
        // enough for that: "Episode20.mkv" in the table has an empty title and is still an
        // episode.
        EXPECT_STREQ(lvmeta_name_type(p.n), "");
        EXPECT_STREQ(lvmeta_name_title(p.n), "");
        EXPECT_EQ(lvmeta_name_year(p.n), -1);
        EXPECT_EQ(lvmeta_name_season(p.n), -1);
        EXPECT_EQ(lvmeta_name_episode_count(p.n), 0u);
        EXPECT_EQ(lvmeta_name_tmdb_id(p.n), -1);
        EXPECT_STREQ(lvmeta_name_imdb_id(p.n), "");
    }
    // Null with length 0 counts as an empty name and gives a real handle, unlike null with a
    // length. The handle is freed by hand, since the wrapper cannot pass a null pointer.
    lvmeta_name *none = lvmeta_name_parse(nullptr, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(lvmeta_name_title(none), "");
    lvmeta_name_free(none);
}

TEST(NameParser, NullArgumentsAreRefusedOrReadAsUnknown) {
    // A length without data cannot be read, so the parser returns null instead of an empty result.
    EXPECT_EQ(lvmeta_name_parse(nullptr, 5), nullptr);
    // There is nothing to compare here; the check is that the call returns.
    lvmeta_name_free(nullptr);
    // The texts of a null handle are empty strings and not null, so a caller may print or compare
    // them without a test of its own.
    EXPECT_STREQ(lvmeta_name_type(nullptr), "");
    EXPECT_STREQ(lvmeta_name_title(nullptr), "");
    EXPECT_STREQ(lvmeta_name_imdb_id(nullptr), "");
    EXPECT_EQ(lvmeta_name_year(nullptr), -1);
    EXPECT_EQ(lvmeta_name_season(nullptr), -1);
    EXPECT_EQ(lvmeta_name_tmdb_id(nullptr), -1);
    EXPECT_EQ(lvmeta_name_episode_count(nullptr), 0u);
    EXPECT_EQ(lvmeta_name_episode(nullptr, 0), -1);
    // This name has one episode, at index 0, so index 1 is the first one past the end.
    owned p("Show.S01E02.mkv");
    EXPECT_EQ(lvmeta_name_episode(p.n, 1), -1);
    // The largest size_t catches a bounds check that adds 1 to the index and wraps to 0, or one
    // that turns it into a signed -1.
    EXPECT_EQ(lvmeta_name_episode(p.n, static_cast<size_t>(-1)), -1);
}

// The length decides, not a NUL: bytes after one are read, and one inside
// a title shows as U+FFFD, as does every byte that is not UTF-8.
TEST(NameParser, NulBytesAndInvalidUtf8ReachNoTitleRaw) {
    // The 20 bytes are the 19 visible characters and the NUL between the two words; the literal's
    // own terminator is not counted. Without the length the string would end after "Show".
    const std::string with_nul("Show\0Name.S01E02.mkv", 20);
    owned nul(with_nul);
    // The NUL turns into the three bytes EF BF BD, the UTF-8 form of U+FFFD, so the title can be
    // handed out as an ordinary C string without being cut.
    EXPECT_STREQ(lvmeta_name_title(nul.n), "Show\xEF\xBF\xBDName");
    // The season stands after the NUL, so reading it proves that parsing went on past that byte.
    EXPECT_EQ(lvmeta_name_season(nul.n), 1);

    // Replacement goes by byte for bad input and by character for valid input: the overlong pair
    // C0 AF gives two U+FFFD, while C2 9B is one well-formed control character and gives one. The
    // literals are split before 31m because a hex escape swallows all hex digits that follow it,
    // and \x9B31 would no longer be one byte.
    const struct {
        const char *name, *title;
    } k_bytes[] = {
        {"Caf\xE9.2010.mkv", "Caf\xEF\xBF\xBD"},                       // Latin-1
        {"Bad\xC3.S01E01.mkv", "Bad\xEF\xBF\xBD"},                     // cut sequence
        {"Over\xC0\xAFlong.2001.mkv", "Over\xEF\xBF\xBD\xEF\xBF\xBDlong"},  // overlong '/'
        {"Esc\x1B[31m.2001.mkv", "Esc"},                               // an escape sequence
        {"C1\xC2\x9B""31m.2001.mkv", "C1\xEF\xBF\xBD""31m"},           // a C1 control
        {"Am\xC3\xA9lie.2001.mkv", "Am\xC3\xA9lie"},                   // valid UTF-8 stays
    };
    for (const auto &c : k_bytes) {
        SCOPED_TRACE(c.name);
        owned p(c.name);
        EXPECT_STREQ(lvmeta_name_title(p.n), c.title);
    }
}

// Only the file and three folders above it are read, each up to its first
// 1024 bytes, so a name of a megabyte costs what a short one does.
TEST(NameParser, LongNamesAreReadInBoundedParts) {
    // 1 << 20 is 1048576 letters, far beyond the part of a name that is read.
    std::string long_title(1 << 20, 'a');
    owned one(long_title + ".S01E02.mkv");
    // The title is cut at the limit and not rejected: exactly the first 1024 letters remain.
    EXPECT_EQ(strlen(lvmeta_name_title(one.n)), 1024u);
    EXPECT_EQ(lvmeta_name_season(one.n), -1);  // the marker lies past the part read

    std::string deep;
    // Puts 100000 one-letter folders, 200000 bytes, in front of the real ones. Reading starts from
    // the file's end of the path, so they must not change the result.
    for (int i = 0; i < 100000; ++i) deep += "d/";
    owned folders(deep + "Show/Season 2/Show.S02E03.mkv");
    // The title comes from the names next to the file; none of the "d" folders may show up in it.
    EXPECT_STREQ(lvmeta_name_title(folders.n), "Show");
    EXPECT_EQ(episodes_of(folders.n), std::vector<int>{3});

    std::string many;
    // The pieces run from S01E0-E99 to S01E99-E99 and then repeat, so the ranges overlap heavily.
    // Five thousand of them would add up to a huge list if each were simply appended.
    for (int i = 0; i < 5000; ++i) many += "S01E" + std::to_string(i % 100) + "-E99.";
    owned markers("Show." + many + "mkv");
    // Only the upper bound is fixed; the test leaves open which episodes and how many are kept.
    EXPECT_LE(lvmeta_name_episode_count(markers.n), 256u);

    // A short name can ask for a lot: this range spans 999999 episodes. The cap keeps time and
    // memory from following a number written in a file name.
    owned range("Show.S01E01-E999999.mkv");
    EXPECT_LE(lvmeta_name_episode_count(range.n), 256u);
}

// No state is shared: threads parsing at once read what one thread reads.
TEST(NameParser, ThreadsParseAtOnce) {
    std::vector<std::thread> threads;
    // One counter for each thread. Every thread writes only its own element and the vector is not
    // resized while they run, so neither a lock nor an atomic is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads may still be
        // starting. wrong is captured by reference, which holds because all threads are joined
        // before it goes out of scope.
        threads.emplace_back([t, &wrong] {
            // Walking the table fifty times makes it likely that the threads really overlap; a
            // single pass might be over before the next thread starts.
            for (int round = 0; round < 50; ++round)
                for (const name_case &c : k_cases) {
                    owned p(c.name);
                    // The null test comes first because it guards the reads after it. Mismatches
                    // are only counted here and reported later from the test's own thread, so a
                    // broken parser does not flood the output from four threads.
                    if (!p.n || strcmp(lvmeta_name_title(p.n), c.title) != 0 ||
                        episodes_of(p.n) != c.episodes)
                        ++wrong[t];
                }
        });
    }
    // Joining has to come before the counters are read, as it makes the threads' writes visible
    // here. It is also required before the vector is destroyed, since destroying a std::thread
    // that is still joinable ends the program.
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace

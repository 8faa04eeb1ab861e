/* lvmeta_name.h - what a media file's name says about its title.
 *
 * Reads a file name or a path ("Show/Season 2/Show.S02E03.720p.mkv",
 * "Movies/Heat (1995)/heat.mkv") and tells whether it names a film or an
 * episode, its title, year, season and episodes, and the TMDb or IMDb id
 * the name may carry ("{tmdb-603}", "[tmdbid-603]", "[tmdb-603]",
 * "[tmdbid=603]", "tt0133093").
 *
 * Ground rules for every function below:
 *  - Parsing is pure: no network, no files, no state shared between calls.
 *    Any function may be called from any thread; a result object is only
 *    read after it is made, so threads may share one.
 *  - "/" and "\" both separate folders. Only the file name and the three
 *    folders above it are read, each up to its first 1024 bytes, so the
 *    work on any input is bounded, however long.
 *  - Release tags (resolution, source, codecs, groups, languages, edition,
 *    PROPER, site prefixes) and the year never end up in a title ("Castle
 *    (2009)" is "Castle" of 2009; a number opening a title is the title's:
 *    "1917 (2019)"); a country after a series title stays ("The Office US"). Separators become
 *    spaces. Control characters and bytes that are not valid UTF-8 inside a
 *    title read as U+FFFD; a title never starts or ends with a space.
 *  - A name that gives nothing (empty, only tags, invalid bytes) still
 *    parses: its fields read as unknown.
 *  - Returned text is borrowed from the result object: never NULL (an empty
 *    text when unknown), valid until lvmeta_name_free() of that object.
 *  - Every accessor takes NULL and then returns the unknown value.
 */
#ifndef LVMETA_NAME_H
#define LVMETA_NAME_H

#include <stddef.h>

#include "lvmeta.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parse of one name. Opaque; made by lvmeta_name_parse. */
typedef struct lvmeta_name lvmeta_name;

/* Parses the len bytes at name (NUL bytes included: the length decides;
 * NULL with len 0 is an empty name). Returns a new result object, which the
 * caller frees with lvmeta_name_free; NULL only when memory runs out (or
 * name is NULL with len > 0). The name is not kept. */
LVMETA_API lvmeta_name *lvmeta_name_parse(const char *name, size_t len);

/* Frees a result object and every text it returned; NULL does nothing. */
LVMETA_API void lvmeta_name_free(lvmeta_name *n);

/* "movie", "episode", or "" when the name gives no title at all. A name with
 * a season or an episode is an episode, a season pack ("Show.S01.720p")
 * included, and so is one with a date of airing ("Show.2015.07.22") or a
 * special ("Show.2013.Christmas.Special") without either; any other name
 * with a title is a movie. */
LVMETA_API const char *lvmeta_name_type(const lvmeta_name *n);

/* The title (for an episode, the series' title), "" when unknown. */
LVMETA_API const char *lvmeta_name_title(const lvmeta_name *n);

/* The year (for a series, as the name gives it), -1 when unknown. */
LVMETA_API int lvmeta_name_year(const lvmeta_name *n);

/* The season from the name or a season folder, -1 when neither gives one
 * (never 1 by default); 0 is the specials. */
LVMETA_API int lvmeta_name_season(const lvmeta_name *n);

/* How many episodes the name gives: 0 for a film or a season pack, 2 for
 * "S01E01E02" or "1x01-02", 4 for "E01-E04". */
LVMETA_API size_t lvmeta_name_episode_count(const lvmeta_name *n);

/* Episode i (from 0) in ascending order, ranges expanded; -1 when i is not
 * below lvmeta_name_episode_count. */
LVMETA_API int lvmeta_name_episode(const lvmeta_name *n, size_t i);

/* The TMDb id of a "{tmdb-N}", "[tmdbid-N]", "[tmdb-N]" or "[tmdbid=N]"
 * hint (the first one), -1 when the name has none. */
LVMETA_API int lvmeta_name_tmdb_id(const lvmeta_name *n);

/* The IMDb id the name holds ("tt0133093": "tt" and 7 or 8 digits, standing
 * apart from letters and digits), "" when it has none. */
LVMETA_API const char *lvmeta_name_imdb_id(const lvmeta_name *n);

#ifdef __cplusplus
}
#endif

#endif

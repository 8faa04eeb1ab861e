/* lvmeta.h - flat C interface of libtamrex-lumivue-metadata-client.
 *
 * Film, TV and podcast metadata from TMDb (API v3), OMDb and the iTunes
 * Search API, turned into uniform result rows that the host reads back
 * through accessors.
 *
 * This header is the flat interface: one process-wide state. Clients with
 * results of their own, and a backend record with headers that may answer
 * later, are in lvmeta_client.h; the flat functions are a default client
 * whose results are installed in the state described here.
 *
 * Ground rules for every function below:
 *  - There is no init call; the library is usable as soon as it is loaded.
 *  - Operations and setters return an int result code: LVMETA_OK (0) or one
 *    of the negative LVMETA_ERR_* codes. Every failure also records a text
 *    that lvmeta_last_error() returns (memory running out included, as
 *    "oom ..."); a success never clears it. Recorded texts never show a key:
 *    the configured keys and token, raw or percent-escaped, and every value
 *    of an "api_key=" or "apikey=" parameter read "***". Texts are cut at
 *    1023 bytes (warnings at 511), always between two UTF-8 characters.
 *  - A request URL is built whole, every outside text percent-escaped. One
 *    longer than 8000 bytes is not sent: the operation returns
 *    LVMETA_ERR_INVALID_ARG with "<operation>: request too long" (for example
 *    "search_multi: request too long") and the last status, URL and body
 *    stay as they were.
 *  - One answer stores at most 10000 rows; the rest is skipped with the
 *    warning "results cut at 10000 rows".
 *  - Returned text is borrowed: never NULL (an empty text instead), never
 *    freed by the host, valid until the next call that replaces that piece of
 *    state (each function says which).
 *  - Any function may be called from any thread. One internal lock keeps
 *    each field whole, but an operation is not atomic: when several threads
 *    run operations at once, the per-operation state shows whichever stored
 *    last, so a host that reads results on one thread while starting
 *    operations on another orders them itself.
 */
#ifndef LVMETA_H
#define LVMETA_H

#include "tamrex_io.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define LVMETA_API __attribute__((visibility("default")))
#else
#define LVMETA_API
#endif

/* Result codes. */
#define LVMETA_OK               0   /* "OK" */
#define LVMETA_ERR_TRANSPORT   (-1) /* the backend got no HTTP answer */
#define LVMETA_ERR_HTTP        (-2) /* the service answered a non-2xx status */
#define LVMETA_ERR_AUTH        (-3) /* the service rejected the key (401) */
#define LVMETA_ERR_RATE_LIMIT  (-4) /* the service asks to back off */
#define LVMETA_ERR_BAD_JSON    (-5) /* the answer is not the expected JSON */
#define LVMETA_ERR_NOT_FOUND   (-6) /* the answer holds no match */
#define LVMETA_ERR_EMPTY       (-7) /* reserved; no operation returns it */
#define LVMETA_ERR_NO_KEY      (-8) /* no API key set for the service */
#define LVMETA_ERR_NO_IO       (-9) /* no I/O backend installed */
#define LVMETA_ERR_INVALID_ARG (-10) /* an argument is out of its domain */
#define LVMETA_ERR_OOM         (-11) /* memory ran out */

/* ---- Configuration --------------------------------------------------- */

/* Sets the TMDb v3 API key (copied). Returns 0; LVMETA_ERR_INVALID_ARG for a
 * NULL or empty key (the old key stays); LVMETA_ERR_OOM when the copy fails
 * (the key is then unset). There is no built-in key. */
LVMETA_API int lvmeta_tmdb_set_key(const char *api_key);

/* Sets the TMDb v4 bearer token (copied); same results as
 * lvmeta_tmdb_set_key. Requests still need a v3 key: bearer-only calls fail
 * with LVMETA_ERR_NO_KEY because a tamrex_io backend carries no request
 * headers (a client with a backend record sends the token alone). */
LVMETA_API int lvmeta_tmdb_set_bearer(const char *v4_token);

/* Sets the OMDb API key (copied); same results as lvmeta_tmdb_set_key. */
LVMETA_API int lvmeta_omdb_set_key(const char *api_key);

/* Sets the TMDb language tag (copied); NULL or "" stores "en-US", the value
 * used while none is set. Returns 0, or LVMETA_ERR_OOM when the copy fails
 * (the language then reads as "en-US" again). */
LVMETA_API int lvmeta_set_language(const char *lang);

/* Stores a request timeout in milliseconds for the host's own use (the
 * backend contract carries none). Returns 0, or LVMETA_ERR_INVALID_ARG for
 * ms < 0 with the old value kept. */
LVMETA_API int lvmeta_set_timeout_ms(int ms);

/* ---- Backend selection ----------------------------------------------- */

/* Installs the host backend (NULL uninstalls it) and leaves fake mode. The
 * record is borrowed: keep it alive while installed. */
LVMETA_API void lvmeta_set_io(const tamrex_io *io);

/* There is no built-in network backend: always returns LVMETA_ERR_NO_IO and
 * records why; the current backend stays installed. */
LVMETA_API int lvmeta_use_curl(void);

/* Switches to the built-in fake backend, which answers from the route table
 * of lv_fake_set/lv_fake_fail; a host backend installed before is dropped.
 * Returns 0. */
LVMETA_API int lvmeta_use_fake(void);

/* ---- TMDb ----------------------------------------------------------- */

/* The five paged lists below replace the rows and the paging counters once
 * an answer has parsed; any earlier failure leaves both as they were.
 * Besides LVMETA_ERR_INVALID_ARG for a bad argument, each returns the
 * request's failure (NO_KEY, NO_IO, TRANSPORT, HTTP, AUTH, RATE_LIMIT,
 * BAD_JSON), LVMETA_ERR_NOT_FOUND for an answer without results (rows
 * emptied) or LVMETA_ERR_OOM (the rows stored before it stay). */

/* Films, TV shows and people matching query (sent percent-escaped) on page
 * page (from 1). Rows keep the answer's own media type, "" when it has none. */
LVMETA_API int lvmeta_tmdb_search_multi(const char *query, int page);

/* Popular films, page page (from 1), of release year year when year >= 1. */
LVMETA_API int lvmeta_tmdb_discover_movie(int page, int year);

/* Popular TV shows, page page (from 1), of first-air year year when
 * year >= 1. A non-zero include_adult asks for adult titles and adds a
 * warning on every such call. */
LVMETA_API int lvmeta_tmdb_discover_tv(int page, int include_adult, int year);

/* TV shows with an episode airing today, page page (from 1). */
LVMETA_API int lvmeta_tmdb_tv_airing_today(int page);

/* TV shows currently on the air, page page (from 1). */
LVMETA_API int lvmeta_tmdb_tv_on_the_air(int page);

/* Films, then TV shows, then people that the IMDb id imdb_id belongs to, one
 * row each; only the first row carries imdb_id. Once the answer parsed the
 * rows are replaced, and LVMETA_ERR_NOT_FOUND leaves none. Paging counters
 * stay. LVMETA_ERR_INVALID_ARG for NULL, "", "." or ".." (nothing is sent);
 * request failures as for the lists above. */
LVMETA_API int lvmeta_tmdb_find_by_imdb(const char *imdb_id);

/* One row for TV show tmdb_id (> 0), plus its seasons and last aired episode
 * (lvmeta_tv_season_*, lvmeta_tv_last_episode_*). LVMETA_ERR_BAD_JSON when the
 * answer is not an object; LVMETA_ERR_OOM when a season could not be stored
 * (the others are). Paging counters stay; request failures as for the
 * lists above leave rows, seasons and the last episode as they were. */
LVMETA_API int lvmeta_tmdb_tv_detail(int tmdb_id);

/* Puts the IMDb id of TV show (is_tv != 0) or film tmdb_id (> 0) into row 0,
 * whatever that row describes, or stores a minimal row when there is none.
 * LVMETA_ERR_NOT_FOUND when the answer has no IMDb id (row 0 then has an
 * empty one). Nothing else changes; request failures as for the lists. */
LVMETA_API int lvmeta_tmdb_external_ids(int tmdb_id, int is_tv);

/* Full image URL for the TMDb image path path at size size (NULL or "":
 * "w500"), or "" when path is NULL or "". Control characters, space and
 * '"' '<' '>' '\\' '^' '`' '{' '|' '}' '?' '#' in path or size are
 * percent-escaped; a URL longer than 1023 bytes gives "" rather than a cut
 * one. Makes no request. The text lives in one buffer shared by all
 * threads, valid until the next call that builds a URL: copy it before
 * calling again from another thread. */
LVMETA_API const char *lvmeta_tmdb_image_url(const char *path, const char *size);

/* ---- OMDb ----------------------------------------------------------- */

/* Lookups of one title by IMDb id, by title, or by IMDb id and season
 * (season counts from 1). Each needs lvmeta_omdb_set_key first
 * (LVMETA_ERR_NO_KEY otherwise) and stores exactly one row on success (0).
 * An answer of "Response":"False" gives LVMETA_ERR_NOT_FOUND with one
 * not-found row and the service's error text as last error; an HTTP,
 * transport or JSON failure leaves the earlier rows in place. The paging
 * counters are never touched. */
LVMETA_API int lvmeta_omdb_by_imdb(const char *imdb_id);
LVMETA_API int lvmeta_omdb_by_title(const char *title);
LVMETA_API int lvmeta_omdb_season(const char *imdb_id, int season);

/* Text of the top-level string member `key` of the last answer body,
 * whichever service sent it; "" when there is none. Points into one static
 * buffer of the whole process (2047 bytes of text at most, a longer text cut
 * between two UTF-8 characters), overwritten by the next call of this
 * function or of the two readers below; not thread-safe. */
LVMETA_API const char *lvmeta_omdb_field(const char *key);

/* Running time in minutes from "Runtime" (its first run of digits), or -1;
 * *out (when given) receives the same value. */
LVMETA_API int lvmeta_omdb_runtime_minutes(int *out);

/* IMDb vote count from "imdbVotes" (all its digits, separators dropped; a
 * count beyond unsigned long long gives ULLONG_MAX): returns 0 when the count
 * is above zero, else -1; *out (when given) receives the count, or 0. */
LVMETA_API int lvmeta_omdb_votes(unsigned long long *out);

/* ---- iTunes --------------------------------------------------------- */

/* Searches by free text: media NULL or "" means "podcast", country NULL or
 * "" means "US", limit must be >= 1 and is clamped to 200 with a warning.
 * Returns 0 with one row per item (none is still a success), total results
 * as the service states them and one page of one; a failure before the
 * answer is parsed leaves the earlier rows and counters in place. */
LVMETA_API int lvmeta_itunes_search(const char *term, const char *media, int limit,
                                    const char *country);

/* Looks up one item by its numeric id (> 0); results as lvmeta_itunes_search. */
LVMETA_API int lvmeta_itunes_lookup(long long id);

/* ---- Fake backend controls ------------------------------------------- */

/* Registers (or rewrites) the route for method ("GET" or "POST", exactly)
 * and the full request URL: a GET of url then answers http_code with a copy
 * of body (NULL serves an empty body). Returns 0; LVMETA_ERR_INVALID_ARG for
 * a NULL url or a bad method; LVMETA_ERR_OOM when memory runs out (a route
 * whose body copy failed serves an empty body); each failure records its
 * text. Only GET routes are served. */
LVMETA_API int lv_fake_set(const char *method, const char *url, long http_code,
                           const char *body);

/* Registers (or rewrites) a route that fails with a transport error whose
 * text is transport_error (NULL: "connection refused"). Results as
 * lv_fake_set. */
LVMETA_API int lv_fake_fail(const char *method, const char *url,
                            const char *transport_error);

/* Sum of the requests answered by the routes matching method and url (NULL
 * matches any). Rewriting a route keeps its count. */
LVMETA_API int lv_fake_calls(const char *method, const char *url);

/* Empties the route table and its counters; fake mode stays as it was. */
LVMETA_API void lv_fake_reset(void);

/* ---- Diagnostics and lifetime ---------------------------------------- */

/* HTTP status of the last backend call (0 when it reported none). */
LVMETA_API long lvmeta_last_http_code(void);

/* URL of the last backend call with keys and tokens masked as "***", or "".
 * Valid until the next backend call. */
LVMETA_API const char *lvmeta_last_url(void);

/* Text of the most recent failure of any call, or "". Valid until the next
 * recorded failure. */
LVMETA_API const char *lvmeta_last_error(void);

/* Body of the last answer a service request received, whatever its status,
 * or "". Valid until the next answer is stored. */
LVMETA_API const char *lvmeta_result_json(void);

/* Number of warnings recorded since load or the last shutdown. */
LVMETA_API int lvmeta_warning_count(void);

/* Warning i (oldest first), or "" when i is out of range. Valid until
 * lvmeta_shutdown. */
LVMETA_API const char *lvmeta_warning(int i);

/* Releases keys, language, last URL, last error, last body, rows, seasons,
 * warnings and fake routes. The backend selection, timeout, last HTTP status,
 * paging counters and last-episode numbers stay. The library stays usable,
 * and calling it twice is harmless. Invalidates every borrowed text. */
LVMETA_API void lvmeta_shutdown(void);

/* ---- Results ----------------------------------------------------------
 * The rows of the last operation that stored any. Row texts stay valid until
 * the next operation that replaces or edits the rows, or lvmeta_shutdown;
 * for an index out of range text accessors return "" and numeric ones -1. */

/* Number of rows stored. */
LVMETA_API int lvmeta_result_count(void);
/* Service that made row i: "TMDB", "OMDB" or "ITUNES". */
LVMETA_API const char *lvmeta_result_source(int i);
/* The service's own id of row i, as text. */
LVMETA_API const char *lvmeta_result_id(int i);
/* IMDb id of row i ("tt..."), or "" when the service gave none. */
LVMETA_API const char *lvmeta_result_imdb_id(int i);
/* Display title of row i. */
LVMETA_API const char *lvmeta_result_title(int i);
/* Title of row i in its original language. */
LVMETA_API const char *lvmeta_result_original_title(int i);
/* Synopsis or description of row i. */
LVMETA_API const char *lvmeta_result_overview(int i);
/* Media type of row i in the service's words ("movie", "tv", "podcast"...). */
LVMETA_API const char *lvmeta_result_media_type(int i);
/* Poster of row i: a TMDb image path or a full image URL. */
LVMETA_API const char *lvmeta_result_poster_path(int i);
/* Backdrop image path of row i (TMDb). */
LVMETA_API const char *lvmeta_result_backdrop_path(int i);
/* Podcast feed URL of row i (iTunes). */
LVMETA_API const char *lvmeta_result_feed_url(int i);
/* Release or first-air year of row i; -1 when unknown. */
LVMETA_API int lvmeta_result_year(int i);
/* Rating of row i in thousandths of a 10-point scale (8.4 gives 840),
 * clamped to 0..1000 whether the service sent a number or a text; TMDb
 * gives 0 without a vote, OMDb and iTunes -1. */
LVMETA_API int lvmeta_result_rating_permille(int i);
/* Popularity of row i scaled by the producing service. */
LVMETA_API int lvmeta_result_popularity_permille(int i);

/* Page count reported by the last list or iTunes operation. */
LVMETA_API int lvmeta_total_pages(void);
/* Result count reported by the last list or iTunes operation. */
LVMETA_API int lvmeta_total_results(void);
/* Page number reported by the last list or iTunes operation. */
LVMETA_API int lvmeta_page(void);

/* Number of seasons of the last TMDb TV details. */
LVMETA_API int lvmeta_tv_season_count(void);
/* Season number of season entry i (0 is specials); -1 when out of range. */
LVMETA_API int lvmeta_tv_season_number(int i);
/* Poster path of season entry i, or "". Valid until the next TV details. */
LVMETA_API const char *lvmeta_tv_season_poster(int i);
/* Season of the last aired episode of the last TV details; -1 when none. */
LVMETA_API int lvmeta_tv_last_episode_season(void);
/* Number of the last aired episode of the last TV details; -1 when none. */
LVMETA_API int lvmeta_tv_last_episode_number(void);

#ifdef __cplusplus
}
#endif

#endif /* LVMETA_H */

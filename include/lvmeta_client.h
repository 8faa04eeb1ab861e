/* lvmeta_client.h - clients with their own results, and the backend record
 * that carries headers and may answer later.
 *
 * Beside the flat interface of lvmeta.h (one process-wide state, results
 * read back from "whatever stored last"), a host may make any number of
 * clients. A client is made once from its options and never changes after;
 * every operation on it returns a result object of its own, which holds
 * everything that call left behind: rows, paging counters, seasons,
 * warnings, the HTTP status, the redacted URL, the raw body, the result code
 * and its text. Clients share no state with each other or with the flat
 * interface (the built-in fake's route table excepted, which is one for the
 * process), and take no lock of their own: any number of clients may run
 * calls on any threads at once.
 *
 * Ownership in short:
 *  - lvmeta_client_new copies every option text; the host's record and
 *    texts may go right after. A backend record is copied as well; its ctx
 *    must stay valid until the last call started on the client completed.
 *  - A result belongs to the caller until lvmeta_result_free. It outlives
 *    its client. Texts it returns are borrowed from it: never NULL (an empty
 *    text instead), valid until the result is freed.
 *  - A result may be read from any thread, but from one thread at a time.
 *  - Every function takes NULL for a client or result: operations then
 *    give a result whose code is LVMETA_ERR_INVALID_ARG with a text saying
 *    so, accessors the "unknown" value of their kind ("" or -1).
 */
#ifndef LVMETA_CLIENT_H
#define LVMETA_CLIENT_H

#include <stddef.h>

#include "lvmeta.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one client call left behind (see Results below). */
typedef struct lvmeta_result lvmeta_result;

/* ---- Services ---------------------------------------------------------
 * What the library knows of each service, for a backend to keep its
 * manners by: its base, rate limit, the statuses that mean "come back
 * later", its credential parameters and how long its answers stay fresh
 * when they say nothing of their own. */

#define LVMETA_SERVICE_TMDB   1
#define LVMETA_SERVICE_OMDB   2
#define LVMETA_SERVICE_ITUNES 3

/* A default freshness: answers to paths holding path_part stay fresh for
 * seconds. The first entry that matches wins; the entry with path_part ""
 * comes last and matches every path. */
typedef struct lvmeta_lifetime {
    const char *path_part;
    long seconds;
} lvmeta_lifetime;

typedef struct lvmeta_service_info {
    int id;                        /* LVMETA_SERVICE_* */
    const char *name;              /* "TMDb", "OMDb", "iTunes" */
    const char *base;              /* every request URL starts with it */
    const char *host;              /* the host of base */
    /* Query parameters that carry a credential (NULL-terminated); their
     * values must never be shown, logged or used in a cache key as such. */
    const char *const *credential_params;
    /* At most rate_requests requests in any rate_period_ms; 0 and 0 when
     * the service states no limit. */
    int rate_requests;
    long rate_period_ms;
    /* Statuses with which the service asks to come back later. */
    const long *busy_statuses;
    int busy_status_count;
    const lvmeta_lifetime *lifetimes;
    int lifetime_count;
} lvmeta_service_info;

/* The descriptor of service id (LVMETA_SERVICE_*), or NULL for another id.
 * Static storage: valid for the life of the process. */
LVMETA_API const lvmeta_service_info *lvmeta_service(int id);

/* Default freshness in seconds of an answer of service to the request URL
 * url (or its path), from the service's lifetimes; -1 for a NULL argument. */
LVMETA_API long lvmeta_service_lifetime(const lvmeta_service_info *service, const char *url);

/* ---- The backend record -----------------------------------------------
 * A backend performs requests for clients. Versioned like a plug-in
 * record: it starts with its own size, and the library reads only the
 * members that size covers, so a host built against an older header keeps
 * working.
 *
 * start() receives one request. The backend answers it with exactly one
 * call of lvmeta_call_complete(), either before start() returns (a blocking
 * backend) or later from any thread (an asynchronous one, e.g. OkHttp's
 * enqueue or curl's multi interface). Everything the request points to is
 * valid only during start(): copy what you keep.
 *
 * What the backend must guarantee: one completion per start. A second
 * completion of the same call is detected (it returns
 * LVMETA_ERR_INVALID_ARG and changes nothing) as long as the library still
 * holds the call's record, which it keeps for a while after the first;
 * later ones are undefined. A call that is never completed holds its record
 * and its client's options until the process ends; a blocking client call
 * and a waited scan (lvmeta_scan_run) stop waiting for it after the
 * client's timeout and then call cancel(), when the record has one; an
 * asynchronous call and a started scan wait for as long as the backend
 * takes (end them with the backend's own timeout, or lvmeta_scan_cancel).
 * A call of several requests hands each request its own call record, and
 * cancel() gets the one in flight. A completion after the client was freed is
 * fine: the result is still delivered.
 *
 * A backend with a response cache adds its own validators
 * (If-None-Match, If-Modified-Since) to what it sends, and answers a
 * revalidated request (304) with the stored status, body and headers: the
 * library classifies what it is given as the service's answer. */

typedef struct lvmeta_header {
    const char *name;
    const char *value;
} lvmeta_header;

typedef struct lvmeta_http_request {
    const char *method;              /* "GET" */
    const char *url;                 /* whole, every outside text escaped */
    const lvmeta_header *headers;    /* e.g. Authorization, Accept */
    int header_count;
    int timeout_ms;                  /* the client's timeout, 0 for none */
    const lvmeta_service_info *service;
} lvmeta_http_request;

typedef struct lvmeta_http_answer {
    /* Non-NULL when no HTTP answer arrived: the text says why (it may
     * quote the URL: the library masks it). status and body are then
     * ignored. */
    const char *error;
    long status;
    const char *body;                /* body_len bytes; NULL for none */
    size_t body_len;
    /* The answer's headers; the library keeps those a client needs
     * (Retry-After, ETag, Last-Modified, Cache-Control, Date, Age and
     * X-RateLimit-*), readable through lvmeta_result_header. */
    const lvmeta_header *headers;
    int header_count;
} lvmeta_http_answer;

/* One request in flight, from start() to its completion. */
typedef struct lvmeta_call lvmeta_call;

typedef struct lvmeta_backend {
    size_t struct_size;   /* sizeof(lvmeta_backend) */
    void *ctx;            /* passed to every function */
    /* Required. */
    void (*start)(void *ctx, const lvmeta_http_request *request, lvmeta_call *call);
    /* Optional (NULL): asks to drop a request whose caller stopped
     * waiting. The request must still be completed, with any answer. */
    void (*cancel)(void *ctx, lvmeta_call *call);
} lvmeta_backend;

/* Answers call. Copies what it keeps of answer, so the backend may free
 * its texts once this returns. The call's mapping runs inside this
 * function, and for an asynchronous client call so does the host's done
 * callback. Returns 0; LVMETA_ERR_INVALID_ARG for a NULL call or answer, or
 * a call that was completed already. */
LVMETA_API int lvmeta_call_complete(lvmeta_call *call, const lvmeta_http_answer *answer);

/* ---- Clients ---------------------------------------------------------- */

typedef struct lvmeta_client lvmeta_client;

typedef struct lvmeta_client_options {
    size_t struct_size;           /* sizeof(lvmeta_client_options) */
    const char *tmdb_key;         /* v3 key, sent as api_key; NULL: none */
    /* v4 read token, sent as "Authorization: Bearer ..." and never in a URL
     * or a stored text. With a token the v3 key is not sent. A token alone
     * is enough for every TMDb operation, through a backend record (a
     * tamrex_io record carries no headers). */
    const char *tmdb_bearer;
    const char *omdb_key;
    /* TMDb language, or a chain of them ("fr-CA,fr-FR,en-US", see
     * Details): the first tag is sent; NULL or "": "en-US". */
    const char *language;
    /* A blocking call waits this long for an asynchronous backend at most
     * (0: 30 s); the backend gets it in every request. */
    int timeout_ms;
    /* The backend, exactly one of: a record of this header (copied), the
     * blocking record of tamrex_io.h (borrowed: keep it alive), or the
     * built-in fake (use_fake != 0). None: calls fail LVMETA_ERR_NO_IO. */
    const lvmeta_backend *backend;
    const tamrex_io *io;
    int use_fake;
} lvmeta_client_options;

/* Makes a client from opts (copied) into *out. Returns 0;
 * LVMETA_ERR_INVALID_ARG for a NULL opts or out, a struct_size too small,
 * an empty key or token, a language that is no chain of language tags, a
 * negative timeout, a backend without start or two backends at once (*out
 * is then NULL); LVMETA_ERR_OOM. */
LVMETA_API int lvmeta_client_new(const lvmeta_client_options *opts, lvmeta_client **out);

/* Releases the host's hold on the client; NULL is a no-op. Calls in
 * flight finish and deliver their results; results outlive the client. */
LVMETA_API void lvmeta_client_free(lvmeta_client *client);

/* ---- Operations -------------------------------------------------------
 * Each operation of the flat interface has two client forms:
 *  - lvmeta_client_<op>(client, ...) makes the request and returns its
 *    result, waiting for the backend when it answers later (at most the
 *    client's timeout: then LVMETA_ERR_TRANSPORT "timed out"). NULL only
 *    when memory for the result itself ran out.
 *  - lvmeta_client_<op>_async(client, ..., done, user) returns at once; done
 *    receives the result (the host's to free) exactly once, on the thread
 *    that completes the backend's request, or before this function returns
 *    when the call ends early (a bad argument, no key, a blocking backend).
 *    Returns 0 when done will be called; LVMETA_ERR_INVALID_ARG for a NULL
 *    done and LVMETA_ERR_OOM, and then done is never called.
 * Arguments, requests, result codes and texts are those of the flat
 * operation of the same name (lvmeta.h), except as said here: a client has
 * its own keys, a v4 token suffices for TMDb, and nothing of another call
 * or of the flat state is read or changed. lvmeta_client_tmdb_external_ids
 * gives one row of its own (id, IMDb id, media type) instead of editing
 * row 0 of an earlier answer. */

typedef void (*lvmeta_done)(void *user, lvmeta_result *result);

LVMETA_API lvmeta_result *lvmeta_client_tmdb_search_multi(lvmeta_client *c, const char *query, int page);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_discover_movie(lvmeta_client *c, int page, int year);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_discover_tv(lvmeta_client *c, int page, int include_adult,
                                                         int year);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_tv_airing_today(lvmeta_client *c, int page);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_tv_on_the_air(lvmeta_client *c, int page);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_find_by_imdb(lvmeta_client *c, const char *imdb_id);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_tv_detail(lvmeta_client *c, int tmdb_id);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_external_ids(lvmeta_client *c, int tmdb_id, int is_tv);
LVMETA_API lvmeta_result *lvmeta_client_omdb_by_imdb(lvmeta_client *c, const char *imdb_id);
LVMETA_API lvmeta_result *lvmeta_client_omdb_by_title(lvmeta_client *c, const char *title);
LVMETA_API lvmeta_result *lvmeta_client_omdb_season(lvmeta_client *c, const char *imdb_id, int season);
LVMETA_API lvmeta_result *lvmeta_client_itunes_search(lvmeta_client *c, const char *term,
                                                      const char *media, int limit,
                                                      const char *country);
LVMETA_API lvmeta_result *lvmeta_client_itunes_lookup(lvmeta_client *c, long long id);

LVMETA_API int lvmeta_client_tmdb_search_multi_async(lvmeta_client *c, const char *query, int page,
                                                     lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_discover_movie_async(lvmeta_client *c, int page, int year,
                                                       lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_discover_tv_async(lvmeta_client *c, int page, int include_adult,
                                                    int year, lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_tv_airing_today_async(lvmeta_client *c, int page, lvmeta_done done,
                                                        void *user);
LVMETA_API int lvmeta_client_tmdb_tv_on_the_air_async(lvmeta_client *c, int page, lvmeta_done done,
                                                      void *user);
LVMETA_API int lvmeta_client_tmdb_find_by_imdb_async(lvmeta_client *c, const char *imdb_id,
                                                     lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_tv_detail_async(lvmeta_client *c, int tmdb_id, lvmeta_done done,
                                                  void *user);
LVMETA_API int lvmeta_client_tmdb_external_ids_async(lvmeta_client *c, int tmdb_id, int is_tv,
                                                     lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_omdb_by_imdb_async(lvmeta_client *c, const char *imdb_id,
                                                lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_omdb_by_title_async(lvmeta_client *c, const char *title,
                                                 lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_omdb_season_async(lvmeta_client *c, const char *imdb_id, int season,
                                               lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_itunes_search_async(lvmeta_client *c, const char *term,
                                                 const char *media, int limit, const char *country,
                                                 lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_itunes_lookup_async(lvmeta_client *c, long long id, lvmeta_done done,
                                                 void *user);

/* ---- Results ----------------------------------------------------------
 * Numbers read -1 when unknown: a field the answer did not give, a rating
 * without votes, a popularity the service does not report, paging counters
 * of an operation without pages. A real zero reads 0. */

/* Releases a result and every text it returned; NULL is a no-op. */
LVMETA_API void lvmeta_result_free(lvmeta_result *r);

/* The call's result code (LVMETA_OK or LVMETA_ERR_*); LVMETA_ERR_INVALID_ARG
 * for NULL. */
LVMETA_API int lvmeta_result_code(const lvmeta_result *r);
/* The text of the call's failure ("" on success), masked like every
 * recorded text: no key or token shows. */
LVMETA_API const char *lvmeta_result_error(const lvmeta_result *r);
/* HTTP status of the call's answer, 0 when none arrived. */
LVMETA_API long lvmeta_result_http_status(const lvmeta_result *r);
/* The request URL with keys masked as "***", or "" when none was sent. */
LVMETA_API const char *lvmeta_result_url(const lvmeta_result *r);
/* The answer's body, whatever its status, or ""; *len (when given) gets
 * its length in bytes. */
LVMETA_API const char *lvmeta_result_body(const lvmeta_result *r, size_t *len);
/* Value of the answer header name (any case), or "" when it had none.
 * Only the headers a client needs are kept (see lvmeta_http_answer). */
LVMETA_API const char *lvmeta_result_header(const lvmeta_result *r, const char *name);
/* The call's warnings, oldest first; "" for an index out of range. */
LVMETA_API int lvmeta_result_warning_count(const lvmeta_result *r);
LVMETA_API const char *lvmeta_result_warning(const lvmeta_result *r, int i);

/* Paging counters of a list or iTunes answer; -1 when unknown. */
LVMETA_API int lvmeta_result_total_pages(const lvmeta_result *r);
LVMETA_API int lvmeta_result_total_results(const lvmeta_result *r);
LVMETA_API int lvmeta_result_page(const lvmeta_result *r);

/* Seasons of a TV details answer, and its last aired episode (-1 when
 * none). Season numbers count from 0 (specials). */
LVMETA_API int lvmeta_result_season_count(const lvmeta_result *r);
LVMETA_API int lvmeta_result_season_number(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_result_season_poster(const lvmeta_result *r, int i);
LVMETA_API int lvmeta_result_last_episode_season(const lvmeta_result *r);
LVMETA_API int lvmeta_result_last_episode_number(const lvmeta_result *r);

/* The top-level string member key of the answer (OMDb's fields, say), or
 * "" when there is none or it is OMDb's "N/A"; whole, not cut. */
LVMETA_API const char *lvmeta_result_field(const lvmeta_result *r, const char *key);
/* OMDb's "Runtime" in minutes (its first run of digits), -1 when unknown. */
LVMETA_API int lvmeta_result_runtime_minutes(const lvmeta_result *r);
/* OMDb's "imdbVotes" (separators dropped, saturating), -1 when unknown. */
LVMETA_API long long lvmeta_result_votes(const lvmeta_result *r);

/* ---- Rows ---------------------------------------------------------------
 * The fields of a row, in one list: hosts and bindings that show every
 * field iterate it instead of naming each accessor. */
typedef enum lvmeta_field {
    LVMETA_FIELD_SOURCE,          /* "TMDB", "OMDB", "ITUNES" */
    LVMETA_FIELD_ID,              /* the service's id, as text */
    LVMETA_FIELD_IMDB_ID,
    LVMETA_FIELD_TITLE,
    LVMETA_FIELD_ORIGINAL_TITLE,
    LVMETA_FIELD_OVERVIEW,
    LVMETA_FIELD_MEDIA_TYPE,      /* "movie", "tv", "person", "podcast"... */
    LVMETA_FIELD_POSTER_PATH,     /* TMDb image path, or a full URL */
    LVMETA_FIELD_BACKDROP_PATH,
    LVMETA_FIELD_FEED_URL,
    LVMETA_FIELD_TEXT_COUNT,      /* the texts end here; numbers follow */
    LVMETA_FIELD_YEAR = LVMETA_FIELD_TEXT_COUNT,
    LVMETA_FIELD_RATING_PERMILLE, /* thousandths of 10 (8.4 gives 840) */
    LVMETA_FIELD_POPULARITY_PERMILLE,
    LVMETA_FIELD_COUNT
} lvmeta_field;

/* The field's name as the tool's JSON writes it ("source", "imdb_id",
 * "rating_permille"...), or "" for another value. */
LVMETA_API const char *lvmeta_field_name(lvmeta_field field);

/* The flat interface's stored rows read by field, as lvmeta_result_title
 * and its siblings read them (lvmeta.h: same values, same lifetimes);
 * "" or -1 for an index out of range or a field of the other kind. */
LVMETA_API const char *lvmeta_result_text(int i, lvmeta_field field);
LVMETA_API int lvmeta_result_number(int i, lvmeta_field field);

/* Number of rows. */
LVMETA_API int lvmeta_row_count(const lvmeta_result *r);
/* A text field of row i, or "" (unknown, out of range, or a number field). */
LVMETA_API const char *lvmeta_row_text(const lvmeta_result *r, int i, lvmeta_field field);
/* A number field of row i, or -1 (unknown, out of range, or a text field). */
LVMETA_API long long lvmeta_row_number(const lvmeta_result *r, int i, lvmeta_field field);

/* Shorthands of the two above. */
LVMETA_API const char *lvmeta_row_source(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_id(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_imdb_id(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_title(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_original_title(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_overview(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_media_type(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_poster_path(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_backdrop_path(const lvmeta_result *r, int i);
LVMETA_API const char *lvmeta_row_feed_url(const lvmeta_result *r, int i);
LVMETA_API int lvmeta_row_year(const lvmeta_result *r, int i);
LVMETA_API int lvmeta_row_rating_permille(const lvmeta_result *r, int i);
LVMETA_API int lvmeta_row_popularity_permille(const lvmeta_result *r, int i);

/* The compact JSON of the answer's object that row i was made of, written
 * when asked, for members the library does not map; NULL when i is out of
 * range or memory runs out. The text is the caller's: release it with
 * lvmeta_free. */
LVMETA_API char *lvmeta_row_json(const lvmeta_result *r, int i);

/* Releases a text the library handed over (lvmeta_row_json); NULL is a
 * no-op. */
LVMETA_API void lvmeta_free(void *p);

/* The fixed message of a result code ("not found"), "unknown error" for
 * any other value. Static storage. */
LVMETA_API const char *lvmeta_strerror(int code);

/* ---- Details ------------------------------------------------------------
 * What a title is, once matched: a film, a show with its seasons, a
 * season with its episodes, one episode; their credits, artwork and texts
 * in the first language of a chain that has them. These operations exist
 * on clients only.
 *
 * Languages. `languages` is a chain of up to 8 language tags separated by
 * commas ("fr-CA,fr-FR,en-US"); NULL or "" takes the client's language
 * option, which may be a chain as well (its first tag is the language of
 * every other operation). The request goes out in the first language; with
 * more than one tag, the answer carries TMDb's translations, and each text
 * (title, overview, tagline, episode name and overview) that the first
 * language lacks is taken from the next language that has it. No request
 * is made per language. Posters and backdrops prefer images of the
 * chain's languages, in order, then images without a language, then the
 * title's own. A chain with more than 8 tags, an empty tag or a text that
 * is no language tag is refused: LVMETA_ERR_INVALID_ARG, a text naming
 * the argument, nothing sent; lvmeta_client_new refuses such a language
 * option the same way.
 *
 * Requests. Details come with credits, external ids and images in one
 * request (TMDb's append_to_response). Credits are TMDb's `credits` of the
 * title, season or episode (for a show: the cast of its latest season, not
 * aggregate_credits). lvmeta_client_tmdb_tv with LVMETA_TV_EPISODES then
 * asks for every season listed, specials (season 0) included, 20 seasons
 * per request: a show of 8 seasons costs 2 requests. The result's status,
 * URL, body and headers are those of its last request. Such a call hands
 * the backend an lvmeta_call of its own for each of its requests, one after
 * the other: a second completion of an earlier request is refused like any
 * other (LVMETA_ERR_INVALID_ARG), never taken for the one in flight, and a
 * blocking call that stops waiting cancels the request in flight.
 *
 * Failures: an id below 1 or a season or episode number below 0 is
 * LVMETA_ERR_INVALID_ARG (nothing sent); a 404 is LVMETA_ERR_NOT_FOUND
 * with the service's own message; an answer without the id asked for is
 * LVMETA_ERR_BAD_JSON; members of another type than TMDb sends read as
 * unknown. TMDb's empty texts ("" dates, overviews, taglines) are unknown.
 * Lists (cast, crew, seasons, episodes) keep at most 10000 entries each;
 * more give a warning.
 */

/* The service's own words in an answer of a status outside 200-299 (TMDb's
 * status_message, OMDb's Error, iTunes' errorMessage), of any client call,
 * or "" when it gave none. Control characters are replaced by U+FFFD and
 * the text is cut to at most 300 bytes at a character boundary. */
LVMETA_API const char *lvmeta_result_service_message(const lvmeta_result *r);

/* lvmeta_client_tmdb_tv: also every season's episodes. */
#define LVMETA_TV_EPISODES 1

LVMETA_API lvmeta_result *lvmeta_client_tmdb_movie(lvmeta_client *c, int tmdb_id,
                                                   const char *languages);
/* A show's result also holds what lvmeta_client_tmdb_tv_detail gives: its
 * row (with the IMDb id of its external ids), its seasons and last aired
 * episode through lvmeta_result_season_* and lvmeta_result_last_episode_*. */
LVMETA_API lvmeta_result *lvmeta_client_tmdb_tv(lvmeta_client *c, int tmdb_id, int flags,
                                                const char *languages);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_season(lvmeta_client *c, int tmdb_id, int season,
                                                    const char *languages);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_episode(lvmeta_client *c, int tmdb_id, int season,
                                                     int episode, const char *languages);
/* TMDb's /configuration: the image base and sizes. A successful answer is
 * kept by the client for the rest of its life (the first one wins) and
 * serves lvmeta_client_image_url from then on. */
LVMETA_API lvmeta_result *lvmeta_client_tmdb_configuration(lvmeta_client *c);

LVMETA_API int lvmeta_client_tmdb_movie_async(lvmeta_client *c, int tmdb_id, const char *languages,
                                              lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_tv_async(lvmeta_client *c, int tmdb_id, int flags,
                                           const char *languages, lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_season_async(lvmeta_client *c, int tmdb_id, int season,
                                               const char *languages, lvmeta_done done,
                                               void *user);
LVMETA_API int lvmeta_client_tmdb_episode_async(lvmeta_client *c, int tmdb_id, int season,
                                                int episode, const char *languages,
                                                lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_configuration_async(lvmeta_client *c, lvmeta_done done,
                                                      void *user);

/* The fields of a details result. Texts first ("" unknown), then numbers
 * (-1 unknown). */
typedef enum lvmeta_detail {
    LVMETA_DETAIL_KIND,              /* "movie", "tv", "season", "episode" */
    LVMETA_DETAIL_TITLE,             /* a show's or episode's name */
    LVMETA_DETAIL_ORIGINAL_TITLE,
    LVMETA_DETAIL_ORIGINAL_LANGUAGE,
    LVMETA_DETAIL_OVERVIEW,
    LVMETA_DETAIL_TAGLINE,
    LVMETA_DETAIL_DATE,              /* release, first air or air date */
    LVMETA_DETAIL_LAST_AIR_DATE,
    LVMETA_DETAIL_STATUS,            /* "Released", "Returning Series"... */
    LVMETA_DETAIL_IMDB_ID,
    LVMETA_DETAIL_POSTER_PATH,       /* the chain's preferred poster */
    LVMETA_DETAIL_BACKDROP_PATH,
    LVMETA_DETAIL_STILL_PATH,
    LVMETA_DETAIL_COLLECTION_NAME,
    LVMETA_DETAIL_TEXT_COUNT,        /* the texts end here */
    LVMETA_DETAIL_ID = LVMETA_DETAIL_TEXT_COUNT,
    LVMETA_DETAIL_YEAR,
    LVMETA_DETAIL_RUNTIME,           /* minutes; a show's first episode run time */
    LVMETA_DETAIL_RATING_PERMILLE,   /* unknown without votes */
    LVMETA_DETAIL_VOTE_COUNT,
    LVMETA_DETAIL_POPULARITY_PERMILLE,
    LVMETA_DETAIL_COLLECTION_ID,
    LVMETA_DETAIL_IN_PRODUCTION,     /* 1 or 0 */
    LVMETA_DETAIL_SEASON_TOTAL,      /* number_of_seasons */
    LVMETA_DETAIL_EPISODE_TOTAL,     /* number_of_episodes */
    LVMETA_DETAIL_SEASON_NUMBER,     /* of a season or episode */
    LVMETA_DETAIL_EPISODE_NUMBER,
    LVMETA_DETAIL_COUNT
} lvmeta_detail;

/* Name lists of a details result. */
typedef enum lvmeta_list {
    LVMETA_LIST_GENRES,
    LVMETA_LIST_NETWORKS,
    LVMETA_LIST_CREATED_BY,
    LVMETA_LIST_SPOKEN_LANGUAGES,     /* English names */
    LVMETA_LIST_PRODUCTION_COUNTRIES, /* ISO 3166-1 codes */
    LVMETA_LIST_COUNT
} lvmeta_list;

/* Fields of a credit (a cast or crew member). */
typedef enum lvmeta_credit_field {
    LVMETA_CREDIT_NAME,
    LVMETA_CREDIT_ROLE,          /* the character, or the job ("Director") */
    LVMETA_CREDIT_DEPARTMENT,    /* crew: "Directing", "Writing", "Creator" */
    LVMETA_CREDIT_PROFILE_PATH,
    LVMETA_CREDIT_TEXT_COUNT,
    LVMETA_CREDIT_PERSON_ID = LVMETA_CREDIT_TEXT_COUNT,
    LVMETA_CREDIT_ORDER,         /* billing order; -1 for crew */
    LVMETA_CREDIT_COUNT
} lvmeta_credit_field;

/* Cast in billing order (an episode's guest stars after its regulars);
 * crew: directors and writers, and a show's creators. */
#define LVMETA_CAST 0
#define LVMETA_CREW 1

/* Fields of an episode (of a season, or a show's next episode). */
typedef enum lvmeta_episode_field {
    LVMETA_EPISODE_NAME,
    LVMETA_EPISODE_OVERVIEW,
    LVMETA_EPISODE_AIR_DATE,
    LVMETA_EPISODE_STILL_PATH,
    LVMETA_EPISODE_IMDB_ID,      /* OMDb seasons */
    LVMETA_EPISODE_TEXT_COUNT,
    LVMETA_EPISODE_SEASON = LVMETA_EPISODE_TEXT_COUNT,
    LVMETA_EPISODE_NUMBER,
    LVMETA_EPISODE_RUNTIME,
    LVMETA_EPISODE_RATING_PERMILLE,
    LVMETA_EPISODE_VOTE_COUNT,
    LVMETA_EPISODE_ID,
    LVMETA_EPISODE_COUNT
} lvmeta_episode_field;

/* Fields of a show's season. */
typedef enum lvmeta_season_field {
    LVMETA_SEASON_NAME,
    LVMETA_SEASON_AIR_DATE,
    LVMETA_SEASON_OVERVIEW,
    LVMETA_SEASON_POSTER_PATH,
    LVMETA_SEASON_TEXT_COUNT,
    LVMETA_SEASON_NUMBER = LVMETA_SEASON_TEXT_COUNT,
    LVMETA_SEASON_EPISODE_COUNT,
    LVMETA_SEASON_ID,
    LVMETA_SEASON_COUNT
} lvmeta_season_field;

/* Names of the fields above as the tool's JSON writes them ("title",
 * "rating_permille"...), "" for another value. Static storage. */
LVMETA_API const char *lvmeta_detail_name(lvmeta_detail field);
LVMETA_API const char *lvmeta_credit_field_name(lvmeta_credit_field field);
LVMETA_API const char *lvmeta_episode_field_name(lvmeta_episode_field field);
LVMETA_API const char *lvmeta_season_field_name(lvmeta_season_field field);
LVMETA_API const char *lvmeta_list_name(lvmeta_list list);

/* Whether r holds details (1) or not (0: another operation, a failure
 * before any answer, NULL). */
LVMETA_API int lvmeta_details_known(const lvmeta_result *r);
/* A field of the details: "" or -1 when unknown, for a field of the other
 * kind, or a result without details. */
LVMETA_API const char *lvmeta_details_text(const lvmeta_result *r, lvmeta_detail field);
LVMETA_API long long lvmeta_details_number(const lvmeta_result *r, lvmeta_detail field);
/* Entries of a name list, in the answer's order; 0 and "" when unknown or
 * out of range. */
LVMETA_API int lvmeta_details_list_count(const lvmeta_result *r, lvmeta_list list);
LVMETA_API const char *lvmeta_details_list_item(const lvmeta_result *r, lvmeta_list list, int i);
/* Credits: which is LVMETA_CAST or LVMETA_CREW. */
LVMETA_API int lvmeta_credit_count(const lvmeta_result *r, int which);
LVMETA_API const char *lvmeta_credit_text(const lvmeta_result *r, int which, int i,
                                          lvmeta_credit_field field);
LVMETA_API long long lvmeta_credit_number(const lvmeta_result *r, int which, int i,
                                          lvmeta_credit_field field);
/* A show's seasons in the answer's order. */
LVMETA_API int lvmeta_details_season_count(const lvmeta_result *r);
LVMETA_API const char *lvmeta_details_season_text(const lvmeta_result *r, int i,
                                                  lvmeta_season_field field);
LVMETA_API long long lvmeta_details_season_number(const lvmeta_result *r, int i,
                                                  lvmeta_season_field field);
/* Episodes: of a season, of every season (LVMETA_TV_EPISODES, season by
 * season in the order of the show's list), the one episode of
 * lvmeta_client_tmdb_episode, or an OMDb season's (lvmeta_client_omdb_season). */
LVMETA_API int lvmeta_episode_count(const lvmeta_result *r);
LVMETA_API const char *lvmeta_episode_text(const lvmeta_result *r, int i,
                                           lvmeta_episode_field field);
LVMETA_API long long lvmeta_episode_number(const lvmeta_result *r, int i,
                                           lvmeta_episode_field field);
/* A show's next episode to air: 1 when it has one, then its fields as
 * lvmeta_episode_text/number give them. */
LVMETA_API int lvmeta_next_episode_known(const lvmeta_result *r);
LVMETA_API const char *lvmeta_next_episode_text(const lvmeta_result *r, lvmeta_episode_field field);
LVMETA_API long long lvmeta_next_episode_number(const lvmeta_result *r,
                                                lvmeta_episode_field field);

/* Image kinds, for sizes and URLs. */
typedef enum lvmeta_image_kind {
    LVMETA_IMAGE_POSTER,
    LVMETA_IMAGE_BACKDROP,
    LVMETA_IMAGE_STILL,
    LVMETA_IMAGE_PROFILE,
    LVMETA_IMAGE_LOGO,
    LVMETA_IMAGE_KIND_COUNT
} lvmeta_image_kind;

/* The image configuration of a lvmeta_client_tmdb_configuration result:
 * its secure base ("" unknown) and published sizes of a kind ("w92"...,
 * "original"), in the answer's order. */
LVMETA_API const char *lvmeta_result_image_base(const lvmeta_result *r);
LVMETA_API int lvmeta_result_image_size_count(const lvmeta_result *r, lvmeta_image_kind kind);
LVMETA_API const char *lvmeta_result_image_size(const lvmeta_result *r, lvmeta_image_kind kind,
                                                int i);

/* The URL of an image: path as TMDb gives it ("/abc.jpg") at the smallest
 * size of its kind at least `width` pixels wide, or "original" when none
 * is (width <= 0 asks for the original). Base and sizes come from the
 * configuration the client keeps, or built-in ones until it has one. A
 * path that is a full URL already (iTunes, OMDb artwork: "http://..." or
 * "https://...") comes back as it is. The text is the caller's
 * (lvmeta_free); NULL for a NULL or empty path, a NULL client, a kind out
 * of range or when memory runs out. */
LVMETA_API char *lvmeta_client_image_url(lvmeta_client *c, lvmeta_image_kind kind,
                                         const char *path, int width);

/* ---- Identifying media files ------------------------------------------
 * From a file name or path to its title on TMDb. A name is read by the
 * name parser (lvmeta_name.h), then searched with the requests below:
 *  - a "{tmdb-N}"-style hint is looked up directly (lvmeta_client_tmdb_movie
 *    or lvmeta_client_tmdb_tv by the name's type), an IMDb id through
 *    /find; a hint the service does not know falls back to a search;
 *  - a film: /search/movie with the year, and without it when the year
 *    finds nothing (release dates drift by a year); a film without a year
 *    whose search finds nothing that fits is tried on /search/multi;
 *  - an episode: /search/tv (with first_air_date_year when the name has a
 *    year, and without when that finds nothing), then the season's details
 *    (lvmeta_client_tmdb_season) for the episode's title when the name
 *    gives a season and an episode.
 * Candidates are ranked by title (case, accents, punctuation, "&" and
 * "and", a leading article, Roman sequel numbers; the original title
 * counts as much as the title), year (exact, or one off), type, and
 * popularity when all else is equal.
 *
 * A confidence in [0, 1] comes with a match: near 1 for one title that
 * fits the name and its year; below 0.8 when another candidate fits about
 * as well (two films of one title and no year, two shows of one name);
 * low when the title only resembles the name. A title the service does not
 * know gives no match (confidence 0) rather than a guess; the candidates
 * it did find are still listed with their scores. */

/* The outcome of identifying one name. Made by lvmeta_client_identify or
 * held by a scan; read from one thread at a time. */
typedef struct lvmeta_identity lvmeta_identity;
typedef struct lvmeta_name lvmeta_name;

/* The most candidates an identity keeps, best first. */
#define LVMETA_IDENTITY_MAX_CANDIDATES 5

/* The searches, as client operations like those above (the lookups are
 * the Details operations and lvmeta_client_tmdb_find_by_imdb): rows of
 * the films (media type "movie") or shows ("tv", year the first air
 * year) found, paging counters as for the lists. query is required and
 * page >= 1 (else LVMETA_ERR_INVALID_ARG); a year >= 1 narrows the search
 * (year for films, first_air_date_year for shows); nothing found is
 * LVMETA_ERR_NOT_FOUND "TMDb: empty results[]". */
LVMETA_API lvmeta_result *lvmeta_client_tmdb_search_movie(lvmeta_client *c, const char *query, int year,
                                                          int page);
LVMETA_API lvmeta_result *lvmeta_client_tmdb_search_tv(lvmeta_client *c, const char *query, int year,
                                                       int page);
LVMETA_API int lvmeta_client_tmdb_search_movie_async(lvmeta_client *c, const char *query, int year,
                                                     int page, lvmeta_done done, void *user);
LVMETA_API int lvmeta_client_tmdb_search_tv_async(lvmeta_client *c, const char *query, int year,
                                                  int page, lvmeta_done done, void *user);

/* Identifies the len bytes at name (a file name or a path; NUL bytes and
 * invalid UTF-8 are read as the parser reads them), making its requests
 * through client c and waiting for them. Returns a new identity, the
 * caller's to free with lvmeta_identity_free; NULL only when memory for it
 * ran out. Its code is LVMETA_OK when the name was answered, matched or
 * not; LVMETA_ERR_INVALID_ARG for a NULL client or a name that gives no
 * title and no id; otherwise the code of the request that failed (no key,
 * transport, rate limit...), with its text. */
LVMETA_API lvmeta_identity *lvmeta_client_identify(lvmeta_client *c, const char *name, size_t len);

/* Releases an identity and every text it returned; NULL is a no-op. */
LVMETA_API void lvmeta_identity_free(lvmeta_identity *id);

/* Accessors. Texts are borrowed from the identity: never NULL ("" when
 * unknown), valid until it is freed. Numbers read -1 when unknown; every
 * accessor takes NULL and then reads unknown (the code reads
 * LVMETA_ERR_INVALID_ARG). */
LVMETA_API int lvmeta_identity_code(const lvmeta_identity *id);
/* The failure's text ("" when the code is LVMETA_OK), masked like every
 * recorded text. */
LVMETA_API const char *lvmeta_identity_error(const lvmeta_identity *id);
/* The parse of the name (lvmeta_name.h accessors), borrowed; NULL for a
 * NULL identity. */
LVMETA_API const lvmeta_name *lvmeta_identity_parsed(const lvmeta_identity *id);
/* 1 when the name was matched, else 0. */
LVMETA_API int lvmeta_identity_matched(const lvmeta_identity *id);
/* The match: TMDb id, media type ("movie" or "tv"), title and year (a
 * show's first air year). */
LVMETA_API int lvmeta_identity_tmdb_id(const lvmeta_identity *id);
LVMETA_API const char *lvmeta_identity_media_type(const lvmeta_identity *id);
LVMETA_API const char *lvmeta_identity_title(const lvmeta_identity *id);
LVMETA_API int lvmeta_identity_year(const lvmeta_identity *id);
/* For a show: the name's season and (lowest) episode, and that episode's
 * title from the season's details ("" when the season does not list it). */
LVMETA_API int lvmeta_identity_season(const lvmeta_identity *id);
LVMETA_API int lvmeta_identity_episode(const lvmeta_identity *id);
LVMETA_API const char *lvmeta_identity_episode_title(const lvmeta_identity *id);
/* The confidence of the match in [0, 1]; exactly 0 without a match. */
LVMETA_API double lvmeta_identity_confidence(const lvmeta_identity *id);
/* The candidates, best first (at most LVMETA_IDENTITY_MAX_CANDIDATES), with
 * their scores in [0, 1]; the match, when there is one, is candidate 0.
 * Out of range: -1, "" or -1.0. */
LVMETA_API int lvmeta_identity_candidate_count(const lvmeta_identity *id);
LVMETA_API int lvmeta_identity_candidate_tmdb_id(const lvmeta_identity *id, int i);
LVMETA_API const char *lvmeta_identity_candidate_media_type(const lvmeta_identity *id, int i);
LVMETA_API const char *lvmeta_identity_candidate_title(const lvmeta_identity *id, int i);
LVMETA_API int lvmeta_identity_candidate_year(const lvmeta_identity *id, int i);
LVMETA_API double lvmeta_identity_candidate_score(const lvmeta_identity *id, int i);

/* A scan identifies many names and asks each question once: one search
 * per distinct (title, year, type), one lookup per show season, however
 * many names share them and however many run at once. A question is asked
 * by the first name that needs it; the names that need it meanwhile wait
 * for its answer without holding a thread.
 *
 * How names run at once depends on the client's backend. With a backend
 * record that answers later (from its own threads), a scan keeps up to
 * `jobs` client calls in flight through the asynchronous forms and starts
 * no thread: the names go on, on whichever thread completes their answers.
 * With a blocking backend (a tamrex_io record, the fake, or a backend
 * record that answers inside start) the waiting forms run on up to `jobs`
 * threads.
 *
 * lvmeta_scan_run waits for an answer as long as a blocking client call
 * does (the client's timeout, 30 s when 0). A request still unanswered
 * then is cancelled through the record's cancel (when it has one), no
 * longer counts among the `jobs`, and fails the names that need it with
 * LVMETA_ERR_TRANSPORT "transport: timed out after <ms> ms"; its
 * completion, whenever it comes (after the run returned, or the scan or
 * the client was freed), is dropped. A scan started with lvmeta_scan_start
 * has no thread or timer of the library's to notice an answer that never
 * comes, and waits for its backend: its host bounds it, with a backend
 * that completes every request in time or with lvmeta_scan_cancel. */
typedef struct lvmeta_scan lvmeta_scan;

/* Called once when a scan started with lvmeta_scan_start is over: every
 * name identified (or dropped by lvmeta_scan_cancel) and none of its
 * requests in flight. The scan may be read and freed inside. */
typedef void (*lvmeta_scan_done)(void *user, lvmeta_scan *s);

/* A new, empty scan on client c (held until lvmeta_scan_free: freeing the
 * client first is fine). NULL for a NULL client or when memory ran out. */
LVMETA_API lvmeta_scan *lvmeta_scan_new(lvmeta_client *c);
/* Releases the scan, its identities and its hold on the client; NULL is a
 * no-op. Not while it runs: after lvmeta_scan_run returned, or from or
 * after its done callback. */
LVMETA_API void lvmeta_scan_free(lvmeta_scan *s);
/* Adds the len bytes at name (copied) to the names to identify. Returns
 * 0; LVMETA_ERR_INVALID_ARG for a NULL scan, a NULL name with len > 0, or
 * a scan that ran already; LVMETA_ERR_OOM. */
LVMETA_API int lvmeta_scan_add(lvmeta_scan *s, const char *name, size_t len);
/* Identifies every name added, with at most jobs (1..64) requests in
 * flight, and returns when all are done (see above for the threads it
 * uses). Returns 0 (each name's own outcome is in its identity);
 * LVMETA_ERR_INVALID_ARG for a NULL scan, jobs out of range or a second
 * run; LVMETA_ERR_OOM when not even one identity could be made. */
LVMETA_API int lvmeta_scan_run(lvmeta_scan *s, int jobs);
/* The same without waiting: returns at once and calls done(user, s) once
 * the scan is over, on the thread that completes its last request (or on
 * this one, before it returns, when nothing is left to wait for: a
 * blocking backend, names that ask nothing). Returns 0 when done will be
 * called; LVMETA_ERR_INVALID_ARG for a NULL scan or done, jobs out of
 * range or a second run, LVMETA_ERR_OOM, and then done is never called. */
LVMETA_API int lvmeta_scan_start(lvmeta_scan *s, int jobs, lvmeta_scan_done done, void *user);
/* Stops a running scan (either form) from any thread: no further request
 * is sent, names not identified yet are dropped (their identity reads
 * NULL), and the requests in flight on a backend record that answers later
 * are cancelled through its cancel and not waited for (their completions
 * are dropped when they come), so the run ends at once (lvmeta_scan_run
 * returns, done is called - possibly inside this call); a blocking
 * backend's requests in progress end first.
 * Returns 0; LVMETA_ERR_INVALID_ARG for NULL or a scan that is not
 * running. */
LVMETA_API int lvmeta_scan_cancel(lvmeta_scan *s);
/* Names added. */
LVMETA_API int lvmeta_scan_count(const lvmeta_scan *s);
/* The identity of name i (in the order added) once the scan ran, borrowed
 * from the scan; NULL before the run is over, out of range, for a name
 * the scan dropped when cancelled, or when memory for it ran out. */
LVMETA_API const lvmeta_identity *lvmeta_scan_identity(const lvmeta_scan *s, int i);
/* Requests the run handed to the backend (searches, lookups and
 * fallbacks together, those it gave up on included); -1 for NULL. */
LVMETA_API long lvmeta_scan_requests(const lvmeta_scan *s);

#ifdef __cplusplus
}
#endif

#endif /* LVMETA_CLIENT_H */

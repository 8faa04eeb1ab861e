/* lvmeta_curl_io.h - a libcurl I/O backend for hosts of the metadata library.
 *
 * Fills a tamrex_io record (tamrex_io.h) whose http_get performs the request
 * with libcurl, ready for lvmeta_set_io():
 *
 *     lvmeta_curl *c = lvmeta_curl_new(NULL);
 *     if (c) lvmeta_set_io(lvmeta_curl_io(c));
 *     ...
 *     lvmeta_set_io(NULL);     (once no request runs any more)
 *     lvmeta_curl_free(c);
 *
 * What a request does:
 *  - One curl easy handle per request, so any number of threads may call
 *    http_get at once. libcurl's global initialisation runs once, on the
 *    first lvmeta_curl_new(); it is never undone.
 *  - Request URLs must be https. Certificates and host names are verified.
 *    An override (lvmeta_curl_add_override) may send an https base to
 *    another server, http or https, for tests and proxies.
 *  - The connect timeout and the total timeout of the options hold for the
 *    whole request, redirects included.
 *  - Answers may arrive compressed in any encoding libcurl decodes. Up to
 *    LVMETA_CURL_MAX_REDIRECTS redirects are followed, each only to an https
 *    URL (relative targets are resolved against the request's own URL, and
 *    overrides apply to each target). Answers longer than LVMETA_CURL_MAX_BODY
 *    bytes once decoded are refused.
 *  - http_get returns 0 when an HTTP answer arrived, whatever its status,
 *    with the status through http_code and the body as a NUL-terminated
 *    text (NULL for an empty body). It returns -1 for a transport failure
 *    (no answer, refused redirect, oversized answer, memory exhausted) with
 *    a describing text when memory allows. No text ever holds a request URL.
 *  - Texts come from malloc(); the record's free_buf releases them (free()
 *    would do as well). http_post is NULL.
 *  - libcurl reads the usual proxy variables of the environment.
 */
#ifndef LVMETA_CURL_IO_H
#define LVMETA_CURL_IO_H

#include "tamrex_io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest answer body accepted, in bytes (16 MiB). */
#define LVMETA_CURL_MAX_BODY (16L * 1024 * 1024)
/* Most redirects followed for one request. */
#define LVMETA_CURL_MAX_REDIRECTS 3
/* Timeout used for a field of lvmeta_curl_options left at 0. */
#define LVMETA_CURL_DEFAULT_TIMEOUT_MS 10000L

/* Result codes of lvmeta_curl_add_override. */
#define LVMETA_CURL_OK            0
#define LVMETA_CURL_ERR_INVALID (-1) /* NULL argument or malformed mapping */
#define LVMETA_CURL_ERR_OOM     (-2) /* memory ran out */

/* Settings of a backend; zero-initialise and set what differs. */
typedef struct lvmeta_curl_options {
    /* Longest wait for a connection to be set up, in milliseconds. */
    long connect_timeout_ms;
    /* Longest time one request may take, redirects included, in ms. */
    long total_timeout_ms;
} lvmeta_curl_options;

/* A backend: its settings, its overrides and the record it hands out. */
typedef struct lvmeta_curl lvmeta_curl;

/* Creates a backend (opts is copied; NULL means all defaults). Returns NULL
 * when a timeout is negative, when memory runs out or when libcurl cannot be
 * initialised. Release it with lvmeta_curl_free. */
lvmeta_curl *lvmeta_curl_new(const lvmeta_curl_options *opts);

/* Releases a backend and its record; NULL is ignored. Uninstall the record
 * and let every request through it return first. */
void lvmeta_curl_free(lvmeta_curl *c);

/* Adds a base-URL override "FROM=TO" (copied), such as
 * "https://api.themoviedb.org=http://127.0.0.1:8080". A request URL that
 * starts with FROM, followed by its end or by '/', '?' or '#', is sent to TO
 * with the rest of the URL appended. FROM must be an https base and TO an
 * http or https one; neither may be empty past its scheme. Overrides are
 * tried in the order they were added and the first match wins. Add them
 * before requests start: the list is not guarded against concurrent use.
 * Returns LVMETA_CURL_OK, LVMETA_CURL_ERR_INVALID (NULL c or mapping, or a
 * mapping of another form) or LVMETA_CURL_ERR_OOM; a failed call adds
 * nothing. */
int lvmeta_curl_add_override(lvmeta_curl *c, const char *mapping);

/* The record to install with lvmeta_set_io(); its ctx is c. Owned by c and
 * valid until lvmeta_curl_free(c); NULL when c is NULL. */
const tamrex_io *lvmeta_curl_io(lvmeta_curl *c);

#ifdef __cplusplus
}
#endif

#endif /* LVMETA_CURL_IO_H */

/* lvmeta_mask.h - keys masked out of text that came from outside.
 *
 * A service may echo its request back (an error message naming the request
 * target, a body that repeats the URL), and so may a line of a batch file.
 * Whatever shows or keeps such text first passes it through
 * lvmeta_mask_text: the command-line tool before any output, the Java
 * binding before any message, and the response cache before it stores a
 * body. Plain C with no dependency, so that each of them can compile it in.
 */
#ifndef LVMETA_MASK_H
#define LVMETA_MASK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A secret: len bytes at p (not NUL-terminated). */
typedef struct lvmeta_secret {
    const char *p;
    size_t len;
} lvmeta_secret;

/* Keys shorter than this are masked only where they stand as the value of
 * a URL parameter, so that a short key does not garble a text. */
#define LVMETA_MASK_ANYWHERE 6

/* A copy of the len bytes at text in which every secret shows as "***":
 * each of the n keys (empty ones skipped), raw or percent-escaped, and the
 * value of every "api_key=" or "apikey=" parameter (in any case). Each
 * match is replaced once and the scan goes on after it, so no key, not even
 * "*" or "***", makes it loop. New malloc text, NUL-terminated, its length
 * in *out_len (when not NULL); NULL when text is NULL with len > 0 or memory
 * runs out. Bytes after a NUL inside text are masked like any other. */
char *lvmeta_mask_text(const char *text, size_t len, const lvmeta_secret *keys, size_t n,
                       size_t *out_len);

/* Nonzero when lvmeta_mask_text would change the len bytes at text: a
 * key or an api_key/apikey value stands in them. Allocates nothing, so a
 * caller can keep a large text as it is when it holds no secret. */
int lvmeta_mask_needed(const char *text, size_t len, const lvmeta_secret *keys, size_t n);

/* Fills out (room for max) with the values of the api_key and apikey
 * parameters of url, pointers into url; returns how many there are (which
 * may exceed max: only max are written). A cache masks a body with the
 * keys of the URL it came from. */
size_t lvmeta_url_secrets(const char *url, lvmeta_secret *out, size_t max);

#ifdef __cplusplus
}
#endif

#endif /* LVMETA_MASK_H */

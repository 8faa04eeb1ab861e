/* tamrex_io.h - the I/O backend record a host installs into the metadata library.
 *
 * The library performs no networking: every request goes out through the
 * http_get function of the record the host installs with lvmeta_set_io().
 */
#ifndef TAMREX_IO_H
#define TAMREX_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/* A backend is a record of function pointers, owned by the host.
 *
 * The record and its ctx must stay valid while installed and until every
 * request that started with them has returned. Requests from different host
 * threads reach http_get concurrently; the library never serialises them. */
typedef struct tamrex_io {
    /* Host context, passed unchanged as the first argument of every call. */
    void *ctx;

    /* Performs one HTTP GET of url (the full URL, API key included).
     * *out_body, *http_code and *out_err are preset to NULL, 0 and NULL.
     * Return 0 when an HTTP answer arrived, whatever its status (store the
     * status through http_code and a NUL-terminated body, or NULL for an
     * empty one, through out_body). Return nonzero for a transport failure,
     * optionally with a describing text through out_err. Required. */
    int (*http_get)(void *ctx, const char *url, char **out_body,
                    long *http_code, char **out_err);

    /* POST slot; the library never calls it and it may be NULL. */
    int (*http_post)(void *ctx, const char *url, const char *body,
                     const char *ctype, char **out_body, long *http_code,
                     char **out_err);

    /* Releases a text handed back by http_get. Called exactly twice per
     * request, with the body first and then the error text, each even when
     * NULL. When this pointer is NULL the library calls free() on both, so
     * the texts must then come from malloc(). */
    void (*free_buf)(void *ctx, void *ptr);
} tamrex_io;

#ifdef __cplusplus
}
#endif

#endif /* TAMREX_IO_H */

/* lvmeta_cache.h - the host kit's persistent response cache, one SQLite file.
 *
 * The curl backend asks the cache before each request and tells it what came
 * back; the cache decides what is stored, what is fresh, what to revalidate
 * and what to hand back instead of a failure:
 *
 *     lvcache_lookup l;
 *     if (lvcache_begin_at(c, url, sent_to, 0, &l) == LVCACHE_FRESH) -> answer l.body
 *     else send the request, with If-None-Match: l.etag and
 *          If-Modified-Since: l.last_modified when they are set, then
 *          lvcache_finish(c, &l, &answer, stale_if_error) says whether to
 *          hand back the network's answer or l.body with l.status
 *     lvcache_lookup_free(&l);
 *
 * What is kept:
 *  - The key is the URL the request is really sent to (after any override
 *    of its base) without the services' credential parameters (their
 *    descriptors' credential_params: api_key, apikey): no
 *    key ever reaches the file, and answers of a test server never stand
 *    for the service's own. Each entry records its origin (scheme, host and
 *    port it came from).
 *  - Only 2xx answers with a body of at most LVMETA_CURL_MAX_BODY bytes, and
 *    none marked Cache-Control: no-store (which also drops an older entry).
 *  - Freshness comes from Cache-Control max-age (no-cache means 0; a
 *    max-age given twice makes the answer stale), else Expires against
 *    Date, less Age; an answer without any of them is fresh for a default
 *    by the kind of request (lvcache_default_lifetime): day lists (TMDb
 *    airing_today, on_the_air) 1 hour, searches and discover lists 6 hours,
 *    details and lookups 24 hours. Never beyond 180 days. An answer whose
 *    Date is more than LVCACHE_MAX_CLOCK_SKEW_S from the local clock is
 *    stored stale, and an entry stored later than that ahead of the local
 *    clock is not fresh: freshness is never trusted to a wrong clock.
 *  - ETag and Last-Modified are kept as validators; a 304 to a request that
 *    sent one refreshes the entry (with the 304's own freshness, else the
 *    lifetime it had before) and its stored body is handed back with its
 *    stored status. A 304 to a request that sent none is an answer like
 *    any other.
 *  - With stale_if_error, a stale entry answers for a request that got no
 *    answer, a 429, a 5xx or iTunes' 403, for at most stale_max_s (default
 *    7 days) past its freshness.
 *  - The stored bytes (texts and bodies) stay under a cap, default 256 MiB:
 *    a store evicts the least recently used entries beyond it.
 *  - A hit writes nothing: the recency of entries and the counters are kept
 *    in memory and written in one transaction every LVCACHE_FLUSH_HITS
 *    hits, LVCACHE_FLUSH_INTERVAL_S seconds, store, or at close.
 *
 * Every row is checked as it is read (its status 2xx, its body a blob no
 * larger than the network would give, its texts and times sane; the body
 * is not read at all when its length is wrong) and a bad one is dropped.
 * The stored byte count is recounted from the rows on open.
 *
 * Privacy: a new file is made 0600 (SQLite gives its WAL the same mode); an
 * existing one of this user is made so. A file, WAL or folder that another
 * user owns or may write (a folder with the sticky bit excepted) is
 * refused: the cache is not used, and the notify hook is told
 * (LVCACHE_EVENT_REFUSED).
 *
 * Failure never reaches a request. A cache of this kind (SQLite application
 * id 'LVMC') that is corrupt is moved aside under a name of its own
 * (PATH.corrupt, else PATH.corrupt-2, ...) and recreated; one of an older
 * layout is emptied and laid out anew. Any other file (not SQLite, another
 * program's database, a newer layout) is never written or moved. A file
 * that cannot be opened, is locked beyond the busy timeout or is read-only
 * is bypassed for what it cannot do (another attempt to open it follows
 * after 30 seconds); a full disk only stops storing. Each such case counts
 * in errors (and the move aside in recoveries) and is told to the notify
 * hook.
 *
 * Threads: one lvcache may be used from any number of threads at once (one
 * connection behind a mutex); several lvcache in several processes may
 * share one file (WAL mode, a busy timeout). A process killed while storing
 * loses at most the answers it was storing, and the recency and counters
 * of its last hits. Do not use an lvcache across fork(); open another in
 * the child.
 */
#ifndef LVMETA_CACHE_H
#define LVMETA_CACHE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size cap used when the options leave it at 0 (256 MiB). */
#define LVCACHE_DEFAULT_MAX_BYTES (256LL * 1024 * 1024)
/* Longest wait for another connection's write lock, used for 0 (ms). */
#define LVCACHE_DEFAULT_BUSY_TIMEOUT_MS 1000
/* The longest freshness lifetime given to any answer (180 days, in s). */
#define LVCACHE_MAX_LIFETIME_S (180LL * 24 * 3600)
/* How long past its freshness a stale entry may stand in, used for 0. */
#define LVCACHE_DEFAULT_STALE_MAX_S (7LL * 24 * 3600)
/* How far an answer's Date (with its Age) and the local clock may differ
 * before the answer's freshness is not trusted (15 minutes, in s). */
#define LVCACHE_MAX_CLOCK_SKEW_S (15LL * 60)
/* Hits, or seconds, after which the recency and counters kept in memory
 * are written. */
#define LVCACHE_FLUSH_HITS 64
#define LVCACHE_FLUSH_INTERVAL_S 30

typedef struct lvcache lvcache;

typedef struct lvcache_options {
    long long max_bytes;  /* cap of the stored bytes; 0: the default */
    int busy_timeout_ms;  /* 0: the default */
    long long stale_max_s; /* how long past freshness a stale entry may
                            * stand in for a failure; 0: the default */
    int read_only;        /* nonzero: look only (lvcache_summarize): the
                           * file is never made, laid out, moved aside or
                           * written, and nothing is left beside it */
    /* Told of served stale answers and of trouble with the file (events
     * below), with a text naming the URL key or the file. Called outside
     * the cache's lock, from the thread of the request. */
    void (*notify)(void *ctx, int event, const char *text);
    void *notify_ctx;
} lvcache_options;

/* Events of the notify hook. */
enum {
    LVCACHE_EVENT_STALE = 1,     /* a stale answer stood in for a failure */
    LVCACHE_EVENT_RECOVERED = 2, /* an unreadable file was moved aside */
    LVCACHE_EVENT_BYPASSED = 3,  /* the file cannot be used for now */
    LVCACHE_EVENT_NOT_STORED = 4, /* a store failed (disk full, read-only) */
    LVCACHE_EVENT_REFUSED = 5     /* another user owns or may write the file */
};

/* Opens (creating when missing, mode 0600) the cache file at path. Returns
 * NULL only for a NULL or empty path, a negative option or exhausted
 * memory: a file that cannot be used yields a cache that bypasses it. */
lvcache *lvcache_open(const char *path, const lvcache_options *opts);

/* Writes the recency of its hits, adds this process's counters to the
 * file's totals and closes it; NULL is ignored. No other call on c may run
 * or follow. */
void lvcache_close(lvcache *c);

/* The cache key of url: url with every api_key and apikey query parameter
 * removed (names compared without case, percent escapes decoded). New heap
 * text; NULL for a NULL url or exhausted memory. */
char *lvcache_key(const char *url);

/* The default freshness lifetime of a request (seconds), by its kind: the
 * lifetimes its service's descriptor gives (lvmeta_service_lifetime), 24
 * hours for a server no descriptor speaks for. */
long long lvcache_default_lifetime(const char *key);

/* The descriptor of the service whose host url names (compared without
 * case), or NULL. */
const struct lvmeta_service_info *lvcache_service_of(const char *url);

/* url with the value of every api_key and apikey query parameter replaced
 * by "***", for messages. New heap text; NULL for a NULL url or exhausted
 * memory. */
char *lvcache_masked_url(const char *url);

/* The origin of an absolute URL: its scheme and host in lower case and its
 * port, "https://api.themoviedb.org:443". New heap text; NULL when url has
 * no "scheme://" or memory runs out. */
char *lvcache_origin(const char *url);

/* What lvcache_begin found. */
enum { LVCACHE_NONE = 0, LVCACHE_FRESH = 1, LVCACHE_STALE = 2 };

/* What lvcache_begin found and lvcache_finish needs; every text is owned
 * (heap) and released by lvcache_lookup_free. */
typedef struct lvcache_lookup {
    char *key;            /* the entry's key (of the URL sent to) */
    char *service_key;    /* the key of the request's own URL */
    int found;            /* LVCACHE_NONE, _FRESH or _STALE */
    long status;          /* stored status (2xx) when found */
    char *body;           /* stored body, NUL-terminated, when found */
    size_t body_len;
    char *etag;           /* validators to send, NULL when none */
    char *last_modified;
    long long lifetime_s; /* the entry's freshness lifetime */
    long long stored_at_s; /* when it was stored or last confirmed (epoch s) */
    long long fresh_until_ms; /* when it stops being fresh (epoch ms) */
    /* The values of the request URL's key parameters, each followed by its
     * NUL and an empty one ending the list (NULL: none): a body that echoes
     * one is stored with it masked. */
    char *url_keys;
} lvcache_lookup;

/* Looks up a request for url (the service's URL, which decides the default
 * lifetime and which statuses mean "busy") sent to sent_to (the URL after
 * overrides, which makes the key; NULL: url itself). Returns LVCACHE_FRESH
 * (a hit: answer l->body with l->status; take the body by setting l->body
 * to NULL), LVCACHE_STALE (an entry to revalidate or fall back on) or
 * LVCACHE_NONE. With revalidate, a fresh entry is reported as stale. c may
 * be NULL (no cache: LVCACHE_NONE). *l is filled in every case and must be
 * released with lvcache_lookup_free; a miss for lack of memory leaves
 * l->key NULL, which lvcache_finish takes as "do nothing". */
int lvcache_begin_at(lvcache *c, const char *url, const char *sent_to, int revalidate,
                     lvcache_lookup *l);
/* lvcache_begin_at for a request sent to url itself. */
int lvcache_begin(lvcache *c, const char *url, int revalidate, lvcache_lookup *l);

/* The response headers the cache reads, as received (NULL when absent;
 * several Cache-Control lines joined with ", "). */
typedef struct lvcache_headers {
    const char *cache_control, *expires, *date, *age, *etag, *last_modified;
} lvcache_headers;

/* What the network gave for a request. */
typedef struct lvcache_answer {
    int transport_ok; /* an HTTP answer arrived */
    long status;
    const char *body; /* NULL or empty for none */
    size_t body_len;
    lvcache_headers headers;
} lvcache_answer;

/* What lvcache_finish tells the caller to hand back. */
enum {
    LVCACHE_USE_NETWORK = 0, /* the network's answer, unchanged */
    LVCACHE_USE_STORED = 1,  /* a 304 refreshed the entry: l->body, l->status */
    LVCACHE_USE_STALE = 2    /* a stale entry stands in for a failure */
};

/* Records the network's answer a for the request looked up in l: stores a
 * storable answer (evicting beyond the cap), drops the entry of a no-store
 * answer, refreshes the entry on a 304 to a request that sent l's
 * validators. Returns one of LVCACHE_USE_*. */
int lvcache_finish(lvcache *c, lvcache_lookup *l, const lvcache_answer *a, int stale_if_error);

void lvcache_lookup_free(lvcache_lookup *l);

/* Counters of one cache since it was opened (or, in a summary, the file's
 * totals over every process that closed it, plus this one's). */
typedef struct lvcache_counters {
    uint64_t hits;          /* answered fresh from the file, no request */
    uint64_t misses;        /* a request went out (no entry, or stale) */
    uint64_t revalidations; /* 304s that refreshed an entry */
    uint64_t stores;        /* answers written */
    uint64_t evictions;     /* entries removed to stay under the cap */
    uint64_t stale_served;  /* stale entries handed back for a failure */
    uint64_t errors;        /* failed cache operations (none failed a request) */
    uint64_t recoveries;    /* unreadable files moved aside */
} lvcache_counters;

void lvcache_counters_get(lvcache *c, lvcache_counters *out);

typedef struct lvcache_summary {
    long long entries, fresh_entries, bytes, max_bytes;
    long long file_bytes; /* the file and its WAL on disk */
    int usable;           /* 0: the file is bypassed */
    lvcache_counters totals;
} lvcache_summary;

/* What the file holds (its byte count recounted from the rows). Returns 0,
 * or -1 when the file is bypassed (then only usable, max_bytes and this
 * process's counters are filled in). Writes nothing but this process's own
 * counters (none with read_only). */
int lvcache_summarize(lvcache *c, lvcache_summary *out);

/* Removes every entry and the stored totals, and shrinks the file. Returns
 * 0, or -1 when the file cannot be written. */
int lvcache_clear(lvcache *c);

/* For tests: a clock in milliseconds since the epoch in place of the real
 * one (NULL restores it), and a bound on the file's pages (SQLite's
 * max_page_count), which makes stores beyond it fail as on a full disk. */
void lvcache_set_clock(lvcache *c, int64_t (*now_ms)(void *ctx), void *ctx);
int lvcache_set_max_pages(lvcache *c, long pages);

#ifdef __cplusplus
}

/* The counters by the names the file keeps their totals under, which are
 * also the names the tool shows. */
struct lvcache_counter_field {
    const char *name;
    uint64_t lvcache_counters::*field;
};
inline constexpr lvcache_counter_field lvcache_counter_fields[] = {
    {"hits", &lvcache_counters::hits},
    {"misses", &lvcache_counters::misses},
    {"revalidations", &lvcache_counters::revalidations},
    {"stores", &lvcache_counters::stores},
    {"evictions", &lvcache_counters::evictions},
    {"stale_served", &lvcache_counters::stale_served},
    {"errors", &lvcache_counters::errors},
    {"recoveries", &lvcache_counters::recoveries},
};
#endif

#endif /* LVMETA_CACHE_H */

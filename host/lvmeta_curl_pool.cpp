// The handle pool: curl easy handles made once with the backend's fixed
// settings and kept per server, so that each keeps its connection (and its
// parsed CA store) from one request to the next. A server is its origin
// (scheme, host and port, normalised), never more: user names and spellings
// of one server share its handles. A server never has more handles than
// max_host_connections, which bounds its connections; handles idle past
// idle_ms are closed when the backend is next used, and a server left
// without handles is forgotten.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "lvmeta_curl_internal.h"

namespace {

constexpr int k_prune_batch = 16;


// The server of key, or -1 when it has none.
long find_server_locked(const lvcurl_pool &p, const char *key, size_t len) {
    for (size_t i = 0; i < p.nservers; ++i)
        if (p.servers[i].key_len == len && memcmp(p.servers[i].key, key, len) == 0) return long(i);
    return -1;
}

// Forgets server i once it has no handle left, so that the list holds only
// servers in use (a server that redirects to ever new names cannot grow it).
void drop_if_unused_locked(lvcurl_pool &p, size_t i) {
    lvcurl_server &s = p.servers[i];
    if (s.handles > 0 || s.nidle > 0) return;
    free(s.key);
    free(s.idle);
    p.servers[i] = p.servers[--p.nservers];
}

// Finds the server of key, adding it when new; -1 when memory runs out.
long server_index_locked(lvmeta_curl *c, const char *key, size_t len) {
    lvcurl_pool &p = c->pool;
    long found = find_server_locked(p, key, len);
    if (found >= 0) return found;
    char *copy = strndup(key, len);
    auto *idle = static_cast<lvcurl_idle *>(
        calloc(size_t(c->max_host_connections), sizeof(lvcurl_idle)));
    auto *grown = copy && idle ? static_cast<lvcurl_server *>(
                                     realloc(p.servers, (p.nservers + 1) * sizeof(lvcurl_server)))
                               : nullptr;
    if (!grown) {
        free(copy);
        free(idle);
        return -1;
    }
    p.servers = grown;
    p.servers[p.nservers] = lvcurl_server{copy, len, 0, idle, 0};
    return long(p.nservers++);
}

// Closes handles idle for longer than the bound, a batch at a time so that
// no connection is closed with the pool's lock held.
void prune(lvmeta_curl *c) {
    int64_t cutoff = lvcurl_now_ms() - c->idle_ms;
    for (;;) {
        CURL *stale[k_prune_batch];
        int n = 0;
        pthread_mutex_lock(&c->pool.mu);
        for (size_t i = 0; i < c->pool.nservers && n < k_prune_batch; ++i) {
            lvcurl_server &s = c->pool.servers[i];
            int drop = 0;
            while (drop < s.nidle && n < k_prune_batch && s.idle[drop].since_ms <= cutoff)
                stale[n++] = s.idle[drop++].h;
            if (!drop) continue;
            memmove(s.idle, s.idle + drop, size_t(s.nidle - drop) * sizeof *s.idle);
            s.nidle -= drop;
            s.handles -= drop;
            drop_if_unused_locked(c->pool, i--);
        }
        if (n) pthread_cond_broadcast(&c->pool.returned);
        pthread_mutex_unlock(&c->pool.mu);
        for (int i = 0; i < n; ++i) curl_easy_cleanup(stale[i]);
        if (n < k_prune_batch) return;
    }
}

size_t discard_body(char *, size_t size, size_t nmemb, void *) { return size * nmemb; }

// A handle with every setting that stays the same between requests.
CURL *make_handle(const lvmeta_curl *c) {
    CURL *h = curl_easy_init();
    if (!h) return nullptr;
    CURLcode e = CURLE_OK;
    auto set = [&e](CURLcode r) {
        if (e == CURLE_OK) e = r;
    };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_SHARE, c->share));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, c->user_agent));
    set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS)));
    set(curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    if (c->ca_file || c->ca_dir || c->ca_pem) {
        // What the host gives replaces libcurl's default store.
        set(curl_easy_setopt(h, CURLOPT_CAINFO, c->ca_file));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, c->ca_dir));
        if (c->ca_pem) {
            curl_blob blob{c->ca_pem, strlen(c->ca_pem), CURL_BLOB_COPY};
            set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
        }
    }
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(LVMETA_CURL_MAX_BODY)));
    // Until a request points them at its own sinks.
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body));
    if (e != CURLE_OK) {
        curl_easy_cleanup(h);
        return nullptr;
    }
    return h;
}

}  // namespace

bool lvcurl_pool_init(lvcurl_pool *p) {
    *p = lvcurl_pool{};
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&p->returned, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) return false;
    if (pthread_mutex_init(&p->mu, nullptr) != 0) {
        pthread_cond_destroy(&p->returned);
        return false;
    }
    return true;
}

void lvcurl_pool_close(lvcurl_pool *p) {
    for (size_t i = 0; i < p->nservers; ++i) {
        lvcurl_server &s = p->servers[i];
        for (int k = 0; k < s.nidle; ++k) curl_easy_cleanup(s.idle[k].h);
        free(s.idle);
        free(s.key);
    }
    free(p->servers);
    pthread_cond_destroy(&p->returned);
    pthread_mutex_destroy(&p->mu);
}

lvcurl_take lvcurl_pool_take(lvmeta_curl *c, const char *url, int64_t deadline_ms, CURL **out) {
    prune(c);
    char key[LVCURL_ORIGIN_MAX];
    size_t len = lvcurl_origin(url, key, sizeof key);
    if (!len) return lvcurl_take::bad_url;
    timespec until{time_t(deadline_ms / 1000), long(deadline_ms % 1000) * 1000000};
    pthread_mutex_lock(&c->pool.mu);
    for (;;) {
        long i = server_index_locked(c, key, len);
        if (i < 0) {
            pthread_mutex_unlock(&c->pool.mu);
            return lvcurl_take::oom;
        }
        lvcurl_server &s = c->pool.servers[i];
        if (s.nidle) {
            // The most recent one: its connection is the likeliest to be alive.
            *out = s.idle[--s.nidle].h;
            pthread_mutex_unlock(&c->pool.mu);
            return lvcurl_take::ok;
        }
        if (s.handles < c->max_host_connections) {
            ++s.handles;
            pthread_mutex_unlock(&c->pool.mu);
            *out = make_handle(c);
            if (*out) return lvcurl_take::ok;
            lvcurl_pool_give(c, url, nullptr, false);
            return lvcurl_take::oom;
        }
        if (pthread_cond_timedwait(&c->pool.returned, &c->pool.mu, &until) == ETIMEDOUT) {
            pthread_mutex_unlock(&c->pool.mu);
            return lvcurl_take::timed_out;
        }
    }
}

void lvcurl_pool_give(lvmeta_curl *c, const char *url, CURL *h, bool keep) {
    char key[LVCURL_ORIGIN_MAX];
    size_t len = lvcurl_origin(url, key, sizeof key);
    pthread_mutex_lock(&c->pool.mu);
    long i = len ? find_server_locked(c->pool, key, len) : -1;
    if (i >= 0) {
        lvcurl_server &s = c->pool.servers[i];
        if (keep && h && s.nidle < c->max_host_connections) {
            s.idle[s.nidle++] = lvcurl_idle{h, lvcurl_now_ms()};
            h = nullptr;
        } else {
            --s.handles;
            drop_if_unused_locked(c->pool, size_t(i));
        }
    }
    pthread_cond_broadcast(&c->pool.returned);
    pthread_mutex_unlock(&c->pool.mu);
    if (h) curl_easy_cleanup(h);
}

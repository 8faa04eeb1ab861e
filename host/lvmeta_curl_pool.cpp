// The handle pool: curl easy handles made once with the backend's fixed
// settings and kept per server, so that each keeps its TLS sessions from
// one request to the next, and the count of transfers each server runs,
// which bounds its connections. A server is its origin (scheme, host and
// port, normalised), never more: user names and spellings of one server
// share its handles. Connections live in the engine's multi handle; the
// pool learns their sockets from libcurl so that a connection idle past
// idle_ms is shut the next time the backend is used. Everything here runs
// on the engine thread.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lvmeta_curl_internal.h"

namespace {

lvcurl_server *find_server(lvmeta_curl *c, const char *key, size_t len) {
    for (lvcurl_server *s = c->engine.servers; s; s = s->next)
        if (s->key_len == len && memcmp(s->key, key, len) == 0) return s;
    return nullptr;
}

}  // namespace

// Forgets s once nothing refers to it, so that the list holds only servers
// in use (a server that redirects to ever new names cannot grow it).
void lvcurl_server_release(lvmeta_curl *c, lvcurl_server *s) {
    if (s->in_use > 0 || s->nidle > 0 || s->wait_head) return;
    for (lvcurl_server **p = &c->engine.servers; *p; p = &(*p)->next) {
        if (*p != s) continue;
        *p = s->next;
        free(s->idle);
        free(s->idle_since_ms);
        free(s);
        return;
    }
}

namespace {

size_t discard_body(char *, size_t size, size_t nmemb, void *) { return size * nmemb; }

// A handle with every setting that stays the same between requests.
CURL *make_handle(lvmeta_curl *c, lvcurl_server *s) {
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
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // The CA store a file, a folder or the default store make is parsed
    // once and kept by the multi handle for every later connection.
    set(curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, -1L));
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
    set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, lvcurl_open_socket));
    set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, s));
    set(curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, lvcurl_close_socket));
    set(curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, c));
    // Until a request points them at its own sinks.
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body));
    if (e != CURLE_OK) {
        curl_easy_cleanup(h);
        return nullptr;
    }
    return h;
}

long find_socket(const lvcurl_engine &e, curl_socket_t fd) {
    for (size_t i = 0; i < e.nsockets; ++i)
        if (e.sockets[i].fd == fd) return long(i);
    return -1;
}

}  // namespace

lvcurl_server *lvcurl_server_for(lvmeta_curl *c, const char *url, bool *bad_url) {
    char key[LVCURL_ORIGIN_MAX];
    size_t len = lvcurl_origin(url, key, sizeof key);
    *bad_url = len == 0;
    if (!len) return nullptr;
    if (lvcurl_server *s = find_server(c, key, len)) return s;
    auto *s = static_cast<lvcurl_server *>(calloc(1, sizeof(lvcurl_server)));
    size_t slots = size_t(c->max_host_connections);
    if (s) s->idle = static_cast<CURL **>(calloc(slots, sizeof(CURL *)));
    if (s && s->idle) s->idle_since_ms = static_cast<int64_t *>(calloc(slots, sizeof(int64_t)));
    if (!s || !s->idle || !s->idle_since_ms) {
        if (s) free(s->idle);
        free(s);
        return nullptr;
    }
    memcpy(s->key, key, len + 1);
    s->key_len = len;
    s->owner = c;
    s->next = c->engine.servers;
    c->engine.servers = s;
    return s;
}

CURL *lvcurl_handle_take(lvmeta_curl *c, lvcurl_server *s) {
    CURL *h = s->nidle ? s->idle[--s->nidle] : make_handle(c, s);
    if (h) ++s->in_use;
    return h;
}

void lvcurl_handle_give(lvmeta_curl *c, lvcurl_server *s, CURL *h, bool keep) {
    --s->in_use;
    if (keep && s->nidle < c->max_host_connections) {
        s->idle_since_ms[s->nidle] = lvcurl_now_ms();
        s->idle[s->nidle++] = h;
    } else {
        curl_easy_cleanup(h);
    }
    lvcurl_server_release(c, s);
}

void lvcurl_pool_prune(lvmeta_curl *c) {
    int64_t now = lvcurl_now_ms();
    int64_t cutoff = now - c->idle_ms;
    for (lvcurl_server *s = c->engine.servers, *next; s; s = next) {
        next = s->next;
        int drop = 0;
        while (drop < s->nidle && s->idle_since_ms[drop] <= cutoff)
            curl_easy_cleanup(s->idle[drop++]);
        if (!drop) continue;
        memmove(s->idle, s->idle + drop, size_t(s->nidle - drop) * sizeof *s->idle);
        memmove(s->idle_since_ms, s->idle_since_ms + drop,
                size_t(s->nidle - drop) * sizeof *s->idle_since_ms);
        s->nidle -= drop;
        lvcurl_server_release(c, s);
    }
    // A connection is known idle only while its server runs no transfer;
    // shutting its socket makes libcurl find it dead and close it.
    lvcurl_engine &e = c->engine;
    for (size_t i = 0; i < e.nsockets; ++i) {
        lvcurl_socket &k = e.sockets[i];
        if (!k.idle_since_ms || k.idle_since_ms > cutoff) continue;
        lvcurl_server *s = find_server(c, k.server, strlen(k.server));
        if (s && s->in_use > 0) continue;
        shutdown(k.fd, SHUT_RDWR);
        k.idle_since_ms = 0;
    }
}

void lvcurl_pool_close(lvmeta_curl *c) {
    for (lvcurl_server *s = c->engine.servers, *next; s; s = next) {
        next = s->next;
        for (int k = 0; k < s->nidle; ++k) curl_easy_cleanup(s->idle[k]);
        free(s->idle);
        free(s->idle_since_ms);
        free(s);
    }
    c->engine.servers = nullptr;
}

curl_socket_t lvcurl_open_socket(void *ctx, curlsocktype, struct curl_sockaddr *addr) {
    lvcurl_server *s = static_cast<lvcurl_server *>(ctx);
    lvcurl_engine &e = s->owner->engine;
    if (e.nsockets == e.sockets_cap) {
        size_t cap = e.sockets_cap ? e.sockets_cap * 2 : 16;
        auto *grown = static_cast<lvcurl_socket *>(realloc(e.sockets, cap * sizeof(lvcurl_socket)));
        if (!grown) return CURL_SOCKET_BAD;
        e.sockets = grown;
        e.sockets_cap = cap;
    }
    curl_socket_t fd = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    lvcurl_socket &k = e.sockets[e.nsockets++];
    k.fd = fd;
    memcpy(k.server, s->key, s->key_len + 1);
    k.idle_since_ms = 0;
    return fd;
}

int lvcurl_close_socket(void *ctx, curl_socket_t fd) {
    lvcurl_engine &e = static_cast<lvmeta_curl *>(ctx)->engine;
    long i = find_socket(e, fd);
    if (i >= 0) e.sockets[i] = e.sockets[--e.nsockets];
    return close(fd);
}

void lvcurl_socket_idle(lvmeta_curl *c, curl_socket_t fd) {
    long i = find_socket(c->engine, fd);
    if (i >= 0) {
        int64_t now = lvcurl_now_ms();
        c->engine.sockets[i].idle_since_ms = now > 0 ? now : 1;
    }
}

size_t lvcurl_pool_servers(const lvmeta_curl *c) {
    size_t n = 0;
    for (const lvcurl_server *s = c->engine.servers; s; s = s->next) ++n;
    return n;
}

// The response cache's rules: HTTP freshness from an answer's headers or
// its service's default lifetimes, validators, the failures a stale entry
// may stand in for, and the cache keys and masked texts of URLs, none of
// which needs the file.
#include "lvmeta_cache_rules.h"

#include <ctype.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "lvmeta_curl_io.h"

namespace {

constexpr long long k_hour = 3600;
// Freshness of a request to a server no service descriptor speaks for.
constexpr long long k_default_lifetime = 24 * k_hour;

constexpr int k_service_ids[] = {LVMETA_SERVICE_TMDB, LVMETA_SERVICE_OMDB, LVMETA_SERVICE_ITUNES};

bool is_hex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

int hex_value(char ch) {
    return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

// True when a query parameter name (as written, percent escapes and all) is
// one of the services' credential parameters.
bool is_credential(const char *name, size_t n) {
    char decoded[16];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        if (m == sizeof decoded) return false;
        char ch = name[i];
        if (ch == '%' && i + 2 < n && is_hex(name[i + 1]) && is_hex(name[i + 2])) {
            ch = char(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2]));
            i += 2;
        }
        decoded[m++] = ch;
    }
    // Any service's credential counts, whatever the host: a key must never
    // reach the file, even on a URL no descriptor speaks for.
    for (int id : k_service_ids) {
        const lvmeta_service_info *svc = lvmeta_service(id);
        const char *const *cred = svc ? svc->credential_params : nullptr;
        for (; cred && *cred; ++cred)
            if (strlen(*cred) == m && strncasecmp(decoded, *cred, m) == 0) return true;
    }
    return false;
}

// Delta-seconds (digits only), clamped to 2^31 as HTTP caches do; -1 when
// the text is not one.
long long delta_seconds(const char *s, size_t n) {
    if (n == 0) return -1;
    long long v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        if (v < 2147483648LL) v = v * 10 + (s[i] - '0');
    }
    return v < 2147483648LL ? v : 2147483648LL;
}

struct directives {
    bool no_store = false, no_cache = false, max_age_given = false;
    long long max_age = 0;
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

// The directives of a Cache-Control value ("a, b=1, c=\"2\""); names are
// compared without case.
directives parse_cache_control(const char *cc) {
    directives d;
    int max_ages = 0;
    for (const char *p = cc ? cc : ""; *p;) {
        p += strspn(p, " \t,");
        size_t len = strcspn(p, ",");
        size_t name_len = strcspn(p, "=,");
        const char *value = p + name_len + 1;  // meaningful when '=' ended the name
        size_t value_len = name_len < len ? len - name_len - 1 : 0;
        while (name_len && is_blank(p[name_len - 1])) --name_len;
        while (value_len && is_blank(*value)) ++value, --value_len;
        while (value_len && is_blank(value[value_len - 1])) --value_len;
        if (value_len >= 2 && value[0] == '"' && value[value_len - 1] == '"') ++value, value_len -= 2;
        auto is = [&](const char *name) {
            return strlen(name) == name_len && strncasecmp(p, name, name_len) == 0;
        };
        if (is("no-store")) {
            d.no_store = true;
        } else if (is("no-cache")) {
            d.no_cache = true;  // also its field-qualified form: take it whole
        } else if (is("max-age")) {
            // An invalid max-age makes the answer stale, never fresher.
            long long v = delta_seconds(value, value_len);
            d.max_age = v < 0 ? 0 : v;
            d.max_age_given = true;
            ++max_ages;
        }
        p += len;
    }
    // RFC 9111 4.2.1 lets a cache take the first of several values of one
    // directive or consider the answer stale. Stale it is: "max-age=0,
    // max-age=3600" cannot tell which the server meant, and asking again is
    // the reading that never serves an answer longer than it allowed.
    if (max_ages > 1) d.max_age = 0;
    return d;
}


// One HTTP date, or -1. The backend joins repeated header lines with ", ",
// and a date holds at most one comma ("Thu, 01 Jan 2026 ..."): more mean
// several dates, which make none.
time_t http_date(const char *text) {
    if (!text) return time_t(-1);
    const char *comma = strchr(text, ',');
    if (comma && strchr(comma + 1, ',')) return time_t(-1);
    return curl_getdate(text, nullptr);
}

}  // namespace

lvcache_freshness lvcache_freshness_of(const lvcache_headers *h, const char *key, long long now_s) {
    lvcache_freshness f;
    directives d = parse_cache_control(h ? h->cache_control : nullptr);
    f.storable = !d.no_store;
    long long age = h && h->age ? delta_seconds(h->age, strlen(h->age)) : -1;
    if (age > 0) f.age_s = age;
    time_t date = http_date(h ? h->date : nullptr);
    // A Date that, with the Age the answer admits, is far from the local
    // clock means one of the two clocks is wrong, and either way the time
    // the answer stays fresh cannot be told: it is stored stale, to be
    // revalidated. (Within the bound Expires is read against Date, so a
    // little skew neither stretches nor shrinks it.)
    if (date != time_t(-1)) {
        long long skew = now_s - (long long)date - f.age_s;
        if (skew > LVCACHE_MAX_CLOCK_SKEW_S || skew < -LVCACHE_MAX_CLOCK_SKEW_S) {
            f.given = true;
            f.lifetime_s = 0;
            return f;
        }
    }
    if (d.no_cache) {
        f.given = true;
        f.lifetime_s = 0;
    } else if (d.max_age_given) {
        f.given = true;
        f.lifetime_s = d.max_age;
    } else if (h && h->expires) {
        // An Expires that cannot be read (two of them joined among them)
        // means "already expired".
        f.given = true;
        time_t expires = http_date(h->expires);
        long long base = date == time_t(-1) ? now_s : (long long)date;
        f.lifetime_s = expires == time_t(-1) ? 0 : (long long)expires - base;
    } else {
        f.lifetime_s = lvcache_default_lifetime(key);
    }
    if (f.lifetime_s < 0) f.lifetime_s = 0;
    if (f.lifetime_s > LVCACHE_MAX_LIFETIME_S) f.lifetime_s = LVCACHE_MAX_LIFETIME_S;
    return f;
}

// A validator worth keeping: short and printable, since it goes back into a
// request header.
bool lvcache_usable_validator(const char *v) {
    if (!v || !*v) return false;
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(v); *p; ++p, ++n)
        if (*p < 0x20 || *p > 0x7e || n == k_lvcache_max_validator) return false;
    return true;
}

// Statuses for which a stale entry may stand in: the service is limiting or
// failing, by HTTP's rules or by its own (iTunes says "too many requests"
// with a 403).
bool lvcache_is_failure_status(long status, const char *key) {
    if (status == 429 || (status >= 500 && status <= 599)) return true;
    const lvmeta_service_info *svc = lvcache_service_of(key);
    for (int i = 0; svc && i < svc->busy_status_count; ++i)
        if (svc->busy_statuses[i] == status) return true;
    return false;
}

char *lvcache_key(const char *url) {
    if (!url) return nullptr;
    size_t len = strlen(url);
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) return nullptr;
    size_t query = strcspn(url, "?#");
    memcpy(out, url, query);
    char *w = out + query;
    if (url[query] == '?') {
        // The fragment is never sent, so it is no part of the key either.
        const char *p = url + query + 1;
        const char *end = p + strcspn(p, "#");
        bool first = true;
        while (p < end) {
            const char *amp = static_cast<const char *>(memchr(p, '&', size_t(end - p)));
            size_t seg = amp ? size_t(amp - p) : size_t(end - p);
            size_t name = 0;
            while (name < seg && p[name] != '=') ++name;
            if (seg && !is_credential(p, name)) {
                *w++ = first ? '?' : '&';
                memcpy(w, p, seg);
                w += seg;
                first = false;
            }
            p += seg + (amp ? 1 : 0);
        }
    }
    *w = '\0';
    return out;
}

const lvmeta_service_info *lvcache_service_of(const char *url) {
    const char *sep = url ? strstr(url, "://") : nullptr;
    if (!sep) return nullptr;
    const char *auth = sep + 3;
    size_t auth_len = strcspn(auth, "/?#");
    const char *at = static_cast<const char *>(memrchr(auth, '@', auth_len));
    const char *host = at ? at + 1 : auth;
    size_t host_len = strcspn(host, ":/?#");
    for (int id : k_service_ids) {
        const lvmeta_service_info *svc = lvmeta_service(id);
        if (svc && strlen(svc->host) == host_len && strncasecmp(svc->host, host, host_len) == 0)
            return svc;
    }
    return nullptr;
}

long long lvcache_default_lifetime(const char *key) {
    long seconds = lvmeta_service_lifetime(lvcache_service_of(key), key);
    return seconds >= 0 ? seconds : k_default_lifetime;
}

char *lvcache_masked_url(const char *url) {
    if (!url) return nullptr;
    size_t len = strlen(url);
    // "***" is never longer than a value plus two.
    char *out = static_cast<char *>(malloc(len * 2 + 4));
    if (!out) return nullptr;
    size_t query = strcspn(url, "?#");
    memcpy(out, url, query);
    char *w = out + query;
    const char *p = url + query;
    if (*p == '?') {
        *w++ = *p++;
        const char *end = p + strcspn(p, "#");
        while (p < end) {
            size_t seg = strcspn(p, "&#");
            if (p + seg > end) seg = size_t(end - p);
            size_t name = 0;
            while (name < seg && p[name] != '=') ++name;
            memcpy(w, p, name);
            w += name;
            if (name < seg) {
                *w++ = '=';
                if (is_credential(p, name)) {
                    w = stpcpy(w, "***");
                } else {
                    memcpy(w, p + name + 1, seg - name - 1);
                    w += seg - name - 1;
                }
            }
            p += seg;
            if (p < end && *p == '&') *w++ = *p++;
        }
    }
    strcpy(w, p);  // the fragment, if any
    return out;
}

char *lvcache_origin(const char *url) {
    const char *sep = url ? strstr(url, "://") : nullptr;
    if (!sep || sep == url) return nullptr;
    size_t scheme_len = size_t(sep - url);
    const char *auth = sep + 3;
    size_t auth_len = strcspn(auth, "/?#");
    // Userinfo is no part of where an answer comes from.
    const char *at = static_cast<const char *>(memchr(auth, '@', auth_len));
    if (at) {
        auth_len -= size_t(at + 1 - auth);
        auth = at + 1;
    }
    const char *colon = nullptr;
    if (auth_len && auth[0] == '[') {  // an IPv6 address
        const char *close = static_cast<const char *>(memchr(auth, ']', auth_len));
        if (close && size_t(close + 1 - auth) < auth_len && close[1] == ':') colon = close + 1;
    } else {
        colon = static_cast<const char *>(memchr(auth, ':', auth_len));
    }
    size_t host_len = colon ? size_t(colon - auth) : auth_len;
    const char *port = colon ? colon + 1 : nullptr;
    size_t port_len = colon ? auth_len - host_len - 1 : 0;
    char default_port[8] = "";
    if (!port_len) {
        if (scheme_len == 5 && strncasecmp(url, "https", 5) == 0) strcpy(default_port, "443");
        else if (scheme_len == 4 && strncasecmp(url, "http", 4) == 0) strcpy(default_port, "80");
        port = default_port;
        port_len = strlen(default_port);
    }
    char *out = static_cast<char *>(malloc(scheme_len + 3 + host_len + 1 + port_len + 1));
    if (!out) return nullptr;
    char *w = out;
    for (size_t i = 0; i < scheme_len; ++i) *w++ = char(tolower(static_cast<unsigned char>(url[i])));
    w = stpcpy(w, "://");
    for (size_t i = 0; i < host_len; ++i) *w++ = char(tolower(static_cast<unsigned char>(auth[i])));
    if (port_len) {
        *w++ = ':';
        memcpy(w, port, port_len);
        w += port_len;
    }
    *w = '\0';
    return out;
}


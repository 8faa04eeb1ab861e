// Text and buffer helpers, error and warning recording, URL redaction,
// percent-escaping and the JSON/date/decimal conversions.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lvmeta_internal.h"

char *lv_strndup(const char *s, size_t n) {
    if (!s || n == SIZE_MAX) return nullptr;
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *lv_strdup(const char *s) { return s ? lv_strndup(s, strlen(s)) : nullptr; }

namespace {

constexpr const char *k_messages[] = {
    "OK",
    "transport failure",
    "HTTP error",
    "auth failed (check the key)",
    "rate limited (back off)",
    "response is not valid JSON",
    "not found",
    "empty result",
    "no API key set for this service",
    "no IO backend installed",
    "invalid argument",
    "out of memory",
};
constexpr int k_message_count = sizeof k_messages / sizeof k_messages[0];

}  // namespace

const char *lv_errstr(int rc) {
    if (rc > 0 || rc <= -k_message_count) return "unknown error";
    return k_messages[-rc];
}

void lv_set_error(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    char *copy = lv_strdup(text);
    char *old;
    {
        lv_lock lk;
        old = g_lv.last_error;
        g_lv.last_error = copy;
    }
    free(old);
}

void lv_add_warning(const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    lv_lock lk;
    if (g_lv.nwarn == g_lv.capwarn && !lv_grow(g_lv.warn, g_lv.capwarn, 8)) return;
    char *copy = lv_strdup(text);
    if (!copy) return;
    g_lv.warn[g_lv.nwarn++] = copy;
}

// ---- lvbuf -----------------------------------------------------------------

int lv_buf_add(lvbuf *b, const void *s, size_t n) {
    if (!b) return -1;
    if (!s || n == 0) {
        if (b->p) b->p[b->n] = '\0';
        return 0;
    }
    if (n > SIZE_MAX - 1 - b->n) return -1;
    size_t need = b->n + n + 1;
    if (need > b->cap) {
        size_t cap = b->cap ? b->cap : 256;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return -1;
            cap *= 2;
        }
        void *grown = realloc(b->p, cap);
        if (!grown) return -1;
        b->p = static_cast<char *>(grown);
        b->cap = cap;
    }
    memcpy(b->p + b->n, s, n);
    b->n += n;
    b->p[b->n] = '\0';
    return 0;
}

int lv_buf_adds(lvbuf *b, const char *s) { return lv_buf_add(b, s, s ? strlen(s) : 0); }

void lv_buf_free(lvbuf *b) {
    if (!b) return;
    free(b->p);
    *b = lvbuf{};
}

// ---- redaction -------------------------------------------------------------

char *lv_redact_url(const char *url) {
    if (!url) return lv_strdup("");

    // Appends that fail for lack of memory are skipped: the output may then
    // miss pieces, but a masked value is never copied into it.
    lvbuf out;
    const char *cur = url;
    for (;;) {
        const char *v3 = strstr(cur, "api_key=");
        const char *omdb = strstr(cur, "apikey=");
        const char *key = v3;
        if (!key || (omdb && omdb < key)) key = omdb;
        const char *bearer = strstr(cur, "Bearer%20");

        if (bearer && (!key || bearer < key)) {
            lv_buf_add(&out, cur, static_cast<size_t>(bearer - cur));
            lv_buf_adds(&out, "Bearer%20***");
            cur = bearer + strlen("Bearer%20");
            cur += strcspn(cur, "&\"");
        } else if (key) {
            lv_buf_add(&out, cur, static_cast<size_t>(key - cur));
            lv_buf_adds(&out, key == v3 ? "api_key=***" : "apikey=***");
            cur = key + strcspn(key, "&");
        } else {
            lv_buf_adds(&out, cur);
            break;
        }
        if (*cur == '\0') break;
    }
    return out.p;
}

// ---- escaping and conversions ----------------------------------------------

namespace {

bool lv_qchar_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int clamp_to_int(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

char *lv_query_escape(const char *s) {
    if (!s) return nullptr;
    size_t len = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        len += lv_qchar_ok(*p) ? 1 : 3;

    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) return nullptr;
    static constexpr char hex[] = "0123456789ABCDEF";
    char *w = out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        if (lv_qchar_ok(*p)) {
            *w++ = static_cast<char>(*p);
        } else {
            *w++ = '%';
            *w++ = hex[*p >> 4];
            *w++ = hex[*p & 0x0F];
        }
    }
    *w = '\0';
    return out;
}

int lv_json_int(yyjson_val *v, int dflt) {
    if (!v) return dflt;
    if (yyjson_is_uint(v)) {
        uint64_t u = yyjson_get_uint(v);
        return u > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(u);
    }
    if (yyjson_is_sint(v)) return clamp_to_int(yyjson_get_sint(v));
    if (yyjson_is_real(v)) {
        double d = yyjson_get_real(v);
        if (d != d) return dflt;  // NaN has no integer value
        if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
        if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
        return static_cast<int>(d);  // truncates toward zero
    }
    if (yyjson_is_str(v)) {
        const char *s = yyjson_get_str(v);
        char *end = nullptr;
        long n = strtol(s, &end, 10);  // saturates at LONG_MIN/LONG_MAX
        return end == s ? dflt : clamp_to_int(n);
    }
    return dflt;
}

int lv_year_from_date(const char *date) {
    if (!date) return -1;
    while (*date && !is_digit(*date)) ++date;
    int year = 0;
    for (int i = 0; i < 4; ++i) {
        if (!is_digit(date[i])) return -1;
        year = year * 10 + (date[i] - '0');
    }
    return year;
}

int lv_permille_from_double_str(const char *s) {
    if (!s) return -1;
    while (*s == ' ') ++s;
    bool negative = *s == '-';
    if (negative) ++s;

    // Magnitudes are capped far above the int range so that the
    // arithmetic never overflows; the final clamp saturates them.
    constexpr long long cap = 1000000000000LL;
    long long whole = 0;
    for (; is_digit(*s); ++s)
        if (whole < cap) whole = whole * 10 + (*s - '0');

    long long frac = 0;
    if (*s == '.') {
        ++s;
        static constexpr int scale[] = {100, 10, 1};
        for (int i = 0; i < 3 && is_digit(s[i]); ++i) frac += (s[i] - '0') * scale[i];
    }
    long long permille = whole * 1000 + frac;
    return clamp_to_int(negative ? -permille : permille);
}

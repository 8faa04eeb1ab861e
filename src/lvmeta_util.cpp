// Text and buffer helpers, error and warning recording, URL redaction,
// percent-escaping and the JSON/date/decimal conversions.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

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

size_t lv_utf8_cut(const char *s, size_t n) {
    // A continuation byte at the cut means the character it belongs to
    // started before it: that whole character goes.
    if ((static_cast<unsigned char>(s[n]) & 0xC0) != 0x80) return n;
    while (n > 0 && (static_cast<unsigned char>(s[n - 1]) & 0xC0) == 0x80) --n;
    return n > 0 ? n - 1 : 0;
}

// ---- masking of recorded texts ------------------------------------------------

namespace {

// A text being written into a fixed buffer; what does not fit is cut at a
// character boundary.
struct bounded_text {
    char *p;
    size_t cap;  // with the terminator
    size_t n = 0;
    bool cut = false;

    void add(const char *s, size_t len) {
        if (cut) return;
        if (len > cap - 1 - n) {
            len = lv_utf8_cut(s, cap - 1 - n);
            cut = true;
        }
        memcpy(p + n, s, len);
        n += len;
        p[n] = '\0';
    }
};

bool hex_value(char c, int *v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else return false;
    return true;
}

// Length of `secret` spelt at t, raw or percent-escaped (either case of
// hex digit), or 0 when it does not stand there.
size_t secret_at(const char *t, const char *secret) {
    size_t len = strlen(secret);
    if (strncmp(t, secret, len) == 0) return len;
    const char *w = t;
    for (const unsigned char *k = reinterpret_cast<const unsigned char *>(secret); *k; ++k) {
        if (lv_qchar_ok(*k) && *w == static_cast<char>(*k)) {
            ++w;
            continue;
        }
        int hi, lo;
        if (w[0] != '%' || !hex_value(w[1], &hi) || !hex_value(w[2], &lo) || hi * 16 + lo != *k)
            return 0;
        w += 3;
    }
    return static_cast<size_t>(w - t);
}

// Where the value of a parameter ends in a text that may be a URL or prose.
bool ends_value(char c) {
    return c == '\0' || c == '&' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '#' ||
           static_cast<unsigned char>(c) <= ' ';
}

// Keys shorter than this are masked only where they stand as a parameter
// value, so that a short key does not garble a text.
constexpr size_t k_secret_anywhere = 6;

// The configured secrets that a recorded text must not show.
struct secrets {
    const char *list[3];
    int n = 0;
    secrets() {
        const lv_config &c = g_lv.config;
        const char *const configured[] = {c.tmdb_key, c.tmdb_bearer, c.omdb_key};
        for (const char *s : configured)
            if (s && *s) list[n++] = s;
    }

    // Length of the secret spelt at t, 0 when none is; `as_value` when t
    // starts a parameter value, where short keys count too.
    size_t at(const char *t, bool as_value) const {
        size_t best = 0;
        for (int i = 0; i < n; ++i) {
            size_t len = secret_at(t, list[i]);
            if (!len) continue;
            if (strlen(list[i]) < k_secret_anywhere && !(as_value && ends_value(t[len]))) continue;
            if (len > best) best = len;
        }
        return best;
    }
};

// Writes `in` into out with every secret masked as "***": each configured
// key or token, raw or percent-escaped, and each value of an "api_key=" or
// "apikey=" parameter. A key is skipped whole before the value's end is
// looked for, so a key holding '&' shows no tail.
void mask_into_locked(const char *in, bounded_text *out) {
    LV_ASSERT_LOCKED();
    static constexpr const char *k_markers[] = {"api_key=", "apikey="};
    secrets keys;
    const char *plain = in;  // start of the text not yet written
    const char *t = in;
    while (*t && !out->cut) {
        bool value_start = t > in && t[-1] == '=';
        if (size_t len = keys.at(t, value_start)) {
            out->add(plain, static_cast<size_t>(t - plain));
            out->add("***", 3);
            plain = t += len;
            continue;
        }
        const char *marker = nullptr;
        for (const char *m : k_markers)
            if (strncmp(t, m, strlen(m)) == 0) marker = m;
        if (!marker) {
            ++t;
            continue;
        }
        t += strlen(marker);
        out->add(plain, static_cast<size_t>(t - plain));
        out->add("***", 3);
        while (!ends_value(*t)) {
            size_t len = keys.at(t, true);
            t += len ? len : 1;
        }
        plain = t;
    }
    out->add(plain, strlen(plain));
}

// Formats, masks and cuts a recorded text into out (cap bytes). The text
// is formatted whole first, so that a key is never cut before it is masked.
void record_text_locked(char *out, size_t cap, const char *fmt, va_list ap) LV_PRINTF(3, 0);

void record_text_locked(char *out, size_t cap, const char *fmt, va_list ap) {
    char small[1024];
    va_list again;
    va_copy(again, ap);
    int len = vsnprintf(small, sizeof small, fmt, ap);
    if (len < 0) small[0] = '\0';
    char *text = small;
    char *heap = nullptr;
    if (len >= static_cast<int>(sizeof small)) {
        heap = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
        if (heap) {
            vsnprintf(heap, static_cast<size_t>(len) + 1, fmt, again);
            text = heap;
        } else {
            // Without room for the whole text, the part that fits is
            // masked; a secret cut at its end cannot be recognised, so
            // whatever could start one goes.
            small[lv_utf8_cut(small, sizeof small - 1)] = '\0';
            char *end = small + strlen(small);
            char *stop = end;
            while (stop > small && !ends_value(stop[-1])) --stop;
            *stop = '\0';
        }
    }
    va_end(again);
    bounded_text masked{out, cap};
    out[0] = '\0';
    mask_into_locked(text, &masked);
    free(heap);
}

}  // namespace

namespace {

void record_error(const char *fmt, va_list ap) LV_PRINTF(1, 0);

void record_error(const char *fmt, va_list ap) {
    char *old;
    {
        lv_lock lk;
        char text[1024];
        record_text_locked(text, sizeof text, fmt, ap);
        old = g_lv.exchange.last_error;
        g_lv.exchange.last_error = lv_strdup(text);
    }
    free(old);
}

}  // namespace

void lv_set_error(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record_error(fmt, ap);
    va_end(ap);
}

int lv_fail(int code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    record_error(fmt, ap);
    va_end(ap);
    return code;
}

void lv_add_warning(const char *fmt, ...) {
    lv_lock lk;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    record_text_locked(text, sizeof text, fmt, ap);
    va_end(ap);

    lv_warnings &w = g_lv.warnings;
    if (w.nwarn == w.capwarn && !lv_grow(w.warn, w.capwarn, 8)) return;
    char *copy = lv_strdup(text);
    if (!copy) return;
    w.warn[w.nwarn++] = copy;
}

// ---- lvbuf -----------------------------------------------------------------

lv_shared_text *lv_shared_new(const char *s, size_t n) {
    if (n > SIZE_MAX - sizeof(lv_shared_text) - 1) return nullptr;
    void *block = malloc(sizeof(lv_shared_text) + n + 1);
    if (!block) return nullptr;
    lv_shared_text *t = new (block) lv_shared_text;
    t->refs.store(1, std::memory_order_relaxed);
    t->len = n;
    if (n) memcpy(t->text(), s, n);
    t->text()[n] = '\0';
    return t;
}

lv_shared_text *lv_shared_of(char *text) { return reinterpret_cast<lv_shared_text *>(text) - 1; }

void lv_shared_hold(lv_shared_text *t) { t->refs.fetch_add(1, std::memory_order_relaxed); }

void lv_shared_release(lv_shared_text *t) {
    if (t && t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        t->~lv_shared_text();
        free(t);
    }
}

namespace {

// Gives a buffer that holds a shared text a copy of its own.
int unshare(lvbuf *b) {
    lv_shared_text *t = b->shared;
    char *copy = static_cast<char *>(malloc(t->len + 1));
    if (!copy) return -1;
    memcpy(copy, t->text(), t->len + 1);
    b->p = copy;
    b->n = t->len;
    b->cap = t->len + 1;
    b->shared = nullptr;
    lv_shared_release(t);
    return 0;
}

}  // namespace

int lv_buf_add(lvbuf *b, const void *s, size_t n) {
    if (!b) return -1;
    if (!s || n == 0) {
        if (b->p && !b->shared) b->p[b->n] = '\0';
        return 0;
    }
    if (b->shared && unshare(b) != 0) return -1;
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
    if (b->shared)
        lv_shared_release(b->shared);
    else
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

bool lv_qchar_ok(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

namespace {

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

int lv_rating_from_text(const char *s) {
    int permille = lv_permille_from_double_str(s) / 10;
    return permille < 0 ? 0 : permille > 1000 ? 1000 : permille;
}

size_t lv_decimal_text(unsigned long long magnitude, bool negative, char (&out)[24]) {
    // Every row's id passes here: the digits are written from the end, two
    // per division, and in 32 bits once the number fits them, where
    // dividing is a cheaper multiplication than in 64.
    static constexpr char k_pairs[] =
        "0001020304050607080910111213141516171819"
        "2021222324252627282930313233343536373839"
        "4041424344454647484950515253545556575859"
        "6061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[20];
    char *w = digits + sizeof digits;
    while (magnitude > UINT32_MAX) {
        w -= 2;
        memcpy(w, k_pairs + 2 * (magnitude % 100), 2);
        magnitude /= 100;
    }
    uint32_t low = static_cast<uint32_t>(magnitude);
    while (low >= 100) {
        w -= 2;
        memcpy(w, k_pairs + 2 * (low % 100), 2);
        low /= 100;
    }
    if (low >= 10) {
        w -= 2;
        memcpy(w, k_pairs + 2 * low, 2);
    } else {
        *--w = static_cast<char>('0' + low);
    }
    size_t len = 0;
    if (negative) out[len++] = '-';
    size_t k = static_cast<size_t>(digits + sizeof digits - w);
    memcpy(out + len, w, k);
    len += k;
    out[len] = '\0';
    return len;
}

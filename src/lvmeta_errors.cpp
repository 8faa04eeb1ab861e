// Result codes and their texts, masking of every recorded text, URL
// redaction, and the flat state's error and warning recording.
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "lv_flat.h"
#include "lv_mask_scan.h"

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

const char *lvmeta_strerror(int code) { return lv_errstr(code); }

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

// Length of `secret` spelt at t (before end), raw or percent-escaped
// (either case of hex digit), or 0 when it does not stand there. A byte
// that a URL escapes counts raw only where the whole secret is raw.
size_t secret_at(const char *t, const char *end, const char *secret) {
    size_t len = strlen(secret);
    if (strncmp(t, secret, len) == 0) return len;
    return lv_mask::spelt_at(t, end, secret, len, lv_qchar_ok);
}

using lv_mask::ends_value;

// Length of one of the secrets spelt at t, 0 when none is; `as_value`
// when t starts a parameter value, where short keys count too.
size_t secret_len_at(const lv_secrets &keys, const char *t, const char *end, bool as_value) {
    size_t best = 0;
    for (int i = 0; i < keys.n; ++i) {
        size_t len = secret_at(t, end, keys.list[i]);
        if (!len) continue;
        if (strlen(keys.list[i]) < lv_mask::k_anywhere && !(as_value && ends_value(t[len]))) continue;
        if (len > best) best = len;
    }
    return best;
}

// Writes `in` into out with every secret masked as "***": each configured
// key or token, raw or percent-escaped, and each value of an "api_key=" or
// "apikey=" parameter. A key is skipped whole before the value's end is
// looked for, so a key holding '&' shows no tail.
void mask_into(const char *in, const lv_secrets &keys, bounded_text *out) {
    const char *plain = in;  // start of the text not yet written
    const char *t = in;
    const char *end = in + strlen(in);
    while (*t && !out->cut) {
        bool value_start = t > in && t[-1] == '=';
        if (size_t len = secret_len_at(keys, t, end, value_start)) {
            out->add(plain, static_cast<size_t>(t - plain));
            out->add("***", 3);
            plain = t += len;
            continue;
        }
        const char *marker = nullptr;
        for (const char *m : lv_mask::k_markers)
            if (strncmp(t, m, strlen(m)) == 0) marker = m;
        if (!marker) {
            ++t;
            continue;
        }
        t += strlen(marker);
        out->add(plain, static_cast<size_t>(t - plain));
        out->add("***", 3);
        while (!ends_value(*t)) {
            size_t len = secret_len_at(keys, t, end, true);
            t += len ? len : 1;
        }
        plain = t;
    }
    out->add(plain, strlen(plain));
}

}  // namespace

void lv_format_masked(char *out, size_t cap, const lv_secrets &secrets, const char *fmt,
                      va_list ap) {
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
    mask_into(text, secrets, &masked);
    free(heap);
}

// ---- the flat state's recording ------------------------------------------------

lv_creds *lv_config_creds() {
    lv_lock lk;
    lv_creds *c = g_lv.config.creds;
    if (c) lv_creds_hold(c);
    return c;
}

namespace {

// Formats and masks a text with the configured keys into out.
void flat_text(char *out, size_t cap, const char *fmt, va_list ap) LV_PRINTF(3, 0);

void flat_text(char *out, size_t cap, const char *fmt, va_list ap) {
    lv_creds *creds = lv_config_creds();
    lv_format_masked(out, cap, lv_creds_secrets(creds), fmt, ap);
    lv_creds_release(creds);
}

void record_error(const char *fmt, va_list ap) LV_PRINTF(1, 0);

void record_error(const char *fmt, va_list ap) {
    char text[1024];
    flat_text(text, sizeof text, fmt, ap);
    char *copy = lv_strdup(text);
    char *old;
    {
        lv_lock lk;
        old = g_lv.exchange.last_error;
        g_lv.exchange.last_error = copy;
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
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    flat_text(text, sizeof text, fmt, ap);
    va_end(ap);
    char *copy = lv_strdup(text);
    if (!copy) return;
    lv_lock lk;
    lv_warnings &w = g_lv.warnings;
    if (w.nwarn == w.capwarn && !lv_grow(w.warn, w.capwarn, 8)) {
        free(copy);
        return;
    }
    w.warn[w.nwarn++] = copy;
}

// ---- redaction -------------------------------------------------------------

namespace {

// Whether one of the secrets may stand in the text: spelt as it is, or
// holding a byte that escaping would change. Every request's URL is
// redacted, and a whole masking pass over it cost a fifth of a small
// answer's work.
bool secret_may_stand_in(const char *text, const lv_secrets &secrets) {
    for (int i = 0; i < secrets.n; ++i) {
        const char *s = secrets.list[i];
        if (strstr(text, s)) return true;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
            if (!lv_qchar_ok(*p)) return true;
    }
    return false;
}

}  // namespace

char *lv_redact_url(const char *url, const lv_secrets &secrets) {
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
    if (!out.p || !secret_may_stand_in(out.p, secrets)) return out.p;
    // A key may also stand elsewhere than as a credential parameter (a
    // path segment, another parameter): it is masked there too.
    bounded_text masked{nullptr, out.n * 2 + 4};
    masked.p = static_cast<char *>(malloc(masked.cap));
    if (!masked.p) {
        lv_buf_free(&out);
        return nullptr;
    }
    masked.p[0] = '\0';
    mask_into(out.p, secrets, &masked);
    lv_buf_free(&out);
    return masked.p;
}

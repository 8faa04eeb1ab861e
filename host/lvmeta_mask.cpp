// Keys masked out of outside text: one scan over the text that replaces
// each key (raw or percent-escaped) and each api_key/apikey value by "***"
// and always moves past what it replaced. No C++ runtime: the curl archive,
// the tool and the JNI glue all compile this file in.
#include "lvmeta_mask.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

constexpr char k_mask[] = "***";
constexpr size_t k_mask_len = sizeof k_mask - 1;
constexpr const char *k_markers[] = {"api_key=", "apikey="};

bool hex_value(char c, int *v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else return false;
    return true;
}

// Where the value of a parameter ends in a text that may be a URL, JSON or
// prose.
bool ends_value(const char *t, const char *end) {
    if (t >= end) return true;
    char c = *t;
    return c == '\0' || c == '&' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '#' ||
           c == '\\' || static_cast<unsigned char>(c) <= ' ';
}

// Length of key spelt at t (before end), raw or with any byte
// percent-escaped in either case of hex digit; 0 when it does not stand
// there.
size_t key_at(const char *t, const char *end, const lvmeta_secret &key) {
    const char *w = t;
    for (size_t i = 0; i < key.len; ++i) {
        unsigned char k = static_cast<unsigned char>(key.p[i]);
        if (w < end && static_cast<unsigned char>(*w) == k) {
            ++w;
            continue;
        }
        int hi, lo;
        if (end - w < 3 || w[0] != '%' || !hex_value(w[1], &hi) || !hex_value(w[2], &lo) ||
            hi * 16 + lo != k)
            return 0;
        w += 3;
    }
    return size_t(w - t);
}

// The longest key spelt at t; short keys count only as a whole parameter
// value (after '=' and up to the value's end).
size_t any_key_at(const char *t, const char *start, const char *end, const lvmeta_secret *keys,
                  size_t n, bool as_value) {
    size_t best = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!keys[i].p || !keys[i].len) continue;
        size_t len = key_at(t, end, keys[i]);
        if (!len) continue;
        bool whole_value = as_value && t > start && t[-1] == '=' && ends_value(t + len, end);
        if (keys[i].len < LVMETA_MASK_ANYWHERE && !whole_value) continue;
        if (len > best) best = len;
    }
    return best;
}

size_t marker_at(const char *t, const char *end) {
    for (const char *m : k_markers) {
        size_t len = strlen(m);
        if (size_t(end - t) >= len && strncasecmp(t, m, len) == 0) return len;
    }
    return 0;
}

}  // namespace

char *lvmeta_mask_text(const char *text, size_t len, const lvmeta_secret *keys, size_t n,
                       size_t *out_len) {
    if (!text && len) return nullptr;
    // A one-byte key becomes three: the output is at most three times the input.
    if (len > (SIZE_MAX - 1) / k_mask_len) return nullptr;
    char *out = static_cast<char *>(malloc(len * k_mask_len + 1));
    if (!out) return nullptr;
    char *o = out;
    const char *t = text, *end = text + len;
    while (t < end) {
        if (size_t k = any_key_at(t, text, end, keys, n, true)) {
            memcpy(o, k_mask, k_mask_len);
            o += k_mask_len;
            t += k;
            continue;
        }
        if (size_t m = marker_at(t, end)) {
            memcpy(o, t, m);
            o += m;
            t += m;
            if (ends_value(t, end)) continue;
            memcpy(o, k_mask, k_mask_len);
            o += k_mask_len;
            // A key is skipped whole, so one holding '&' shows no tail.
            while (!ends_value(t, end)) {
                size_t k = any_key_at(t, text, end, keys, n, false);
                t += k ? k : 1;
            }
            continue;
        }
        *o++ = *t++;
    }
    *o = '\0';
    if (out_len) *out_len = size_t(o - out);
    return out;
}

size_t lvmeta_url_secrets(const char *url, lvmeta_secret *out, size_t max) {
    size_t found = 0;
    const char *q = url ? strchr(url, '?') : nullptr;
    const char *end = q ? q + strcspn(q, "#") : nullptr;
    for (const char *p = q ? q + 1 : nullptr; p && p < end;) {
        size_t part = strcspn(p, "&#");
        if (p + part > end) part = size_t(end - p);
        size_t m = marker_at(p, p + part);
        if (m && m < part) {
            if (found < max) out[found] = lvmeta_secret{p + m, part - m};
            ++found;
        }
        p += part;
        if (p < end && *p == '&') ++p;
        else break;
    }
    return found;
}

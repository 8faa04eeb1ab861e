// Keys masked out of outside text: a scan that replaces each key (raw or
// percent-escaped) by "***", then one that replaces each api_key/apikey
// value; each moves past what it replaced, so neither can loop. No C++
// runtime: the curl archive, the tool and the JNI glue all compile this
// file in.
#include "lvmeta_mask.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "../src/lv_mask_scan.h"

namespace {

constexpr char k_mask[] = "***";
constexpr size_t k_mask_len = sizeof k_mask - 1;
static_assert(LVMETA_MASK_ANYWHERE == lv_mask::k_anywhere, "one threshold for short keys");

// Where the value of a parameter ends. A body is JSON as well, where what
// follows a value may be written as an escape.
bool ends_value(const char *t, const char *end) {
    return t >= end || *t == '\\' || lv_mask::ends_value(*t);
}

// Length of key spelt at t (before end), raw or with any byte
// percent-escaped in either case of hex digit; 0 when it does not stand
// there.
size_t key_at(const char *t, const char *end, const lvmeta_secret &key) {
    return lv_mask::spelt_at(t, end, key.p, key.len, [](unsigned char) { return true; });
}

// The longest key spelt at t; short keys count only as a whole parameter
// value (after '=' and up to the value's end).
size_t any_key_at(const char *t, const char *start, const char *end, const lvmeta_secret *keys,
                  size_t n) {
    size_t best = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!keys[i].p || !keys[i].len) continue;
        size_t len = key_at(t, end, keys[i]);
        if (!len) continue;
        bool whole_value = t > start && t[-1] == '=' && ends_value(t + len, end);
        if (keys[i].len < LVMETA_MASK_ANYWHERE && !whole_value) continue;
        if (len > best) best = len;
    }
    return best;
}

size_t marker_at(const char *t, const char *end) {
    for (const char *m : lv_mask::k_markers) {
        size_t len = strlen(m);
        if (size_t(end - t) >= len && strncasecmp(t, m, len) == 0) return len;
    }
    return 0;
}

// A text being built; what runs out of memory stays failed.
struct out_text {
    char *p = nullptr;
    size_t n = 0, cap = 0;
    bool failed = false;

    void add(const char *s, size_t len) {
        if (failed || len == 0) return;
        if (len > cap - n) {
            size_t want = cap ? cap : 64;
            while (want - n < len + 1) {
                if (want > SIZE_MAX / 2) {
                    failed = true;
                    return;
                }
                want *= 2;
            }
            char *grown = static_cast<char *>(realloc(p, want));
            if (!grown) {
                failed = true;
                return;
            }
            p = grown;
            cap = want;
        }
        memcpy(p + n, s, len);
        n += len;
    }
    // The text, NUL-terminated, or NULL; the caller owns it.
    char *take(size_t *len) {
        add("", 1);
        if (failed) {
            free(p);
            return nullptr;
        }
        if (len) *len = n - 1;
        return p;
    }
};

// Pass 1: every key, wherever it stands (short ones as whole values).
void mask_keys(const char *text, size_t len, const lvmeta_secret *keys, size_t n, out_text *out) {
    const char *t = text, *end = text + len, *plain = text;
    while (t < end) {
        size_t k = any_key_at(t, text, end, keys, n);
        if (!k) {
            ++t;
            continue;
        }
        out->add(plain, size_t(t - plain));
        out->add(k_mask, k_mask_len);
        plain = t += k;
    }
    out->add(plain, size_t(end - plain));
}

// Pass 2: the value of every api_key/apikey parameter. Keys are masked
// already, so one holding '&' cannot leave a tail here, and a key that
// overlapped a parameter name is gone whole.
void mask_values(const char *text, size_t len, out_text *out) {
    const char *t = text, *end = text + len, *plain = text;
    while (t < end) {
        size_t m = marker_at(t, end);
        if (!m) {
            ++t;
            continue;
        }
        t += m;
        if (ends_value(t, end)) continue;
        out->add(plain, size_t(t - plain));
        out->add(k_mask, k_mask_len);
        while (!ends_value(t, end)) ++t;
        plain = t;
    }
    out->add(plain, size_t(end - plain));
}

}  // namespace

char *lvmeta_mask_text(const char *text, size_t len, const lvmeta_secret *keys, size_t n,
                       size_t *out_len) {
    if (!text && len) return nullptr;
    out_text keyless;
    mask_keys(text ? text : "", len, keys, n, &keyless);
    size_t keyless_len = 0;
    char *first = keyless.take(&keyless_len);
    if (!first) return nullptr;
    out_text masked;
    mask_values(first, keyless_len, &masked);
    free(first);
    return masked.take(out_len);
}

int lvmeta_mask_needed(const char *text, size_t len, const lvmeta_secret *keys, size_t n) {
    const char *end = text ? text + len : text;
    for (const char *t = text; t && t < end; ++t) {
        if (any_key_at(t, text, end, keys, n)) return 1;
        size_t m = marker_at(t, end);
        if (m && !ends_value(t + m, end)) return 1;
    }
    return 0;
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

// How a secret is spotted in outside text: the pieces that the library's
// recorded texts and the host kit's masking (host/lvmeta_mask.cpp) share,
// so that both agree on what counts as a key, a credential parameter and
// the end of its value. Header-only and free of the C++ runtime: the host
// kit, the tool and the JNI glue compile it in beside the library.
#ifndef LV_MASK_SCAN_H
#define LV_MASK_SCAN_H

#include <stddef.h>

namespace lv_mask {

// Keys shorter than this are masked only where they stand as a parameter
// value, so that a short key does not garble a text.
constexpr size_t k_anywhere = 6;

// The parameters whose value is a credential, with their '='.
constexpr const char *k_markers[] = {"api_key=", "apikey="};

// The value of hex digit c in *v; false when c is none.
inline bool hex_value(char c, int *v) {
    if (c >= '0' && c <= '9') *v = c - '0';
    else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
    else return false;
    return true;
}

// Whether c ends the value of a parameter in a text that may be a URL,
// JSON or prose.
inline bool ends_value(char c) {
    return c == '\0' || c == '&' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '#' ||
           static_cast<unsigned char>(c) <= ' ';
}

// Length of the len bytes of key spelt at t (before end), or 0 when they do
// not stand there: each byte raw where raw_ok(byte) allows it, otherwise
// percent-escaped in either case of hex digit.
template <class RawOk>
size_t spelt_at(const char *t, const char *end, const char *key, size_t len, RawOk raw_ok) {
    const char *w = t;
    for (size_t i = 0; i < len; ++i) {
        unsigned char k = static_cast<unsigned char>(key[i]);
        if (w < end && static_cast<unsigned char>(*w) == k && raw_ok(k)) {
            ++w;
            continue;
        }
        int hi, lo;
        if (end - w < 3 || w[0] != '%' || !hex_value(w[1], &hi) || !hex_value(w[2], &lo) ||
            hi * 16 + lo != k)
            return 0;
        w += 3;
    }
    return static_cast<size_t>(w - t);
}

}  // namespace lv_mask

#endif  // LV_MASK_SCAN_H

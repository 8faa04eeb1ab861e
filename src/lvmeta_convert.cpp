// Percent-escaping and the conversions of JSON values, dates and decimal
// texts into numbers.
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "lv_base.h"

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
    lvbuf out;
    bool failed = false;
    lv_percent_escape(s, lv_qchar_ok, [&](const char *piece, size_t n) {
        failed |= lv_buf_add(&out, piece, n) != 0;
    });
    if (failed) {
        lv_buf_free(&out);
        return nullptr;
    }
    return out.p ? out.p : lv_strdup("");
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

size_t lv_decimal_signed(long long number, char (&out)[24]) {
    unsigned long long magnitude = number < 0 ? 0ull - static_cast<unsigned long long>(number)
                                              : static_cast<unsigned long long>(number);
    return lv_decimal_text(magnitude, number < 0, out);
}

int lv_minutes_from_text(const char *s) {
    if (!s || strcmp(s, "N/A") == 0) return -1;
    const char *p = s + strcspn(s, "0123456789");
    if (!*p) return -1;
    // Only the first run of digits counts ("1 h 30 min" gives 1); an
    // absurdly long run saturates instead of overflowing.
    int minutes = 0;
    for (; is_digit(*p); ++p) {
        int digit = *p - '0';
        minutes = minutes > (INT_MAX - digit) / 10 ? INT_MAX : minutes * 10 + digit;
    }
    return minutes;
}

unsigned long long lv_count_from_text(const char *s) {
    if (!s || strcmp(s, "N/A") == 0) return 0;
    // Every digit joins the count wherever it stands, so separators of any
    // kind drop out; a count beyond the type stays at its largest value.
    unsigned long long count = 0;
    for (const char *p = s; *p; ++p) {
        if (!is_digit(*p)) continue;
        unsigned digit = static_cast<unsigned>(*p - '0');
        count = count > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : count * 10 + digit;
    }
    return count;
}

// Display width and printable text, from UTF-8 decoded here (the terminal's
// locale is not consulted: the services send UTF-8, and the C library's
// wcwidth answers only under a UTF-8 locale).
#include "display.h"

#include <stdint.h>

#include "display_tables.h"

namespace {

using display_tables::k_wide;
using display_tables::k_zero_width;
using display_tables::range;

template <size_t N>
bool in(const range (&table)[N], uint32_t cp) {
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp > table[mid].last) lo = mid + 1;
        else if (cp < table[mid].first) hi = mid;
        else return true;
    }
    return false;
}

constexpr uint32_t k_bad = 0xFFFFFFFF;
constexpr char k_replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Decodes the character at text[*at] and moves past it; k_bad (one byte
// consumed) for a byte that does not start a valid UTF-8 sequence.
uint32_t next_char(std::string_view text, size_t *at) {
    unsigned char b = static_cast<unsigned char>(text[*at]);
    size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || *at + len > text.size()) {
        ++*at;
        return k_bad;
    }
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[*at + i]);
        if ((c & 0xC0) != 0x80) {
            ++*at;
            return k_bad;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t k_min[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < k_min[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++*at;
        return k_bad;
    }
    *at += len;
    return cp;
}

bool is_control(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

size_t char_width(uint32_t cp) {
    if (cp == k_bad || is_control(cp)) return 1;  // printed as U+FFFD
    if (in(k_zero_width, cp)) return 0;
    return in(k_wide, cp) ? 2 : 1;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        uint32_t cp = next_char(text, &at);
        if (cp == k_bad || is_control(cp)) out += k_replacement;
        else out.append(text.substr(start, at - start));
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        if (next_char(text, &at) == k_bad) out += k_replacement;
        else out.append(text.substr(start, at - start));
    }
    return out;
}

size_t display_width(std::string_view text) {
    size_t w = 0;
    for (size_t at = 0; at < text.size();) w += char_width(next_char(text, &at));
    return w;
}

std::string clip(std::string_view text, size_t max) {
    std::string safe = printable(text);
    if (display_width(safe) <= max) return safe;
    if (max == 0) return "";
    std::string out;
    size_t w = 0;
    for (size_t at = 0; at < safe.size();) {
        size_t start = at;
        size_t cw = char_width(next_char(safe, &at));
        if (w + cw > max - 1) break;  // the marks after a cut base go with it
        w += cw;
        out.append(safe, start, at - start);
    }
    return out + "…";
}

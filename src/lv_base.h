// What every source file of the library uses: owners of heap texts and
// documents, the growable buffer, shared texts, masking of recorded texts,
// percent-escaping, the conversions and the readers of JSON members.
#ifndef LV_BASE_H
#define LV_BASE_H

#include <assert.h>
#include <atomic>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "tamrex_io.h"
#include "yyjson.h"

#define LV_PRINTF(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))

// A text that several holders share, read-only: a fake route's body and
// the answers it served, so that serving a body copies nothing. The text
// follows the header; the last holder to release it frees the block.
struct lv_shared_text {
    std::atomic<int> refs;
    size_t len;
    char *text() { return reinterpret_cast<char *>(this + 1); }
};
// A new shared text holding s[0, n) and its terminator, held once; null
// when memory runs out.
lv_shared_text *lv_shared_new(const char *s, size_t n);
// The shared text whose text() is `text`.
lv_shared_text *lv_shared_of(char *text);
void lv_shared_hold(lv_shared_text *t);
void lv_shared_release(lv_shared_text *t);

// Growable byte buffer, always NUL-terminated once allocated. A buffer may
// instead hold a shared text (`shared`, p its text): it is then read-only
// until an append gives it a copy of its own.
struct lvbuf {
    char *p = nullptr;
    size_t n = 0;
    size_t cap = 0;
    lv_shared_text *shared = nullptr;
};

int lv_buf_add(lvbuf *b, const void *s, size_t n);
int lv_buf_adds(lvbuf *b, const char *s);
void lv_buf_free(lvbuf *b);

// Owns a malloc'd text and frees it on every path.
class lv_text {
public:
    explicit lv_text(char *p = nullptr) : p_(p) {}
    ~lv_text() { free(p_); }
    lv_text(const lv_text &) = delete;
    lv_text &operator=(const lv_text &) = delete;
    char *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    char *release() {
        char *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    char *p_;
};

// Owns a parsed yyjson document.
class lv_doc {
public:
    explicit lv_doc(yyjson_doc *d = nullptr) : d_(d) {}
    ~lv_doc() { yyjson_doc_free(d_); }
    lv_doc(const lv_doc &) = delete;
    lv_doc &operator=(const lv_doc &) = delete;
    yyjson_doc *get() const { return d_; }
    yyjson_val *root() const { return yyjson_doc_get_root(d_); }
    yyjson_doc *release() {
        yyjson_doc *d = d_;
        d_ = nullptr;
        return d;
    }
    explicit operator bool() const { return d_ != nullptr; }

private:
    yyjson_doc *d_;
};

// Capacity after the next growth of an array: `first` slots when it has
// none, else twice as many; 0 when doubling would leave the int range.
inline int lv_next_cap(int cap, int first) {
    if (cap == 0) return first;
    return cap > INT_MAX / 2 ? 0 : cap * 2;
}

// Reallocates a heap array to `count` elements; on failure the array is
// left as it was and false comes back.
template <class T>
bool lv_resize(T *&array, int count) {
    if (count <= 0) return false;
    void *grown = realloc(array, sizeof(T) * static_cast<size_t>(count));
    if (!grown) return false;
    array = static_cast<T *>(grown);
    return true;
}

// Grows an array with its capacity field by the rule of lv_next_cap.
template <class T>
bool lv_grow(T *&array, int &cap, int first) {
    int next = lv_next_cap(cap, first);
    if (!lv_resize(array, next)) return false;
    cap = next;
    return true;
}

// Text of a field, or "" for an unset one.
inline const char *lv_or_empty(const char *s) { return s ? s : ""; }

char *lv_strdup(const char *s);
char *lv_strndup(const char *s, size_t n);
// The fixed message of a result code.
const char *lv_errstr(int rc);
// The longest prefix of s[0, n) that ends at a character boundary, given
// that s[n] (readable) is the first byte left out.
size_t lv_utf8_cut(const char *s, size_t n);

// ---- masking (lvmeta_errors.cpp) ---------------------------------------------

// The secrets a recorded text must not show: the keys and token of the
// configuration it was recorded under.
struct lv_secrets {
    const char *list[3];
    int n = 0;
    void add(const char *s) {
        if (s && *s && n < 3) list[n++] = s;
    }
};

// Formats a text, masks every secret as "***" (each of `secrets`, raw or
// percent-escaped, and each value of an "api_key=" or "apikey=" parameter)
// and cuts it at a character boundary to fit `cap` bytes. The text is
// formatted whole first, so that a key is never cut before it is masked.
void lv_format_masked(char *out, size_t cap, const lv_secrets &secrets, const char *fmt,
                      va_list ap) LV_PRINTF(4, 0);
// The URL with every secret and credential parameter value masked as
// "***", and "Bearer%20<token>" as "Bearer%20***"; null when memory ran out.
char *lv_redact_url(const char *url, const lv_secrets &secrets);

// ---- escaping and conversions (lvmeta_convert.cpp) ---------------------------

// Bytes a query value or path segment carries as they are (RFC 3986's
// unreserved set); every other byte is escaped.
bool lv_qchar_ok(unsigned char c);
// Calls add(text, length) with the pieces of s percent-escaped: runs of
// bytes that `keep` accepts as they are, every other byte as %XX. The one
// escaper of the library: request URLs and image URLs go through it.
template <class Add>
void lv_percent_escape(const char *s, bool (*keep)(unsigned char), Add &&add) {
    static constexpr char hex[] = "0123456789ABCDEF";
    while (*s) {
        size_t run = 0;
        while (s[run] && keep(static_cast<unsigned char>(s[run]))) ++run;
        if (run) add(s, run);
        s += run;
        if (!*s) break;
        unsigned char c = static_cast<unsigned char>(*s++);
        const char escaped[3] = {'%', hex[c >> 4], hex[c & 0x0F]};
        add(escaped, 3);
    }
}
// A heap copy of s escaped for a query; null for null or when memory ran
// out.
char *lv_query_escape(const char *s);
int lv_json_int(yyjson_val *v, int dflt);
int lv_year_from_date(const char *date);
int lv_permille_from_double_str(const char *s);
// The decimal text of a magnitude, with a '-' before it when `negative`,
// into out (24 bytes); returns its length. Row ids are written this way,
// as formatted printing costs more than the rest of a small row.
size_t lv_decimal_text(unsigned long long magnitude, bool negative, char (&out)[24]);
// The same for a signed number.
size_t lv_decimal_signed(long long number, char (&out)[24]);
// A rating out of 10 sent as text, in thousandths of 10, clamped to
// 0..1000 like a numeric one.
int lv_rating_from_text(const char *s);
// Minutes from a running time text ("142 min"): its first run of digits,
// saturating; -1 for null, "N/A" or a text without digits.
int lv_minutes_from_text(const char *s);
// A count whose digits may be separated ("1,234,567"): every digit joins,
// saturating at ULLONG_MAX; 0 for null or "N/A".
unsigned long long lv_count_from_text(const char *s);

// ---- JSON members ---------------------------------------------------------------

// Reading members of a JSON object: only the object's own members count,
// found by exact name, the first occurrence deciding; a member of another
// type, or any member of a value that is not an object, counts as absent.
inline yyjson_val *lv_json_get(yyjson_val *obj, const char *name) {
    return yyjson_obj_get(obj, name);
}
// The member's text when it is a string, else null.
inline const char *lv_json_str(yyjson_val *obj, const char *name) {
    return yyjson_get_str(yyjson_obj_get(obj, name));
}
// The member's text when it is a non-empty string, else null.
inline const char *lv_json_nonempty_str(yyjson_val *obj, const char *name) {
    const char *s = lv_json_str(obj, name);
    return s && *s ? s : nullptr;
}
// The member's value through *out when it is a JSON number, integer or
// real; false, with *out untouched, for any other member.
inline bool lv_json_num(yyjson_val *obj, const char *name, double *out) {
    yyjson_val *v = yyjson_obj_get(obj, name);
    if (!yyjson_is_num(v)) return false;
    *out = yyjson_get_num(v);
    return true;
}

#endif  // LV_BASE_H

// The members of a JSON object that a row is made of, found in one pass
// over the object. A service names them in a table of slots; each slot
// holds the first member of its name, as lv_json_get would find it.
#ifndef LV_MEMBERS_H
#define LV_MEMBERS_H

#include <stdint.h>
#include <string.h>

#include "yyjson.h"

// The bytes at p read as a W, whatever their alignment.
template <class W>
W lv_word_at(const char *p) {
    W w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Whether a[0, len) and b[0, len) are the same bytes, compared a word at a
// time (the last word may overlap the one before): a member name is told
// from another in two comparisons or so, where a memcmp of variable size
// would be a call per member.
inline bool lv_same_bytes(const char *a, const char *b, size_t len) {
    if (len >= 8) {
        size_t i = 0;
        for (; i + 8 < len; i += 8)
            if (lv_word_at<uint64_t>(a + i) != lv_word_at<uint64_t>(b + i)) return false;
        return lv_word_at<uint64_t>(a + len - 8) == lv_word_at<uint64_t>(b + len - 8);
    }
    if (len >= 4)
        return lv_word_at<uint32_t>(a) == lv_word_at<uint32_t>(b) &&
               lv_word_at<uint32_t>(a + len - 4) == lv_word_at<uint32_t>(b + len - 4);
    return len == 0 || (a[0] == b[0] && a[len / 2] == b[len / 2] && a[len - 1] == b[len - 1]);
}

// A member's name and the slot that holds it.
struct lv_member_name {
    int slot;
    const char *name;
};

// A table of member names, grouped by length when compiled. A table is
// constexpr, so one that leaves a slot without a name (or names one twice)
// does not compile, nor does a name of 64 bytes or more.
template <int N>
struct lv_member_names {
    static_assert(N > 0 && N <= 32, "a slot is one bit of lv_members::found");
    const char *name[N] = {};
    // Bit k of by_len[n] is set when name k is n bytes long: the length
    // tells most members apart, as a switch over it would.
    unsigned by_len[64] = {};

    constexpr explicit lv_member_names(const lv_member_name (&names)[N]) {
        for (const lv_member_name &m : names) name[m.slot] = m.name;
        for (int k = 0; k < N; ++k) {
            size_t n = 0;
            while (name[k][n]) ++n;
            by_len[n] |= 1u << k;
        }
    }

    // The slot of the name at s, n bytes long, or -1.
    int slot_of(const char *s, size_t n) const {
        if (n >= 64) return -1;
        for (unsigned left = by_len[n]; left; left &= left - 1) {
            int k = __builtin_ctz(left);
            if (lv_same_bytes(s, name[k], n)) return k;
        }
        return -1;
    }
};

template <int N>
struct lv_members {
    // Slot k holds a member once bit k of `found` is set; the slots are
    // not cleared up front, which cost as much as a tenth of this pass.
    yyjson_val *slots[N];
    unsigned found = 0;

    // The members of item named in `names`; none when it is no object.
    lv_members(yyjson_val *item, const lv_member_names<N> &names) {
        if (!yyjson_is_obj(item)) return;
        size_t idx, max;
        yyjson_val *key, *val;
        yyjson_obj_foreach(item, idx, max, key, val) {
            int k = names.slot_of(yyjson_get_str(key), yyjson_get_len(key));
            if (k >= 0 && !(found & 1u << k)) {
                slots[k] = val;
                found |= 1u << k;
            }
        }
    }

    // The members another mapping's pass found already, in slot order, each
    // null when the object has none.
    explicit lv_members(yyjson_val *const *members) {
        for (int k = 0; k < N; ++k) {
            slots[k] = members[k];
            if (members[k]) found |= 1u << k;
        }
    }

    // The member of slot k, or null.
    yyjson_val *v(int k) const { return found & 1u << k ? slots[k] : nullptr; }
    // The string in slot k, or null.
    yyjson_val *str(int k) const { return yyjson_is_str(v(k)) ? v(k) : nullptr; }
    // The text of the string in slot k, or null.
    const char *text(int k) const { return yyjson_get_str(v(k)); }
};

#endif  // LV_MEMBERS_H

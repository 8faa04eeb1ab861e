// The members of a JSON object that a row is made of, found in one pass
// over the object. A service names them in a table in the order of its
// slots; each slot holds the first member of its name, as lv_json_get
// would find it.
#ifndef LV_MEMBERS_H
#define LV_MEMBERS_H

#include <string.h>

#include "yyjson.h"

// The bytes at p read as a T, whatever their alignment.
template <class T>
T lv_load(const char *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Whether the n bytes at a and b are the same, for the short texts of member
// names: a few loads of fixed size that may overlap, where a memcmp of
// variable size would be a call per member.
inline bool lv_same_bytes(const char *a, const char *b, size_t n) {
    auto load8 = lv_load<unsigned long long>;
    auto load4 = lv_load<unsigned>;
    if (n > 16) return memcmp(a, b, n) == 0;
    if (n >= 8) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// A table of member names, sorted by length when compiled (a table is
// constexpr, so a name of 64 bytes or more does not compile).
template <int N>
struct lv_member_names {
    static_assert(N > 0 && N <= 32, "a slot is one bit of lv_members::found");
    const char *name[N] = {};
    // Bit k of by_len[n] is set when name k is n bytes long: the length
    // tells most members apart, as a switch over it would.
    unsigned by_len[64] = {};

    constexpr explicit lv_member_names(const char *const (&names)[N]) {
        for (int k = 0; k < N; ++k) {
            size_t n = 0;
            while (names[k][n]) ++n;
            name[k] = names[k];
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

    // The member of slot k, or null.
    yyjson_val *v(int k) const { return found & 1u << k ? slots[k] : nullptr; }
    // The string in slot k, or null.
    yyjson_val *str(int k) const { return yyjson_is_str(v(k)) ? v(k) : nullptr; }
};

#endif  // LV_MEMBERS_H

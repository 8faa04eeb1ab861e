// The rules of the response cache, apart from its file: which answers may
// be kept and for how long (HTTP freshness, the services' default
// lifetimes), which validators are sent back, which failures a stale entry
// may stand in for, and the keys and masked texts of URLs.
#ifndef LVMETA_CACHE_RULES_H
#define LVMETA_CACHE_RULES_H

#include <stddef.h>

#include "lvmeta_cache.h"

// Validators are sent back in request headers: short printable texts only.
constexpr size_t k_lvcache_max_validator = 512;

// How an answer may be kept, by its own headers or else by the default of
// its kind.
struct lvcache_freshness {
    bool storable = true;
    bool given = false;  // the answer said it itself (else a default)
    long long lifetime_s = 0;
    long long age_s = 0;
};

// The freshness of an answer with headers h (NULL: none) to the request of
// key, received at now_s (epoch seconds).
lvcache_freshness lvcache_freshness_of(const lvcache_headers *h, const char *key, long long now_s);
// A validator worth keeping: short and printable, since it goes back into a
// request header.
bool lvcache_usable_validator(const char *v);
// Whether a stale entry may stand in for an answer of status to the
// request of key.
bool lvcache_is_failure_status(long status, const char *key);

#endif

// Politeness: per-host rate limits as sliding windows, the waits before a
// retry (Retry-After or backoff with jitter), and the clocks they use.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "lvmeta_curl_internal.h"

namespace {

int64_t clock_ms(clockid_t id) {
    timespec t;
    clock_gettime(id, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

lvcurl_limit *find_locked(lvcurl_limits *l, const char *host, size_t len) {
    for (size_t i = 0; i < l->n; ++i)
        if (strlen(l->list[i].host) == len && strncasecmp(l->list[i].host, host, len) == 0)
            return &l->list[i];
    return nullptr;
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

}  // namespace

int64_t lvcurl_now_ms() { return clock_ms(CLOCK_MONOTONIC); }
int64_t lvcurl_wall_ms() { return clock_ms(CLOCK_REALTIME); }

bool lvcurl_limits_init(lvcurl_limits *l) {
    *l = lvcurl_limits{};
    return pthread_mutex_init(&l->mu, nullptr) == 0;
}

void lvcurl_limits_close(lvcurl_limits *l) {
    for (size_t i = 0; i < l->n; ++i) {
        free(l->list[i].host);
        free(l->list[i].slots);
    }
    free(l->list);
    pthread_mutex_destroy(&l->mu);
}

int lvcurl_limits_set(lvcurl_limits *l, const char *host, size_t host_len, int max, long per_ms) {
    if (max < 0 || (max > 0 && (per_ms < 1 || per_ms > LVMETA_CURL_MAX_RATE_PERIOD_MS)))
        return LVMETA_CURL_ERR_INVALID;
    int64_t *slots = nullptr;
    if (max > 0 && !(slots = static_cast<int64_t *>(calloc(size_t(max), sizeof *slots))))
        return LVMETA_CURL_ERR_OOM;
    pthread_mutex_lock(&l->mu);
    lvcurl_limit *it = find_locked(l, host, host_len);
    if (!it) {
        char *name = strndup(host, host_len);
        lvcurl_limit *list = name ? static_cast<lvcurl_limit *>(
                                        realloc(l->list, (l->n + 1) * sizeof *list))
                                  : nullptr;
        if (!list) {
            pthread_mutex_unlock(&l->mu);
            free(name);
            free(slots);
            return LVMETA_CURL_ERR_OOM;
        }
        l->list = list;
        it = &l->list[l->n++];
        *it = lvcurl_limit{};
        it->host = name;
    }
    free(it->slots);
    it->slots = slots;
    it->max = max;
    it->per_ms = per_ms;
    it->next = it->used = 0;
    pthread_mutex_unlock(&l->mu);
    return LVMETA_CURL_OK;
}

void lvcurl_limits_get(lvcurl_limits *l, const char *host, size_t host_len, int *max,
                       int64_t *per_ms) {
    pthread_mutex_lock(&l->mu);
    const lvcurl_limit *it = find_locked(l, host, host_len);
    *max = it ? it->max : 0;
    *per_ms = it && it->max ? it->per_ms : 0;
    pthread_mutex_unlock(&l->mu);
}

// Each admission takes the later of now and the oldest of the last max
// admissions plus the period and a margin, so admissions never decrease and
// no period holds more than max of them, however many threads wait at once.
// The margin (a fiftieth of the period) absorbs the jitter between a turn and
// the request's arrival: a server counts arrivals, and a request that lands a
// moment inside its window costs a whole Retry-After.
int64_t lvcurl_limits_admit(lvcurl_limits *l, const char *host, size_t host_len,
                            int64_t not_after_ms) {
    int64_t now = lvcurl_now_ms();
    pthread_mutex_lock(&l->mu);
    lvcurl_limit *it = find_locked(l, host, host_len);
    int64_t at = now;
    if (it && it->max > 0) {
        // The period is bounded where it is set; the sum is checked all the
        // same, since a slot may lie far ahead after a long wait.
        int64_t free_at = saturating_add(it->slots[it->next], it->per_ms + it->per_ms / 50);
        if (it->used == it->max && free_at > at) at = free_at;
        if (not_after_ms >= 0 && at > not_after_ms) {
            pthread_mutex_unlock(&l->mu);
            return -1;
        }
        it->slots[it->next] = at;
        it->next = (it->next + 1) % it->max;
        if (it->used < it->max) ++it->used;
    }
    pthread_mutex_unlock(&l->mu);
    return at;
}

int64_t lvcurl_retry_after_ms(const char *value) {
    if (!value) return -1;
    while (*value == ' ' || *value == '\t') ++value;
    if (isdigit(static_cast<unsigned char>(*value))) {
        char *end = nullptr;
        errno = 0;
        long long s = strtoll(value, &end, 10);
        while (*end == ' ' || *end == '\t') ++end;
        if (*end || errno == ERANGE || s > INT64_MAX / 1000) return -1;
        return int64_t(s) * 1000;
    }
    time_t when = curl_getdate(value, nullptr);
    if (when == time_t(-1)) return -1;
    int64_t wait = int64_t(when) * 1000 - lvcurl_wall_ms();
    return wait > 0 ? wait : 0;
}

int64_t lvcurl_backoff_ms(long base_ms, int attempt, std::atomic<uint64_t> *seed) {
    int64_t d = base_ms;
    for (int i = 2; i < attempt && d < INT64_MAX / 4; ++i) d *= 2;
    // splitmix64 of a shared counter: threads draw distinct values without a lock.
    uint64_t z = seed->fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    double u = double(z >> 11) / double(1ULL << 53);  // [0, 1)
    return int64_t(double(d) * (0.75 + 0.5 * u));
}

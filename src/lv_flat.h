// The flat interface's process-wide state: the record, its one lock, the
// global error and warning recording, and the fake backend's route table.
#ifndef LV_FLAT_H
#define LV_FLAT_H

#include <pthread.h>

#include "lv_base.h"
#include "lv_call.h"
#include "lv_store.h"

// One route of the fake backend.
struct lvroute {
    char *method = nullptr;
    char *url = nullptr;
    lv_shared_text *body = nullptr;  // served without a copy
    long code = 0;
    int fail = 0;
    char *err = nullptr;
    int calls = 0;
};

// The process-wide state, grouped by lifetime: shutdown releases whole
// groups (configuration, exchange, results, warnings, routes) and leaves
// the others (backend, report) as they are. Every field but the lock is
// guarded by it.

// The backend and the timeout the host chose; they outlive shutdown.
struct lv_backend {
    const tamrex_io *io = nullptr;  // host record, the fake record, or none
    int timeout_ms = 0;
};

// What the host configured; shutdown releases it. Each setter makes new
// credentials and swaps them in, so that a call holds the snapshot it
// started with.
struct lv_config {
    lv_creds *creds = nullptr;
};

// What the last exchange left to read; shutdown releases it.
struct lv_exchange {
    char *last_url = nullptr;
    char *last_error = nullptr;
    lvbuf raw_json;
};

// The numbers the last operations reported; they outlive shutdown.
struct lv_report {
    long http_code = 0;
    int total_pages = 0;
    int total_results = 0;
    int page = 0;
    int last_ep_season = 0;
    int last_ep_number = 0;
};

// Result rows and TV seasons; shutdown releases them.
struct lv_results {
    lv_store rows;
    lv_seasons seasons;
};

// Warnings, oldest first; only shutdown empties the list.
struct lv_warnings {
    char **warn = nullptr;
    int nwarn = 0;
    int capwarn = 0;
};

// The fake backend's route table; shutdown empties it.
struct lv_routes {
    lvroute *route = nullptr;
    int nroute = 0;
    int caproute = 0;
};

struct lvstate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    lv_backend backend;
    lv_config config;
    lv_exchange exchange;
    lv_report report;
    lv_results results;
    lv_warnings warnings;
    lv_routes routes;
#ifndef NDEBUG
    pthread_t owner{};  // the thread holding the lock, while `held`
    bool held = false;
#endif
};

extern lvstate g_lv;

// Holds the state lock for the life of the guard. The lock is not
// recursive, so nothing that takes it (lv_set_error, lv_add_warning, a
// backend) may run inside a guarded block.
class lv_lock {
public:
    lv_lock() {
        pthread_mutex_lock(&g_lv.lock);
#ifndef NDEBUG
        g_lv.owner = pthread_self();
        g_lv.held = true;
#endif
    }
    ~lv_lock() {
#ifndef NDEBUG
        g_lv.held = false;
#endif
        pthread_mutex_unlock(&g_lv.lock);
    }
    lv_lock(const lv_lock &) = delete;
    lv_lock &operator=(const lv_lock &) = delete;
};

// Functions whose name ends in _locked run with the lock held by their
// caller; a debug build checks that it is this thread that holds it.
#ifndef NDEBUG
#define LV_ASSERT_LOCKED() assert(g_lv.held && pthread_equal(g_lv.owner, pthread_self()))
#else
#define LV_ASSERT_LOCKED() ((void)0)
#endif

// Recording into the flat state (lvmeta_errors.cpp). Texts are masked with
// the configured keys and cut like every recorded text.
void lv_set_error(const char *fmt, ...) LV_PRINTF(1, 2);
void lv_add_warning(const char *fmt, ...) LV_PRINTF(1, 2);
// Records the text as the last error and returns `code`.
int lv_fail(int code, const char *fmt, ...) LV_PRINTF(2, 3);
// The current configuration's credentials, held; null when none is set.
lv_creds *lv_config_creds();

// Stored rows of the flat state.
int lv_result_add_locked(const lvresult *r);
void lv_results_clear_locked();
void lv_seasons_clear_locked();
void lv_results_release_locked();

// ---- fake backend (lvmeta_fake.cpp) ---------------------------------------------

const tamrex_io *lvmeta_fake_io();
void fake_reset_locked();

#endif  // LV_FLAT_H

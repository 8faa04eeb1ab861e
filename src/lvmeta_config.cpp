// The state record: configuration setters, backend selection, diagnostics
// getters and shutdown.
#include <string.h>

#include "lvmeta_internal.h"

lvstate g_lv;

// ---- configuration -----------------------------------------------------------

namespace {

// Replaces an owned text of the configuration with `value` (a new heap copy
// or null). The old text is released after the lock is dropped.
void replace_text(char *lv_config::*field, char *value) {
    char *old;
    {
        lv_lock lk;
        old = g_lv.config.*field;
        g_lv.config.*field = value;
    }
    free(old);
}

// Stores a copy of `value`; a copy that cannot be made leaves the field
// unset.
int store_copy(char *lv_config::*field, const char *value) {
    char *copy = lv_strdup(value);
    replace_text(field, copy);
    return copy ? LVMETA_OK : lv_fail(LVMETA_ERR_OOM, "%s", "oom storing configuration");
}

// The key and token setters: refuse an empty value, else store a copy.
int set_secret(char *lv_config::*field, const char *value, const char *refusal) {
    if (!value || !*value) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", refusal);
    return store_copy(field, value);
}

}  // namespace

int lvmeta_tmdb_set_key(const char *api_key) {
    return set_secret(&lv_config::tmdb_key, api_key,
                      "tmdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_tmdb_set_bearer(const char *v4_token) {
    return set_secret(&lv_config::tmdb_bearer, v4_token, "bearer token must be non-empty");
}

int lvmeta_omdb_set_key(const char *api_key) {
    return set_secret(&lv_config::omdb_key, api_key,
                      "omdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_set_language(const char *lang) {
    return store_copy(&lv_config::language, lang && *lang ? lang : "en-US");
}

int lvmeta_set_timeout_ms(int ms) {
    if (ms < 0) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", "timeout must be >= 0");
    lv_lock lk;
    g_lv.backend.timeout_ms = ms;
    return LVMETA_OK;
}

// ---- backend selection ---------------------------------------------------------

void lvmeta_set_io(const tamrex_io *io) {
    lv_lock lk;
    g_lv.backend.io = io;
}

int lvmeta_use_curl(void) {
    return lv_fail(LVMETA_ERR_NO_IO, "%s", "built without libcurl (LVMETA_NO_CURL) — no curl backend");
}

int lvmeta_use_fake(void) {
    lv_lock lk;
    g_lv.backend.io = lvmeta_fake_io();
    return 0;
}

// ---- diagnostics -------------------------------------------------------------

long lvmeta_last_http_code(void) {
    lv_lock lk;
    return g_lv.report.http_code;
}

const char *lvmeta_last_url(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.exchange.last_url);
}

const char *lvmeta_last_error(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.exchange.last_error);
}

const char *lvmeta_result_json(void) {
    lv_lock lk;
    return lv_or_empty(g_lv.exchange.raw_json.p);
}

int lvmeta_warning_count(void) {
    lv_lock lk;
    return g_lv.warnings.nwarn;
}

const char *lvmeta_warning(int i) {
    lv_lock lk;
    if (i < 0 || i >= g_lv.warnings.nwarn) return "";
    return g_lv.warnings.warn[i];
}

// ---- shutdown ------------------------------------------------------------------

namespace {

void config_release_locked(lv_config &c) {
    free(c.tmdb_key);
    free(c.tmdb_bearer);
    free(c.omdb_key);
    free(c.language);
    c = lv_config{};
}

void exchange_release_locked(lv_exchange &e) {
    free(e.last_url);
    free(e.last_error);
    lv_buf_free(&e.raw_json);
    e = lv_exchange{};
}

void warnings_release_locked(lv_warnings &w) {
    for (int i = 0; i < w.nwarn; ++i) free(w.warn[i]);
    free(w.warn);
    w = lv_warnings{};
}

}  // namespace

// The backend and the report outlive it; every other group goes.
void lvmeta_shutdown(void) {
    lv_lock lk;
    lv_results_release_locked();
    config_release_locked(g_lv.config);
    exchange_release_locked(g_lv.exchange);
    warnings_release_locked(g_lv.warnings);
    fake_reset_locked();
}

// The state record: configuration setters, backend selection, diagnostics
// getters and shutdown.
#include <string.h>

#include "lv_flat.h"

lvstate g_lv;

// ---- configuration -----------------------------------------------------------

namespace {

// Which text of the credentials a setter changes.
enum class setting { tmdb_key, tmdb_bearer, omdb_key, language };

// Swaps in new credentials that differ from the current ones in one text
// (`value`, null to unset it). The new record is made under the lock so
// that two setters at once both take effect; the old one is released
// after, when no call holds it any more.
int store_setting(setting which, const char *value) {
    lv_creds *old;
    bool made;
    {
        lv_lock lk;
        old = g_lv.config.creds;
        const lv_creds empty{};
        const lv_creds &c = old ? *old : empty;
        auto with = [&](const char *v) {
            return lv_creds_new(which == setting::tmdb_key ? v : c.tmdb_key,
                                which == setting::tmdb_bearer ? v : c.tmdb_bearer,
                                which == setting::omdb_key ? v : c.omdb_key,
                                which == setting::language ? v : c.language);
        };
        lv_creds *next = with(value);
        made = next != nullptr;
        // Without memory for the copy the setting is left unset, the others
        // as they were (when even that record cannot be made, all go).
        if (!made) next = with(nullptr);
        g_lv.config.creds = next;
    }
    lv_creds_release(old);
    return made ? LVMETA_OK : lv_fail(LVMETA_ERR_OOM, "%s", "oom storing configuration");
}

// The key and token setters: refuse an empty value, else store a copy.
int set_secret(setting which, const char *value, const char *refusal) {
    if (!value || !*value) return lv_fail(LVMETA_ERR_INVALID_ARG, "%s", refusal);
    return store_setting(which, value);
}

}  // namespace

int lvmeta_tmdb_set_key(const char *api_key) {
    return set_secret(setting::tmdb_key, api_key,
                      "tmdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_tmdb_set_bearer(const char *v4_token) {
    return set_secret(setting::tmdb_bearer, v4_token, "bearer token must be non-empty");
}

int lvmeta_omdb_set_key(const char *api_key) {
    return set_secret(setting::omdb_key, api_key,
                      "omdb key must be non-empty (no defaults, SPEC 1)");
}

int lvmeta_set_language(const char *lang) {
    return store_setting(setting::language, lang && *lang ? lang : "en-US");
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

// The credentials are released by the caller once the lock is gone.
lv_creds *config_take_locked(lv_config &c) {
    lv_creds *old = c.creds;
    c = lv_config{};
    return old;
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
    lv_creds *creds;
    {
        lv_lock lk;
        lv_results_release_locked();
        creds = config_take_locked(g_lv.config);
        exchange_release_locked(g_lv.exchange);
        warnings_release_locked(g_lv.warnings);
        fake_reset_locked();
    }
    lv_creds_release(creds);
}

// Clients: made from their options, held by the host and by every call in
// flight, released when the last of them lets go.
#include <string.h>

#include <new>

#include "lv_client.h"
#include "lv_details.h"
#include "lv_flat.h"

namespace {

// The options' members as far as the host's record has them; the rest
// reads as zero.
lvmeta_client_options options_of(const lvmeta_client_options *opts) {
    lvmeta_client_options o;
    memset(&o, 0, sizeof o);
    size_t n = opts->struct_size < sizeof o ? opts->struct_size : sizeof o;
    memcpy(&o, opts, n);
    return o;
}

bool empty_text(const char *s) { return s && !*s; }

}  // namespace

int lvmeta_client_new(const lvmeta_client_options *opts, lvmeta_client **out) {
    if (!out) return LVMETA_ERR_INVALID_ARG;
    *out = nullptr;
    // The options end with the backend choice: a record shorter than that
    // is not of this library.
    if (!opts || opts->struct_size < offsetof(lvmeta_client_options, use_fake) + sizeof(int))
        return LVMETA_ERR_INVALID_ARG;
    lvmeta_client_options o = options_of(opts);
    if (empty_text(o.tmdb_key) || empty_text(o.tmdb_bearer) || empty_text(o.omdb_key) ||
        o.timeout_ms < 0)
        return LVMETA_ERR_INVALID_ARG;
    // The language may be a chain; other operations send its first tag.
    lv_langs langs;
    if (o.language && *o.language && !lv_langs_parse(o.language, &langs)) return LVMETA_ERR_INVALID_ARG;
    int backends = (o.backend != nullptr) + (o.io != nullptr) + (o.use_fake != 0);
    if (backends > 1) return LVMETA_ERR_INVALID_ARG;

    lvmeta_backend record;
    memset(&record, 0, sizeof record);
    if (o.backend) {
        size_t n = o.backend->struct_size;
        if (n < offsetof(lvmeta_backend, start) + sizeof record.start) return LVMETA_ERR_INVALID_ARG;
        memcpy(&record, o.backend, n < sizeof record ? n : sizeof record);
        if (!record.start) return LVMETA_ERR_INVALID_ARG;
    }

    void *block = malloc(sizeof(lvmeta_client));
    if (!block) return LVMETA_ERR_OOM;
    lvmeta_client *c = new (block) lvmeta_client;
    c->refs.store(1, std::memory_order_relaxed);
    c->langs = langs;
    c->images.store(nullptr, std::memory_order_relaxed);
    c->creds = lv_creds_new(o.tmdb_key, o.tmdb_bearer, o.omdb_key, langs.n ? langs.tag[0] : nullptr);
    if (!c->creds) {
        c->~lvmeta_client();
        free(c);
        return LVMETA_ERR_OOM;
    }
    c->timeout_ms = o.timeout_ms;
    c->has_backend = o.backend != nullptr;
    c->backend = record;
    c->io = o.use_fake ? lvmeta_fake_io() : o.io;
    *out = c;
    return LVMETA_OK;
}

void lv_client_hold(lvmeta_client *c) {
    if (c) c->refs.fetch_add(1, std::memory_order_relaxed);
}

void lv_client_release(lvmeta_client *c) {
    if (c && c->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        lv_creds_release(c->creds);
        lv_image_config_release(c->images.load(std::memory_order_acquire));
        c->~lvmeta_client();
        free(c);
    }
}

void lvmeta_client_free(lvmeta_client *client) { lv_client_release(client); }

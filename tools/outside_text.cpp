// The tool's one masking of outside text, on the masking shared with the
// Java binding and the response cache (host/lvmeta_mask.h).
#include "outside_text.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <unordered_set>
#include <vector>

#include "display.h"
#include "lvmeta_mask.h"

namespace {

std::vector<std::string> g_keys;
std::vector<lvmeta_secret> g_secrets;
const tamrex_io *g_inner = nullptr;

// The text masked into a new malloc text; null when memory runs out.
char *mask_copy(const char *text, size_t len) {
    return lvmeta_mask_text(text, len, g_secrets.data(), g_secrets.size(), nullptr);
}

// The masked copies handed out and not yet freed: each is ours to free,
// every other text goes back to inner. A handful at a time (one a request
// in flight), called from the batch's workers.
std::mutex g_copies_mu;
std::unordered_set<void *> g_copies;

void inner_free(void *p) { g_inner->free_buf ? g_inner->free_buf(g_inner->ctx, p) : free(p); }

// Replaces *text, which inner handed out, by a masked copy of our own when
// it holds a secret; a text without one is handed on as it is, so that a
// large answer is never held twice.
void take_masked(char **text) {
    if (!*text) return;
    size_t len = strlen(*text);
    if (!lvmeta_mask_needed(*text, len, g_secrets.data(), g_secrets.size())) return;
    char *copy = mask_copy(*text, len);
    inner_free(*text);
    *text = copy;
    if (!copy) return;
    std::lock_guard<std::mutex> lk(g_copies_mu);
    g_copies.insert(copy);
}

int masking_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    int rc = g_inner->http_get(g_inner->ctx, url, out_body, http_code, out_err);
    bool had_body = *out_body != nullptr;
    take_masked(out_body);
    take_masked(out_err);
    // A body that could not be masked is not handed on.
    return rc == 0 && had_body && !*out_body ? -1 : rc;
}

void masking_free(void *, void *p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> lk(g_copies_mu);
        if (g_copies.erase(p)) {
            free(p);
            return;
        }
    }
    inner_free(p);
}

const tamrex_io g_masking = {nullptr, masking_get, nullptr, masking_free};

}  // namespace

void set_secret_keys(const char *const *keys, size_t n) {
    g_keys.clear();
    for (size_t i = 0; i < n; ++i)
        if (keys[i] && *keys[i]) g_keys.emplace_back(keys[i]);
    g_secrets.clear();
    for (const std::string &k : g_keys) g_secrets.push_back({k.data(), k.size()});
}

std::string masked(std::string_view text) {
    size_t len = 0;
    char *m = lvmeta_mask_text(text.data(), text.size(), g_secrets.data(), g_secrets.size(), &len);
    if (!m) return "[text not shown: out of memory]";
    std::string out(m, len);
    free(m);
    return out;
}

std::string shown(std::string_view text) { return printable(masked(text)); }

const tamrex_io *masking_io(const tamrex_io *inner) {
    if (!inner) return nullptr;
    g_inner = inner;
    return &g_masking;
}

// The tool's one masking of outside text, on the masking shared with the
// Java binding and the response cache (host/lvmeta_mask.h).
#include "outside_text.h"

#include <stdlib.h>

#include <vector>

#include "display.h"
#include "lvmeta_mask.h"

namespace {

std::vector<std::string> g_keys;
std::vector<lvmeta_secret> g_secrets;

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

// The network backend of a run, through the module that holds it: loaded
// here on the first command that needs it, never for an offline one.
#include "online.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#include "network.h"

#ifdef LVMETA_TOOL_NETWORK_MODULE

namespace {

// The folder of the running program, from the kernel's own link.
std::string program_folder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    char *slash = strrchr(path, '/');
    if (!slash) return "";
    *slash = '\0';
    return path;
}

const network_module *load() {
    std::string folder = program_folder();
    // Installed: <prefix>/bin/lvmeta and <prefix>/<libdir>/lvmeta/; in the
    // build folder the module lies beside the program.
    const std::string places[] = {folder + "/" LVMETA_TOOL_NETWORK_MODULE_FROM_BIN,
                                  folder + "/" LVMETA_TOOL_NETWORK_MODULE_NAME};
    std::string why;
    for (const std::string &place : places) {
        if (access(place.c_str(), F_OK) != 0) continue;
        void *handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *e = dlerror();
            why = e ? e : "cannot be loaded";
            continue;
        }
        auto entry = reinterpret_cast<const network_module *(*)()>(dlsym(handle, LVMETA_NETWORK_ENTRY));
        const network_module *m = entry ? entry() : nullptr;
        if (m && strcmp(m->version, LVMETA_TOOL_VERSION) == 0 && m->options_size == sizeof(options)) return m;
        why = place + " belongs to another build of lvmeta";
        dlclose(handle);
    }
    fprintf(stderr, "lvmeta: cannot load the network backend: %s\n",
            printable(why.empty() ? places[0] + " is missing" : why).c_str());
    return nullptr;
}

}  // namespace

const network_module *network() {
    static const network_module *const module = load();
    return module;
}

online_backend::~online_backend() {
    if (!curl_) return;
    lvmeta_set_io(nullptr);
    network()->close(curl_);
}

bool online_backend::open(const options &o) {
    const network_module *m = network();
    curl_ = m ? m->open(o) : nullptr;
    return curl_ != nullptr;
}

const tamrex_io *online_backend::io() const { return network()->io(curl_); }

long online_backend::retries() const { return network()->retries(curl_); }

#else

// Builds without libcurl (a cross build) offer the offline mode only. The
// library still checks arguments and keys first and then refuses the
// request with LVMETA_ERR_NO_IO, which the tool explains.
const network_module *network() { return nullptr; }
online_backend::~online_backend() {}
bool online_backend::open(const options &) { return true; }
const tamrex_io *online_backend::io() const { return nullptr; }
long online_backend::retries() const { return 0; }

#endif

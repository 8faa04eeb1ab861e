// The network backend of a run, through the module that holds it: loaded
// here on the first command that needs it, never for an offline one; and
// what it tells of each request, kept for --verbose and --refresh.
#include "online.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "cli.h"
#include "display.h"
#include "lvmeta.h"
#include "network.h"

namespace {

// Each thread's last request: a single command reads it after its
// operation, on the thread that ran it.
thread_local request_report t_last;
// A batch tells every stale stand-in as it happens.
bool g_say_stale = false;

void note_request(const request_report &r) {
    t_last = r;
    if (g_say_stale && r.answered_from == request_report::STALE)
        fprintf(stderr, "lvmeta: %s (%s)\n", stale_copy_text(r).c_str(), printable(r.url).c_str());
}

}  // namespace

const request_report &last_request_report() { return t_last; }
void clear_request_report() { t_last = request_report(); }

std::string stale_copy_text(const request_report &r) {
    char day[32] = "an unknown day";
    time_t t = time_t(r.kept_since_s);
    struct tm tm;
    if (r.kept_since_s > 0 && localtime_r(&t, &tm)) strftime(day, sizeof day, "%Y-%m-%d", &tm);
    std::string text = std::string("stale copy from ") + day;
    if (r.failed_status > 0) return text + "; the service answered HTTP " + std::to_string(r.failed_status);
    return text + "; the service did not answer";
}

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

bool online_backend::open(const options &o, bool say_stale) {
    g_say_stale = say_stale;
    const network_module *m = network();
    curl_ = m ? m->open(o, note_request) : nullptr;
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
bool online_backend::open(const options &, bool) { return true; }
const tamrex_io *online_backend::io() const { return nullptr; }
long online_backend::retries() const { return 0; }

#endif

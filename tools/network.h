// The seam between the tool and its network side. The libcurl backend and
// the response cache live in a module of their own (lvmeta-online.so) that
// the tool loads only for a command that goes online or reads the cache, so
// an offline run never loads libcurl and the libraries it pulls in.
#ifndef LVMETA_TOOL_NETWORK_H
#define LVMETA_TOOL_NETWORK_H

#include "lvmeta_client.h"
#include "tamrex_io.h"

#include <stddef.h>

#include <string>

struct lvmeta_curl;
struct options;
struct request_report;

// What the module offers. Tool and module come from one build: the tool
// checks the version and the size of the options record before it uses
// anything else, so a module of another build is refused rather than
// handed a record it reads differently.
struct network_module {
    const char *version;  // LVMETA_TOOL_VERSION of the module's build
    size_t options_size;
    // A backend set up from the options (timeouts, overrides, trust,
    // User-Agent, retries, cache), telling `note` how each request ended;
    // null after printing why.
    lvmeta_curl *(*open)(const options &o, void (*note)(const request_report &r));
    void (*close)(lvmeta_curl *c);
    const tamrex_io *(*io)(lvmeta_curl *c);
    const lvmeta_backend *(*backend)(lvmeta_curl *c);
    long (*retries)(lvmeta_curl *c);
    // Whether a request waits for its turn under a rate limit now.
    bool (*waiting_for_limit)(lvmeta_curl *c);
    // The rate limit of host as the tool writes it ("20/min"), or "".
    std::string (*limit_text)(lvmeta_curl *c, const char *host);
    // `lvmeta cache stats|clear|path`; returns the exit status.
    int (*run_cache_command)(const options &o);
};

// The module's one export.
extern "C" const network_module *lvmeta_network_module(void);
#define LVMETA_NETWORK_ENTRY "lvmeta_network_module"

// The module, loaded on first use; null after printing why it cannot be
// loaded (or in a build without one).
const network_module *network();

#endif

// The tool's offline mode: bundled answers served by the library's fake
// backend under the exact URLs the library builds.
#ifndef LVMETA_TOOL_OFFLINE_H
#define LVMETA_TOOL_OFFLINE_H

#include <stddef.h>

#include <string>
#include <vector>


struct bundled_file {
    const char *name;
    const char *data;
    size_t size;
};
extern const bundled_file k_bundled_files[];
extern const int k_bundled_file_count;

// The key the bundled routes carry in place of a real one.
constexpr const char *k_offline_key = "offline-demo-key";

// Registers every bundled answer with the library's fake backend, which
// clients made with use_fake answer from; returns false with a message on
// stderr when that fails.
bool offline_install();

// The commands the bundled answers cover, one per line, for the message a
// query without a bundled answer gets.
std::vector<std::string> offline_queries();

#endif

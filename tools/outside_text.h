// Text from outside the tool (a service's answer or message, a line of a
// batch file) on its way to any output: the keys in use masked, then
// control characters replaced. Every text read from a result goes through
// masked() before it is printed, so that what the library parses out of an
// answer (titles, messages) shows no key on stdout, in JSON or on stderr.
#ifndef LVMETA_TOOL_OUTSIDE_TEXT_H
#define LVMETA_TOOL_OUTSIDE_TEXT_H

#include <string>
#include <string_view>


// The keys in use for this run (null or empty ones skipped); call before
// any request or output, from the main thread. Copies them.
void set_secret_keys(const char *const *keys, size_t n);

// The text with every key and api_key/apikey value masked as "***".
std::string masked(std::string_view text);

// masked(), then printable(): fit for a terminal or a log.
std::string shown(std::string_view text);

#endif

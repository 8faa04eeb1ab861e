// Text from outside the tool (a service's answer or message, a line of a
// batch file) on its way to any output: the keys in use masked, then
// control characters replaced. Answers are masked as they arrive, so that
// what the library parses out of them (titles, messages) shows no key on
// stdout, in JSON or on stderr.
#ifndef LVMETA_TOOL_OUTSIDE_TEXT_H
#define LVMETA_TOOL_OUTSIDE_TEXT_H

#include <string>
#include <string_view>

#include "tamrex_io.h"

// The keys in use for this run (null or empty ones skipped); call before
// any request or output, from the main thread. Copies them.
void set_secret_keys(const char *const *keys, size_t n);

// The text with every key and api_key/apikey value masked as "***".
std::string masked(std::string_view text);

// masked(), then printable(): fit for a terminal or a log.
std::string shown(std::string_view text);

// A record that calls inner and hands back its body and failure text
// masked. Valid while inner is; one per run (it is the tool's own).
const tamrex_io *masking_io(const tamrex_io *inner);

#endif

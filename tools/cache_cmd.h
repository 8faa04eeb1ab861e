// The tool's response cache: where its file lives, what the backend is told
// about it, and the `lvmeta cache` commands.
#ifndef LVMETA_TOOL_CACHE_CMD_H
#define LVMETA_TOOL_CACHE_CMD_H

#include <string>

struct options;

// The cache file of a run: --cache PATH, else lvmeta/cache.sqlite under
// $XDG_CACHE_HOME (when absolute) or ~/.cache. Empty with --no-cache or
// when there is no home folder.
std::string cache_path(const options &o);

// Makes the folder of the default cache file (mode 0700) when missing, and
// makes it private when it is this user's and others may look into it; a
// path given with --cache is taken as it is.
void cache_make_folder(const options &o, const std::string &path);

// The cache's notice hook: one "cache: ..." line on stderr for a file that
// is refused, moved aside or left alone, and with --verbose (ctx points to
// a bool that says so) for every other notice too.
void cache_notice(void *ctx, int event, const char *text);

// Runs `lvmeta cache stats|clear|path` (the word in o.args[0]); returns the
// exit status.
int run_cache_command(const options &o);

void cache_help();

#endif

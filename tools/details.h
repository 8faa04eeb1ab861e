// The commands that show what a title is once matched (tmdb movie, tv,
// season, episode and config): they run on a client of the library and
// print what its result holds.
#ifndef LVMETA_TOOL_DETAILS_H
#define LVMETA_TOOL_DETAILS_H

#include "cli.h"
#include "tamrex_io.h"

// Runs command c on a client of tmdb_key, answered by io (offline: the
// library's fake backend, with the bundled answers installed), and prints
// its outcome (a table, or JSON with --json); returns the exit status.
int run_details(const command &c, const options &o, const tamrex_io *io, const char *tmdb_key,
                bool offline);

#endif

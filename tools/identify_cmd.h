// lvmeta identify: media file names matched to their titles on TMDb.
#ifndef LVMETA_TOOL_IDENTIFY_CMD_H
#define LVMETA_TOOL_IDENTIFY_CMD_H

#include "tamrex_io.h"

struct command;
struct options;

extern const command k_identify;

// Identifies the names in o.args (a folder is walked for video files, "-"
// reads names from standard input, one a line) through io with tmdb_key
// (null: none, and every name fails for it), and prints one line each, in
// input order: a table row, or with --json one JSON object (docs/json.md).
// offline: io answers from the bundled samples, which standard error says.
// Returns the exit status.
int run_identify_command(const options &o, const tamrex_io *io, const char *tmdb_key, bool offline);

void identify_help();

#endif

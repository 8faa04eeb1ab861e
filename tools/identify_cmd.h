// lvmeta identify: media file names matched to their titles on TMDb.
#ifndef LVMETA_TOOL_IDENTIFY_CMD_H
#define LVMETA_TOOL_IDENTIFY_CMD_H

struct command;
struct options;
struct client_source;

extern const command k_identify;

// Identifies the names in o.args (a folder is walked for video files, "-"
// reads names from standard input, one a line) on a client of source (no
// TMDb key: every name fails for it), and prints one line each, in input
// order: a table row, or with --json one JSON object (docs/json.md).
// Offline, standard error says the answers are the bundled samples'.
// Returns the exit status.
int run_identify_command(const options &o, const client_source &source);

void identify_help();

#endif

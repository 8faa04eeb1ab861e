// lvmeta batch: a file of commands, their requests run several at a time,
// each command's own results printed in input order.
#ifndef LVMETA_TOOL_BATCH_H
#define LVMETA_TOOL_BATCH_H

#include "tamrex_io.h"

struct options;
class online_backend;

// Where a batch's answers come from, and what it must never print.
struct batch_backend {
    const tamrex_io *io;           // called from the workers; null: none in this build
    bool offline;                  // io answers from the bundled table
    const online_backend *online;  // its counters and limits, for the progress bar; may be null
    const char *tmdb_key, *omdb_key;  // the keys set in the library, set again after a reset
};

// Runs the commands of the file at path (standard input for null or "-")
// with the defaults of o; the keys and language are set already. Returns
// the batch's exit status.
int run_batch(const options &o, const char *path, const batch_backend &from);

// lvmeta batch --help.
void batch_help();

#endif

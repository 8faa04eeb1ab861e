// lvmeta batch: a file of commands, their calls run several at a time,
// each command's own result printed in input order.
#ifndef LVMETA_TOOL_BATCH_H
#define LVMETA_TOOL_BATCH_H

#include "calls.h"

// Runs the commands of the file at path (standard input for null or "-")
// with the defaults of o, on clients of source; online (null offline)
// tells the progress bar of retries and rate limits. Returns the batch's
// exit status.
int run_batch(const options &o, const char *path, const client_source &source, const online_backend *online);

// lvmeta batch --help.
void batch_help();

#endif

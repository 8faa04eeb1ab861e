// The tool's client of the library: made from the run's options and keys,
// answered by the bundled samples or the network module, and one command's
// call on it, waited for.
#ifndef LVMETA_TOOL_CALLS_H
#define LVMETA_TOOL_CALLS_H

#include <string>

#include "cli.h"
#include "lvmeta_client.h"
#include "online.h"

// What every client of a run shares: its keys and where answers come from.
struct client_source {
    const char *tmdb_key = nullptr, *omdb_key = nullptr, *tmdb_bearer = nullptr;
    bool offline = false;                      // the library's fake, with the bundled answers
    const lvmeta_backend *backend = nullptr;   // else this; null: none in this build
};

// A client of source in language (null: the service's default), or null
// with *error set (a language that is no chain of tags, no memory) and
// *status the exit status to end with.
lvmeta_client *make_client(const client_source &source, const options &o, const char *language,
                           std::string *error, int *status);

// What one call left: its result (the caller's to free; null when even
// that could not be made) and how its last request was answered.
struct call_end {
    lvmeta_result *result = nullptr;
    request_report report;
};

// Runs c's call on client and waits for it.
call_end call_and_wait(const command &c, lvmeta_client *client, const options &o);

// Checks the numbers of a details command (an id of 1 or more, season and
// episode numbers of 0 or more); false with *error set.
bool detail_numbers_ok(const command &c, const options &o, std::string *error);

#endif

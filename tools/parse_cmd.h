// lvmeta parse: what media file names say (film or episode, title, year,
// season, episodes, id hints), read by the library's name parser. No
// network, no key.
#ifndef LVMETA_TOOL_PARSE_CMD_H
#define LVMETA_TOOL_PARSE_CMD_H

#include <functional>
#include <string>
#include <string_view>

#include "yyjson.h"

struct options;
typedef struct lvmeta_name lvmeta_name;

// Parses the names in o.args ("-" reads names from standard input, one a
// line) and prints one line each, in input order: a table row, or with
// --json one JSON object (docs/json.md). Returns the exit status.
int run_parse_command(const options &o);

void parse_help();

// The longest line of names read from standard input.
constexpr size_t k_max_name_line = 4u << 20;

// Reads standard input a line at a time, as parse and identify take names:
// a trailing CR dropped, blank lines skipped; `line` gets each line with its
// number, or null for one longer than k_max_name_line (its text is not
// kept). False, after saying why, when standard input cannot be read.
bool read_name_lines(const std::function<void(long long number, const std::string *line)> &line);

// The JSON object of one parse (docs/json.md), "input" first, made in doc.
// Null when memory ran out.
yyjson_mut_val *parse_json(yyjson_mut_doc *doc, std::string_view input, const lvmeta_name *n);

#endif

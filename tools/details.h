// The commands that show what a title is once matched (tmdb movie, tv,
// season, episode and config): their results as a table or JSON.
#ifndef LVMETA_TOOL_DETAILS_H
#define LVMETA_TOOL_DETAILS_H

#include "cli.h"
#include "lvmeta_client.h"
#include "yyjson.h"

// The JSON members of c's result r (header and warnings included); image
// URLs are made by client.
void add_details_json(yyjson_mut_doc *doc, yyjson_mut_val *root, const command &c, lvmeta_client *client,
                      const lvmeta_result *r);

// c's result r as a table on standard output.
void print_details(const command &c, lvmeta_client *client, const lvmeta_result *r);

#endif

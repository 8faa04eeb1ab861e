// Pieces of the curl backend that its tests reach directly.
#ifndef LVMETA_CURL_INTERNAL_H
#define LVMETA_CURL_INTERNAL_H

#include <stddef.h>

#include "lvmeta_curl_io.h"

// The URL a request for url is sent to: the first matching override applied,
// or a plain copy. New heap text; NULL when memory runs out.
char *lvcurl_map_url(const lvmeta_curl *c, const char *url);

// A copy of msg in which every word that could be a piece of a URL is
// replaced by "[...]": a word holding '/', '?', '&', '=', '@' or '#', or one
// that contains a query value (4 characters or more) of any of the n urls.
// New heap text; NULL when memory runs out.
char *lvcurl_scrub(const char *msg, const char *const *urls, size_t n);

#endif

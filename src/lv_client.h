// A client: its credentials, timeout and backend, fixed when it is made.
#ifndef LV_CLIENT_H
#define LV_CLIENT_H

#include "lv_call.h"

struct lv_image_config;

struct lvmeta_client {
    std::atomic<int> refs;  // the host's, and one per call in flight
    lv_creds *creds;
    int timeout_ms;
    bool has_backend;
    lvmeta_backend backend;  // the host's record, copied
    const tamrex_io *io;     // or a blocking record, borrowed
    lv_langs langs;          // the language option as a chain
    // TMDb's image configuration once an answer gave it; set once, then
    // read by any call, released with the client.
    std::atomic<lv_image_config *> images;
};

void lv_client_hold(lvmeta_client *c);
void lv_client_release(lvmeta_client *c);

#endif  // LV_CLIENT_H

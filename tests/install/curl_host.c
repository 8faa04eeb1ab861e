/* A C host of the installed library and its curl backend: it sets the
 * backend up with a few options, sends one TMDb request to a loopback port
 * where nothing answers, and reads the backend's counters. */
#include <stdio.h>
#include <string.h>

#include "lvmeta.h"
#include "lvmeta_curl_io.h"

int main(void) {
    lvmeta_curl_options o;
    lvmeta_curl_options_init(&o);
    o.total_timeout_ms = 3000;
    o.max_attempts = 1;
    o.user_agent = "install-test/1.0";
    lvmeta_curl *c = lvmeta_curl_new(&o);
    if (!c) {
        fprintf(stderr, "curl_host: no backend\n");
        return 1;
    }
    if (lvmeta_curl_add_override(c, "https://api.themoviedb.org=http://127.0.0.1:9") != LVMETA_CURL_OK ||
        lvmeta_curl_set_rate_limit(c, "api.themoviedb.org", 10, 1000) != LVMETA_CURL_OK) {
        fprintf(stderr, "curl_host: setup failed\n");
        lvmeta_curl_free(c);
        return 1;
    }
    lvmeta_set_io(lvmeta_curl_io(c));
    lvmeta_tmdb_set_key("0123456789abcdef0123456789abcdef");
    int rc = lvmeta_tmdb_tv_detail(1399);
    lvmeta_curl_counters n;
    memset(&n, 0, sizeof n);
    size_t got = lvmeta_curl_get_counters(c, &n, sizeof n);
    lvmeta_set_io(NULL);
    lvmeta_curl_free(c);
    printf("rc %d, requests %llu, error: %s\n", rc, (unsigned long long)n.requests, lvmeta_last_error());
    lvmeta_shutdown();
    return got == sizeof n && n.requests == 1 && rc != LVMETA_ERR_NO_IO ? 0 : 1;
}

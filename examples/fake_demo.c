/* A small C host: configures the library, drives it through the built-in
 * fake backend and prints what it reads back. */
#include <stdio.h>

#include "lvmeta.h"

int main(void) {
    int failures = 0;
    /* Read the last error only after the call that sets it: the text is
     * borrowed and the next recorded error replaces it. */
    int rc = lvmeta_tmdb_set_key("");
    printf("empty key: set_key(\"\") -> %d (%s)\n", rc, lvmeta_last_error());
    failures += lvmeta_tmdb_set_key("demo-key") != LVMETA_OK;
    failures += lvmeta_set_language("en-GB") != LVMETA_OK;
    rc = lvmeta_use_curl();
    printf("use_curl -> %d (%s)\n", rc, lvmeta_last_error());

    failures += lvmeta_use_fake() != 0;
    const char *url = "https://api.themoviedb.org/3/tv/on_the_air?page=1&api_key=demo-key&language=en-GB";
    failures += lv_fake_set("GET", url, 200, "{\"page\":1,\"results\":[]}") != LVMETA_OK;
    failures += lv_fake_fail("GET", "https://offline.example/", NULL) != LVMETA_OK;
    printf("routes registered; calls so far: %d\n", lv_fake_calls(NULL, NULL));
    printf("bad method -> %d\n", lv_fake_set("get", url, 200, "{}"));

    printf("rows: %d, pages: %d, last status: %ld, last url: \"%s\"\n", lvmeta_result_count(),
           lvmeta_total_pages(), lvmeta_last_http_code(), lvmeta_last_url());
    printf("row 0 title: \"%s\", year %d\n", lvmeta_result_title(0), lvmeta_result_year(0));

    lvmeta_shutdown();
    printf("after shutdown: calls %d, warnings %d, last error \"%s\"\n", lv_fake_calls(NULL, NULL),
           lvmeta_warning_count(), lvmeta_last_error());
    if (failures) fprintf(stderr, "%d step(s) failed\n", failures);
    return failures ? 1 : 0;
}

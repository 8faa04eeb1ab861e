/* An example host in C, as a media player would embed the library.
 *
 * First it installs a backend record of its own: a small catalogue server
 * kept in memory stands in for the player's HTTP stack, and the library sends
 * an iTunes podcast search through it. Then it switches to the library's fake
 * backend, registers answers under the exact URLs the library builds, and
 * runs a TMDb search and a TV lookup, reading back rows, paging counters,
 * seasons, the last episode and the errors of calls that fail.
 *
 * It prints what it reads and exits with 1 when anything differs from what
 * it expects, so the same program serves as a test of the installed
 * package. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lvmeta.h"

static int g_failures;

#define EXPECT(cond)                                                          \
    do {                                                                      \
        if (!(cond)) {                                                        \
            fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #cond); \
            g_failures++;                                                     \
        }                                                                     \
    } while (0)

/* ---- The host's own backend ------------------------------------------- */

struct catalogue_route {
    const char *url;
    long status;
    const char *body;
};

struct catalogue {
    const struct catalogue_route *routes;
    size_t count;
    int requests;
    int releases; /* free_buf calls: two per request, body first */
};

static char *copy_text(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = malloc(n);
    if (copy) memcpy(copy, text, n);
    return copy;
}

/* One GET: an answer for a known URL, a transport failure otherwise. The
 * texts handed back are the host's; the library returns them to free_buf. */
static int catalogue_get(void *ctx, const char *url, char **out_body, long *http_code,
                         char **out_err) {
    struct catalogue *cat = ctx;
    cat->requests++;
    for (size_t i = 0; i < cat->count; i++) {
        if (strcmp(cat->routes[i].url, url) == 0) {
            *http_code = cat->routes[i].status;
            *out_body = copy_text(cat->routes[i].body);
            return 0;
        }
    }
    *out_err = copy_text("catalogue: host unreachable");
    return 1;
}

static void catalogue_free(void *ctx, void *ptr) {
    struct catalogue *cat = ctx;
    cat->releases++;
    free(ptr);
}

static const struct catalogue_route k_catalogue[] = {
    {"https://itunes.apple.com/search?term=gardening&media=podcast&limit=5&country=GB", 200,
     "{\"resultCount\":2,\"results\":["
     "{\"kind\":\"podcast\",\"collectionId\":1001,\"collectionName\":\"Rootbound\","
     "\"feedUrl\":\"https://feeds.example.org/rootbound.xml\",\"releaseDate\":\"2023-04-02T07:00:00Z\"},"
     "{\"kind\":\"podcast\",\"collectionId\":1002,\"collectionName\":\"Potting Shed Hour\","
     "\"feedUrl\":\"https://feeds.example.org/shed.xml\",\"releaseDate\":\"2021-09-30T12:00:00Z\"}]}"},
    {"https://itunes.apple.com/lookup?id=404", 404, "{\"errorMessage\":\"not here\"}"},
};

static void own_backend(void) {
    struct catalogue cat = {k_catalogue, sizeof k_catalogue / sizeof k_catalogue[0], 0, 0};
    tamrex_io io = {&cat, catalogue_get, NULL, catalogue_free};
    lvmeta_set_io(&io);

    int rc = lvmeta_itunes_search("gardening", "podcast", 5, "GB");
    EXPECT(rc == LVMETA_OK);
    printf("iTunes search through the host's backend -> %d, %d rows of %d\n", rc,
           lvmeta_result_count(), lvmeta_total_results());
    EXPECT(lvmeta_result_count() == 2);
    for (int i = 0; i < lvmeta_result_count(); i++)
        printf("  %-18s %4d  %-8s %s\n", lvmeta_result_title(i), lvmeta_result_year(i),
               lvmeta_result_media_type(i), lvmeta_result_feed_url(i));
    EXPECT(strcmp(lvmeta_result_title(1), "Potting Shed Hour") == 0);
    EXPECT(strcmp(lvmeta_result_feed_url(0), "https://feeds.example.org/rootbound.xml") == 0);
    EXPECT(lvmeta_result_year(0) == 2023);

    /* A status outside 200-299 is an error; the rows of the search stay. */
    rc = lvmeta_itunes_lookup(404);
    printf("iTunes lookup 404 -> %d (%s), HTTP %ld\n", rc, lvmeta_last_error(),
           lvmeta_last_http_code());
    EXPECT(rc == LVMETA_ERR_HTTP && lvmeta_last_http_code() == 404);
    EXPECT(lvmeta_result_count() == 2);

    /* No answer at all: a transport failure with the backend's own text. */
    rc = lvmeta_itunes_lookup(7);
    printf("iTunes lookup 7 -> %d (%s)\n", rc, lvmeta_last_error());
    EXPECT(rc == LVMETA_ERR_TRANSPORT);
    EXPECT(strstr(lvmeta_last_error(), "host unreachable") != NULL);

    EXPECT(cat.requests == 3 && cat.releases == 6);
    lvmeta_set_io(NULL); /* cat and io end with this function */
}

/* ---- The fake backend ------------------------------------------------- */

#define TMDB "https://api.themoviedb.org/3"
#define KEY_AND_LANGUAGE "api_key=demo-key&language=en-GB"

static const char k_search_answer[] =
    "{\"page\":1,\"total_pages\":3,\"total_results\":41,\"results\":["
    "{\"media_type\":\"tv\",\"id\":1396,\"name\":\"Breaking Bad\",\"first_air_date\":\"2008-01-20\","
    "\"vote_average\":8.9,\"popularity\":301.5,\"poster_path\":\"/ggFHVNu6YYI5L9pCfOacjizRGt.jpg\"},"
    "{\"media_type\":\"movie\",\"id\":559969,\"title\":\"El Camino\",\"release_date\":\"2019-10-11\","
    "\"vote_average\":7.0,\"popularity\":44.1}]}";

static const char k_show_answer[] =
    "{\"id\":1396,\"name\":\"Breaking Bad\",\"first_air_date\":\"2008-01-20\",\"vote_average\":8.9,"
    "\"seasons\":["
    "{\"season_number\":0,\"poster_path\":\"/specials.jpg\"},"
    "{\"season_number\":1,\"poster_path\":\"/s1.jpg\"},"
    "{\"season_number\":2,\"poster_path\":null}],"
    "\"last_episode_to_air\":{\"season_number\":2,\"episode_number\":13}}";

static void fake_routes(void) {
    EXPECT(lvmeta_use_fake() == LVMETA_OK);
    EXPECT(lvmeta_set_language("en-GB") == LVMETA_OK);

    /* Without a key nothing is sent. */
    int rc = lvmeta_tmdb_search_multi("breaking bad", 1);
    printf("TMDb search without a key -> %d (%s)\n", rc, lvmeta_last_error());
    EXPECT(rc == LVMETA_ERR_NO_KEY);
    EXPECT(lvmeta_tmdb_set_key("demo-key") == LVMETA_OK);

    EXPECT(lv_fake_set("GET",
                       TMDB "/search/multi?query=breaking%20bad&page=1&include_adult=false&"
                            KEY_AND_LANGUAGE,
                       200, k_search_answer) == LVMETA_OK);
    EXPECT(lv_fake_set("GET", TMDB "/tv/1396?" KEY_AND_LANGUAGE, 200, k_show_answer) == LVMETA_OK);
    EXPECT(lv_fake_set("GET", TMDB "/tv/2?" KEY_AND_LANGUAGE, 401,
                       "{\"status_code\":7,\"status_message\":\"Invalid API key\"}") == LVMETA_OK);

    rc = lvmeta_tmdb_search_multi("breaking bad", 1);
    printf("TMDb search -> %d: page %d of %d, %d results; the URL sent: %s\n", rc, lvmeta_page(),
           lvmeta_total_pages(), lvmeta_total_results(), lvmeta_last_url());
    EXPECT(rc == LVMETA_OK);
    EXPECT(lvmeta_result_count() == 2 && lvmeta_total_pages() == 3 && lvmeta_total_results() == 41);
    EXPECT(strstr(lvmeta_last_url(), "demo-key") == NULL); /* the key is masked */
    for (int i = 0; i < lvmeta_result_count(); i++)
        printf("  %-6s %-8s %-13s %4d  %d.%d/10\n", lvmeta_result_media_type(i),
               lvmeta_result_id(i), lvmeta_result_title(i), lvmeta_result_year(i),
               lvmeta_result_rating_permille(i) / 100, lvmeta_result_rating_permille(i) / 10 % 10);
    EXPECT(strcmp(lvmeta_result_media_type(0), "tv") == 0);
    EXPECT(strcmp(lvmeta_result_title(1), "El Camino") == 0);
    EXPECT(lvmeta_result_rating_permille(0) == 890);
    printf("  poster: %s\n", lvmeta_tmdb_image_url(lvmeta_result_poster_path(0), "w342"));
    EXPECT(strcmp(lvmeta_tmdb_image_url("/s1.jpg", "w342"), "https://image.tmdb.org/t/p/w342/s1.jpg") == 0);

    rc = lvmeta_tmdb_tv_detail(1396);
    printf("TMDb TV 1396 -> %d: %s, %d seasons, last aired S%02dE%02d\n", rc, lvmeta_result_title(0),
           lvmeta_tv_season_count(), lvmeta_tv_last_episode_season(),
           lvmeta_tv_last_episode_number());
    EXPECT(rc == LVMETA_OK && lvmeta_result_count() == 1);
    EXPECT(lvmeta_tv_season_count() == 3);
    for (int i = 0; i < lvmeta_tv_season_count(); i++)
        printf("  season %d poster \"%s\"\n", lvmeta_tv_season_number(i), lvmeta_tv_season_poster(i));
    EXPECT(lvmeta_tv_season_number(2) == 2 && strcmp(lvmeta_tv_season_poster(2), "") == 0);
    EXPECT(lvmeta_tv_last_episode_season() == 2 && lvmeta_tv_last_episode_number() == 13);

    /* A rejected key: an error code and text, and the show read before stays. */
    rc = lvmeta_tmdb_tv_detail(2);
    printf("TMDb TV 2 -> %d (%s), HTTP %ld\n", rc, lvmeta_last_error(), lvmeta_last_http_code());
    EXPECT(rc == LVMETA_ERR_AUTH && lvmeta_last_http_code() == 401);
    EXPECT(lvmeta_tv_season_count() == 3);

    /* A URL with no route is a transport failure of the fake backend. */
    rc = lvmeta_tmdb_tv_detail(3);
    printf("TMDb TV 3 -> %d (%s)\n", rc, lvmeta_last_error());
    EXPECT(rc == LVMETA_ERR_TRANSPORT);

    printf("requests answered by the fake routes: %d\n", lv_fake_calls("GET", NULL));
    EXPECT(lv_fake_calls("GET", NULL) == 3);
}

int main(void) {
    own_backend();
    fake_routes();

    /* Releases what the library holds; it stays usable afterwards. */
    lvmeta_shutdown();
    EXPECT(lvmeta_result_count() == 0 && lvmeta_warning_count() == 0);

    if (g_failures) {
        fprintf(stderr, "%d check(s) failed\n", g_failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}

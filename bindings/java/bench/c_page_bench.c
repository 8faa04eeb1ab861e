/* The C side of the binding's benchmark: a TMDb search page of 20 items
 * through the fake backend, the operation alone and with every field of
 * every row read through the accessors. It also writes the page it used, so
 * that the Java side times the same answer. The same on a client whose
 * backend record answers from memory before start() returns, as the
 * binding's in-memory transport does: the figure the Java call is held to.
 *   lvmeta_c_page_bench <sample folder> <page file to write> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lvmeta.h"
#include "bench_client.h"

#define URL "https://api.themoviedb.org/3/search/multi?query=bench&page=1&include_adult=false" \
            "&api_key=bench-key&language=en-US"

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

static char *read_file(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *p = malloc((size_t)n + 1);
    if (p && fread(p, 1, (size_t)n, f) != (size_t)n) {
        free(p);
        p = NULL;
    }
    if (p) p[n] = '\0';
    fclose(f);
    return p;
}

/* The end of the JSON value starting at p (an object), strings respected. */
static const char *value_end(const char *p) {
    int depth = 0, in_string = 0;
    for (; *p; ++p) {
        if (in_string) {
            if (*p == '\\' && p[1]) ++p;
            else if (*p == '"') in_string = 0;
        } else if (*p == '"') {
            in_string = 1;
        } else if (*p == '{' || *p == '[') {
            ++depth;
        } else if ((*p == '}' || *p == ']') && --depth == 0) {
            return p + 1;
        }
    }
    return NULL;
}

/* A page of 20 items, cycling through the sample's items. */
static char *grow_page(const char *sample) {
    const char *items[64], *ends[64];
    int n = 0;
    const char *p = strstr(sample, "\"results\"");
    p = p ? strchr(p, '[') : NULL;
    while (p && n < 64) {
        p = strchr(p, '{');
        if (!p) break;
        items[n] = p;
        ends[n] = value_end(p);
        if (!ends[n]) break;
        p = ends[n++];
        while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t' || *p == ',') ++p;
        if (*p == ']') break;
    }
    if (n == 0) return NULL;
    size_t size = 128;
    for (int i = 0; i < 20; ++i) size += (size_t)(ends[i % n] - items[i % n]) + 1;
    char *out = malloc(size);
    if (!out) return NULL;
    size_t len = (size_t)sprintf(out, "{\"page\":1,\"results\":[");
    for (int i = 0; i < 20; ++i) {
        size_t k = (size_t)(ends[i % n] - items[i % n]);
        if (i) out[len++] = ',';
        memcpy(out + len, items[i % n], k);
        len += k;
    }
    sprintf(out + len, "],\"total_pages\":5,\"total_results\":100}");
    return out;
}

static size_t read_rows(void) {
    size_t sum = 0;
    int rows = lvmeta_result_count();
    for (int i = 0; i < rows; ++i) {
        const char *t[] = {lvmeta_result_source(i), lvmeta_result_id(i), lvmeta_result_imdb_id(i),
                           lvmeta_result_title(i), lvmeta_result_original_title(i),
                           lvmeta_result_overview(i), lvmeta_result_media_type(i),
                           lvmeta_result_poster_path(i), lvmeta_result_backdrop_path(i),
                           lvmeta_result_feed_url(i)};
        for (size_t k = 0; k < sizeof t / sizeof t[0]; ++k) sum += strlen(t[k]);
        sum += (size_t)(lvmeta_result_year(i) + lvmeta_result_rating_permille(i) +
                        lvmeta_result_popularity_permille(i));
    }
    return sum + (size_t)(lvmeta_page() + lvmeta_total_pages() + lvmeta_total_results());
}

/* Every field of a client's result: its rows and its paging counters. */
static size_t read_client_rows(const lvmeta_result *r) {
    return bench_read_rows(r) +
           (size_t)(lvmeta_result_page(r) + lvmeta_result_total_pages(r) + lvmeta_result_total_results(r));
}

/* The client operation through the in-memory backend, alone and with
 * every field read; ns per call into client_ns and reads_ns. */
static int time_client(char *page, int n, double *client_ns, double *reads_ns) {
    struct bench_page p = {page, strlen(page)};
    lvmeta_backend backend;
    lvmeta_client *c = bench_page_client(&backend, &p);
    if (!c) return -1;
    size_t sink = 0;
    for (int i = 0; i < 2000; ++i) lvmeta_result_free(lvmeta_client_tmdb_search_multi(c, "bench", 1));
    double t0 = now_ns();
    for (int i = 0; i < n; ++i) {
        lvmeta_result *r = lvmeta_client_tmdb_search_multi(c, "bench", 1);
        sink += (size_t)lvmeta_row_count(r);
        lvmeta_result_free(r);
    }
    double t1 = now_ns();
    for (int i = 0; i < n; ++i) {
        lvmeta_result *r = lvmeta_client_tmdb_search_multi(c, "bench", 1);
        sink += read_client_rows(r);
        lvmeta_result_free(r);
    }
    double t2 = now_ns();
    lvmeta_client_free(c);
    *client_ns = (t1 - t0) / n;
    *reads_ns = (t2 - t1) / n;
    return sink == 42 ? 1 : 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <sample folder> <page file to write>\n", argv[0]);
        return 2;
    }
    char path[4096];
    snprintf(path, sizeof path, "%s/tmdb_search_multi_game_of_thrones.json", argv[1]);
    char *sample = read_file(path);
    char *page = sample ? grow_page(sample) : NULL;
    FILE *out = page ? fopen(argv[2], "wb") : NULL;
    if (!out || fputs(page, out) < 0 || fclose(out) != 0) {
        fprintf(stderr, "cannot make the page from %s into %s\n", path, argv[2]);
        return 1;
    }
    lvmeta_tmdb_set_key("bench-key");
    lvmeta_use_fake();
    lv_fake_set("GET", URL, 200, page);
    if (lvmeta_tmdb_search_multi("bench", 1) != LVMETA_OK || lvmeta_result_count() != 20) {
        fprintf(stderr, "the page does not give 20 rows: %s\n", lvmeta_last_error());
        return 1;
    }
    const int n = 20000;
    size_t sink = 0;
    for (int i = 0; i < 2000; ++i) sink += (size_t)lvmeta_tmdb_search_multi("bench", 1);
    double t0 = now_ns();
    for (int i = 0; i < n; ++i) sink += (size_t)lvmeta_tmdb_search_multi("bench", 1);
    double t1 = now_ns();
    for (int i = 0; i < n; ++i) {
        sink += (size_t)lvmeta_tmdb_search_multi("bench", 1);
        sink += read_rows();
    }
    double t2 = now_ns();
    /* The best of five rounds: the machine may be busy with other work. */
    double client_ns = 1e18, client_reads_ns = 1e18;
    for (int round = 0; round < 5; ++round) {
        double a = 0, b = 0;
        if (time_client(page, n / 4, &a, &b) < 0) {
            fprintf(stderr, "no client\n");
            return 1;
        }
        if (a < client_ns) client_ns = a;
        if (b < client_reads_ns) client_reads_ns = b;
    }
    printf("c_op_ns %.0f\nc_op_and_reads_ns %.0f\nc_client_ns %.0f\nc_client_and_reads_ns %.0f\npage_bytes %zu\n",
           (t1 - t0) / n, (t2 - t1) / n, client_ns, client_reads_ns, strlen(page));
    lvmeta_shutdown();
    free(page);
    free(sample);
    return sink == 42 ? 3 : 0;
}

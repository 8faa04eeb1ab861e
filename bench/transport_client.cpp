// The sequential half of the transport benchmark: N OMDb lookups, one after
// the other, through the libcurl backend, against the loopback server that
// bench/transport.py starts. Either one backend serves every request (what
// a host does) or each request gets a backend of its own and so a new
// connection, TLS handshake and CA store (the backend's behaviour before it
// kept connections, kept as the baseline). With --inflight N the lookups
// are instead asynchronous calls of one client on the backend record, N at
// a time.
//
//   lvmeta_transport_client --base URL --ca-file PATH --requests N [--fresh | --inflight N]
//
// Prints one JSON object: requests, failed, wall_s, cpu_s (user + system
// of the process) and the backend's counters summed over the run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <string>

#include "lvmeta.h"
#include "lvmeta_client.h"
#include "lvmeta_curl_io.h"

namespace {

double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

lvmeta_curl *open_backend(const char *base, const char *ca_file) {
    lvmeta_curl_options o;
    lvmeta_curl_options_init(&o);
    o.ca_file = ca_file;
    lvmeta_curl *c = lvmeta_curl_new(&o);
    std::string mapping = std::string("https://www.omdbapi.com=") + base;
    if (!c || lvmeta_curl_add_override(c, mapping.c_str()) != LVMETA_CURL_OK) {
        fprintf(stderr, "lvmeta_transport_client: cannot set up the backend\n");
        exit(2);
    }
    lvmeta_set_io(lvmeta_curl_io(c));
    return c;
}

void add_counters(const lvmeta_curl *c, lvmeta_curl_counters *sum) {
    lvmeta_curl_counters n{};
    lvmeta_curl_get_counters(c, &n, sizeof n);
    sum->requests += n.requests;
    sum->connections += n.connections;
    sum->tls_handshakes += n.tls_handshakes;
    sum->retries += n.retries;
    sum->limiter_wait_ms += n.limiter_wait_ms;
}

void close_backend(lvmeta_curl *c, lvmeta_curl_counters *sum) {
    add_counters(c, sum);
    lvmeta_set_io(nullptr);
    lvmeta_curl_free(c);
}

double cpu_s() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Calls of one client kept `inflight` at a time.
struct window {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    long running = 0;
    long failed = 0;

    static void done(void *user, lvmeta_result *r) {
        auto *w = static_cast<window *>(user);
        bool ok = lvmeta_result_code(r) == LVMETA_OK && lvmeta_row_count(r) == 1;
        lvmeta_result_free(r);
        pthread_mutex_lock(&w->mu);
        if (!ok) ++w->failed;
        --w->running;
        pthread_cond_signal(&w->cv);
        pthread_mutex_unlock(&w->mu);
    }
};

long run_async(lvmeta_curl *c, long requests, long inflight) {
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.omdb_key = "bench-key";
    o.backend = lvmeta_curl_backend(c);
    lvmeta_client *client = nullptr;
    if (lvmeta_client_new(&o, &client) != LVMETA_OK) return requests;
    window w;
    for (long i = 0; i < requests; ++i) {
        pthread_mutex_lock(&w.mu);
        while (w.running >= inflight) pthread_cond_wait(&w.cv, &w.mu);
        ++w.running;
        pthread_mutex_unlock(&w.mu);
        char id[32];
        snprintf(id, sizeof id, "tt%07ld", i + 1);
        if (lvmeta_client_omdb_by_imdb_async(client, id, window::done, &w) != LVMETA_OK) {
            pthread_mutex_lock(&w.mu);
            --w.running;
            ++w.failed;
            pthread_mutex_unlock(&w.mu);
        }
    }
    pthread_mutex_lock(&w.mu);
    while (w.running > 0) pthread_cond_wait(&w.cv, &w.mu);
    pthread_mutex_unlock(&w.mu);
    lvmeta_client_free(client);
    return w.failed;
}

}  // namespace

int main(int argc, char **argv) {
    const char *base = nullptr, *ca_file = nullptr;
    long requests = 0, inflight = 0;
    bool fresh = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--fresh") == 0) fresh = true;
        else if (strcmp(argv[i], "--base") == 0 && i + 1 < argc) base = argv[++i];
        else if (strcmp(argv[i], "--ca-file") == 0 && i + 1 < argc) ca_file = argv[++i];
        else if (strcmp(argv[i], "--requests") == 0 && i + 1 < argc) requests = atol(argv[++i]);
        else if (strcmp(argv[i], "--inflight") == 0 && i + 1 < argc) inflight = atol(argv[++i]);
        else requests = 0, i = argc;  // unknown: refused below
    }
    if (!base || !ca_file || requests < 1 || inflight < 0 || (fresh && inflight)) {
        fprintf(stderr, "usage: lvmeta_transport_client --base URL --ca-file PATH --requests N "
                        "[--fresh | --inflight N]\n");
        return 2;
    }
    lvmeta_omdb_set_key("bench-key");

    lvmeta_curl_counters sum{};
    long failed = 0;
    lvmeta_curl *shared = fresh ? nullptr : open_backend(base, ca_file);
    double start = now_s();
    if (inflight) failed = run_async(shared, requests, inflight);
    for (long i = 0; i < requests && !inflight; ++i) {
        lvmeta_curl *c = fresh ? open_backend(base, ca_file) : shared;
        char id[32];
        snprintf(id, sizeof id, "tt%07ld", i + 1);
        if (lvmeta_omdb_by_imdb(id) != LVMETA_OK) {
            if (failed++ == 0) fprintf(stderr, "lvmeta_transport_client: %s\n", lvmeta_last_error());
        }
        if (fresh) close_backend(c, &sum);
    }
    double wall = now_s() - start;
    if (shared) close_backend(shared, &sum);
    lvmeta_shutdown();

    printf("{\"requests\":%ld,\"failed\":%ld,\"wall_s\":%.4f,\"cpu_s\":%.4f,\"connections\":%llu,"
           "\"tls_handshakes\":%llu,\"retries\":%llu}\n",
           requests, failed, wall, cpu_s(), static_cast<unsigned long long>(sum.connections),
           static_cast<unsigned long long>(sum.tls_handshakes),
           static_cast<unsigned long long>(sum.retries));
    return failed ? 1 : 0;
}

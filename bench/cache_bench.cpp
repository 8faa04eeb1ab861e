// What the response cache costs against the library operation it feeds, on
// the answers of the benchmark command (TMDb pages of 20 and 500 items, an
// OMDb title), in one run:
//  - op/<answer>        the library operation through the fake backend;
//  - hit/<answer>       the curl backend's http_get answered from a fresh
//                       kept answer (key, lookup, copy of the body);
//  - op_hit/<answer>    the operation through the curl backend, every
//                       request a hit: what a rescan costs per command;
//  - store/<answer>     keeping one answer (a write transaction);
// then prints hit / op for each answer.
//
//   lvmeta_cache_bench [--out=FILE] [Google Benchmark options]
//
// --out writes the figures as JSON. The cache file lives in a temporary
// folder removed at the end.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "answers.h"
#include "lvmeta.h"
#include "lvmeta_cache.h"
#include "lvmeta_curl_io.h"

namespace {

std::vector<answer> g_answers;
std::string g_cache_file;
lvmeta_curl *g_backend = nullptr;

[[noreturn]] void die(const std::string &message) {
    fprintf(stderr, "lvmeta_cache_bench: %s\n", message.c_str());
    exit(2);
}

// An answer as the cache gets it from the network: 200, no headers (so the
// default lifetime of its kind, hours), the body.
lvcache_answer network_answer(const answer &a) {
    return lvcache_answer{1, 200, a.body.c_str(), a.body.size(), {}};
}

// Keeps every answer in the file, fresh, before the backend opens it.
void fill_cache() {
    lvcache *c = lvcache_open(g_cache_file.c_str(), nullptr);
    if (!c) die("cannot open the cache file");
    for (const answer &a : g_answers) {
        lvcache_lookup l;
        lvcache_begin(c, a.url, 1, &l);
        lvcache_answer n = network_answer(a);
        lvcache_finish(c, &l, &n, 0);
        lvcache_lookup_free(&l);
    }
    lvcache_counters n;
    lvcache_counters_get(c, &n);
    lvcache_close(c);
    if (n.stores != g_answers.size()) die("the answers were not all stored");
}


void bm_operation(benchmark::State &state, const answer *a) {
    install_answers(g_answers);
    for (auto _ : state) benchmark::DoNotOptimize(a->op());
}

void bm_hit(benchmark::State &state, const answer *a) {
    const tamrex_io *io = lvmeta_curl_io(g_backend);
    for (auto _ : state) {
        char *body = nullptr, *err = nullptr;
        long code = 0;
        if (io->http_get(io->ctx, a->url, &body, &code, &err) != 0 || code != 200 || !body)
            state.SkipWithError("not a hit");
        io->free_buf(io->ctx, body);
        io->free_buf(io->ctx, err);
    }
}

void bm_operation_hit(benchmark::State &state, const answer *a) {
    lvmeta_set_io(lvmeta_curl_io(g_backend));
    if (lvmeta_tmdb_set_key("K") != LVMETA_OK || lvmeta_omdb_set_key("K") != LVMETA_OK)
        die("cannot set the keys");
    for (auto _ : state)
        if (a->op() != LVMETA_OK) state.SkipWithError(lvmeta_last_error());
    lvmeta_set_io(nullptr);
}

void bm_store(benchmark::State &state, const answer *a) {
    lvcache *c = lvcache_open((g_cache_file + ".store").c_str(), nullptr);
    lvcache_answer n = network_answer(*a);
    for (auto _ : state) {
        lvcache_lookup l;
        lvcache_begin(c, a->url, 1, &l);
        lvcache_finish(c, &l, &n, 0);
        lvcache_lookup_free(&l);
    }
    lvcache_close(c);
}

// Collects the mean time per iteration of each run, by name.
class collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                ns[r.benchmark_name()] = r.GetAdjustedRealTime() *
                                         (r.time_unit == benchmark::kMicrosecond ? 1e3 : 1);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    std::string out;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--out=", 6) == 0) out = argv[i] + 6;
        else args.push_back(argv[i]);
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());

    char dir[] = "/tmp/lvmeta-cache-bench-XXXXXX";
    if (!mkdtemp(dir)) die("cannot make a temporary folder");
    g_cache_file = std::string(dir) + "/cache.sqlite";
    for (answer &a : make_answers(LVMETA_FIXTURE_DIR))
        if (a.kind != mapping::itunes) g_answers.push_back(a);  // iTunes is rate-limited per minute
    fill_cache();
    lvmeta_curl_options o;
    lvmeta_curl_options_init(&o);
    o.cache_file = g_cache_file.c_str();
    g_backend = lvmeta_curl_new(&o);
    if (!g_backend) die("cannot set up the backend");

    for (const answer &a : g_answers) {
        benchmark::RegisterBenchmark((std::string("op/") + a.name).c_str(), bm_operation, &a);
        benchmark::RegisterBenchmark((std::string("hit/") + a.name).c_str(), bm_hit, &a);
        benchmark::RegisterBenchmark((std::string("op_hit/") + a.name).c_str(), bm_operation_hit, &a);
        benchmark::RegisterBenchmark((std::string("store/") + a.name).c_str(), bm_store, &a);
    }
    collector report;
    benchmark::RunSpecifiedBenchmarks(&report);

    lvmeta_curl_counters c{};
    lvmeta_curl_get_counters(g_backend, &c, sizeof c);
    lvmeta_curl_free(g_backend);
    lvmeta_shutdown();
    std::string cleanup = std::string("rm -rf ") + dir;
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir);
    if (c.requests != 0) die("a hit went to the network");

    printf("\n%-20s %10s %10s %10s %10s %9s\n", "answer", "op", "hit", "op+hit", "store",
           "hit / op");
    std::string json = "{";
    for (const answer &a : g_answers) {
        auto t = [&](const char *kind) { return report.ns[std::string(kind) + "/" + a.name] / 1e3; };
        double op = t("op"), hit = t("hit"), both = t("op_hit"), store = t("store");
        printf("%-20s %8.1f us %8.1f us %8.1f us %8.1f us %9.2f\n", a.name, op, hit, both, store,
               hit / op);
        char row[256];
        snprintf(row, sizeof row,
                 "%s\"%s\":{\"op_us\":%.2f,\"hit_us\":%.2f,\"op_hit_us\":%.2f,\"store_us\":%.2f}",
                 json.size() > 1 ? "," : "", a.name, op, hit, both, store);
        json += row;
    }
    json += "}\n";
    if (!out.empty()) {
        FILE *f = fopen(out.c_str(), "w");
        if (!f || fputs(json.c_str(), f) < 0) die("cannot write " + out);
        fclose(f);
    }
    return 0;
}

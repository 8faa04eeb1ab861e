// The benchmark command. For each answer it measures, in one run:
//  - op/<answer>       the library operation through the fake backend;
//  - parse/<answer>    yyjson parsing the same body alone (the floor);
//  - heap/<answer>     allocations and peak live bytes of one operation;
//  - read/<answer>     every accessor of every row, against
//  - mutex_pair        one uncontended pthread mutex lock/unlock;
//  - threads/<answer>  operations issued by 1, 2, 4 and 8 threads at once;
//  - details/<answer>  a details call on a client against details_parse, and
//    details_ratio/<answer> the two alternating, the fastest of each.
// Before the runs it writes each body, the rows the library made of it and
// a manifest to the output folder (--out=DIR), where the peer scripts find
// them; after the runs it prints the derived figures and writes them to
// lvmeta_results.json in the same folder.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "answers.h"
#include "heap_counter.h"
#include "lvmeta.h"
#include "lvmeta_client.h"
#include "yyjson.h"

namespace {

std::vector<answer> g_answers;
std::vector<details_answer> g_details;

[[noreturn]] void die(const std::string &message) {
    fprintf(stderr, "lvmeta_bench: %s\n", message.c_str());
    exit(2);
}


// Runs the answer's operation once and checks that it stored what it should.
void run_checked(const answer &a) {
    int rc = a.op();
    if (rc != LVMETA_OK) die(std::string(a.name) + ": operation failed: " + lvmeta_last_error());
    if (lvmeta_result_count() != a.rows)
        die(std::string(a.name) + ": " + std::to_string(lvmeta_result_count()) + " rows, expected " +
            std::to_string(a.rows));
}

// ---- the benchmarks ------------------------------------------------------

// yyjson's bare parse of body, the yardstick every call is measured by.
void bare_parse(const std::string &body) {
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(body.data()), body.size(), 0, nullptr, nullptr);
    benchmark::DoNotOptimize(doc);
    yyjson_doc_free(doc);
}

// The fastest of each of N steps timed alone, round after round.
template <int N>
struct fastest {
    double s[N];
    fastest() {
        for (double &x : s) x = 1e9;
    }
    template <class F>
    void time(int k, F &&f) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (took < s[k]) s[k] = took;
    }
};

void bm_operation(benchmark::State &state, const answer *a) {
    for (auto _ : state) benchmark::DoNotOptimize(a->op());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->body.size()));
}

void bm_parse(benchmark::State &state, const answer *a) {
    for (auto _ : state) bare_parse(a->body);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->body.size()));
}

// One operation from a state without rows, seasons or last body, so that
// the peak is what the operation itself holds at its highest; the set-up
// between measurements is not counted.
void bm_heap(benchmark::State &state, const answer *a) {
    long allocs = 0;
    long long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lvmeta_shutdown();
        install_answers(g_answers);
        heap_count_start();
        int rc = a->op();
        heap_counts c = heap_count_stop();
        state.ResumeTiming();
        if (rc != LVMETA_OK) state.SkipWithError("operation failed");
        allocs = c.allocs > allocs ? c.allocs : allocs;
        peak = c.peak > peak ? c.peak : peak;
    }
    // The floor a client that keeps the body and reads it with yyjson's
    // document cannot go below: the kept copy plus the parse alone.
    heap_count_start();
    yyjson_doc *doc =
        yyjson_read_opts(const_cast<char *>(a->body.data()), a->body.size(), 0, nullptr, nullptr);
    heap_counts parse = heap_count_stop();
    yyjson_doc_free(doc);
    state.counters["floor_bytes"] = static_cast<double>(parse.peak) + a->body.size() + 1;
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["peak_per_body"] = static_cast<double>(peak) / static_cast<double>(a->body.size());
}

// Every field of every row through its accessor, as a host shows a list.
void bm_read(benchmark::State &state, const answer *a) {
    run_checked(*a);
    for (auto _ : state) {
        unsigned sum = 0;
        int n = lvmeta_result_count();
        for (int i = 0; i < n; ++i) {
            for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
                sum += static_cast<unsigned char>(lvmeta_result_text(i, static_cast<lvmeta_field>(f))[0]);
            for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
                sum += static_cast<unsigned>(lvmeta_result_number(i, static_cast<lvmeta_field>(f)));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * a->rows);
}

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;

void bm_mutex_pair(benchmark::State &state) {
    for (auto _ : state) {
        pthread_mutex_lock(&g_mutex);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&g_mutex);
    }
}

// ---- clients ---------------------------------------------------------------

// A details call on a client whose every request gets the answer's body.
void details_start(void *ctx, const lvmeta_http_request *, lvmeta_call *call) {
    const auto *a = static_cast<const details_answer *>(ctx);
    lvmeta_http_answer out{};
    out.status = 200;
    out.body = a->body.data();
    out.body_len = a->body.size();
    lvmeta_call_complete(call, &out);
}

// A client whose backend record answers every request with a's body (the
// client keeps a copy of the record).
lvmeta_client *details_client(const details_answer *a) {
    lvmeta_backend record = {sizeof(lvmeta_backend), const_cast<details_answer *>(a), details_start, nullptr};
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "K";
    o.backend = &record;
    lvmeta_client *c = nullptr;
    if (lvmeta_client_new(&o, &c) != LVMETA_OK) die("cannot make a client");
    return c;
}

// One details call and the release of its result.
void details_call(lvmeta_client *c, const details_answer *a) {
    lvmeta_result *r = a->call(c);
    benchmark::DoNotOptimize(r);
    lvmeta_result_free(r);
}

void bm_details(benchmark::State &state, const details_answer *a) {
    lvmeta_client *c = details_client(a);
    lvmeta_result *first = a->call(c);
    if (lvmeta_result_code(first) != LVMETA_OK) state.SkipWithError(lvmeta_result_error(first));
    lvmeta_result_free(first);
    for (auto _ : state) details_call(c, a);
    lvmeta_client_free(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a->body.size()));
}

void bm_details_parse(benchmark::State &state, const details_answer *a) {
    for (auto _ : state) bare_parse(a->body);
}

// The bare parse and the details call, one after the other in every round,
// each timed alone; the fastest of each counts, as for the list operations.
void bm_details_ratio(benchmark::State &state, const details_answer *a) {
    lvmeta_client *c = details_client(a);
    fastest<2> best;
    for (auto _ : state) {
        best.time(0, [&] { bare_parse(a->body); });
        best.time(1, [&] { details_call(c, a); });
    }
    lvmeta_client_free(c);
    state.counters["parse_us"] = best.s[0] * 1e6;
    state.counters["call_us"] = best.s[1] * 1e6;
    state.counters["call_per_parse"] = best.s[1] / best.s[0];
}

// A backend record that answers each request at once from the answers'
// bodies, read-only, so that threads share nothing through it.
void memory_start(void *, const lvmeta_http_request *req, lvmeta_call *call) {
    lvmeta_http_answer out{};
    out.status = 404;
    for (const answer &a : g_answers) {
        if (strcmp(a.url, req->url) != 0) continue;
        out.status = 200;
        out.body = a.body.data();
        out.body_len = a.body.size();
        break;
    }
    lvmeta_call_complete(call, &out);
}

// A client answered in memory, or by the built-in fake (whose bodies the
// results share, as the flat operations do).
lvmeta_client *memory_client(bool fake = false) {
    static lvmeta_backend record = {sizeof(lvmeta_backend), nullptr, memory_start, nullptr};
    lvmeta_client_options o{};
    o.struct_size = sizeof o;
    o.tmdb_key = "K";
    o.omdb_key = "K";
    if (fake)
        o.use_fake = 1;
    else
        o.backend = &record;
    lvmeta_client *c = nullptr;
    if (lvmeta_client_new(&o, &c) != LVMETA_OK) die("cannot make a client");
    return c;
}

// One client call and the release of its result.
int client_call(lvmeta_client *c, const answer &a) {
    lvmeta_result *r = a.client_op(c);
    int rc = lvmeta_result_code(r);
    if (rc == LVMETA_OK && lvmeta_row_count(r) != a.rows) rc = LVMETA_ERR_BAD_JSON;
    lvmeta_result_free(r);
    return rc;
}

void bm_client(benchmark::State &state, const answer *a) {
    lvmeta_client *c = memory_client();
    if (client_call(c, *a) != LVMETA_OK) state.SkipWithError("client call failed");
    for (auto _ : state) benchmark::DoNotOptimize(client_call(c, *a));
    lvmeta_client_free(c);
}

// The heap of one client call with its result still held, through the
// fake as the flat figure is: a backend record's body is copied once more.
void bm_client_heap(benchmark::State &state, const answer *a) {
    lvmeta_client *c = memory_client(true);
    long long peak = 0;
    long allocs = 0;
    for (auto _ : state) {
        heap_count_start();
        lvmeta_result *r = a->client_op(c);
        heap_counts counts = heap_count_stop();
        if (lvmeta_result_code(r) != LVMETA_OK) state.SkipWithError("client call failed");
        lvmeta_result_free(r);
        peak = counts.peak > peak ? counts.peak : peak;
        allocs = counts.allocs > allocs ? counts.allocs : allocs;
    }
    lvmeta_client_free(c);
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["peak_per_body"] = static_cast<double>(peak) / static_cast<double>(a->body.size());
}

// Threads with a client each.
void bm_client_threads(benchmark::State &state, const answer *a) {
    lvmeta_client *c = memory_client();
    for (auto _ : state) {
        if (client_call(c, *a) != LVMETA_OK) {
            state.SkipWithError("client call failed");
            break;
        }
    }
    lvmeta_client_free(c);
    state.SetItemsProcessed(state.iterations());
}

// The bare parse, the flat operation, the client call through the fake
// (whose bodies results share, as flat operations do) and through a
// backend record (whose body is copied once), one after the other in
// every round, each timed alone; the fastest of each counts. On a machine
// with other work running the four meet the same interference, and the
// minima leave most of it out.
void bm_ratio(benchmark::State &state, const answer *a) {
    lvmeta_client *fake = memory_client(true);
    lvmeta_client *c = memory_client();
    fastest<4> best;
    for (auto _ : state) {
        best.time(0, [&] { bare_parse(a->body); });
        best.time(1, [&] { benchmark::DoNotOptimize(a->op()); });
        best.time(2, [&] { benchmark::DoNotOptimize(client_call(fake, *a)); });
        best.time(3, [&] { benchmark::DoNotOptimize(client_call(c, *a)); });
    }
    lvmeta_client_free(fake);
    lvmeta_client_free(c);
    state.counters["parse_us"] = best.s[0] * 1e6;
    state.counters["op_per_parse"] = best.s[1] / best.s[0];
    state.counters["client_per_parse"] = best.s[2] / best.s[0];
    state.counters["record_per_parse"] = best.s[3] / best.s[0];
}

void bm_threads(benchmark::State &state, const answer *a) {
    for (auto _ : state) {
        if (a->op() != LVMETA_OK) {
            state.SkipWithError("operation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- output files --------------------------------------------------------

void write_file(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
        die("cannot write " + path);
}

void write_doc(const std::string &path, yyjson_mut_doc *doc) {
    yyjson_write_err err;
    if (!yyjson_mut_write_file(path.c_str(), doc, YYJSON_WRITE_PRETTY, nullptr, &err))
        die("cannot write " + path + ": " + err.msg);
}

// The rows (and for TV details the seasons) the library made of an answer,
// read back through the accessors, for the peer scripts to check theirs.
yyjson_mut_val *rows_value(yyjson_mut_doc *doc, const answer &a) {
    run_checked(a);
    yyjson_mut_val *out = yyjson_mut_obj(doc);
    yyjson_mut_val *rows = yyjson_mut_obj_add_arr(doc, out, "rows");
    for (int i = 0; i < lvmeta_result_count(); ++i) {
        yyjson_mut_val *row = yyjson_mut_arr_add_obj(doc, rows);
        for (int f = 0; f < LVMETA_FIELD_TEXT_COUNT; ++f)
            yyjson_mut_obj_add_strcpy(doc, row, lvmeta_field_name(static_cast<lvmeta_field>(f)),
                                      lvmeta_result_text(i, static_cast<lvmeta_field>(f)));
        for (int f = LVMETA_FIELD_TEXT_COUNT; f < LVMETA_FIELD_COUNT; ++f)
            yyjson_mut_obj_add_int(doc, row, lvmeta_field_name(static_cast<lvmeta_field>(f)),
                                   lvmeta_result_number(i, static_cast<lvmeta_field>(f)));
    }
    if (a.kind == mapping::tmdb_tv) {
        yyjson_mut_val *seasons = yyjson_mut_obj_add_arr(doc, out, "seasons");
        for (int i = 0; i < lvmeta_tv_season_count(); ++i) {
            yyjson_mut_val *season = yyjson_mut_arr_add_obj(doc, seasons);
            yyjson_mut_obj_add_int(doc, season, "number", lvmeta_tv_season_number(i));
            yyjson_mut_obj_add_strcpy(doc, season, "poster", lvmeta_tv_season_poster(i));
        }
        yyjson_mut_val *last = yyjson_mut_obj_add_arr(doc, out, "last_episode");
        yyjson_mut_arr_add_int(doc, last, lvmeta_tv_last_episode_season());
        yyjson_mut_arr_add_int(doc, last, lvmeta_tv_last_episode_number());
    }
    return out;
}

void write_answers(const std::string &dir) {
    mkdir(dir.c_str(), 0755);
    yyjson_mut_doc *manifest = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *list = yyjson_mut_arr(manifest);
    yyjson_mut_doc_set_root(manifest, list);
    for (const answer &a : g_answers) {
        std::string body_file = std::string(a.name) + ".json";
        std::string rows_file = std::string(a.name) + ".rows.json";
        write_file(dir + "/" + body_file, a.body);

        yyjson_mut_doc *rows = yyjson_mut_doc_new(nullptr);
        yyjson_mut_doc_set_root(rows, rows_value(rows, a));
        write_doc(dir + "/" + rows_file, rows);
        yyjson_mut_doc_free(rows);

        yyjson_mut_val *entry = yyjson_mut_arr_add_obj(manifest, list);
        yyjson_mut_obj_add_str(manifest, entry, "name", a.name);
        yyjson_mut_obj_add_str(manifest, entry, "what", a.what);
        yyjson_mut_obj_add_str(manifest, entry, "mapping", mapping_name(a.kind));
        yyjson_mut_obj_add_strcpy(manifest, entry, "body", body_file.c_str());
        yyjson_mut_obj_add_strcpy(manifest, entry, "rows_file", rows_file.c_str());
        yyjson_mut_obj_add_int(manifest, entry, "rows", a.rows);
        yyjson_mut_obj_add_uint(manifest, entry, "bytes", a.body.size());
    }
    write_doc(dir + "/manifest.json", manifest);
    yyjson_mut_doc_free(manifest);
}

// ---- collecting the figures ----------------------------------------------

struct figure {
    double seconds = 0;  // wall time per iteration
    std::map<std::string, double> counters;
};

// Passes every run on to the console and keeps its time and counters by
// name ("op/tmdb_page_20", "threads/itunes_200/threads:4", ...).
class collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, figure> runs;

    void ReportRuns(const std::vector<Run> &reports) override {
        for (const Run &r : reports) {
            if (r.error_occurred) die(r.benchmark_name() + ": " + r.error_message);
            figure f;
            f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            for (const auto &c : r.counters) f.counters[c.first] = c.second.value;
            runs[r.benchmark_name()] = f;
        }
        ConsoleReporter::ReportRuns(reports);
    }

    const figure &at(const std::string &name) const {
        auto it = runs.find(name);
        if (it == runs.end()) die("no run named " + name + " (filtered out?)");
        return it->second;
    }
};

const int k_threads[] = {1, 2, 4, 8};

// Prints the figures and writes them as JSON for the summary.
void report(const collector &c, const std::string &dir) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    double pair = c.at("mutex_pair").seconds;
    yyjson_mut_obj_add_real(doc, root, "mutex_pair_ns", pair * 1e9);
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, "answers");

    printf("\n%-20s %8s %5s %10s %10s %8s %8s %9s %6s %8s %8s\n", "answer", "bytes", "rows",
           "op us", "parse us", "op/parse", "allocs", "peak/body", "floor", "row ns", "row/lock");
    for (const answer &a : g_answers) {
        std::string n = a.name;
        double op = c.at("op/" + n).seconds;
        double parse = c.at("parse/" + n).seconds;
        const figure &heap = c.at("heap/" + n + "/iterations:5");
        double row = c.at("read/" + n).seconds / a.rows;
        double body = static_cast<double>(a.body.size());
        printf("%-20s %8zu %5d %10.2f %10.2f %8.2f %8.0f %9.2f %6.2f %8.1f %8.1f\n", a.name,
               a.body.size(), a.rows, op * 1e6, parse * 1e6, op / parse,
               heap.counters.at("allocs"), heap.counters.at("peak_per_body"),
               heap.counters.at("floor_bytes") / body, row * 1e9, row / pair);

        yyjson_mut_val *e = yyjson_mut_arr_add_obj(doc, list);
        yyjson_mut_obj_add_str(doc, e, "name", a.name);
        yyjson_mut_obj_add_uint(doc, e, "bytes", a.body.size());
        yyjson_mut_obj_add_int(doc, e, "rows", a.rows);
        yyjson_mut_obj_add_real(doc, e, "op_ns", op * 1e9);
        yyjson_mut_obj_add_real(doc, e, "parse_ns", parse * 1e9);
        yyjson_mut_obj_add_real(doc, e, "allocs", heap.counters.at("allocs"));
        yyjson_mut_obj_add_real(doc, e, "peak_bytes", heap.counters.at("peak_bytes"));
        yyjson_mut_obj_add_real(doc, e, "floor_bytes", heap.counters.at("floor_bytes"));
        yyjson_mut_obj_add_real(doc, e, "row_read_ns", row * 1e9);
        yyjson_mut_val *ops = yyjson_mut_obj_add_obj(doc, e, "ops_per_s");
        for (int t : k_threads) {
            const figure &f =
                c.at("threads/" + n + "/real_time/threads:" + std::to_string(t));
            yyjson_mut_obj_add(ops, yyjson_mut_strcpy(doc, std::to_string(t).c_str()),
                               yyjson_mut_real(doc, f.counters.at("items_per_second")));
        }
    }
    printf("peak/body: highest live heap bytes of one operation per body byte; floor: the body\n"
           "kept plus yyjson's document of it, per body byte; row/lock: one row's 13 accessor\n"
           "reads in mutex lock/unlock pairs, one pair taking %.1f ns\n", pair * 1e9);

    printf("\n%-20s %10s %10s %8s %8s %9s   (client calls, answered in memory)\n", "answer",
           "call us", "parse us", "op/parse", "allocs", "peak/body");
    for (const answer &a : g_answers) {
        std::string n = a.name;
        double op = c.at("client/" + n).seconds;
        double parse = c.at("parse/" + n).seconds;
        const figure &heap = c.at("client_heap/" + n + "/iterations:5");
        printf("%-20s %10.2f %10.2f %8.2f %8.0f %9.2f\n", a.name, op * 1e6, parse * 1e6, op / parse,
               heap.counters.at("allocs"), heap.counters.at("peak_per_body"));
        yyjson_mut_val *e = yyjson_mut_arr_get(list, static_cast<size_t>(&a - g_answers.data()));
        yyjson_mut_obj_add_real(doc, e, "client_op_ns", op * 1e9);
        yyjson_mut_obj_add_real(doc, e, "client_peak_per_body", heap.counters.at("peak_per_body"));
    }

    printf("\n%-20s %10s %10s %12s %12s   (fastest of alternating rounds)\n", "answer",
           "parse us", "flat/parse", "client/parse", "record/parse");
    for (const answer &a : g_answers) {
        const figure &r = c.at("ratio/" + std::string(a.name));
        printf("%-20s %10.2f %10.2f %12.2f %12.2f\n", a.name, r.counters.at("parse_us"),
               r.counters.at("op_per_parse"), r.counters.at("client_per_parse"),
               r.counters.at("record_per_parse"));
        yyjson_mut_val *e = yyjson_mut_arr_get(list, static_cast<size_t>(&a - g_answers.data()));
        yyjson_mut_obj_add_real(doc, e, "fastest_op_per_parse", r.counters.at("op_per_parse"));
        yyjson_mut_obj_add_real(doc, e, "fastest_client_per_parse", r.counters.at("client_per_parse"));
    }

    for (const char *kind : {"threads", "client_threads"}) {
        printf("\n%-20s %12s %12s %12s %12s %8s   (%s per second)\n", "answer", "1 thread",
               "2 threads", "4 threads", "8 threads", "8 vs 1",
               strcmp(kind, "threads") == 0 ? "flat operations" : "client calls, a client each");
        for (const answer &a : g_answers) {
            printf("%-20s", a.name);
            double one = 0, last = 0;
            for (int t : k_threads) {
                last = c.at(std::string(kind) + "/" + a.name + "/real_time/threads:" + std::to_string(t))
                           .counters.at("items_per_second");
                if (t == 1) one = last;
                printf(" %12.0f", last);
            }
            printf(" %7.2fx\n", last / one);
        }
    }
    printf("\n%-20s %10s %10s %8s %8s %10s   (details calls on a client, answered in memory)\n",
           "answer", "call us", "parse us", "op/parse", "bytes", "fastest");
    yyjson_mut_val *details = yyjson_mut_obj_add_arr(doc, yyjson_mut_doc_get_root(doc), "details");
    for (const details_answer &a : g_details) {
        double op = c.at("details/" + std::string(a.name)).seconds;
        double parse = c.at("details_parse/" + std::string(a.name)).seconds;
        const figure &r = c.at("details_ratio/" + std::string(a.name));
        printf("%-20s %10.2f %10.2f %8.2f %8zu %10.2f\n", a.name, op * 1e6, parse * 1e6, op / parse,
               a.body.size(), r.counters.at("call_per_parse"));
        yyjson_mut_val *e = yyjson_mut_arr_add_obj(doc, details);
        yyjson_mut_obj_add_str(doc, e, "name", a.name);
        yyjson_mut_obj_add_uint(doc, e, "bytes", a.body.size());
        yyjson_mut_obj_add_real(doc, e, "client_op_ns", op * 1e9);
        yyjson_mut_obj_add_real(doc, e, "parse_ns", parse * 1e9);
        yyjson_mut_obj_add_real(doc, e, "fastest_call_per_parse", r.counters.at("call_per_parse"));
    }
    write_doc(dir + "/lvmeta_results.json", doc);
    yyjson_mut_doc_free(doc);
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = LVMETA_BENCH_OUT;
    std::string fixtures = LVMETA_FIXTURE_DIR;
    // Our own options go before Google Benchmark sees the rest.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], "--out=", 6) == 0)
            out = argv[i] + 6;
        else if (strncmp(argv[i], "--fixtures=", 11) == 0)
            fixtures = argv[i] + 11;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    g_answers = make_answers(fixtures);
    g_details = make_details_answers(fixtures);
    install_answers(g_answers);
    write_answers(out);

    for (const answer &a : g_answers) {
        std::string n = a.name;
        benchmark::RegisterBenchmark(("op/" + n).c_str(), bm_operation, &a);
        benchmark::RegisterBenchmark(("parse/" + n).c_str(), bm_parse, &a);
    }
    for (const answer &a : g_answers)
        benchmark::RegisterBenchmark(("heap/" + std::string(a.name)).c_str(), bm_heap, &a)
            ->Iterations(5);
    for (const answer &a : g_answers)
        benchmark::RegisterBenchmark(("read/" + std::string(a.name)).c_str(), bm_read, &a);
    benchmark::RegisterBenchmark("mutex_pair", bm_mutex_pair);
    for (const answer &a : g_answers) {
        benchmark::RegisterBenchmark(("client/" + std::string(a.name)).c_str(), bm_client, &a);
        benchmark::RegisterBenchmark(("client_heap/" + std::string(a.name)).c_str(), bm_client_heap, &a)
            ->Iterations(5);
    }
    for (const answer &a : g_answers)
        benchmark::RegisterBenchmark(("ratio/" + std::string(a.name)).c_str(), bm_ratio, &a);
    for (const details_answer &a : g_details) {
        benchmark::RegisterBenchmark(("details/" + std::string(a.name)).c_str(), bm_details, &a);
        benchmark::RegisterBenchmark(("details_parse/" + std::string(a.name)).c_str(), bm_details_parse, &a);
        benchmark::RegisterBenchmark(("details_ratio/" + std::string(a.name)).c_str(), bm_details_ratio, &a);
    }
    for (const char *kind : {"threads", "client_threads"}) {
        for (const answer &a : g_answers) {
            auto *b = benchmark::RegisterBenchmark((std::string(kind) + "/" + a.name).c_str(),
                                                   strcmp(kind, "threads") == 0 ? bm_threads
                                                                                : bm_client_threads,
                                                   &a);
            b->UseRealTime();
            for (int t : k_threads) b->Threads(t);
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();
    report(c, out);
    lvmeta_shutdown();
    return 0;
}

// The answers the benchmarks feed the library: realistic bodies grown
// deterministically from the recorded samples, with the request each one
// answers and the operation that sends it.
#ifndef LVMETA_BENCH_ANSWERS_H
#define LVMETA_BENCH_ANSWERS_H

#include <string>
#include <vector>

#include "lvmeta_client.h"

// How an answer's items become rows; the peer scripts read the same names.
enum class mapping { tmdb_list, tmdb_tv, omdb, itunes };
const char *mapping_name(mapping m);

struct answer {
    const char *name;  // short name used in every figure
    const char *what;  // what it stands for, in words
    mapping kind;
    const char *url;  // the exact URL the operation requests (key "K")
    int (*op)();      // the library operation, through the fake backend
    int rows;         // rows the operation stores
    std::string body;
    // The same operation on a client.
    lvmeta_result *(*client_op)(lvmeta_client *) = nullptr;
};

// Builds every answer from the samples in `fixtures`; exits with a message
// when a sample is missing or unreadable.
std::vector<answer> make_answers(const std::string &fixtures);

// Fake mode, both keys ("K") and one route per answer; exits with a message
// when a call fails. lvmeta_shutdown drops routes and keys, so a run that
// shuts down calls this again.
void install_answers(const std::vector<answer> &answers);

// A details answer: the body every request of its client call gets.
struct details_answer {
    const char *name;
    const char *what;
    std::string body;
    lvmeta_result *(*call)(lvmeta_client *);
};

// The details answers, grown from the samples like the others.
std::vector<details_answer> make_details_answers(const std::string &fixtures);

#endif

// A TMDb of a few titles as a backend record: searches match every word of
// the query in a title or original title (case, accents and punctuation
// aside, as TMDb's do), narrowed by year; details, seasons and /find answer
// from the same table. It counts what it is asked.
#ifndef LVMETA_CATALOGUE_BACKEND_H
#define LVMETA_CATALOGUE_BACKEND_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "lvmeta_client.h"

struct catalogue_title {
    int id;
    bool tv;
    const char *title;
    const char *original;  // null: the title
    int year;
    double popularity;
    const char *imdb = nullptr;
};

struct catalogue_episode {
    int show, season, number;
    const char *name;
};

class catalogue_backend {
public:
    catalogue_backend(std::vector<catalogue_title> titles, std::vector<catalogue_episode> episodes = {});

    // A backend record for lvmeta_client_options.backend.
    const lvmeta_backend *record() const { return &record_; }

    // Requests whose path starts with prefix ("" for all), and every URL.
    int count(const std::string &prefix = "") const;
    std::vector<std::string> urls() const;
    // A status to answer every request with, instead of the catalogue.
    void fail_with(long status) { fail_status_ = status; }

private:
    static void start(void *ctx, const lvmeta_http_request *request, lvmeta_call *call);
    std::string answer(const std::string &path, const std::map<std::string, std::string> &query,
                       long *status) const;

    std::vector<catalogue_title> titles_;
    std::vector<catalogue_episode> episodes_;
    lvmeta_backend record_{};
    long fail_status_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> urls_;
};

#endif

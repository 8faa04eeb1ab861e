// Loads the bundled route table and registers its answers as fake routes.
#include "offline.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string_view>

#include "lvmeta.h"

namespace {

struct route {
    std::string query, file, url;
    long status = 0;
};

const bundled_file *find_file(std::string_view name) {
    for (int i = 0; i < k_bundled_file_count; ++i)
        if (name == k_bundled_files[i].name) return &k_bundled_files[i];
    return nullptr;
}

// Splits the route table: one route a line, fields separated by tabs, lines
// starting with '#' ignored.
std::vector<route> routes() {
    std::vector<route> out;
    const bundled_file *table = find_file("routes.tsv");
    if (!table) return out;
    std::string_view text(table->data, table->size);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        std::string_view field[4];
        for (int i = 0; i < 4; ++i) {
            size_t tab = i < 3 ? line.find('\t') : line.size();
            if (tab == std::string_view::npos) break;
            field[i] = line.substr(0, tab);
            line = line.substr(tab < line.size() ? tab + 1 : tab);
        }
        if (field[3].empty()) continue;
        out.push_back({std::string(field[0]), std::string(field[2]), std::string(field[3]),
                       strtol(std::string(field[1]).c_str(), nullptr, 10)});
    }
    return out;
}

// The bundled answers by request URL, read once.
struct answer {
    long status;
    const bundled_file *file;
};
const std::map<std::string, answer> &answers() {
    static const std::map<std::string, answer> table = [] {
        std::map<std::string, answer> t;
        for (const route &r : routes())
            if (const bundled_file *f = find_file(r.file)) t.emplace(r.url, answer{r.status, f});
        return t;
    }();
    return table;
}

char *copy_text(const char *data, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (!p) return nullptr;
    memcpy(p, data, n);
    p[n] = '\0';
    return p;
}

int offline_get(void *, const char *url, char **out_body, long *http_code, char **out_err) {
    auto it = answers().find(url);
    if (it == answers().end()) {
        static const char missing[] = "no bundled answer for this URL";
        *out_err = copy_text(missing, sizeof missing - 1);
        return -1;
    }
    *out_body = copy_text(it->second.file->data, it->second.file->size);
    *http_code = it->second.status;
    return *out_body ? 0 : -1;
}

void offline_free(void *, void *p) { free(p); }

const tamrex_io k_offline_io = {nullptr, offline_get, nullptr, offline_free};

}  // namespace

const tamrex_io *offline_io() {
    answers();
    return &k_offline_io;
}

bool offline_install() {
    for (const route &r : routes()) {
        const bundled_file *f = find_file(r.file);
        if (!f) {
            fprintf(stderr, "lvmeta: bundled answer %s is missing\n", r.file.c_str());
            return false;
        }
        if (lv_fake_set("GET", r.url.c_str(), r.status, f->data) != LVMETA_OK) {
            fprintf(stderr, "lvmeta: cannot register the bundled answers\n");
            return false;
        }
    }
    return true;
}

std::vector<std::string> offline_queries() {
    std::vector<std::string> out;
    // A query may have two routes (a command and the batch's form of it).
    for (const route &r : routes())
        if (out.empty() || out.back() != "lvmeta " + r.query) out.push_back("lvmeta " + r.query);
    return out;
}

// Loads the bundled route table and registers its answers as fake routes.
#include "offline.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

}  // namespace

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

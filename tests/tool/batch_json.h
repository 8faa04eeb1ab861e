// Reading the JSON Lines of lvmeta --json batch.
#ifndef LVMETA_BATCH_JSON_H
#define LVMETA_BATCH_JSON_H

#include <string>
#include <vector>

#include "yyjson.h"

// Every line of the text parsed as one JSON document (null for a line that
// is not one).
class json_lines {
public:
    explicit json_lines(const std::string &text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            docs_.push_back(yyjson_read(text.data() + start, end - start, 0));
            start = end + 1;
        }
    }
    ~json_lines() {
        for (yyjson_doc *d : docs_) yyjson_doc_free(d);
    }
    json_lines(const json_lines &) = delete;
    json_lines &operator=(const json_lines &) = delete;

    size_t size() const { return docs_.size(); }
    yyjson_val *operator[](size_t i) const { return yyjson_doc_get_root(docs_[i]); }

private:
    std::vector<yyjson_doc *> docs_;
};

inline std::string str(yyjson_val *v, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(v, key));
    return s ? s : "<none>";
}

inline long long num(yyjson_val *v, const char *key) { return yyjson_get_sint(yyjson_obj_get(v, key)); }

#endif

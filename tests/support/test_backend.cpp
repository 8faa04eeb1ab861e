/*
 * Answers each GET with heap copies of the scripted texts, because the library releases them later
 * through backend_free or plain free(). The io record carries the test_backend's own address as
 * ctx, which is how the callbacks get back to the script. The mutex covers both reading the script
 * and recording.
 */
#include "test_backend.h"

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

namespace {

char *heap_copy(const char *s) { return s ? strdup(s) : nullptr; }

int backend_get(void *ctx, const char *url, char **out_body, long *http_code, char **out_err) {
    auto *b = static_cast<test_backend *>(ctx);
    std::lock_guard<std::mutex> g(b->mu);
    *out_body = heap_copy(b->body);
    if (!b->leave_code) *http_code = b->code;
    *out_err = heap_copy(b->err);
    if (b->record) {
        b->urls.emplace_back(url);
        // Null pointers are pushed too, so handed keeps two entries per recorded request.
        b->handed.push_back(*out_body);
        b->handed.push_back(*out_err);
    }
    return b->rc;
}

void backend_free(void *ctx, void *p) {
    auto *b = static_cast<test_backend *>(ctx);
    {
        std::lock_guard<std::mutex> g(b->mu);
        if (b->record) b->freed.push_back(p);
    }
    free(p);
}

}  // namespace

test_backend::test_backend(bool with_free_buf) {
    io.ctx = this;
    io.http_get = backend_get;
    io.http_post = nullptr;
    io.free_buf = with_free_buf ? backend_free : nullptr;
}

std::string fixture(const char *name) {
    std::ifstream in(std::string(LVMETA_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scripted host backend for tests: answers every GET with the scripted
// return value, status, body and error text, and records the URLs it was
// asked for and every release call it receives.
#ifndef LVMETA_TEST_BACKEND_H
#define LVMETA_TEST_BACKEND_H

#include <mutex>
#include <string>
#include <vector>

#include "tamrex_io.h"

struct test_backend {
    // Script of the next answers.
    int rc = 0;
    long code = 200;
    const char *body = "";      // null: hand back no body
    const char *err = nullptr;  // null: hand back no error text
    bool leave_code = false;    // true: do not touch *http_code
    bool record = true;         // false: record nothing (allocation-failure tests)

    // Recorded by the backend.
    std::vector<std::string> urls;
    std::vector<void *> handed;  // body then error pointer of each request
    std::vector<void *> freed;   // pointers passed to free_buf, in order

    tamrex_io io{};

    // with_free_buf false installs a record whose free_buf is null, so the
    // library must release the texts with free().
    explicit test_backend(bool with_free_buf = true);
    test_backend(const test_backend &) = delete;
    test_backend &operator=(const test_backend &) = delete;

    std::mutex mu;
};

// Contents of a file of the fixtures folder (empty when it cannot be read).
std::string fixture(const char *name);

#endif

// Allocation failures in the curl backend: each allocation of a request,
// libcurl's own included, fails in turn. Every run must end in a complete
// answer or a transport failure without a body, and release every block.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "curl_test_util.h"
#include "failing_alloc.h"
#include "local_server.h"

namespace {

// The test server in a child process, so that none of its allocations is
// among those made to fail. It serves until the parent lets go of it.
class forked_server {
public:
    explicit forked_server(void (*configure)(local_server &)) {
        int port_pipe[2], ctl_pipe[2];
        if (pipe(port_pipe) != 0 || pipe(ctl_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(port_pipe[0]);
            close(ctl_pipe[1]);
            {
                local_server s;
                configure(s);
                int port = s.port();
                if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
                char b;
                while (read(ctl_pipe[0], &b, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(port_pipe[1]);
        close(ctl_pipe[0]);
        ctl_ = ctl_pipe[1];
        if (pid_ < 0 || read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
        close(port_pipe[0]);
    }
    ~forked_server() {
        if (ctl_ >= 0) close(ctl_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    forked_server(const forked_server &) = delete;
    forked_server &operator=(const forked_server &) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int ctl_ = -1;
    int port_ = 0;
};

void configure(local_server &s) {
    reply moved;
    moved.status = 302;
    moved.headers = "Location: /3/movie/550/landed\r\n";
    s.route("/3/movie/550", moved);
    reply body;
    body.body = "{\"id\":550,\"title\":\"Fight Club\"}";
    s.route("/3/movie/550/landed", body);
}

// Fails the 1st, 2nd, ... allocation of a backend's life (made, one GET of
// url through an override to target, freed) until a run completes without
// reaching the failing one; expect_body is the complete answer (NULL: the
// request fails even without failures). A backend keeps its connections
// between requests, so blocks are counted once it is gone. Returns the
// failure points seen.
long sweep(const std::string &target, const char *url, const char *expect_body) {
    const std::string mapping = std::string(kBase) + "=" + target;
    const lvmeta_curl_options o = test_options();
    for (long k = 1;; ++k) {
        failing_alloc_arm(k);
        int rc = -1;
        bool complete = false, body_on_failure = false;
        {
            curl_backend b(lvmeta_curl_new(&o));
            if (b && lvmeta_curl_add_override(b.get(), mapping.c_str()) != LVMETA_CURL_OK) b.reset();
            if (b) {
                const tamrex_io *io = lvmeta_curl_io(b.get());
                char *body = nullptr, *err = nullptr;
                long code = 0;
                rc = io->http_get(io->ctx, url, &body, &code, &err);
                complete = rc == 0 && expect_body && body && strcmp(body, expect_body) == 0 &&
                           code == 200;
                body_on_failure = rc != 0 && body;
                io->free_buf(io->ctx, body);
                io->free_buf(io->ctx, err);
            }
        }
        long live = failing_alloc_live();
        bool reached = failing_alloc_disarm() >= k;

        EXPECT_EQ(live, 0) << url << " point " << k << ": blocks left";
        EXPECT_FALSE(body_on_failure) << url << " point " << k;
        EXPECT_TRUE(rc != 0 || complete) << url << " point " << k << ": an answer is whole";
        if (!reached) {
            EXPECT_EQ(rc == 0, expect_body != nullptr) << url << " clean run";
            return k - 1;
        }
    }
}

TEST(CurlOutOfMemory, RequestsEndCleanlyAtEveryFailurePoint) {
    forked_server server(configure);
    ASSERT_NE(server.port(), 0);
    std::string local = "http://127.0.0.1:" + std::to_string(server.port());
    refusing_port closed;
    std::string refused = "http://127.0.0.1:" + std::to_string(closed.port());
    const char *url = "https://api.themoviedb.org/3/movie/550?api_key=SECRET";
    const char *body = "{\"id\":550,\"title\":\"Fight Club\"}";

    // The C library keeps the stacks of ended threads, TLS blocks
    // included, for later threads: two at once run here (the backend's
    // engine, and the resolver thread libcurl starts on some failure
    // paths), so two are made beforehand. A first request sets up what
    // libcurl keeps for the whole process.
    std::thread([] { std::thread([] {}).join(); }).join();
    {
        curl_backend b = make_backend(5000, local);
        ASSERT_TRUE(b);
        answer warm = fetch(lvmeta_curl_io(b.get()), url);
        ASSERT_EQ(warm.rc, 0) << warm.err;
        ASSERT_EQ(warm.body, body);
    }

    EXPECT_GT(sweep(local, url, body), 50);
    EXPECT_GT(sweep(refused, url, nullptr), 20);
}

TEST(CurlOutOfMemory, SetupEndsCleanlyAtEveryFailurePoint) {
    curl_backend warm(lvmeta_curl_new(nullptr));  // libcurl's global setup happens once
    ASSERT_TRUE(warm);
    for (long k = 1;; ++k) {
        failing_alloc_arm(k);
        lvmeta_curl *c = lvmeta_curl_new(nullptr);
        int rc1 = lvmeta_curl_add_override(c, "https://api.themoviedb.org=http://127.0.0.1:1");
        int rc2 = lvmeta_curl_add_override(c, "https://www.omdbapi.com=http://127.0.0.1:2");
        bool made = c != nullptr;
        lvmeta_curl_free(c);
        long live = failing_alloc_live();
        bool reached = failing_alloc_disarm() >= k;

        EXPECT_EQ(live, 0) << "point " << k;
        for (int rc : {rc1, rc2})
            EXPECT_TRUE(rc == LVMETA_CURL_OK || rc == LVMETA_CURL_ERR_OOM ||
                        (!made && rc == LVMETA_CURL_ERR_INVALID))
                << "point " << k << " rc " << rc;
        if (!reached) {
            EXPECT_TRUE(made && rc1 == LVMETA_CURL_OK && rc2 == LVMETA_CURL_OK);
            EXPECT_GT(k, 4);
            return;
        }
    }
}

}  // namespace

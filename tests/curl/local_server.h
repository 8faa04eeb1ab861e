// A small HTTP/1.1 server on 127.0.0.1 for the curl backend's tests and for
// the transport benchmarks, plain or over TLS with a test CA made in memory
// at first use (nothing secret is kept on disk). It listens on a port of its
// own from construction to destruction and serves each connection on a
// thread of its own, keeping it alive between requests. Each path answers
// from its script: a fixed reply, a sequence of replies (the last one
// repeats) or a handler that sees the request, conditional headers
// included. A path with no script is answered 200 with the request target
// as the body. Latency and a server-side rate limit (429 with Retry-After)
// can be injected. Every wait is bounded, and destruction stops every
// connection.
//
// Admin paths, answered at once and counted nowhere: "/_stats" (a JSON
// object of the counters below), "/_reset" (zeroes them and forgets the
// requests seen) and "/_config?latency_ms=N&rate=N&window_ms=N&retry_after=S"
// (changes any of those settings).
#ifndef LVMETA_LOCAL_SERVER_H
#define LVMETA_LOCAL_SERVER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct reply {
    int status = 200;
    std::string body;
    std::string headers;          // extra header lines, each ending in "\r\n"
    bool content_length = true;   // false: no Content-Length, the body ends at close
    bool hang = false;            // read the request and never answer
    bool drop = false;            // read the request and close without answering
    bool close = false;           // close the connection after this reply
    int latency_ms = -1;          // wait before answering; -1: the server's latency
    // When set, sent as the ETag / Last-Modified header; a request whose
    // If-None-Match equals etag, or (without If-None-Match) whose
    // If-Modified-Since equals last_modified, is answered 304 without body.
    std::string etag;
    std::string last_modified;
    // Replaces each "{{param:NAME}}" in body with the raw value of query
    // parameter NAME (JSON-escaped; empty when absent).
    bool templated = false;
};

struct seen_request {
    std::string target;           // path and query as asked
    std::string user_agent;
    std::string accept_encoding;
    std::string if_none_match;
    std::string if_modified_since;
    std::string authorization;
    std::string alpn_offered;     // protocols the client offered, "h2,http/1.1"; TLS only
    long connection = 0;          // serial number of its connection, from 1
    std::chrono::system_clock::time_point at;  // when its head had arrived
};

using handler = std::function<reply(const seen_request &)>;

// The certificate a TLS server presents, all signed by the test CA.
enum class server_cert { good, expired, not_yet_valid, other_host };

struct server_options {
    bool tls = false;
    server_cert cert = server_cert::good;
    int port = 0;                 // 0: an ephemeral port
    int latency_ms = 0;           // before every answer but the admin ones
    int rate_limit = 0;           // requests admitted per window; 0: no limit
    int rate_window_ms = 1000;
    std::string retry_after = "1";  // Retry-After of a limited answer
    int keep_alive_ms = 5000;     // an idle connection is closed after this
};

// The options of a TLS server, the rest left at their defaults.
inline server_options tls_server() {
    server_options o;
    o.tls = true;
    return o;
}

struct server_stats {
    long connections = 0;         // accepted
    long open = 0;                // accepted and not closed yet
    long handshakes = 0;          // TLS handshakes completed
    long requests = 0;            // answered, limited ones included
    long limited = 0;             // answered 429 by the rate limit
    long not_modified = 0;        // answered 304
};

class local_server {
public:
    explicit local_server(server_options o = server_options());
    ~local_server();
    local_server(const local_server &) = delete;
    local_server &operator=(const local_server &) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    std::string base() const;     // "http://127.0.0.1:PORT" or "https://..."

    // Scripts the replies for a path (the target up to its '?').
    void route(const std::string &path, reply r);
    void route(const std::string &path, std::vector<reply> sequence);
    void route(const std::string &path, handler h);

    void set_latency_ms(int ms);
    void set_rate_limit(int requests, int window_ms, const std::string &retry_after);

    std::vector<seen_request> seen();
    int hits(const std::string &path);
    server_stats stats();
    void reset();                 // zeroes the stats, forgets the requests seen

    // Asks the server to stop; the destructor also does. Idempotent.
    void stop();

    struct script;

private:
    struct conn;
    void accept_loop();
    void serve(int fd, long serial);
    bool answer(conn &k, const std::string &head, long serial);
    std::string admin(const std::string &target);
    bool admit_locked(std::chrono::steady_clock::time_point now);

    server_options opt_;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};      // written once to stop; never read
    int port_ = 0;
    void *tls_ = nullptr;         // SSL_CTX
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<script>> routes_;
    std::vector<seen_request> seen_;
    std::vector<std::chrono::steady_clock::time_point> admitted_;  // inside the window
    server_stats stats_;
    // One per connection; those whose connection ended are joined as new
    // ones come, so a long benchmark run does not pile them up.
    struct worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<worker> workers_;
    std::thread acceptor_;
};

// The test CA every TLS server of the process presents a certificate of:
// its certificate as PEM, and that PEM written to a file or, under its hash
// name, into a folder (for a CA directory). The writers return false on
// failure.
const std::string &test_ca_pem();
bool write_test_ca_file(const std::string &path);
bool write_test_ca_dir(const std::string &dir);

// A local port on which connections are refused: bound, never listening.
class refusing_port {
public:
    refusing_port();
    ~refusing_port();
    refusing_port(const refusing_port &) = delete;
    refusing_port &operator=(const refusing_port &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

#endif

#include "local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

constexpr int kReadMs = 5000;     // longest wait for a request's head
constexpr int kHangMs = 10000;    // longest a hanging reply holds its client
constexpr size_t kMaxHead = 64 * 1024;

// A TCP socket bound to 127.0.0.1 on an ephemeral port; -1 on failure.
int bind_loopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Waits until fd is readable or stop_fd is signalled; true for fd.
bool wait_readable(int fd, int stop_fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    return poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && p[0].revents;
}

bool send_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The value of header name (lower case, with its colon) in a request head.
std::string header_value(const std::string &head, const char *name) {
    size_t len = strlen(name);
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (strncasecmp(head.c_str() + at + 2, name, len) != 0) continue;
        size_t from = head.find_first_not_of(' ', at + 2 + len);
        return head.substr(from, head.find("\r\n", from) - from);
    }
    return "";
}

const char *reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

local_server::local_server() {
    int port = 0;
    listen_fd_ = bind_loopback(&port);
    if (listen_fd_ < 0 || listen(listen_fd_, 64) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    port_ = port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

local_server::~local_server() {
    if (acceptor_.joinable()) {
        char b = 1;
        if (write(stop_[1], &b, 1) != 1) abort();
        acceptor_.join();
    }
    for (std::thread &w : workers_) w.join();
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

std::string local_server::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void local_server::route(const std::string &path, reply r) {
    std::lock_guard<std::mutex> lk(mu_);
    routes_[path] = std::make_shared<const reply>(std::move(r));
}

std::vector<seen_request> local_server::seen() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
}

int local_server::hits(const std::string &path) {
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    for (const seen_request &r : seen_) n += r.target.substr(0, r.target.find('?')) == path;
    return n;
}

std::shared_ptr<const reply> local_server::reply_for(const std::string &target) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = routes_.find(target.substr(0, target.find('?')));
    if (it != routes_.end()) return it->second;
    reply echo;
    echo.body = target;
    return std::make_shared<const reply>(std::move(echo));
}

void local_server::accept_loop() {
    while (wait_readable(listen_fd_, stop_[0], -1)) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lk(mu_);
        workers_.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
}

void local_server::serve(int fd) {
    timeval send_bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_bound, sizeof send_bound);
    std::string head;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadMs);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, stop_[0], int(left.count()))) return;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, size_t(n));
        if (head[0] == '\x16') return;  // a TLS handshake: this server speaks plain HTTP
    }
    size_t sp = head.find(' ');
    if (sp == std::string::npos) return;
    seen_request req;
    req.target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    req.user_agent = header_value(head, "user-agent:");
    req.accept_encoding = header_value(head, "accept-encoding:");
    std::shared_ptr<const reply> r = reply_for(req.target);
    {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.push_back(req);
    }

    if (r->hang) {
        // Holds the connection until the client gives up or the server stops.
        char buf[256];
        while (wait_readable(fd, stop_[0], kHangMs) && recv(fd, buf, sizeof buf, 0) > 0) {
        }
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(r->status) + " " + reason(r->status) +
                      "\r\n" + r->headers;
    if (r->content_length) out += "Content-Length: " + std::to_string(r->body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (send_all(fd, out.data(), out.size())) send_all(fd, r->body.data(), r->body.size());
    shutdown(fd, SHUT_WR);
}

refusing_port::refusing_port() { fd_ = bind_loopback(&port_); }

refusing_port::~refusing_port() {
    if (fd_ >= 0) close(fd_);
}

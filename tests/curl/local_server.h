// A small HTTP/1.1 server on 127.0.0.1 for the curl backend's tests. It
// listens on an ephemeral port from construction to destruction and serves
// each connection on a thread of its own: one request, one scripted reply,
// then the connection closes. A path with no reply of its own is answered
// 200 with the request target as the body. Every wait is bounded.
#ifndef LVMETA_LOCAL_SERVER_H
#define LVMETA_LOCAL_SERVER_H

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
};

struct seen_request {
    std::string target;           // path and query as asked
    std::string user_agent;
    std::string accept_encoding;
};

class local_server {
public:
    local_server();
    ~local_server();
    local_server(const local_server &) = delete;
    local_server &operator=(const local_server &) = delete;

    bool listening() const { return port_ != 0; }
    int port() const { return port_; }
    std::string base() const;     // "http://127.0.0.1:PORT"

    // Scripts the reply for a path (the target up to its '?').
    void route(const std::string &path, reply r);
    std::vector<seen_request> seen();
    int hits(const std::string &path);

private:
    void accept_loop();
    void serve(int fd);
    std::shared_ptr<const reply> reply_for(const std::string &target);

    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};      // written once to stop; never read
    int port_ = 0;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<const reply>> routes_;
    std::vector<seen_request> seen_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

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

// lvmeta_test_server: the tests' loopback HTTP(S) server as a program of its
// own, for scripts and benchmarks.
//
//   lvmeta_test_server [--tls] [--port N] [--port-file PATH]
//                      [--ca-file PATH] [--ca-dir DIR]
//                      [--latency-ms N] [--rate-limit N/MS] [--retry-after TEXT]
//                      [--keep-alive-ms N] [--routes FILE]
//
//   --tls              serve HTTPS with a certificate of a test CA made at
//                      start (for 127.0.0.1 and localhost)
//   --port N           listen on 127.0.0.1:N (default: a free port)
//   --port-file PATH   write the port there once listening (written to a
//                      temporary name and renamed, so a reader never sees
//                      half of it); the port also goes to standard output
//   --ca-file PATH     write the test CA's certificate (PEM) there
//   --ca-dir DIR       write it into DIR under its hash name, as a CA folder
//   --latency-ms N     wait N ms before every answer
//   --rate-limit N/MS  admit at most N requests in any MS ms; the excess is
//                      answered 429 with Retry-After (default "1")
//   --retry-after TEXT the Retry-After of a limited answer
//   --keep-alive-ms N  close a connection idle for N ms (default 5000)
//   --routes FILE      scripted answers, one per line, fields separated by
//                      tabs:  PATH  STATUS  BODY-FILE  [HEADER]...
//                      BODY-FILE "-" is an empty body. Each HEADER is one
//                      "Name: value" line; an ETag or Last-Modified header
//                      also makes the route answer a matching conditional
//                      request with 304. In the body, "{{param:NAME}}" is
//                      replaced by the value of query parameter NAME. Blank
//                      lines and lines starting with '#' are skipped.
//
// Paths without a route answer 200 with the request target as the body.
// GET /_stats reads the counters as JSON (connections, open, handshakes,
// requests, limited, not_modified and the settings), /_reset zeroes them and
// /_config?latency_ms=N&rate=N&window_ms=N&retry_after=S changes settings.
// Runs until SIGINT or SIGTERM; exits 2 on a bad command line or file.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "local_server.h"

namespace {

int usage(const char *why) {
    fprintf(stderr, "lvmeta_test_server: %s (see the top of test_server_main.cpp)\n", why);
    return 2;
}

bool read_file(const std::string &path, std::string *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

bool load_routes(local_server &server, const std::string &path) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    for (int n = 1; std::getline(f, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        if (fields.size() < 3 || fields[0].empty() || fields[0][0] != '/') {
            fprintf(stderr, "lvmeta_test_server: %s:%d: want PATH<tab>STATUS<tab>BODY-FILE\n",
                    path.c_str(), n);
            return false;
        }
        reply r;
        r.status = atoi(fields[1].c_str());
        r.templated = true;
        if (fields[2] != "-" && !read_file(fields[2], &r.body)) {
            fprintf(stderr, "lvmeta_test_server: %s:%d: cannot read %s\n", path.c_str(), n,
                    fields[2].c_str());
            return false;
        }
        for (size_t i = 3; i < fields.size(); ++i) {
            const std::string &h = fields[i];
            size_t colon = h.find(':');
            std::string name = h.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : h.substr(h.find_first_not_of(' ', colon + 1));
            if (strcasecmp(name.c_str(), "ETag") == 0)
                r.etag = value;
            else if (strcasecmp(name.c_str(), "Last-Modified") == 0)
                r.last_modified = value;
            else
                r.headers += h + "\r\n";
        }
        server.route(fields[0], r);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    server_options o;
    std::string port_file, ca_file, ca_dir, routes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--tls") {
            o.tls = true;
        } else if (a == "--port" && has_value) {
            o.port = atoi(argv[++i]);
        } else if (a == "--port-file" && has_value) {
            port_file = argv[++i];
        } else if (a == "--ca-file" && has_value) {
            ca_file = argv[++i];
        } else if (a == "--ca-dir" && has_value) {
            ca_dir = argv[++i];
        } else if (a == "--latency-ms" && has_value) {
            o.latency_ms = atoi(argv[++i]);
        } else if (a == "--rate-limit" && has_value) {
            if (sscanf(argv[++i], "%d/%d", &o.rate_limit, &o.rate_window_ms) != 2 ||
                o.rate_limit < 0 || o.rate_window_ms <= 0)
                return usage("--rate-limit wants N/MS");
        } else if (a == "--retry-after" && has_value) {
            o.retry_after = argv[++i];
        } else if (a == "--keep-alive-ms" && has_value) {
            o.keep_alive_ms = atoi(argv[++i]);
        } else if (a == "--routes" && has_value) {
            routes = argv[++i];
        } else {
            return usage(("unknown or incomplete option " + a).c_str());
        }
    }

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (!ca_file.empty() && !write_test_ca_file(ca_file)) return usage("cannot write --ca-file");
    if (!ca_dir.empty() && !write_test_ca_dir(ca_dir)) return usage("cannot write into --ca-dir");
    local_server server(o);
    if (!server.listening()) return usage("cannot listen");
    if (!routes.empty() && !load_routes(server, routes)) return 2;
    if (!port_file.empty()) {
        std::string tmp = port_file + ".tmp";
        FILE *f = fopen(tmp.c_str(), "w");
        if (!f || fprintf(f, "%d\n", server.port()) < 0 || fclose(f) != 0 ||
            rename(tmp.c_str(), port_file.c_str()) != 0)
            return usage("cannot write --port-file");
    }
    printf("%d\n", server.port());
    fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
    return 0;
}

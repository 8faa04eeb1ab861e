/*
 * Runs an HTTP server on the loopback address, plain or TLS, that answers a client under test from
 * scripted replies and records what it was asked. An acceptor thread starts one worker per
 * connection, which reads and answers requests until either side closes. Routes, counters, the
 * request log and the settings that can change are shared under mu_. A byte written to the stop
 * pipe and never read back wakes the threads waiting in poll, so shutdown can join the acceptor
 * first and then the workers. Certificates come from a test CA made once per process, on first
 * use.
 */
#include "local_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

constexpr int kReadMs = 5000;     // longest wait for the rest of a request's head
constexpr int kHangMs = 10000;    // longest a hanging reply holds its client
constexpr size_t kMaxHead = 64 * 1024;

// ---- The test CA and the server certificate it signs ----

struct test_pki {
    std::string ca_pem;
    X509 *ca = nullptr;
    X509 *cert = nullptr;
    // The same key in certificates that fail verification one way each.
    X509 *expired = nullptr, *not_yet_valid = nullptr, *other_host = nullptr;
    // One key serves all four server certificates, so make_tls_context can pair it with whichever
    // is chosen.
    EVP_PKEY *key = nullptr;
    unsigned long ca_hash = 0;
};

// Validity of a certificate, in seconds from now.
struct validity {
    long from = -3600, to = 7L * 24 * 3600;
};

bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives the extension its issuer and subject: "hash" is computed from the
    // subject's public key and "keyid" is taken from the issuer's key identifier, so both must be
    // in place already.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate named cn for key, signed by issuer_key (self-signed when
// issuer is null), with the extensions of exts (nid, value pairs).
X509 *make_cert(const char *cn, EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuer_key, long serial,
                const std::vector<std::pair<int, const char *>> &exts, validity v = validity()) {
    // The caller owns the result, which is null on failure. Order matters: the key and names come
    // first, as the extensions and a self-signed issuer name are taken from them, and the
    // signature last, as it covers all that was set before.
    X509 *x = X509_new();
    if (!x) return nullptr;
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), v.from);
    X509_gmtime_adj(X509_getm_notAfter(x), v.to);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("lvmeta tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    bool ok = true;
    for (const auto &e : exts) ok = ok && add_ext(x, issuer ? issuer : x, e.first, e.second);
    if (!ok || X509_sign(x, issuer_key, EVP_sha256()) <= 0) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

// Fills the one test_pki on the first call and returns the same object afterwards; threads that
// come in meanwhile wait in call_once. A failure to make a key or certificate aborts, so callers
// need no null checks.
const test_pki &pki() {
    static test_pki p;
    static std::once_flag once;
    std::call_once(once, [] {
        EVP_PKEY *ca_key = EVP_EC_gen("P-256");
        p.key = EVP_EC_gen("P-256");
        if (!ca_key || !p.key) abort();
        p.ca = make_cert("lvmeta test CA", ca_key, nullptr, ca_key, 1,
                         {{NID_basic_constraints, "critical,CA:TRUE"},
                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                          {NID_subject_key_identifier, "hash"}});
        if (!p.ca) abort();
        auto server = [&](const char *names, long serial, validity v) {
            return make_cert("127.0.0.1", p.key, p.ca, ca_key, serial,
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, names},
                              {NID_subject_key_identifier, "hash"},
                              {NID_authority_key_identifier, "keyid"}},
                             v);
        };
        const char *here = "IP:127.0.0.1,DNS:localhost";
        p.cert = server(here, 2, validity());
        // Valid from 30 days ago to 1 day ago; the next one starts in 1 day and ends in 30. Names
        // and extensions are those of the good certificate, so the dates are what a client has to
        // refuse.
        p.expired = server(here, 3, validity{-30L * 24 * 3600, -24L * 3600});
        p.not_yet_valid = server(here, 4, validity{24L * 3600, 30L * 24 * 3600});
        p.other_host = server("DNS:elsewhere.example", 5, validity());
        EVP_PKEY_free(ca_key);
        if (!p.cert || !p.expired || !p.not_yet_valid || !p.other_host) abort();
        BIO *b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, p.ca);
        char *data = nullptr;
        // data points into the BIO's own memory without a closing zero, so the text is copied by
        // length before the BIO is freed.
        long n = BIO_get_mem_data(b, &data);
        p.ca_pem.assign(data, size_t(n));
        BIO_free(b);
        p.ca_hash = X509_subject_name_hash(p.ca);
    });
    return p;
}

int alpn_select(SSL *, const unsigned char **out, unsigned char *outlen, const unsigned char *in,
                unsigned inlen, void *) {
    // Speaks HTTP/1.1 only, whatever else the client offers.
    for (unsigned i = 0; i < inlen; i += 1u + in[i]) {
        // The list holds names, each led by a length byte. For 2 "h2" 8 "http/1.1", 12 bytes long,
        // i goes from 0 to 3, where 3 + 9 <= 12 holds and the name matches. The bound check keeps
        // memcmp inside the list.
        if (in[i] == 8 && i + 9 <= inlen && memcmp(in + i + 1, "http/1.1", 8) == 0) {
            *out = in + i + 1;
            *outlen = 8;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_NOACK;
}

// Records the ALPN list a client offers, for the request records.
int client_hello_cb(SSL *s, int *, void *) {
    const unsigned char *ext = nullptr;
    size_t len = 0;
    std::string offered;
    if (SSL_client_hello_get0_ext(s, TLSEXT_TYPE_application_layer_protocol_negotiation, &ext,
                                  &len) == 1 &&
        len >= 2) {
        // The first two bytes are the length of the whole list, so names start at 2. An offer of
        // h2 and http/1.1 is stored as "h2,http/1.1"; a name that would run past the end stops the
        // walk.
        for (size_t i = 2; i < len; i += 1 + ext[i]) {
            size_t n = ext[i];
            if (i + 1 + n > len) break;
            if (!offered.empty()) offered += ",";
            offered.append(reinterpret_cast<const char *>(ext + i + 1), n);
        }
    }
    // serve points this at the connection's alpn string before the handshake, and answer copies
    // that string into each request's record.
    auto *slot = static_cast<std::string *>(SSL_get_app_data(s));
    if (slot) *slot = offered;
    return SSL_CLIENT_HELLO_SUCCESS;
}

// The caller owns the context, or gets null. The context holds its own references to the
// certificate and key, so freeing it leaves those in pki() intact.
SSL_CTX *make_tls_context(server_cert which) {
    const test_pki &p = pki();
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    X509 *cert = which == server_cert::expired         ? p.expired
                 : which == server_cert::not_yet_valid ? p.not_yet_valid
                 : which == server_cert::other_host    ? p.other_host
                                                       : p.cert;
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, p.key) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_alpn_select_cb(ctx, alpn_select, nullptr);
    SSL_CTX_set_client_hello_cb(ctx, client_hello_cb, nullptr);
    return ctx;
}

// ---- Sockets ----

// A TCP socket bound to 127.0.0.1 on *port (0: an ephemeral one); -1 on
// failure.
int bind_loopback(int *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(*port));
    socklen_t len = sizeof a;
    // getsockname reads back the port the system picked when *port was 0.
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
    // A stop wins over a readable fd. A hang-up or an error on fd counts as well, so that the read
    // that follows can report the end.
    return poll(p, 2, ms) > 0 && !(p[1].revents & POLLIN) && p[0].revents;
}

// Sleeps ms unless stop_fd is signalled first; false when it was.
bool pause_unless_stopped(int stop_fd, int ms) {
    if (ms <= 0) return true;
    pollfd p{stop_fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

int ms_until(steady::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - steady::now()).count();
    // A time already past gives 0, because poll takes a negative timeout as no limit.
    return left < 0 ? 0 : int(left);
}

// The value of header name (lower case, with its colon) in a request head.
std::string header_value(const std::string &head, const char *name) {
    size_t len = strlen(name);
    // Starts at the first line break, so the request line is never matched. The first header of
    // that name wins, and an empty value gives the same empty string as an absent header.
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        if (strncasecmp(head.c_str() + at + 2, name, len) != 0) continue;
        size_t from = head.find_first_not_of(' ', at + 2 + len);
        if (from == std::string::npos) return "";
        return head.substr(from, head.find("\r\n", from) - from);
    }
    return "";
}

// The raw value of query parameter name in target; empty when absent.
std::string query_param(const std::string &target, const std::string &name) {
    // For "/x?a=1&b" the pairs are "a=1" and "b": a gives "1", and b gives an empty string as it
    // has no equals sign. The first of several pairs with one name wins, and percent escapes stay
    // as sent.
    size_t q = target.find('?');
    while (q != std::string::npos) {
        size_t start = q + 1, end = target.find('&', start);
        std::string pair = target.substr(start, end == std::string::npos ? end : end - start);
        size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
        q = end;
    }
    return "";
}

std::string json_escape(const std::string &s) {
    std::string out;
    // Going through unsigned char keeps bytes from 0x80 up out of the control range, so UTF-8 text
    // passes unchanged.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out;
}

// Puts query values into a scripted body: {"q":"{{param:term}}"} becomes {"q":"cat"} for
// /search?term=cat. Inserted text is not scanned again, and a marker that is never closed is
// copied as it stands.
std::string fill_template(const std::string &body, const std::string &target) {
    static const char open[] = "{{param:";
    std::string out;
    size_t at = 0;
    for (size_t p; (p = body.find(open, at)) != std::string::npos;) {
        size_t end = body.find("}}", p);
        if (end == std::string::npos) break;
        out.append(body, at, p - at);
        size_t name_at = p + sizeof open - 1;
        out += json_escape(query_param(target, body.substr(name_at, end - name_at)));
        at = end + 2;
    }
    return out + body.substr(at);
}

const char *reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

// ---- Scripts ----

struct local_server::script {
    std::vector<reply> replies;  // a sequence; the last one repeats
    // Index of the reply to give next, shared by all connections and moved on under mu_.
    size_t next = 0;
    handler fn;
};

// ---- One connection, plain or TLS ----

struct local_server::conn {
    int fd = -1;
    SSL *ssl = nullptr;
    std::string alpn;
    std::string in;               // bytes read and not yet consumed

    // Sends the close notice, which needs the descriptor still open; the worker closes it after
    // serve has destroyed the conn.
    ~conn() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
    // Bytes already decrypted inside the SSL object do not show up in poll, so serve asks here
    // before it waits on the socket.
    bool buffered() const { return ssl && SSL_pending(ssl) > 0; }
    // Reads what is there into in; false at the end or on an error.
    bool read_some() {
        char buf[16384];
        ssize_t n = ssl ? SSL_read(ssl, buf, sizeof buf) : recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
        return true;
    }
    bool send_all(const char *p, size_t n) {
        while (n) {
            ssize_t k = ssl ? SSL_write(ssl, p, int(n > 65536 ? 65536 : n))
                            : send(fd, p, n, MSG_NOSIGNAL);
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
};

// A failing step returns before port_ is set and the acceptor started; the destructor then finds
// no thread to stop and frees what was made.
local_server::local_server(server_options o) : opt_(std::move(o)) {
    // OpenSSL writes with write(), so a client that hangs up would raise
    // SIGPIPE in the server's process.
    signal(SIGPIPE, SIG_IGN);
    int port = opt_.port;
    if (opt_.tls) {
        tls_ = make_tls_context(opt_.cert);
        if (!tls_) return;
    }
    listen_fd_ = bind_loopback(&port);
    if (listen_fd_ < 0 || listen(listen_fd_, 128) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
    port_ = port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

// May be called more than once: the first call writes the byte and marks the write end as closed,
// later ones do nothing. The byte stays in the pipe, so it remains readable for each thread that
// polls it.
void local_server::stop() {
    std::lock_guard<std::mutex> lk(mu_);
    if (stop_[1] >= 0) {
        char b = 1;
        if (write(stop_[1], &b, 1) != 1) abort();
        close(stop_[1]);
        stop_[1] = -1;
    }
}

local_server::~local_server() {
    if (acceptor_.joinable()) {
        stop();
        // The acceptor has to be gone before workers_ is walked, as it changes that list without a
        // lock. Workers may still be polling the pipe, so its descriptors are closed after their
        // joins.
        acceptor_.join();
    }
    for (worker &w : workers_) w.thread.join();
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
    SSL_CTX_free(static_cast<SSL_CTX *>(tls_));
}

std::string local_server::base() const {
    return std::string(opt_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void local_server::route(const std::string &path, reply r) {
    route(path, std::vector<reply>{std::move(r)});
}

// Replaces the route whole, so a sequence starts over. A worker still using the old script keeps
// it alive through its shared pointer.
void local_server::route(const std::string &path, std::vector<reply> sequence) {
    auto s = std::make_shared<script>();
    s->replies = std::move(sequence);
    std::lock_guard<std::mutex> lk(mu_);
    routes_[path] = std::move(s);
}

void local_server::route(const std::string &path, handler h) {
    auto s = std::make_shared<script>();
    s->fn = std::move(h);
    std::lock_guard<std::mutex> lk(mu_);
    routes_[path] = std::move(s);
}

void local_server::set_latency_ms(int ms) {
    std::lock_guard<std::mutex> lk(mu_);
    opt_.latency_ms = ms;
}

void local_server::set_rate_limit(int requests, int window_ms, const std::string &retry_after) {
    std::lock_guard<std::mutex> lk(mu_);
    opt_.rate_limit = requests;
    opt_.rate_window_ms = window_ms;
    opt_.retry_after = retry_after;
    // Requests admitted under the old limit are forgotten, so the new one starts with an empty
    // window.
    admitted_.clear();
}

std::vector<seen_request> local_server::seen() {
    std::lock_guard<std::mutex> lk(mu_);
    return seen_;
}

int local_server::hits(const std::string &path) {
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    // Compares the path up to the question mark, so /a?x=1 counts for /a. Rate-limited requests
    // count as well, since they are logged too.
    for (const seen_request &r : seen_) n += r.target.substr(0, r.target.find('?')) == path;
    return n;
}

server_stats local_server::stats() {
    std::lock_guard<std::mutex> lk(mu_);
    return stats_;
}

void local_server::reset() {
    std::lock_guard<std::mutex> lk(mu_);
    // Open connections outlive a reset and each still takes 1 off when it ends, so the number is
    // kept; from 0 it would go negative. Routes and their positions stay as they are.
    long open = stats_.open;
    stats_ = server_stats();
    stats_.open = open;
    seen_.clear();
    admitted_.clear();
}

void local_server::accept_loop() {
    for (long serial = 1; wait_readable(listen_fd_, stop_[0], -1);) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Finished workers are joined here, when the next connection comes, so the list does not
        // grow with every connection made. The last entry fills the gap, and i stays put so that
        // it is looked at too.
        for (size_t i = 0; i < workers_.size();) {
            if (!*workers_[i].done) {
                ++i;
                continue;
            }
            workers_[i].thread.join();
            workers_[i] = std::move(workers_.back());
            workers_.pop_back();
        }
        {
            std::lock_guard<std::mutex> lk(mu_);
            ++stats_.connections;
            ++stats_.open;
        }
        long id = serial++;
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(worker{std::thread([this, fd, id, done] {
                                      serve(fd, id);
                                      close(fd);
                                      std::lock_guard<std::mutex> lk(mu_);
                                      --stats_.open;
                                      *done = true;
                                  }),
                                  done});
    }
}

// A sliding window: at most rate_limit requests admitted in any period of
// rate_window_ms.
bool local_server::admit_locked(steady::time_point now) {
    // mu_ must be held. With a limit of 2 in 1000 ms and requests at 0 and 400, one at 900 is
    // refused and one at 1000 admitted, as the first has then left the window. Refused requests
    // are not recorded and so do not prolong the wait.
    if (opt_.rate_limit <= 0) return true;
    auto window = std::chrono::milliseconds(opt_.rate_window_ms);
    size_t old = 0;
    while (old < admitted_.size() && admitted_[old] <= now - window) ++old;
    admitted_.erase(admitted_.begin(), admitted_.begin() + long(old));
    if (admitted_.size() >= size_t(opt_.rate_limit)) return false;
    admitted_.push_back(now);
    return true;
}

std::string local_server::admin(const std::string &target) {
    std::lock_guard<std::mutex> lk(mu_);
    std::string path = target.substr(0, target.find('?'));
    if (path == "/_reset") {
        long open = stats_.open;
        stats_ = server_stats();
        stats_.open = open;
        seen_.clear();
        admitted_.clear();
    } else if (path == "/_config") {
        // An absent or empty parameter leaves the setting alone; text that is no number reads as
        // 0, and rate=0 turns the limit off.
        auto number = [&target](const char *name, int *field) {
            std::string v = query_param(target, name);
            if (!v.empty()) *field = atoi(v.c_str());
        };
        number("latency_ms", &opt_.latency_ms);
        number("rate", &opt_.rate_limit);
        number("window_ms", &opt_.rate_window_ms);
        std::string ra = query_param(target, "retry_after");
        if (!ra.empty()) opt_.retry_after = ra;
        admitted_.clear();
    }
    return "{\"connections\":" + std::to_string(stats_.connections) +
           ",\"open\":" + std::to_string(stats_.open) +
           ",\"handshakes\":" + std::to_string(stats_.handshakes) +
           ",\"requests\":" + std::to_string(stats_.requests) +
           ",\"limited\":" + std::to_string(stats_.limited) +
           ",\"not_modified\":" + std::to_string(stats_.not_modified) +
           ",\"latency_ms\":" + std::to_string(opt_.latency_ms) +
           ",\"rate\":" + std::to_string(opt_.rate_limit) +
           ",\"window_ms\":" + std::to_string(opt_.rate_window_ms) + "}";
}

void local_server::serve(int fd, long serial) {
    // Blocked sends and receives do not watch the stop pipe, so this bound of 10 s is what lets
    // such a call return.
    timeval bound{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conn k;
    k.fd = fd;
    if (tls_) {
        k.ssl = SSL_new(static_cast<SSL_CTX *>(tls_));
        if (!k.ssl) return;
        SSL_set_app_data(k.ssl, &k.alpn);
        SSL_set_fd(k.ssl, fd);
        if (!wait_readable(fd, stop_[0], kReadMs) || SSL_accept(k.ssl) != 1) return;
        std::lock_guard<std::mutex> lk(mu_);
        ++stats_.handshakes;
    }
    for (;;) {
        // Idle between requests up to the keep-alive bound, then the rest
        // of a head within kReadMs.
        int idle_ms;
        {
            std::lock_guard<std::mutex> lk(mu_);
            idle_ms = opt_.keep_alive_ms;
        }
        steady::time_point until = steady::now() + std::chrono::milliseconds(idle_ms);
        size_t end;
        while ((end = k.in.find("\r\n\r\n")) == std::string::npos) {
            if (k.in.size() > kMaxHead) return;
            // The first bytes of a head fix the deadline and min keeps it from moving out. With 60
            // s of idle time and bytes at 2 s and 4 s, it drops to 7 s and stays there, though the
            // second arrival alone would give 9 s.
            if (!k.in.empty()) until = std::min(until, steady::now() + std::chrono::milliseconds(kReadMs));
            if (!k.buffered() && !wait_readable(fd, stop_[0], ms_until(until))) return;
            if (!k.read_some()) return;
            if (!tls_ && k.in[0] == '\x16') return;  // a TLS handshake at a plain server
        }
        std::string head = k.in.substr(0, end + 4);
        // Bytes after the head stay in the buffer, so a request sent ahead is found there without
        // another read.
        k.in.erase(0, end + 4);
        if (!answer(k, head, serial)) return;
    }
}

// Answers one request; false when the connection is to close.
bool local_server::answer(conn &k, const std::string &head, long serial) {
    size_t sp = head.find(' ');
    if (sp == std::string::npos) return false;
    seen_request req;
    req.target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    req.user_agent = header_value(head, "user-agent:");
    req.accept_encoding = header_value(head, "accept-encoding:");
    req.if_none_match = header_value(head, "if-none-match:");
    req.if_modified_since = header_value(head, "if-modified-since:");
    req.authorization = header_value(head, "authorization:");
    req.alpn_offered = k.alpn;
    req.connection = serial;
    req.at = std::chrono::system_clock::now();
    std::string path = req.target.substr(0, req.target.find('?'));
    bool client_closes = strcasecmp(header_value(head, "connection:").c_str(), "close") == 0;

    // The control paths are answered before anything is logged, so they do not show in seen or the
    // request count and are neither delayed nor limited.
    if (path == "/_stats" || path == "/_reset" || path == "/_config") {
        std::string body = admin(req.target);
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        return k.send_all(out.data(), out.size()) && !client_closes;
    }

    reply r;
    int latency;
    bool limited;
    {
        std::lock_guard<std::mutex> lk(mu_);
        seen_.push_back(req);
        ++stats_.requests;
        latency = opt_.latency_ms;
        // A limited request never gets to the routes, so it does not use up a reply of a sequence.
        limited = !admit_locked(steady::now());
        if (limited) {
            ++stats_.limited;
            r.status = 429;
            r.headers = "Retry-After: " + opt_.retry_after + "\r\n";
            r.body = "{\"status_code\":25,\"status_message\":\"Your request count is over the allowed limit.\"}";
        }
    }
    if (!limited) {
        std::shared_ptr<script> s;
        {
            std::lock_guard<std::mutex> lk(mu_);
            auto it = routes_.find(path);
            if (it != routes_.end()) {
                s = it->second;
                if (!s->fn && !s->replies.empty()) {
                    // With replies 503 and 200, the first request gets 503 and all later ones 200,
                    // as next stops at the last index. An empty sequence leaves the default reply.
                    r = s->replies[s->next];
                    if (s->next + 1 < s->replies.size()) ++s->next;
                }
            } else {
                r.body = req.target;
            }
        }
        if (s && s->fn) r = s->fn(req);  // outside the lock: a handler may take its time
    }
    // A negative value means the reply has no delay of its own; 0 answers at once even when the
    // server has a latency set.
    if (r.latency_ms >= 0) latency = r.latency_ms;
    if (!pause_unless_stopped(stop_[0], latency)) return false;

    if (r.hang) {
        // Holds the connection until the client gives up or the server stops.
        char buf[256];
        // What the client sends is thrown away, still encrypted under TLS, and each arrival starts
        // the wait of kHangMs afresh.
        while (wait_readable(k.fd, stop_[0], kHangMs) && recv(k.fd, buf, sizeof buf, 0) > 0) {
        }
        return false;
    }
    if (r.drop) return false;
    if (r.templated) r.body = fill_template(r.body, req.target);
    std::string extra = r.headers;
    if (!r.etag.empty()) extra += "ETag: " + r.etag + "\r\n";
    if (!r.last_modified.empty()) extra += "Last-Modified: " + r.last_modified + "\r\n";
    // When the client sends an If-None-Match, it alone decides and the date is ignored. Both are
    // compared as exact text, so a list of tags does not match a single one.
    bool fresh = !req.if_none_match.empty()
                     ? !r.etag.empty() && req.if_none_match == r.etag
                     : !req.if_modified_since.empty() && req.if_modified_since == r.last_modified;
    if (fresh && r.status == 200) {
        r.status = 304;
        r.body.clear();
        std::lock_guard<std::mutex> lk(mu_);
        ++stats_.not_modified;
    }
    // Without a Content-Length the client can tell the end of the body only by the close, so
    // leaving it out forces one.
    bool closing = r.close || !r.content_length || client_closes;
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n" + extra;
    if (r.content_length && r.status != 304)
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (closing) out += "Connection: close\r\n";
    out += "\r\n";
    if (r.status != 304) out += r.body;
    bool sent = k.send_all(out.data(), out.size());
    // Ends the sending side at once, so the client sees the end of the body; under TLS the conn
    // destructor's close notice does that.
    if (closing && !k.ssl) shutdown(k.fd, SHUT_WR);
    return sent && !closing;
}

const std::string &test_ca_pem() { return pki().ca_pem; }

bool write_test_ca_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    const std::string &pem = test_ca_pem();
    bool ok = fwrite(pem.data(), 1, pem.size(), f) == pem.size();
    // fclose comes first so that the file is closed even after a short write; it can fail too,
    // when buffered data cannot be written.
    return fclose(f) == 0 && ok;
}

bool write_test_ca_dir(const std::string &dir) {
    char name[32];
    // OpenSSL looks certificates up in a directory by subject hash, as eight hex digits and a
    // counter: hash 0x1a2b gives /00001a2b.0. The directory must exist already.
    snprintf(name, sizeof name, "/%08lx.0", pki().ca_hash);
    return write_test_ca_file(dir + name);
}

// The port stays bound for the object's life but never listens, so connections to it are refused
// while it is kept from other servers.
refusing_port::refusing_port() { fd_ = bind_loopback(&port_); }

refusing_port::~refusing_port() {
    if (fd_ >= 0) close(fd_);
}

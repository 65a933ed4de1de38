// POSIX backend of the TLS probe: a non-blocking socket and OpenSSL 3.
//
// Verification uses OpenSSL's default trust store, which honours SSL_CERT_FILE
// and SSL_CERT_DIR. Security level 0 lets the compatibility settings through
// (3DES offered, SHA-1 signatures and short RSA keys accepted); no data is ever
// sent over these connections, so nothing rests on them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "probes/tls.h"

namespace velkaro::tls_detail {

namespace {

// Forward secrecy only (no RSA key exchange); 3DES last, for old servers.
constexpr const char* kCipherList =
    "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:ECDHE+3DES:!aNULL:!eNULL:!kRSA:!PSK:!SRP";
// Classic groups only: no post-quantum hybrids.
constexpr const char* kGroups = "X25519:P-256:P-384:P-521";
// SHA-1 last, for TLS 1.2 servers that still sign with it.
constexpr const char* kSigAlgs =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:ed25519:ed448:"
    "rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:"
    "rsa_pss_pss_sha256:rsa_pss_pss_sha384:rsa_pss_pss_sha512:"
    "RSA+SHA256:RSA+SHA384:RSA+SHA512:ECDSA+SHA1:RSA+SHA1";

struct SSLCtxFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SSLFree {
    void operator()(SSL* p) const { SSL_free(p); }
};

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

/// Blocks SIGPIPE on this thread while a probe writes to a socket the peer may
/// have closed, and drops any SIGPIPE raised meanwhile.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigpending(&pending_);
        wasPending_ = sigismember(&pending_, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        sigset_t now;
        sigpending(&now);
        if (!wasPending_ && sigismember(&now, SIGPIPE) == 1) {
            timespec zero{};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    sigset_t pipe_{}, old_{}, pending_{};
    bool wasPending_ = false;
};

std::string sslReason() {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return {};
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) return reason;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

/// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        int64_t left = remainingMS(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // let the next call report it
    }
}

std::unique_ptr<SSL_CTX, SSLCtxFree> makeContext() {
    std::unique_ptr<SSL_CTX, SSLCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return nullptr;
    SSL_CTX* c = ctx.get();
    SSL_CTX_set_security_level(c, 0);
    if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(c, kCipherList) != 1 || SSL_CTX_set1_groups_list(c, kGroups) != 1 ||
        SSL_CTX_set1_sigalgs_list(c, kSigAlgs) != 1 || SSL_CTX_set_default_verify_paths(c) != 1) {
        return nullptr;
    }
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_COMPRESSION |
                               SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION |
                               SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

/// Connects a non-blocking socket; fills `out.error` on failure.
int connectBefore(const HandshakeRequest& req, HandshakeOutcome& out) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* ai = nullptr;
    std::string port = std::to_string(req.port);
    if (int rc = getaddrinfo(req.ip.c_str(), port.c_str(), &hints, &ai); rc != 0 || ai == nullptr) {
        out.error = connectError(req.hostPort, gai_strerror(rc));
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(ai, freeaddrinfo);

    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        out.error = connectError(req.hostPort, std::strerror(errno));
        return -1;
    }
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
        int err = errno;
        close(fd);
        out.error = err == ECONNREFUSED ? refusedError(req.hostPort)
                                        : connectError(req.hostPort, std::strerror(err));
        return -1;
    }
    if (rc != 0) {
        if (!waitFor(fd, POLLOUT, req.deadline)) {
            close(fd);
            out.error = connectTimeoutError(req.hostPort, req.limit);
            return -1;
        }
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            close(fd);
            out.error = err == ECONNREFUSED ? refusedError(req.hostPort)
                                            : connectError(req.hostPort, std::strerror(err));
            return -1;
        }
    }
    return fd;
}

/// The DER of the leaf certificate the server sent; empty when there was none.
/// After a failed verification the leaf is only in the received chain.
std::string presentedLeaf(SSL* ssl) {
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
    X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    if (leaf == nullptr) return {};
    unsigned char* der = nullptr;
    int n = i2d_X509(leaf, &der);
    std::string out;
    if (n > 0) out.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

/// Sends the close alert without waiting for the peer's; bounded by the deadline.
void sendCloseAlert(SSL* ssl, int fd, Clock::time_point deadline) {
    while (true) {
        int rc = SSL_shutdown(ssl);
        if (rc >= 0) return;  // 0: our alert is out; 1: both sides closed
        int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(fd, POLLOUT, deadline)) return;
        } else {
            return;
        }
    }
}

}  // namespace

HandshakeOutcome handshakeWith(const HandshakeRequest& req) {
    HandshakeOutcome out;
    SigpipeGuard noSigpipe;
    ERR_clear_error();

    int fd = connectBefore(req, out);
    if (fd < 0) return out;
    Socket sock(fd);
    out.connected = true;

    auto ctx = makeContext();
    if (!ctx) {
        out.error = handshakeError(req.hostPort, "cannot set up TLS client: " + sslReason());
        return out;
    }
    std::unique_ptr<SSL, SSLFree> ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        out.error = handshakeError(req.hostPort, "cannot set up TLS client: " + sslReason());
        return out;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    bool named = false;
    if (req.serverNameIsIP) {
        named = X509_VERIFY_PARAM_set1_ip_asc(param, req.serverName.c_str()) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl.get(), req.serverName.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl.get(), req.serverName.c_str()) == 1;
    }
    if (!named) {
        out.error =
            handshakeError(req.hostPort, "cannot use server name \"" + req.serverName + "\"");
        return out;
    }

    while (true) {
        int rc = SSL_connect(ssl.get());
        if (rc == 1) break;
        int err = SSL_get_error(ssl.get(), rc);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, req.deadline)) {
                out.error = handshakeTimeoutError(req.hostPort, req.limit);
                return out;
            }
            continue;
        }
        long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK) {
            out.error = verifyError(req.hostPort, X509_verify_cert_error_string(verify),
                                    presentedLeaf(ssl.get()));
            return out;
        }
        std::string reason = sslReason();
        if (reason.empty() && err == SSL_ERROR_SYSCALL) {
            reason = errno != 0 ? std::strerror(errno) : "connection closed by the server";
        } else if (reason.empty()) {
            reason = "handshake failed";
        }
        out.error = handshakeError(req.hostPort, reason);
        return out;
    }
    out.finished = Clock::now();
    out.ok = true;
    sendCloseAlert(ssl.get(), fd, req.deadline);
    return out;
}

}  // namespace velkaro::tls_detail

// The loopback TLS test server and the test PKI (see tls_test_server.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>

#include "tls_test_server.h"

namespace velkaro::test {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr ecKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext != nullptr) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

struct CertParams {
    std::string commonName;  // none when empty
    std::string altNames;    // empty for a CA
    long serial = 1;
    long notBeforeDays = -1;
    long notAfterDays = 30;
    const EVP_MD* digest = EVP_sha256();
    std::string organization;  // none when empty
    // MBSTRING_ASC: checked and encoded as the text allows; a V_ASN1_* string
    // type: that type, holding the bytes as they are.
    int commonNameType = MBSTRING_ASC;
};

/// Issues a certificate for `key`; self-signed when `issuer` is null.
CertPtr issue(const CertParams& params, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), params.serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), params.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), params.notAfterDays * 86400L);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!params.organization.empty()) {
        X509_NAME_add_entry_by_txt(
            name, "O", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(params.organization.c_str()), -1, -1, 0);
    }
    if (!params.commonName.empty()) {
        X509_NAME_add_entry_by_txt(name, "CN", params.commonNameType,
                                   reinterpret_cast<const unsigned char*>(params.commonName.data()),
                                   static_cast<int>(params.commonName.size()), -1, 0);
    }
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) addExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (params.altNames.empty()) {
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExt(cert.get(), signer, NID_subject_alt_name, params.altNames.c_str());
    }
    X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, params.digest);
    return cert;
}

std::string certPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

constexpr const char* kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:::1";

Credentials leaf(const CertParams& params, X509* ca, EVP_PKEY* caKey, KeyPtr key = ecKey()) {
    CertPtr cert = issue(params, key.get(), ca, caKey);
    return {certPem(cert.get()), keyPem(key.get())};
}

}  // namespace

TestPKI makeTestPKI() {
    TestPKI pki;
    // RSA issuers: wine's chain engine has been seen to reject some ECDSA
    // signatures that OpenSSL accepts.
    KeyPtr caKey(EVP_RSA_gen(2048), EVP_PKEY_free);
    CertPtr ca = issue({"Velkaro Test CA", "", 1, -1, 30}, caKey.get(), nullptr, nullptr);
    pki.caPem = certPem(ca.get());
    unsigned char* der = nullptr;
    int n = i2d_X509(ca.get(), &der);
    if (n > 0) pki.caDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);

    KeyPtr otherKey(EVP_RSA_gen(2048), EVP_PKEY_free);
    CertPtr other = issue({"Test Inspection CA", "", 1, -1, 30}, otherKey.get(), nullptr, nullptr);
    pki.inspectionCaPem = certPem(other.get());
    der = nullptr;
    n = i2d_X509(other.get(), &der);
    if (n > 0) pki.inspectionCaDer.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);

    pki.valid = leaf({"localhost", kLocalNames, 2}, ca.get(), caKey.get());
    pki.wrongName = leaf({"other.test", "DNS:other.test", 3}, ca.get(), caKey.get());
    pki.untrusted = leaf({"localhost", kLocalNames, 4}, other.get(), otherKey.get());
    pki.inspectedExpired =
        leaf({"localhost", kLocalNames, 7, -10, -1}, other.get(), otherKey.get());
    CertParams noCN{"", "DNS:no-cn.test,DNS:localhost,IP:127.0.0.1", 8};
    noCN.organization = "Inspected Shop";
    pki.inspectedNoCN = leaf(noCN, other.get(), otherKey.get());
    CertParams odd{kOddName, kLocalNames, 9};
    // A TeletexString: OpenSSL refuses certificates whose UTF8String is not
    // UTF-8, but takes any bytes in this type.
    odd.commonNameType = V_ASN1_T61STRING;
    pki.inspectedOddName = leaf(odd, other.get(), otherKey.get());
    CertParams longName{kLongName, kLocalNames, 10};
    longName.commonNameType = V_ASN1_UTF8STRING;
    pki.inspectedLongName = leaf(longName, other.get(), otherKey.get());
    pki.expired = leaf({"localhost", kLocalNames, 5, -10, -1}, ca.get(), caKey.get());
    pki.weak = leaf({"localhost", kLocalNames, -6, -1, 30, EVP_sha1()}, ca.get(), caKey.get(),
                    KeyPtr(EVP_RSA_gen(768), EVP_PKEY_free));
    return pki;
}

struct TLSTestServer::State {
    std::mutex m;
    std::condition_variable cv;
    ServerSeen seen;
    std::vector<int> held;  // silent mode: accepted sockets kept open
};

namespace {

SSL_CTX* serverContext(const ServerOptions& o, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_security_level(ctx, 0);
    BIO* cb = BIO_new_mem_buf(o.credentials.certPem.data(),
                              static_cast<int>(o.credentials.certPem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb =
        BIO_new_mem_buf(o.credentials.keyPem.data(), static_cast<int>(o.credentials.keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (ok && !o.cipherList.empty()) ok = SSL_CTX_set_cipher_list(ctx, o.cipherList.c_str()) == 1;
    if (ok && !o.sigalgs.empty()) ok = SSL_CTX_set1_sigalgs_list(ctx, o.sigalgs.c_str()) == 1;
    if (ok && o.maxTLS12) ok = SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) == 1;
    if (ok && o.maxTLS11) {
        ok = SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION) == 1;
    }
    if (ok && o.requestClientCert) {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    }
    if (!ok) {
        unsigned long code = ERR_get_error();
        error = code != 0 ? ERR_reason_error_string(code) : "cannot set up the server";
        SSL_CTX_free(ctx);
        return nullptr;
    }
    // The server keeps sessions and issues tickets, so a client that tried
    // to resume would succeed.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_session_id_context(ctx, reinterpret_cast<const unsigned char*>("velkaro"), 7);
    return ctx;
}

struct Hello {
    std::vector<int> suites;
    std::vector<int> extensions;
};

int helloCallback(SSL* ssl, int*, void* arg) {
    auto* hello = static_cast<Hello*>(arg);
    hello->suites.clear();
    hello->extensions.clear();
    const unsigned char* suites = nullptr;
    size_t n = SSL_client_hello_get0_ciphers(ssl, &suites);
    for (size_t i = 0; i + 1 < n; i += 2) hello->suites.push_back(suites[i] << 8 | suites[i + 1]);
    int* exts = nullptr;
    size_t count = 0;
    if (SSL_client_hello_get1_extensions_present(ssl, &exts, &count) == 1) {
        hello->extensions.assign(exts, exts + count);
        OPENSSL_free(exts);
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}

int sniCallback(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *static_cast<std::string*>(arg) = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

/// Fills `ss` with the loopback address of the family and port 0 (any free
/// port); returns its length.
socklen_t loopbackAnyPort(bool ipv6, sockaddr_storage& ss) {
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        return sizeof *a;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof *a;
}

void setPort(sockaddr_storage& ss, bool ipv6, int port) {
    if (ipv6) {
        reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
        reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
    }
}

}  // namespace

TLSTestServer::TLSTestServer(ServerOptions options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
    int family = options_.ipv6 ? AF_INET6 : AF_INET;
    listenFd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len = loopbackAnyPort(options_.ipv6, ss);
    setPort(ss, options_.ipv6, options_.port);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        startError_ = std::string("cannot listen: ") + std::strerror(errno);
        return;
    }
    port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (!options_.silent) {
        ctx_ = serverContext(options_, startError_);
        if (ctx_ == nullptr) return;
    }
    thread_ = std::thread([this] { run(); });
}

TLSTestServer::~TLSTestServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) close(listenFd_);
    for (int fd : state_->held) close(fd);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TLSTestServer::run() {
    // A client that hangs up mid-handshake must not kill the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    auto* ctx = static_cast<SSL_CTX*>(ctx_);
    std::string sni;
    Hello hello;
    if (ctx != nullptr) {
        SSL_CTX_set_tlsext_servername_callback(ctx, sniCallback);
        SSL_CTX_set_tlsext_servername_arg(ctx, &sni);
        SSL_CTX_set_client_hello_cb(ctx, helloCallback, &hello);
    }
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) continue;
        if (options_.silent) {
            std::lock_guard lock(state_->m);
            state_->held.push_back(fd);
            state_->seen.connections++;
            state_->cv.notify_all();
            continue;
        }
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sni.clear();
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool handshake = SSL_accept(ssl) == 1;
        bool resumed = handshake && SSL_session_reused(ssl) == 1;
        long data = 0;
        bool closeAlert = false;
        if (handshake) {
            char buf[4096];
            while (true) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) {
                    data += n;
                    continue;
                }
                closeAlert = SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN;
                break;
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
        close(fd);
        std::lock_guard lock(state_->m);
        state_->seen.connections++;
        state_->seen.handshakes += handshake ? 1 : 0;
        state_->seen.appDataBytes += data;
        state_->seen.closeAlerts += closeAlert ? 1 : 0;
        state_->seen.lastSNI = sni;
        state_->seen.resumed += resumed ? 1 : 0;
        state_->seen.offeredSuites = hello.suites;
        state_->seen.offeredExtensions = hello.extensions;
        state_->cv.notify_all();
    }
}

ServerSeen TLSTestServer::waitForConnections(int n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->m);
    state_->cv.wait_for(lock, timeout, [&] { return state_->seen.connections >= n; });
    return state_->seen;
}

int closedPort(bool ipv6) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t len = loopbackAnyPort(ipv6, ss);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    close(fd);  // bound but never listening: connections are refused
    return port;
}

}  // namespace velkaro::test

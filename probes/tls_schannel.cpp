// Windows backend of the TLS probe: a non-blocking Winsock socket and
// Schannel, the system's own TLS.
//
// Schannel is told to leave the certificate alone (manual validation); the
// chain is then built and checked here against the Windows trusted roots with
// the SSL policy and the server name, so the verdict and its text are ours.
// Cipher suites, signature algorithms and key sizes follow the system's
// Schannel policy. A fresh credential handle per probe keeps Schannel from
// resuming an earlier session.
#include "util/system_dll.h"
#include "util/win32_support.h"

// The order of these matters, so clang-format leaves them alone.
// clang-format off
#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS sit behind this switch.
#define SCHANNEL_USE_BLACKLISTS
// dwUrlRetrievalTimeout in CERT_CHAIN_PARA.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <subauth.h>  // UNICODE_STRING, which schannel.h needs
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "probes/tls.h"
#include "probes/tls_schannel.h"

namespace velkaro::tls_detail {

namespace {

using win32::errorMessage;
using win32::toWide;

// The SSL policy flag of wininet.h, not pulled in for one constant.
constexpr DWORD kIgnoreNameMismatch = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID

constexpr size_t kMaxRecord = 16384 + 2048;  // one TLS record with headroom
constexpr size_t kMaxHandshakeInput = 256 * 1024;

class Socket {
  public:
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET) closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }

  private:
    SOCKET s_;
};

class Credentials {
  public:
    ~Credentials() {
        if (valid) FreeCredentialsHandle(&handle);
    }
    CredHandle handle{};
    bool valid = false;
};

class Context {
  public:
    ~Context() {
        if (valid) DeleteSecurityContext(&handle);
    }
    CtxtHandle handle{};
    bool valid = false;
};

struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT p) const { CertFreeCertificateChain(p); }
};
struct CertFree {
    void operator()(PCCERT_CONTEXT p) const { CertFreeCertificateContext(p); }
};

std::string winsockStartupError() {
    static std::once_flag once;
    static int rc = 0;
    std::call_once(once, [] {
        WSADATA data;
        rc = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return rc == 0 ? std::string() : errorMessage(static_cast<DWORD>(rc));
}

/// Waits until the socket is readable (or writable) or the deadline passes.
/// A failed connect shows up in the exception set.
bool waitFor(SOCKET s, bool write, Clock::time_point deadline) {
    int64_t left = remainingMS(deadline);
    if (left <= 0) return false;
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    FD_SET(s, write ? &wr : &rd);
    FD_SET(s, &ex);
    timeval tv{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    return select(0, &rd, &wr, &ex, &tv) > 0;
}

std::string connectFailure(const HandshakeRequest& req, int err) {
    return err == WSAECONNREFUSED
               ? refusedError(req.hostPort)
               : connectError(req.hostPort, errorMessage(static_cast<DWORD>(err)));
}

SOCKET connectBefore(const HandshakeRequest& req, std::string& error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* ai = nullptr;
    std::string port = std::to_string(req.port);
    if (int rc = getaddrinfo(req.ip.c_str(), port.c_str(), &hints, &ai); rc != 0 || ai == nullptr) {
        error = connectError(req.hostPort, errorMessage(static_cast<DWORD>(rc)));
        return INVALID_SOCKET;
    }
    int family = ai->ai_family;
    std::vector<char> addr(reinterpret_cast<char*>(ai->ai_addr),
                           reinterpret_cast<char*>(ai->ai_addr) + ai->ai_addrlen);
    freeaddrinfo(ai);

    SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = connectError(req.hostPort, errorMessage(static_cast<DWORD>(WSAGetLastError())));
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<const sockaddr*>(addr.data()), static_cast<int>(addr.size())) ==
        0) {
        return s;
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
        closesocket(s);
        error = connectFailure(req, err);
        return INVALID_SOCKET;
    }
    if (!waitFor(s, true, req.deadline)) {
        closesocket(s);
        error = connectTimeoutError(req.hostPort, req.limit);
        return INVALID_SOCKET;
    }
    int soErr = 0;
    int len = sizeof soErr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
        soErr = WSAGetLastError();
    }
    if (soErr != 0) {
        closesocket(s);
        error = connectFailure(req, soErr);
        return INVALID_SOCKET;
    }
    return s;
}

/// Sends all of `data` before the deadline; false on failure or time-out.
bool sendAll(SOCKET s, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        int n = send(s, data, static_cast<int>(size), 0);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK && waitFor(s, true, deadline)) continue;
        return false;
    }
    return true;
}

/// Sends and frees the tokens Schannel allocated.
bool sendTokens(SOCKET s, SecBuffer* bufs, unsigned count, Clock::time_point deadline) {
    bool ok = true;
    for (unsigned i = 0; i < count; ++i) {
        if (bufs[i].pvBuffer == nullptr) continue;
        if (ok && bufs[i].cbBuffer > 0) {
            ok = sendAll(s, static_cast<const char*>(bufs[i].pvBuffer), bufs[i].cbBuffer, deadline);
        }
        FreeContextBuffer(bufs[i].pvBuffer);
        bufs[i].pvBuffer = nullptr;
    }
    return ok;
}

/// TLS 1.2 and 1.3 through SCH_CREDENTIALS; systems without it get the older
/// SCHANNEL_CRED with the same protocols.
SECURITY_STATUS acquire(Credentials& cred) {
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TLS_PARAMETERS params{};
    params.grbitDisabledProtocols =
        static_cast<DWORD>(~(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT));
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &params;
    wchar_t package[] = UNISP_NAME_W;
    SECURITY_STATUS st =
        AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &modern, nullptr,
                                  nullptr, &cred.handle, nullptr);
    if (st != SEC_E_OK) {
        SCHANNEL_CRED legacy{};
        legacy.dwVersion = SCHANNEL_CRED_VERSION;
        legacy.dwFlags = flags;
        legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
        st = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy,
                                       nullptr, nullptr, &cred.handle, nullptr);
        if (st != SEC_E_OK) {
            // Systems that predate TLS 1.3 refuse the combined flags.
            legacy.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
            st = AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &legacy,
                                           nullptr, nullptr, &cred.handle, nullptr);
        }
    }
    cred.valid = st == SEC_E_OK;
    return st;
}

// USE_SUPPLIED_CREDS: never a client certificate of Schannel's own choosing;
// the probe has none to give.
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;

}  // namespace

std::string handshakeLoop(SOCKET s, const ContextStep& step, const HandshakeRequest& req) {
    std::vector<char> input;
    bool needRead = false;
    bool first = true;
    bool askedForCertificate = false;
    while (true) {
        // Some turns neither read nor send; the limit holds for them too.
        if (remainingMS(req.deadline) <= 0) return handshakeTimeoutError(req.hostPort, req.limit);
        if (needRead) {
            if (input.size() >= kMaxHandshakeInput) {
                return handshakeError(req.hostPort, "handshake message too large");
            }
            size_t old = input.size();
            input.resize(old + kMaxRecord);
            int n = recv(s, input.data() + old, static_cast<int>(kMaxRecord), 0);
            if (n > 0) {
                input.resize(old + static_cast<size_t>(n));
            } else {
                input.resize(old);
                if (n == 0) return handshakeError(req.hostPort, "connection closed by the server");
                int err = WSAGetLastError();
                if (err != WSAEWOULDBLOCK) {
                    return handshakeError(req.hostPort, errorMessage(static_cast<DWORD>(err)));
                }
                if (!waitFor(s, false, req.deadline)) {
                    return handshakeTimeoutError(req.hostPort, req.limit);
                }
                continue;
            }
        }

        SecBuffer inBufs[2] = {
            {static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
        SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
        SECURITY_STATUS st = step(first ? nullptr : &inDesc, &outDesc);
        first = false;

        if (st == SEC_E_INCOMPLETE_MESSAGE) {
            sendTokens(s, outBufs, 1, req.deadline);
            needRead = true;
            continue;
        }
        bool sent = sendTokens(s, outBufs, 1, req.deadline);  // also the alert of a failure
        if (st == SEC_E_OK) return {};
        if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The server asks for a client certificate: go on without one,
            // over the same input. Once; asked again, Schannel would only
            // repeat itself.
            if (askedForCertificate) {
                return handshakeError(req.hostPort,
                                      "the server asks for a client certificate, and the probe "
                                      "has none");
            }
            askedForCertificate = true;
            needRead = false;
            continue;
        }
        if (st == SEC_I_CONTINUE_NEEDED) {
            if (!sent) {
                return remainingMS(req.deadline) <= 0
                           ? handshakeTimeoutError(req.hostPort, req.limit)
                           : handshakeError(req.hostPort, "cannot send to the server");
            }
            // Unread data after this message starts the next one.
            if (inBufs[1].BufferType == SECBUFFER_EXTRA && inBufs[1].cbBuffer > 0 &&
                inBufs[1].cbBuffer <= input.size()) {
                input.erase(input.begin(), input.end() - inBufs[1].cbBuffer);
                needRead = false;
            } else {
                input.clear();
                needRead = true;
            }
            continue;
        }
        return handshakeError(req.hostPort, errorMessage(static_cast<DWORD>(st)));
    }
}

namespace {

/// Runs the handshake; returns the error text, empty on success.
std::string handshake(SOCKET s, Credentials& cred, Context& ctx, const HandshakeRequest& req) {
    std::wstring target = toWide(req.serverName);
    // No server name indication for an IP literal.
    wchar_t* targetName = req.serverNameIsIP ? nullptr : target.data();
    const ContextStep step = [&](SecBufferDesc* input, SecBufferDesc* output) {
        const bool first = input == nullptr;
        unsigned long attrs = 0;
        SECURITY_STATUS st = InitializeSecurityContextW(
            &cred.handle, first ? nullptr : &ctx.handle, targetName, kContextFlags, 0, 0, input, 0,
            first ? &ctx.handle : nullptr, output, &attrs, nullptr);
        if (first) ctx.valid = st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED;
        return st;
    };
    return handshakeLoop(s, step, req);
}

/// Whether the certificate's subject alternative names hold the IP address `ip`.
bool hasIPAddress(PCCERT_CONTEXT cert, const std::string& ip) {
    unsigned char want[16];
    size_t wantSize = 0;
    if (inet_pton(AF_INET, ip.c_str(), want) == 1) {
        wantSize = 4;
    } else if (inet_pton(AF_INET6, ip.c_str(), want) == 1) {
        wantSize = 16;
    } else {
        return false;
    }
    PCERT_EXTENSION ext = CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension,
                                            cert->pCertInfo->rgExtension);
    if (ext == nullptr) return false;
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                             ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
        return false;
    }
    bool found = false;
    for (DWORD i = 0; i < info->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
        found = e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && e.IPAddress.cbData == wantSize &&
                std::memcmp(e.IPAddress.pbData, want, wantSize) == 0;
    }
    LocalFree(info);
    return found;
}

/// Checks the server's chain against the trusted roots and the server name;
/// returns the error text, empty when it verifies.
std::string verifyServer(Context& ctx, const HandshakeRequest& req) {
    PCCERT_CONTEXT raw = nullptr;
    SECURITY_STATUS st =
        QueryContextAttributesW(&ctx.handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &raw);
    if (st != SEC_E_OK || raw == nullptr) {
        return verifyError(req.hostPort,
                           "no server certificate: " + errorMessage(static_cast<DWORD>(st)));
    }
    std::unique_ptr<const CERT_CONTEXT, CertFree> cert(raw);
    // Every failure from here on names the leaf the server presented.
    const std::string_view leaf(reinterpret_cast<const char*>(cert->pbCertEncoded),
                                cert->cbCertEncoded);
    const auto failed = [&](const std::string& reason) {
        return verifyError(req.hostPort, reason, leaf);
    };

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // Fetching a missing intermediate must not outlast the probe's limit.
    chainPara.dwUrlRetrievalTimeout =
        static_cast<DWORD>(std::max<int64_t>(1, remainingMS(req.deadline)));
    PCCERT_CHAIN_CONTEXT rawChain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, cert->hCertStore, &chainPara, 0,
                                 nullptr, &rawChain)) {
        return failed(errorMessage(GetLastError()));
    }
    std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(rawChain);

    std::wstring name = toWide(req.serverName);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    if (req.serverNameIsIP) {
        // Not every SSL policy matches IP address entries; we match them below.
        ssl.fdwChecks = kIgnoreNameMismatch;
    }
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
        return failed(errorMessage(GetLastError()));
    }
    if (status.dwError != 0) return failed(errorMessage(status.dwError));
    // The SSL policy covers these on Windows; some implementations of it let
    // a chain that ends below a trusted root through.
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    struct Check {
        DWORD bit;
        HRESULT code;
    };
    const Check checks[] = {
        {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
        {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
        {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
    };
    for (const Check& c : checks) {
        if ((trust & c.bit) != 0) {
            return failed(errorMessage(static_cast<DWORD>(c.code)));
        }
    }
    if (req.serverNameIsIP && !hasIPAddress(cert.get(), req.serverName)) {
        return failed(errorMessage(static_cast<DWORD>(CERT_E_CN_NO_MATCH)));
    }
    return {};
}

/// Sends the close alert; bounded by the deadline, failures ignored.
void sendCloseAlert(SOCKET s, Credentials& cred, Context& ctx, const HandshakeRequest& req) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer tokenBuf{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc tokenDesc{SECBUFFER_VERSION, 1, &tokenBuf};
    if (ApplyControlToken(&ctx.handle, &tokenDesc) != SEC_E_OK) return;
    SecBuffer outBufs[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBufs};
    unsigned long attrs = 0;
    std::wstring target = toWide(req.serverName);
    SECURITY_STATUS st = InitializeSecurityContextW(
        &cred.handle, &ctx.handle, req.serverNameIsIP ? nullptr : target.data(), kContextFlags, 0,
        0, nullptr, 0, nullptr, &outDesc, &attrs, nullptr);
    if (st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) {
        sendTokens(s, outBufs, 1, req.deadline);
    } else if (outBufs[0].pvBuffer != nullptr) {
        FreeContextBuffer(outBufs[0].pvBuffer);
    }
    shutdown(s, SD_SEND);
}

}  // namespace

HandshakeOutcome handshakeWith(const HandshakeRequest& req) {
    HandshakeOutcome out;
    if (std::string err = winsockStartupError(); !err.empty()) {
        out.error = connectError(req.hostPort, err);
        return out;
    }
    SOCKET raw = connectBefore(req, out.error);
    if (raw == INVALID_SOCKET) return out;
    Socket sock(raw);
    out.connected = true;

    for (const char* dll : {"secur32.dll", "crypt32.dll"}) {
        if (std::string err = win32::systemDLLError(dll); !err.empty()) {
            out.error = handshakeError(req.hostPort, "cannot set up TLS client: " + err);
            return out;
        }
    }
    Credentials cred;
    if (SECURITY_STATUS st = acquire(cred); st != SEC_E_OK) {
        out.error = handshakeError(
            req.hostPort, "cannot set up TLS client: " + errorMessage(static_cast<DWORD>(st)));
        return out;
    }
    Context ctx;
    out.error = handshake(sock.get(), cred, ctx, req);
    if (!out.error.empty()) return out;
    out.error = verifyServer(ctx, req);
    if (!out.error.empty()) return out;
    out.finished = Clock::now();
    out.ok = true;
    sendCloseAlert(sock.get(), cred, ctx, req);
    return out;
}

}  // namespace velkaro::tls_detail

// The Schannel handshake loop apart from the calls into Schannel, so that its
// bounds can be tested with a stand-in. Windows only.
#pragma once

#include "util/win32_support.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <security.h>

#include <functional>
#include <string>

#include "probes/tls.h"

namespace velkaro::tls_detail {

/// One InitializeSecurityContextW call of the handshake: `input` is null on
/// the first, which has nothing to read yet.
using ContextStep = std::function<SECURITY_STATUS(SecBufferDesc* input, SecBufferDesc* output)>;

/// Makes the handshake over the non-blocking socket `s`: sends what each step
/// gives, reads what the next one needs, until a step says it is done or
/// failed, or the deadline has passed (checked on every turn). A server that
/// asks for a client certificate gets one more step without one; asked again,
/// the handshake fails. Returns the error text, empty on success.
std::string handshakeLoop(SOCKET s, const ContextStep& step, const HandshakeRequest& req);

}  // namespace velkaro::tls_detail

// The native build has no WinHTTP: netsh's text is all there is.
#include "host/proxy.h"

namespace velkaro {

std::optional<WinHTTPDefaultProxy> readWinHTTPDefaultProxy() { return std::nullopt; }

}  // namespace velkaro

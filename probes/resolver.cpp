#include "probes/resolver.h"

namespace velkaro {

ResolvedHost resolveWithCall(const std::string& name, const ResolverCall& call) {
    ResolvedHost r;
    auto fail = [&](const std::string& reason) {
        r.addresses.clear();
        r.error = "lookup " + name + ": " + reason;
        return r;
    };
    // A C string would silently end at the NUL and look up another name.
    if (name.find('\0') != std::string::npos) return fail(kNoSuchHost);
    if (std::optional<std::string> reason = call(r.addresses)) return fail(*reason);
    // A "success" without a single address is no answer either.
    if (r.addresses.empty()) return fail(kNoSuchHost);
    return r;
}

}  // namespace velkaro

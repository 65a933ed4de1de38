// The native build has no Windows adapter table: ipconfig's text is all there is.
#include "netconfig/adapter_table.h"

namespace velkaro {

std::optional<SystemAdapterTable> readSystemAdapterTable() { return std::nullopt; }

}  // namespace velkaro

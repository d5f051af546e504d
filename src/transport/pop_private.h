// Shared between the POP3 session and the UID file.
#pragma once

#include <vector>

#include "transport/pop.h"

namespace qu {
// The UID cache of the session (empty when not loaded or UIDL was refused).
std::vector<uidl_entry>& pop_cache();
}  // namespace qu

// The native plug-in's version: reported by GetServerItemVersion and carried
// in every reply of its transceivers.
#pragma once

#include "protocol/ItemProtocol.h"

inline constexpr std::uint32_t kKobSrvItemVersion = MakeItemVersion(1, 0);

// The address of a local (Unix domain) socket at a path, as the system takes it.
#pragma once

#include <sys/un.h>

#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace vorlu::os {

// A socket's address, and what it holds open while the address is in use.
struct LocalSocketAddress {
    sockaddr_un address{};
    UniqueFd folder; // held while the address is in use
};

// The address of the socket at `path`. A path longer than an address holds is named through its
// folder (Linux: /proc/self/fd/<folder>/<name>). None for an empty path, which would name an
// abstract socket that any user may take, or for a path that cannot be named. Any thread.
std::optional<LocalSocketAddress> local_socket_address(const std::string& path);

} // namespace vorlu::os

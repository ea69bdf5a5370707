// Who is at the other end of a local socket.
#pragma once

#include <sys/types.h>

#include <optional>

namespace vorlu::os {

// The user id of the process at the other end of the connected local socket `fd`, or none when
// the system cannot tell (Linux: SO_PEERCRED). Any thread.
std::optional<uid_t> peer_uid(int fd);

} // namespace vorlu::os

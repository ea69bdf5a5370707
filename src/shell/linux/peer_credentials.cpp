/*
 * Reads the user id of a local socket's peer process through SO_PEERCRED; none when the query
 * fails.
 */
#include "support/os/peer_credentials.h"

#include <sys/socket.h>

namespace vorlu::os {

std::optional<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

} // namespace vorlu::os

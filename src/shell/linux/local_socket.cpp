#include "support/os/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>

namespace vorlu::os {

std::optional<LocalSocketAddress> local_socket_address(const std::string& path) {
    // An empty path would name an abstract socket, which any user may take.
    if (path.empty()) {
        return std::nullopt;
    }
    LocalSocketAddress made;
    made.address.sun_family = AF_UNIX;
    std::string name = path;
    if (name.size() >= sizeof made.address.sun_path) {
        // A deep home folder makes this user's own path longer than an address holds; the
        // folder's descriptor names the same place in a few bytes.
        const std::filesystem::path full(path);
        made.folder =
            UniqueFd(::open(full.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (made.folder.get() < 0) {
            return std::nullopt;
        }
        name =
            "/proc/self/fd/" + std::to_string(made.folder.get()) + "/" + full.filename().string();
        if (name.size() >= sizeof made.address.sun_path) {
            return std::nullopt;
        }
    }
    std::memcpy(made.address.sun_path, name.data(), name.size());
    return made;
}

} // namespace vorlu::os

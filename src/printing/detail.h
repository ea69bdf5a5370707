// Pieces of the printing module that its own files share and its tests reach.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "printing/base64.h"
#include "support/result.h"

namespace vorlu::printing::detail {

inline constexpr std::string_view kNetworkPrefix = "tcp://";
inline const std::filesystem::path kPrintCommand = "/usr/bin/lp";
inline const std::filesystem::path kStatusCommand = "/usr/bin/lpstat";

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// "host:port", "a.b.c.d:port" or "[v6%scope]:port" to socket addresses, in the resolver's order.
// The error is the failure's own text ("invalid port value", the resolver's description ...).
Result<std::vector<SocketAddress>> resolve_address(std::string_view address_text);

// The address text for the printer text after "tcp://": unchanged when it holds a colon
// anywhere, else with ":9100" added.
std::string network_address_text(std::string_view address_rest);

// Connects a TCP socket to `address` within `timeout`; the descriptor is back in blocking mode.
Result<int> connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);

// The network steps for the printer text after "tcp://".
Status send_to_network_printer(std::string_view address_rest, const Bytes& data);

// The queue steps with the print command `lp`; `temp_folder` holds the job's file.
Status send_to_queue(const std::filesystem::path& lp, const std::filesystem::path& temp_folder,
                     const std::string& queue, const Bytes& data);

// The printer list from the status tool at `lpstat`.
Result<nlohmann::ordered_json> list_printers_with(const std::filesystem::path& lpstat);

// The printer entries from the outputs of "lpstat -d" and "lpstat -e", as UTF-8 text.
nlohmann::ordered_json printer_entries(std::string_view default_output,
                                       std::string_view list_output);

} // namespace vorlu::printing::detail

#include "printing/printing.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "printing/detail.h"
#include "support/log.h"
#include "support/os/folders.h"
#include "support/runtime.h"

namespace vorlu::printing {

namespace {

// The decoded job, logged before it runs; or the decoder's error.
Result<Bytes> decode_job(const std::string& printer, const std::string& base64) {
    auto data = decode_base64(base64);
    if (!data) {
        return make_error(data.error());
    }
    log::info(log::kTargetLib, fmt::format("print {} bytes to {}", data->size(), printer));
    return data;
}

Status run_job(const std::string& printer, Bytes data) {
    try {
        return run_print_job(printer, std::move(data));
    } catch (const std::exception& e) {
        return make_error(fmt::format("print job failed: {}", e.what()));
    }
}

} // namespace

Status print_raw(const std::string& printer, const std::string& base64) {
    auto data = decode_job(printer, base64);
    if (!data) {
        return make_error(data.error());
    }
    // The job blocks on sockets, files and a child process, so it runs on the blocking pool.
    std::optional<Status> result;
    runtime::run_blocking(
        [&result, &printer, &data] { result = run_job(printer, std::move(*data)); });
    if (!result) {
        return make_error("print job ended without a result");
    }
    return std::move(*result);
}

void start_print_raw(const std::string& printer, const std::string& base64,
                     std::function<void(Status)> done) {
    auto data = decode_job(printer, base64);
    if (!data) {
        done(make_error(data.error()));
        return;
    }
    // A job may block for up to 15 s (connection and send time-outs) or, for a queue, as long as
    // the print command runs. Waiting for it here would hold one of the few worker threads, and
    // jobs beyond their number would then wait for each other instead of running side by side.
    runtime::spawn_blocking([printer, data = std::move(*data), done = std::move(done)]() mutable {
        Status result = run_job(printer, std::move(data));
        runtime::spawn([result = std::move(result), done = std::move(done)] { done(result); });
    });
}

Status run_print_job(const std::string& printer, Bytes data) {
    if (data.empty()) {
        return make_error("nothing to print");
    }
    const std::string_view text = printer;
    if (text.starts_with(detail::kNetworkPrefix)) {
        return detail::send_to_network_printer(text.substr(detail::kNetworkPrefix.size()), data);
    }
    return detail::send_to_queue(detail::kPrintCommand, os::temp_dir(), printer, data);
}

Result<std::string> list_printers_text() {
    auto entries = detail::list_printers_with(detail::kStatusCommand);
    if (!entries) {
        return make_error(entries.error());
    }
    return entries->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vorlu::printing

// Raw receipt printing and the printer list.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "printing/base64.h"
#include "support/result.h"

namespace vorlu::printing {

// Command `print_raw`, run as a task: decodes `base64` and sends the bytes to `printer`
// (a "tcp://" address or a print queue). Blocks its task until the job has finished.
Status print_raw(const std::string& printer, const std::string& base64);

// Command `print_raw` for a task that must not wait: decodes and logs on the calling thread,
// starts the job on the blocking pool and returns at once. `done` gets the answer, on the async
// runtime's worker pool (at once, on the calling thread, when the Base64 text is refused).
void start_print_raw(const std::string& printer, const std::string& base64,
                     std::function<void(Status)> done);

// Blocking; runs on the blocking pool. Sends `data` unchanged to `printer`: over one TCP
// connection for "tcp://" followed by an address, else through the print queue of that name.
Status run_print_job(const std::string& printer, Bytes data);

// Command `list_printers` (main thread): an array of printer entries, each an object with
// "name" and "isDefault". Blocks until the print service's status tool has answered twice.
Result<nlohmann::json> list_printers();

// The same list as compact JSON text with each entry's keys in the panel's order ("name",
// then "isDefault"), which the sorted objects of nlohmann::json cannot keep.
Result<std::string> list_printers_text();

} // namespace vorlu::printing

// Raw receipt printing and the printer list.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace vorlu::printing {

// Command `print_raw`, run as a task: decodes `base64` and sends the bytes to `printer`
// (a "tcp://" address or a print queue). Blocks its task until the job has finished.
Status print_raw(const std::string& printer, const std::string& base64);

// Command `list_printers` (main thread): an array of printer entries.
Result<nlohmann::json> list_printers();

} // namespace vorlu::printing

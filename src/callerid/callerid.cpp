#include "callerid/callerid.h"

namespace vorlu::callerid {

// Each call returns at once: no phone number is normalized, nothing is emitted or started, and
// callerid_test always fails.
std::optional<std::string> normalize_phone(std::string_view) { return std::nullopt; }
void emit_caller_id(const std::string&, std::string_view, bool) {}
void start_caller_id(const settings::CallerIdSettings&) {}
Status callerid_test(const std::string&) { return make_error("not built yet"); }

} // namespace vorlu::callerid

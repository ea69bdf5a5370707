#include "printing/printing.h"

namespace vorlu::printing {

Status print_raw(const std::string&, const std::string&) { return make_error("not built yet"); }
Result<nlohmann::json> list_printers() { return make_error("not built yet"); }

} // namespace vorlu::printing

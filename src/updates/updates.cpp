#include "updates/updates.h"

namespace vorlu::updates {

Result<nlohmann::json> check_update() { return make_error("not built yet"); }
Result<bool> install_update() { return make_error("not built yet"); }
std::optional<std::filesystem::path> start_hidden_marker_path() { return std::nullopt; }
void run_update_loop() {}

} // namespace vorlu::updates

#include "settings/settings.h"

#include <memory>

namespace vorlu::settings {
namespace {
std::unique_ptr<SettingsStore> g_store;
}

std::unique_ptr<SettingsStore> load_settings() {
    return std::make_unique<SettingsStore>(std::filesystem::path("settings.json"), Settings{});
}

void register_store(std::unique_ptr<SettingsStore> store) { g_store = std::move(store); }
SettingsStore* store() { return g_store.get(); }

Settings current_settings() { return g_store ? g_store->copy() : Settings{}; }

nlohmann::json get_settings() { return nullptr; }

Result<nlohmann::json> set_settings(const nlohmann::json&) { return make_error("not built yet"); }

} // namespace vorlu::settings

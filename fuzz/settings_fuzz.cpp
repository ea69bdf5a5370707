// The settings file: any bytes left in settings.json, read as text and booted from the data
// folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "support/text.h"

namespace {

std::filesystem::path g_file;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private data folder for the whole run.
    char folder[] = "/tmp/vorlu-settings-fuzz-XXXXXX";
    check(::mkdtemp(folder) != nullptr);
    ::setenv("XDG_DATA_HOME", folder, 1);
    const auto store = vorlu::settings::load_settings();
    g_file = store->file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlu::settings;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto read = settings_from_text(bytes);
    if (read) {
        // What was read writes out as text that reads back as the same settings.
        for (const std::string& text :
             {write_settings_pretty(*read), write_settings_compact(*read)}) {
            const auto again = settings_from_text(text);
            check(again && *again == *read);
        }
        const auto from_value = settings_from_value(settings_to_value(*read));
        check(from_value && *from_value == *read);
    }
    // The value reader takes whatever the text reader takes, when no key is repeated.
    const auto value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (read && value.is_structured()) {
        const auto from_value = settings_from_value(value);
        check(from_value && *from_value == *read);
    }

    // Booting with this file: the settings read, or the defaults when it cannot be read.
    {
        std::ofstream file(g_file, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const auto store = load_settings();
    const Settings expected = read && vorlu::text::is_valid_utf8(bytes) ? *read : Settings{};
    check(store->copy() == expected);
    return 0;
}

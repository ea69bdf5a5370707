// The program's own folder, the one an update replaces, and the proof that it is the program's
// own before anything in it is swapped or removed.
//
// On Linux the folder is PREFIX/lib/vorlu-biz (the executable, web-extensions/ and the manifest);
// `cmake --install` and every update archive carry the manifest, which names every file the
// release ships. A folder without the manifest, or holding anything it does not name (the old
// bin/ layout, a build folder), is not the program's own and is never replaced. On macOS the
// folder is the .app bundle that holds Contents/MacOS/<executable>.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

inline constexpr std::string_view kManifestName = "vorlu-biz.manifest";
inline constexpr std::string_view kManifestHeader =
    "# vorlu-biz program folder: every file a release puts here, one path a line";

// Any thread. The folder an update replaces for the executable at `exe` (links already
// resolved): the program folder's rule and the .app bundle's.
std::filesystem::path bundle_of_executable_linux(const std::filesystem::path& exe);
std::filesystem::path bundle_of_executable_macos(const std::filesystem::path& exe);
// Any thread. The rule of the system this program was built for (os::bundle_form).
std::filesystem::path bundle_of_executable(const std::filesystem::path& exe);

// Any thread. The install folder: the program's own folder that holds the running executable
// (links resolved).
Result<std::filesystem::path> current_bundle();

// Succeeds only when `bundle` is the program's own folder: the manifest is there and every entry
// under the folder is a file it names or a folder on the way to one.
Status prove_own_bundle(const std::filesystem::path& bundle);

// The unpacked update at `folder` can take the place of the running program: a runnable
// executable built for this processor, the bridge's web-process part, and a manifest that
// accounts for all it holds (so that the next update can prove the folder its own in turn).
// Any thread.
Status check_new_bundle(const std::filesystem::path& folder);

} // namespace vorlu::updates::detail

// How this system holds an installed program, and which programs can run on this computer.
#pragma once

#include <filesystem>

namespace vorlu::os {

// The folder an update replaces: the program's own folder, which holds the executable itself
// (Linux: PREFIX/lib/vorlu-biz), or the .app bundle that holds Contents/MacOS/<executable>.
enum class BundleForm { ProgramFolder, AppBundle };

// Any thread. The form of the system the program is built for.
BundleForm bundle_form();

// Any thread. Whether the program file at `program` (a link there is not followed) is built for
// this computer's processor as the running program is: a release for another processor is signed
// by the same key as this one's, and put in place it could never start again, nor update.
bool runs_on_this_machine(const std::filesystem::path& program);

} // namespace vorlu::os

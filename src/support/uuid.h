// Random version-4 UUIDs from the operating system's entropy source.
#pragma once

#include <string>

namespace vorlu::uuid {

// 36-character lower-case hyphenated form. Ends the process if the entropy source fails.
std::string new_v4();

} // namespace vorlu::uuid

// The Linux place's run of the program's helper as the administrator: what pkexec's ending means.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/linux/pkexec.h"

namespace vorlu::os {
namespace {

// Each case must fail. Statuses 126 and 127 both read as a failed or cancelled authentication,
// whatever stderr holds. Any other status passes its stderr on with the trailing newline trimmed.
// With empty stderr the text names the status, or "none" when there is no exit code.
TEST(Pkexec, StatusesBecomeTheAuthenticationText) {
    const std::vector<std::pair<process::Output, std::string>> cases = {
        {{126, "", ""}, "Authentication failed or was cancelled"},
        {{127, "", "Error executing command as another user: Not authorized\n"},
         "Authentication failed or was cancelled"},
        {{1, "", "Cannot update: /opt/x holds y, which is not the program's own.\n"},
         "Cannot update: /opt/x holds y, which is not the program's own."},
        {{1, "", ""}, "the administrator's install ended with status 1"},
        {{std::nullopt, "", ""}, "the administrator's install ended with status none"},
    };
    for (const auto& [output, text] : cases) {
        auto ok = pkexec_outcome(output);
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), text);
    }
    // Status 0 counts as success even with empty output.
    EXPECT_TRUE(pkexec_outcome({0, "", ""}));
}

} // namespace
} // namespace vorlu::os

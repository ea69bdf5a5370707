#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"

using vorlu::app::panel_target_script;
using vorlu::app::starts_hidden;

TEST(StartHidden, OnlyTheExactArgumentOrTheMarkerHides) {
    const struct {
        std::vector<std::string> args;
        bool marker;
        bool hidden;
    } cases[] = {
        {{"/usr/bin/vorlu-biz"}, false, false},
        {{"/usr/bin/vorlu-biz", "--hidden"}, false, true},
        {{"/usr/bin/vorlu-biz", "x", "--hidden"}, false, true},
        {{"/usr/bin/vorlu-biz", "--Hidden"}, false, false},
        {{"/usr/bin/vorlu-biz", "--hidden "}, false, false},
        {{"/usr/bin/vorlu-biz", " --hidden"}, false, false},
        {{"/usr/bin/vorlu-biz", "--hidden=1"}, false, false},
        {{"--hidden"}, false, true}, // the program's path is examined too
        {{"/usr/bin/vorlu-biz"}, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(starts_hidden(c.marker, c.args), c.hidden) << ::testing::PrintToString(c.args);
    }
}

TEST(PanelTargetScript, WritesTheUrlAsAJsonString) {
    EXPECT_EQ(panel_target_script("https://biz.vorlu.ir"),
              "window.__VORLU_TARGET__ = \"https://biz.vorlu.ir\";");
    EXPECT_EQ(panel_target_script("a\"b\\c\n"), "window.__VORLU_TARGET__ = \"a\\\"b\\\\c\\n\";");
}

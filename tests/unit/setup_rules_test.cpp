/*
 * Pins down three small start-up rules: when the app starts hidden, how the panel's target URL is
 * written into a script, and that the main title is used as the title of the bundled boot page.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "config/assets.h"
#include "config/identity.h"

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
        // Hidden is true when the marker is set, or when any argument, including the program path,
        // equals --hidden exactly. Case changes, surrounding spaces and an =value suffix all fail
        // the match.
        EXPECT_EQ(starts_hidden(c.marker, c.args), c.hidden) << ::testing::PrintToString(c.args);
    }
}

TEST(PanelTargetScript, WritesTheUrlAsAJsonString) {
    EXPECT_EQ(panel_target_script("https://biz.vorlu.ir"),
              "window.__VORLU_TARGET__ = \"https://biz.vorlu.ir\";");
    EXPECT_EQ(panel_target_script("a\"b\\c\n"), "window.__VORLU_TARGET__ = \"a\\\"b\\\\c\\n\";");
}

TEST(MainTitle, JoinsItsPersianHalvesAndTitlesTheBootPage) {
    // "کسب" U+200C "وکار": the zero-width non-joiner keeps the halves apart without a space.
    EXPECT_EQ(vorlu::config::kMainTitle, "Vorlu \u06a9\u0633\u0628\u200c\u0648\u06a9\u0627\u0631");
    const auto page = vorlu::config::app_asset("/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<title>" + std::string(vorlu::config::kMainTitle) + "</title>"),
              std::string::npos);
}

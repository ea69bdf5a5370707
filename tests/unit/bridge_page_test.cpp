/*
 * Checks the page bridge helpers: make_bridge_key returns a fresh 48-character lowercase hex key
 * on each call, page_script embeds that key, and app_page_url puts the program's pages under one
 * fixed origin.
 */
#include "shell/bridge_page.h"

#include <string>

#include <gtest/gtest.h>

namespace vorlu::shell::bridge {
namespace {

TEST(BridgePage, EachRunHasItsOwnKeyAndThePageScriptCarriesIt) {
    const std::string key = make_bridge_key();
    EXPECT_EQ(key.size(), 48u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(make_bridge_key(), key);

    const std::string script = page_script(key);
    EXPECT_NE(script.find("var KEY = \"" + key + "\";"), std::string::npos);
    // A leftover "@KEY@" placeholder would mean the key was never substituted.
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    EXPECT_NE(script.find("Object.defineProperty(window, \"__VORLU__\""), std::string::npos);
}

TEST(BridgePage, TheProgramsOwnPagesLieUnderItsOrigin) {
    EXPECT_EQ(app_page_url("index.html"), "vorlu://localhost/index.html");
    // A leading slash is not doubled, and an empty path gives the bare origin.
    EXPECT_EQ(app_page_url("/index.html"), "vorlu://localhost/index.html");
    EXPECT_EQ(app_page_url(""), "vorlu://localhost/");
}

} // namespace
} // namespace vorlu::shell::bridge

/*
 * Tests minisign signature checking for update archives: decoding signatures and public keys, and
 * verify_update. verify_update takes a base64 public key, a base64 signature file, the data and
 * the announced version. All tests of the suite share one pair of generated keys, created before
 * the first test and deleted after the last. A helper rewrites single lines of a signature file to
 * build malformed or forged variants, and each rejection is matched by its exact error text.
 */
#include <gtest/gtest.h>

#include "../fixtures/updates/update_test_support.h"
#include "updates/minisign.h"

namespace vorlu::updates::detail {
namespace {
using namespace vorlu::testing::updates;

class Minisign : public ::testing::Test {
protected:
    // Keys are generated once per suite instead of per test; key_ signs the data and other_key_
    // provides signatures from the wrong key.
    static void SetUpTestSuite() {
        key_ = new MinisignKey();
        other_key_ = new MinisignKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
    }
    static MinisignKey* key_;
    static MinisignKey* other_key_;
    // Length 17 takes every byte of the literal: the embedded NUL, the two bytes after it and the
    // literal's closing NUL, where a plain C-string constructor would stop at the first NUL.
    const std::string data_ = std::string("archive bytes\0\x01\xff", 17);
};
MinisignKey* Minisign::key_ = nullptr;
MinisignKey* Minisign::other_key_ = nullptr;

// Replaces line `index` of the signature file behind `base64_file`.
std::string with_line(const std::string& base64_file, size_t index, const std::string& line) {
    // Decodes the file, splits it on newlines, and replaces the line with lines.at, which throws
    // on an index past the end. It then rejoins with a newline after every line and re-encodes, so
    // a file without a final newline gains one.
    std::string file = unbase64(base64_file);
    std::vector<std::string> lines;
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return base64(out);
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheTool) {
    const auto pub = key_->pubkey_base64();
    // In both modes the decoded prehashed flag is the opposite of legacy, and verification must
    // still succeed.
    for (bool legacy : {false, true}) {
        const auto sig = key_->sign(data_, legacy);
        auto decoded = decode_signature(sig);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->prehashed, !legacy);
        EXPECT_TRUE(verify_update(pub, sig, data_, "1.0.1")) << "legacy " << legacy;
    }
    // The key as the product carries it: 152 characters without padding.
    const std::string product_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQwMzVGNkEz"
        "NUQ1N0Y1N0MKUldSODlWZGRvL1kxUUlFN0Z0SVhnam4vK2tjVy9GTm9tbzd0"
        "RC9vNy80MTQzaG1IaXRHT0lUcnoK";
    // Only the length and whether the key decodes are checked here.
    ASSERT_EQ(product_key.size(), 152u);
    EXPECT_TRUE(decode_public_key(product_key));
}

TEST_F(Minisign, RefusesEveryKindOfBadSignature) {
    const auto pub = key_->pubkey_base64();
    const auto good = key_->sign(data_);
    const auto legacy = key_->sign(data_, true);
    std::string tampered = data_;
    // Flipping the lowest bit of the first byte gives data that differs from the signed bytes by a
    // single bit.
    tampered[0] ^= 1;

    // The algorithm letters changed to "EX" (the rest of the line kept).
    std::string file = unbase64(good);
    std::istringstream lines(file);
    std::string l0, l1;
    std::getline(lines, l0);
    std::getline(lines, l1);
    // Line index 1 is the base64 signature line, and writing decoded byte 1 changes only the
    // second of the two algorithm letters.
    std::string raw = unbase64(l1);
    raw[1] = 'X';
    const auto wrong_algorithm = with_line(good, 1, base64(raw));
    // A trusted comment that was not signed.
    const auto forged_comment = with_line(good, 2, "trusted comment: version:1.0.1");

    // Each case pairs the expected error text with a signature file and the data to check. A
    // signature from the other key is reported as a key mismatch, not as a failed verification. A
    // replaced signature line, a comment line lacking the trusted prefix, or a file with only the
    // untrusted comment is an encoding error.
    const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
        {"The signature was created with a different key than the one provided",
         {other_key_->sign(data_), data_}},
        {"The signature verification failed", {good, tampered}},
        {"The signature verification failed", {legacy, tampered}},
        {"The signature verification failed", {forged_comment, data_}},
        {"Unexpected signature algorithm", {wrong_algorithm, data_}},
        {"Invalid encoding in minisign data", {with_line(good, 1, "RUQ="), data_}},
        {"Invalid encoding in minisign data", {with_line(good, 2, "comment: x"), data_}},
        {"Invalid encoding in minisign data", {base64("untrusted comment: x\n"), data_}},
    };
    for (const auto& [error, input] : cases) {
        auto ok = verify_update(pub, input.first, input.second, "1.0.1");
        ASSERT_FALSE(ok) << error;
        EXPECT_EQ(ok.error(), error);
    }

    // A signature that is not base64 at all gets its own message; only three fragments of that
    // message are checked.
    auto bad_base64 = verify_update(pub, "not base64!", data_, "1.0.1");
    ASSERT_FALSE(bad_base64);
    EXPECT_NE(bad_base64.error().find("signature"), std::string::npos);
    EXPECT_NE(bad_base64.error().find("valid Base64"), std::string::npos);
    EXPECT_NE(bad_base64.error().find("as a string"), std::string::npos);

    // Three unusable public keys: characters outside base64, a two-line key file whose key line is
    // unusable, and a file of a single line. All give the same encoding error.
    for (const std::string& key :
         {std::string("@@@"), base64("untrusted comment: k\nRWQ=\n"), base64("only one line")}) {
        auto bad_key = verify_update(key, good, data_, "1.0.1");
        ASSERT_FALSE(bad_key) << key;
        EXPECT_EQ(bad_key.error(), "Invalid encoding in minisign data");
    }
}

// The trusted comment carries tab-separated fields. In the second call a leading "v" on the
// version field still matches 1.0.1, and a later "version:9.9.9" field does not cause a failure.
TEST_F(Minisign, TheSignedVersionMustMatchTheAnnouncedOne) {
    const auto pub = key_->pubkey_base64();
    EXPECT_TRUE(verify_update(pub, key_->sign(data_, false, "version:1.0.1"), data_, "1.0.1"));
    EXPECT_TRUE(verify_update(
        pub, key_->sign(data_, false, "file:x\tversion:v1.0.1\tversion:9.9.9"), data_, "1.0.1"));
    // No "version:" part: nothing more is required.
    EXPECT_TRUE(verify_update(pub, key_->sign(data_, true, "timestamp:1\tfile:x"), data_, "1.0.1"));

    // A mismatch names both versions; a non-numeric value such as "latest" is refused the same way
    // and quoted in the message.
    auto other = verify_update(pub, key_->sign(data_, false, "version:1.0.0"), data_, "1.0.1");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(),
              "The update was signed for version 1.0.0 but the update endpoint announced version "
              "1.0.1. The endpoint response may have been tampered with to force installing a "
              "different release.");
    auto text = verify_update(pub, key_->sign(data_, false, "version:latest"), data_, "1.0.1");
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().find("signed for version latest"), std::string::npos);
}

} // namespace
} // namespace vorlu::updates::detail

// The update exchange against a real local update host over HTTPS (a certificate made for this run
// that only the updater under test trusts) and over plain HTTP for downloads.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../fixtures/updates/update_test_support.h"
#include "updates/loop.h"

namespace vorlu::updates::detail {
namespace {
using namespace vorlu::testing::updates;
using nlohmann::json;

// Tests the updater's check and install against a local update host that answers with whatever
// routes each test sets. One certificate and one signing key are made for the whole suite and
// shared. Each test gets a fresh host and a fresh bundle at version 1.0.0, so every test starts
// from the same installed program. A test sets routes, builds an updater with updater(), then
// calls check_for_update or install_available_update. It then compares the result text, the
// captured log, the requests the host recorded and the bundle's files. This path is the endpoint
// template filled with linux, x86_64 and 1.0.0, the values updater() sets.
constexpr const char* kCheckPath = "/api/app/desktop/update/linux/x86_64/1.0.0";

// Thrown from the restart callback so that an install which reaches its restart unwinds out of
// install_available_update, letting EXPECT_THROW prove the restart was called.
struct Restarted {};

class UpdateExchange : public ::testing::Test {
protected:
    // no_proxy keeps any proxy in the test environment from sitting between the updater and
    // 127.0.0.1. The certificate and key are made once because every host and every signature in
    // the suite uses them.
    static void SetUpTestSuite() {
        ::setenv("no_proxy", "127.0.0.1", 1);
        cert_ = new Certificate();
        key_ = new MinisignKey();
    }
    // Frees the shared certificate and key; no test may use them after this.
    static void TearDownTestSuite() {
        delete cert_;
        delete key_;
    }

    // A new host per test means routes and recorded requests never carry over between tests.
    void SetUp() override {
        host_ = std::make_unique<UpdateHost>(cert_);
        make_bundle();
    }

    // The bytes "version 1.0.0" are the baseline that bundle_files comparisons and the later check
    // for "version 1.0.1" rely on.
    void make_bundle() { make_program_folder(dir_ / "app", "version 1.0.0"); }

    // An updater for the local host, installing into this test's bundle folder.
    Result<Updater> updater(std::string ca_file = cert_->cert.string()) {
        // The placeholders stay in the URL and are filled from the fields set below, giving
        // kCheckPath, so routes under kCheckPath answer the check. An empty ca_file leaves the
        // run's certificate untrusted.
        auto u = make_updater(host_->origin() +
                                  "/api/app/desktop/update/{{target}}/{{arch}}/{{current_version}}",
                              key_->pubkey_base64(), std::move(ca_file));
        // Fields are set only on success, so a construction error passes through unchanged;
        // check_for_update then reports it, as the plain-HTTP case shows.
        if (u) {
            u->target = "linux";
            u->arch = "x86_64";
            u->current_version = "1.0.0";
            // The bundle and the temporary folder both lie inside this test's own TempDir.
            u->bundle = dir_ / "app";
            u->temp = dir_.path();
        }
        return u;
    }

    // Offers `version` with an archive of the new bundle, signed as given.
    void offer(const std::string& version, const std::string& archive, const std::string& signature,
               const std::string& platform_key = "linux-x86_64", const std::string& origin = "") {
        // A non-empty origin points the download URL at another host; the archive route is still
        // registered on this host.
        const std::string base = origin.empty() ? host_->origin() : origin;
        // Replaces every route: the check returns one release whose platforms map holds only
        // platform_key, and the download path serves the stored archive.
        host_->set_routes(
            {{kCheckPath,
              {{"body",
                json({{"version", version},
                      {"notes", "Better receipts"},
                      {"pub_date", "2024-05-01T10:00:00Z"},
                      {"platforms",
                       {{platform_key,
                         {{"url", base + "/download/app.tar.gz"}, {"signature", signature}}}}}})
                    .dump()}}},
             {"/download/app.tar.gz", {{"body_file", host_->store("a", archive)}}}});
    }

    // Version 1.0.1, one step newer than the installed 1.0.0, so every offer that uses it is an
    // update.
    static std::string new_archive() {
        return make_tar_gz(program_entries("Vorlu Biz", "version 1.0.1"));
    }

    // Every file of the bundle with its bytes.
    std::map<std::string, std::string> bundle_files() {
        std::map<std::string, std::string> files;
        // Keys are paths relative to the bundle, and folders map to "<folder>". Two calls are
        // therefore equal only when the same files and folders exist with the same bytes.
        for (const auto& e : fs::recursive_directory_iterator(dir_ / "app")) {
            files[fs::relative(e.path(), dir_ / "app").string()] =
                e.is_regular_file() ? read_file(e.path()) : "<folder>";
        }
        return files;
    }

    // Owned by the suite: made in SetUpTestSuite and deleted in TearDownTestSuite.
    static Certificate* cert_;
    static MinisignKey* key_;
    TempDir dir_;
    std::unique_ptr<UpdateHost> host_;
};
Certificate* UpdateExchange::cert_ = nullptr;
MinisignKey* UpdateExchange::key_ = nullptr;

// A 204 and any release not newer than 1.0.0 both mean nothing is available. The loop covers a "v"
// prefix, an equal version, a lower one, and a prerelease of 1.0.0, which ranks below it. The
// first check also shows that exactly one request is made and that it asks for JSON.
TEST_F(UpdateExchange, NothingNewerOn204AndForEqualOrLowerVersions) {
    host_->set_routes({{kCheckPath, {{"status", 204}}}});
    auto none = check_for_update(updater());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(to_json_text(*none), R"({"available":false,"version":null,"notes":null})");
    auto requests = host_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], kCheckPath);
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");

    for (const char* version : {"1.0.0", "v1.0.0", "0.9.9", "1.0.0-rc.1"}) {
        host_->set_routes(
            {{kCheckPath,
              {{"body", json({{"version", version}, {"url", "https://h/x"}, {"signature", "s"}})
                            .dump()}}}});
        auto result = check_for_update(updater());
        ASSERT_TRUE(result) << result.error();
        EXPECT_FALSE(result->available) << version;
    }
}

// The version may come from "name", with the leading "v" dropped and the prerelease and build
// parts kept. Notes stay null when the response has none.
TEST_F(UpdateExchange, ANewerReleaseIsOfferedWithItsVersionAndNotes) {
    host_->set_routes({{kCheckPath, {{"body", R"({"name":"v1.0.1-beta.2+b7","url":"https://h/x",
                                      "signature":"s"})"}}}});
    auto result = check_for_update(updater());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(to_json_text(*result),
              R"({"available":true,"version":"1.0.1-beta.2+b7","notes":null})");

    offer("1.0.1", "x", "s");
    result = check_for_update(updater());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(to_json_text(*result),
              R"({"available":true,"version":"1.0.1","notes":"Better receipts"})");
}

TEST_F(UpdateExchange, FailedChecksGiveTheirTextsAndLogLines) {
    struct Case {
        json route;
        std::string error;
        std::string log;
    };
    // Each case pairs a response with its exact error text and, where not empty, the log line it
    // must produce. The third case offers only a darwin platform, so neither fallback key matches.
    const Case cases[] = {
        {{{"status", 500}, {"body", "{}"}},
         "Could not fetch a valid release JSON from the remote",
         "[ERROR] update endpoint did not respond with a successful status code"},
        {{{"body", "{\"version\":"}},
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
         "literal at line 1 column 12",
         "[ERROR] failed to deserialize update response: syntax error"},
        {{{"body", R"({"version":"1.0.1","platforms":{"darwin-x86_64":{"url":"https://h/x",
                       "signature":"s"}}})"}},
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found "
         "in the response `platforms` object",
         ""},
    };
    for (const auto& c : cases) {
        host_->set_routes({{kCheckPath, c.route}});
        ::testing::internal::CaptureStdout();
        auto result = check_for_update(updater());
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
        if (!c.log.empty()) {
            EXPECT_NE(log.find("[vorlu_desktop_lib::updates]" + c.log), std::string::npos) << log;
        }
    }

    // A certificate that the updater does not trust is a transport failure.
    ::testing::internal::CaptureStdout();
    // With the run's certificate untrusted, the HTTPS connection fails before any response is
    // read, and the error text is also logged.
    auto untrusted = check_for_update(updater(""));
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    EXPECT_NE(log.find("[ERROR] failed to check for updates: " + untrusted.error()),
              std::string::npos)
        << log;

    // Building an updater fails at once for an empty endpoint and for a plain-HTTP endpoint.
    // check_for_update on that failed result returns the same error.
    auto no_endpoint = make_updater("", key_->pubkey_base64(), "");
    ASSERT_FALSE(no_endpoint);
    EXPECT_EQ(no_endpoint.error(), "Updater does not have any endpoints set.");
    auto plain = make_updater("http://127.0.0.1/{{target}}", key_->pubkey_base64(), "");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_EQ(check_for_update(plain).error(), plain.error());
}

TEST_F(UpdateExchange, InstallsAVerifiedUpdateLeavesTheMarkerAndRestarts) {
    TempDir data;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto marker = start_hidden_marker_path();
    ASSERT_TRUE(marker);
    fs::create_directories(marker->parent_path());

    const auto archive = new_archive();
    // The signature's comment names 1.0.1, matching "v1.0.1" once the prefix is dropped. The
    // platform key takes the "-app" form, which comes first among the fallbacks.
    offer("v1.0.1", archive, key_->sign(archive, false, "version:1.0.1"), "linux-x86_64-app");
    bool restarted = false;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(install_available_update(updater(), true,
                                          [&] {
                                              restarted = true;
                                              throw Restarted{};
                                          }),
                 Restarted);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(restarted);
    EXPECT_NE(log.find("[vorlu_desktop_lib::updates][INFO] installing update 1.0.1\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(bundle_files(),
              (std::map<std::string, std::string>{
                  {"vorlu-biz", program_bytes("version 1.0.1")},
                  {"vorlu-biz.manifest", program_manifest()},
                  {"web-extensions", "<folder>"},
                  {"web-extensions/libvorlu-biz-bridge.so", "bridge of version 1.0.1"}}));
    EXPECT_EQ(read_file(*marker), "1");
    auto requests = host_->requests();
    // Two requests: the check, then the download with a binary Accept header.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/download/app.tar.gz");
    EXPECT_EQ(requests[1]["headers"]["Accept"], "application/octet-stream");
    ::unsetenv("XDG_DATA_HOME");
}

// bundle_files compares the whole tree, so any leftover or partly written file after a refused
// install fails that case.
TEST_F(UpdateExchange, RefusedDownloadsLeaveTheBundleByteIdentical) {
    const auto archive = new_archive();
    const auto before = bundle_files();
    auto never = [] { FAIL() << "restarted after a failed install"; };
    struct Case {
        std::string signature;
        std::string error;
    };
    MinisignKey other;
    // The cases are bytes that differ from the archive, a key the updater does not hold, and a
    // signed comment naming another version than the endpoint announced.
    const Case cases[] = {
        {key_->sign(archive + "x"), "The signature verification failed"},
        {other.sign(archive),
         "The signature was created with a different key than the one provided"},
        {key_->sign(archive, true, "version:1.0.2"),
         "The update was signed for version 1.0.2 but the update endpoint announced version "
         "1.0.1. The endpoint response may have been tampered with to force installing a "
         "different release."},
    };
    for (const auto& c : cases) {
        offer("1.0.1", archive, c.signature);
        auto result = install_available_update(updater(), false, never);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(bundle_files(), before);
    }

    // The download itself fails.
    offer("1.0.1", archive, key_->sign(archive));
    // The download URL points at a path with no route, so the host answers with a 404.
    host_->set_routes({{kCheckPath,
                        {{"body", json({{"version", "1.0.1"},
                                        {"url", host_->origin() + "/missing.tar.gz"},
                                        {"signature", key_->sign(archive)}})
                                      .dump()}}}});
    auto missing = install_available_update(updater(), false, never);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(bundle_files(), before);

    // Nothing newer: false, nothing logged, nothing restarted.
    host_->set_routes({{kCheckPath, {{"status", 204}}}});
    ::testing::internal::CaptureStdout();
    // Nothing newer gives a success holding false. The never callback fails the test if a restart
    // happens, and the log stays empty.
    auto nothing = install_available_update(updater(), false, never);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST_F(UpdateExchange, AnHttpDownloadIsTakenAfterAWarning) {
    // A second host serves the archive over plain HTTP while the check stays on HTTPS. The install
    // goes ahead and logs a warning instead of refusing.
    UpdateHost plain;
    const auto archive = new_archive();
    plain.set_routes({{"/download/app.tar.gz", {{"body_file", plain.store("a", archive)}}}});
    host_->set_routes({{kCheckPath,
                        {{"body", json({{"version", "1.0.1"},
                                        {"url", plain.origin() + "/download/app.tar.gz"},
                                        {"signature", key_->sign(archive)}})
                                      .dump()}}}});
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(install_available_update(updater(), false, [] { throw Restarted{}; }), Restarted);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[vorlu_desktop_lib::updates][WARN] the update download URL " +
                       plain.origin() + "/download/app.tar.gz does not use the `https` protocol\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(read_file(dir_ / "app/vorlu-biz"), program_bytes("version 1.0.1"));
}

} // namespace
} // namespace vorlu::updates::detail

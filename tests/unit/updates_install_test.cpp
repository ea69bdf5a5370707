#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include "../fixtures/updates/update_test_support.h"
#include "updates/install.h"

namespace vorlu::updates::detail {
namespace {
using namespace vorlu::testing::updates;
using Kind = Entry::Kind;

TEST(UpdateUnpack, DropsTheTopFolderAndKeepsFilesLinksAndModes) {
    TempDir dir;
    fs::create_directory(dir / "new");
    const auto archive = make_tar_gz({
        {Kind::Folder, "Vorlu Biz/", ""},
        {Kind::File, "Vorlu Biz/vorlu-biz", "#!/bin/sh\n", 0755},
        {Kind::Folder, "Vorlu Biz/lib", ""},
        {Kind::File, "Vorlu Biz/lib/libx.so.1", "library"},
        {Kind::Symlink, "Vorlu Biz/lib/libx.so", "libx.so.1"},
        {Kind::Symlink, "Vorlu Biz/lib/up", "../vorlu-biz"},
        {Kind::Hardlink, "Vorlu Biz/copy", "Vorlu Biz/lib/libx.so.1"},
        {Kind::File, "./other-top/readme", "dot-prefixed paths lose their first real folder"},
    });
    auto ok = unpack_archive(archive, dir / "new");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(dir / "new/vorlu-biz"), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(dir / "new/vorlu-biz").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(read_file(dir / "new/lib/libx.so"), "library");
    EXPECT_EQ(fs::read_symlink(dir / "new/lib/up"), "../vorlu-biz");
    EXPECT_EQ(read_file(dir / "new/copy"), "library");
    EXPECT_EQ(fs::hard_link_count(dir / "new/copy"), 2u);
    EXPECT_EQ(read_file(dir / "new/other-top/readme"),
              "dot-prefixed paths lose their first real folder");
    EXPECT_FALSE(fs::exists(dir / "new/Vorlu Biz"));
}

TEST(UpdateUnpack, RefusesEntriesThatWouldLandOutsideTheFolder) {
    const std::vector<std::vector<Entry>> cases = {
        {{Kind::File, "/etc/vorlu-evil", "x"}},
        {{Kind::File, "app/../../evil", "x"}},
        {{Kind::File, "../evil", "x"}},
        {{Kind::File, "app/lib/../../../evil", "x"}},
        {{Kind::Symlink, "app/link", "/etc"}},
        {{Kind::Symlink, "app/link", "../outside"}},
        {{Kind::Symlink, "app/lib/link", "../../outside"}},
        {{Kind::File, "app/target", "x"}, {Kind::Hardlink, "app/link", "../outside"}},
        {{Kind::File, "app/target", "x"}, {Kind::Hardlink, "app/link", "/etc/passwd"}},
        // A link that stays inside, but a later entry that writes through it.
        {{Kind::Folder, "app/sub", ""},
         {Kind::Symlink, "app/dir", "sub"},
         {Kind::File, "app/dir/x", "x"}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TempDir dir;
        fs::create_directory(dir / "new");
        auto ok = unpack_archive(make_tar_gz(cases[i]), dir / "new");
        EXPECT_FALSE(ok) << "case " << i;
        EXPECT_FALSE(fs::exists(dir / "evil")) << "case " << i;
        EXPECT_FALSE(fs::exists(dir / "new/sub/x")) << "case " << i;
        EXPECT_FALSE(fs::exists(dir / "outside")) << "case " << i;
    }
    TempDir dir;
    auto ok = unpack_archive(make_tar_gz({{Kind::File, "app/../../evil", "x"}}), dir.path());
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(),
              "I/O error: the archive entry `app/../../evil` would be unpacked outside the update "
              "folder");
    EXPECT_FALSE(unpack_archive("not an archive", dir.path()));
}

// A bundle folder with one file, as the running program's install folder.
void make_bundle(const fs::path& bundle, const std::string& content) {
    fs::create_directories(bundle);
    write_file(bundle / "vorlu-biz", content);
}

TEST(UpdateSwap, ExchangesTheFoldersAndRemovesTheOldOne) {
    TempDir dir;
    make_bundle(dir / "app", "old");
    fs::create_directory(dir / "tmp");
    const auto archive = make_tar_gz({{Kind::File, "top/vorlu-biz", "new"}});
    auto ok = install_archive(archive, dir / "app", dir / "tmp", system_move_ops());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(dir / "app/vorlu-biz"), "new");
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "temporary folders are removed";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(UpdateSwap, FallsBackToMovesAndRestoresThePreviousBundle) {
    const auto archive = make_tar_gz({{Kind::File, "top/vorlu-biz", "new"}});
    const auto system = system_move_ops();
    MoveOps no_exchange = system;
    no_exchange.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };

    { // The exchange is not supported: two moves do the job.
        TempDir dir;
        make_bundle(dir / "app", "old");
        auto ok = install_archive(archive, dir / "app", dir.path(), no_exchange);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
    { // The new bundle cannot be moved into place: the previous one is moved back.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = no_exchange;
        int calls = 0;
        ops.rename = [&](const fs::path& a, const fs::path& b) {
            return ++calls == 2 ? EXDEV : system.rename(a, b);
        };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive(archive, dir / "app", dir.path(), ops);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), "Invalid cross-device link (os error 18)");
        EXPECT_NE(log.find("[vorlu_desktop_lib::updates][ERROR] failed to move the new app into "
                           "place: Invalid cross-device link (os error 18)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
    { // Neither works: the error names where the previous bundle was left.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = no_exchange;
        int calls = 0;
        ops.rename = [&](const fs::path& a, const fs::path& b) {
            return ++calls >= 2 ? EXDEV : system.rename(a, b);
        };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive(archive, dir / "app", dir.path(), ops);
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        const std::string prefix =
            "failed to install the update and to restore the previous app, which was left at ";
        ASSERT_EQ(ok.error().rfind(prefix, 0), 0u) << ok.error();
        const fs::path left_at = ok.error().substr(prefix.size());
        EXPECT_EQ(read_file(left_at / "vorlu-biz"), "old");
    }
    { // Missing permission: nothing is moved.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = system;
        ops.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive(archive, dir / "app", dir.path(), ops);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), "Permission denied (os error 13)");
        EXPECT_NE(log.find("failed to install the update: Permission denied"), std::string::npos);
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
}

TEST(UpdateSwap, ARefusedArchiveLeavesTheBundleAsItWas) {
    TempDir dir;
    make_bundle(dir / "app", "old");
    auto ok = install_archive(make_tar_gz({{Kind::File, "top/../../evil", "x"}}), dir / "app",
                              dir.path(), system_move_ops());
    ASSERT_FALSE(ok);
    EXPECT_EQ(read_file(dir / "app/vorlu-biz"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(UpdateSwap, TemporaryFoldersStayOnTheBundlesFileSystem) {
    TempDir dir;
    make_bundle(dir / "app", "old");
    EXPECT_EQ(*temp_base_for(dir / "app", dir.path()), dir.path());
    // /proc is another file system: the folder beside the bundle is taken instead.
    EXPECT_EQ(*temp_base_for(dir / "app", "/proc"), dir.path());
    // A bundle that is a mount point of its own shares its file system with neither.
    auto refused = temp_base_for("/proc", "/tmp");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "temp directory is not on the same mount point as the app");
    auto bundle = current_bundle();
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(fs::exists(*bundle / "vorlu_unit_tests"));
}

} // namespace
} // namespace vorlu::updates::detail

/*
 * Tests the update path with gtest: unpacking a gzip'd tar archive into a folder, proving a folder
 * is the program's own through its manifest, swapping a new folder in place of the running one,
 * and the privileged helper that installs a signed archive. Each test builds archives with
 * make_tar_gz and program_entries, runs unpack_archive, install_archive or install_as_helper
 * inside a TempDir, and compares listing() snapshots to show a refusal changed nothing. A MoveOps
 * value lets a test replace the exchange, rename and elevated steps, so the fallback and failure
 * branches run without real faults. Captured stdout is searched for the logged error lines.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "../fixtures/updates/update_test_support.h"
#include "config/identity.h"
#include "support/os/bundle.h"
#include "updates/bundle.h"
#include "updates/install.h"
#include "updates/install_helper.h"
#include "updates/unpack.h"

namespace vorlu::updates::detail {
namespace {
using namespace vorlu::testing::updates;
using Kind = Entry::Kind;

// The single top folder "Vorlu Biz/" is stripped, so its entries land directly in "new". For
// "./other-top/readme" only the "." part is dropped, and the file lands at new/other-top/readme.
TEST(UpdateUnpack, DropsTheTopFolderAndKeepsFilesLinksAndModes) {
    TempDir dir;
    fs::create_directory(dir / "new");
    // Each Entry is {kind, path, content or link target, optional mode}. The hard link names its
    // target with the top folder, so unpacking must strip that folder from the target too.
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
    // The 0755 mode packed with the script must survive; owner_exec is the bit the check relies
    // on.
    EXPECT_EQ(fs::status(dir / "new/vorlu-biz").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // libx.so is a relative symlink, so read_file follows it to libx.so.1.
    EXPECT_EQ(read_file(dir / "new/lib/libx.so"), "library");
    EXPECT_EQ(fs::read_symlink(dir / "new/lib/up"), "../vorlu-biz");
    EXPECT_EQ(read_file(dir / "new/copy"), "library");
    // A count of 2 shows "copy" is a real hard link to libx.so.1 and not a second copy of its
    // bytes.
    EXPECT_EQ(fs::hard_link_count(dir / "new/copy"), 2u);
    EXPECT_EQ(read_file(dir / "new/other-top/readme"),
              "dot-prefixed paths lose their first real folder");
    // Nothing is left under the stripped top folder's name.
    EXPECT_FALSE(fs::exists(dir / "new/Vorlu Biz"));
}

TEST(UpdateUnpack, RefusesDevicesAndPipesAndDropsSetIdBits) {
    // Each refused kind gets its own TempDir, so what one run leaves cannot hide a failure in the
    // other.
    for (Kind kind : {Kind::Fifo, Kind::Device}) {
        TempDir dir;
        fs::create_directory(dir / "new");
        auto ok = unpack_archive(make_tar_gz({{Kind::Folder, "app/", ""}, {kind, "app/node", ""}}),
                                 dir / "new");
        ASSERT_FALSE(ok) << kind;
        EXPECT_EQ(ok.error(),
                  "I/O error: the archive entry `app/node` is neither a file, a folder nor a link");
        // symlink_status also counts a dangling entry, so a half-created node would still fail the
        // check.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "new/node"))) << kind;
    }
    TempDir dir;
    fs::create_directory(dir / "new");
    auto ok = unpack_archive(make_tar_gz({{Kind::Folder, "app/", ""},
                                          {Kind::File, "app/setuid", "x", 04755},
                                          {Kind::File, "app/setgid", "x", 02755},
                                          {Kind::Folder, "app/shared", "", 02775}}),
                             dir / "new");
    ASSERT_TRUE(ok) << ok.error();
    // Each expected mode is the packed mode with the 07000 bits cleared: 04755 and 02755 become
    // 0755, and the folder's 02775 becomes 0775.
    for (const auto& [name, mode] :
         std::map<std::string, mode_t>{{"setuid", 0755}, {"setgid", 0755}, {"shared", 0775}}) {
        struct stat st {};
        // lstat checks the entry itself, not whatever a link might point to.
        ASSERT_EQ(::lstat((dir / "new" / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

TEST(UpdateUnpack, RefusesEntriesThatWouldLandOutsideTheFolder) {
    // One archive per case: an absolute path, ".." escapes at several depths, symlinks that point
    // out absolutely or by climbing past the root, hard links that point out, and a symlink that
    // stays inside but has a later entry writing through it. For "app/lib/link -> ../../outside",
    // stripping "app" puts the link in new/lib, and two steps up from there leaves "new".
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
        // EXPECT rather than ASSERT lets every case report.
        EXPECT_FALSE(ok) << "case " << i;
        // These three paths are where an escaping entry would land: above "new", through the inner
        // link into sub, or beside "new".
        EXPECT_FALSE(fs::exists(dir / "evil")) << "case " << i;
        EXPECT_FALSE(fs::exists(dir / "new/sub/x")) << "case " << i;
        EXPECT_FALSE(fs::exists(dir / "outside")) << "case " << i;
    }
    // Unpacked straight into the TempDir, this checks the exact wording of the refusal.
    TempDir dir;
    auto ok = unpack_archive(make_tar_gz({{Kind::File, "app/../../evil", "x"}}), dir.path());
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error(),
              "I/O error: the archive entry `app/../../evil` would be unpacked outside the update "
              "folder");
    // Bytes that are not a gzip'd tar must fail, not unpack to an empty result.
    EXPECT_FALSE(unpack_archive("not an archive", dir.path()));
}

// The running program's folder, holding `content` as its executable.
void make_bundle(const fs::path& bundle, const std::string& content) {
    make_program_folder(bundle, content);
}

// Every entry under `folder` with its type, mode, owner and bytes: equal listings mean nothing
// under the folder changed.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // recursive_directory_iterator does not follow directory symlinks by default, so a link in
    // place of a folder is listed as a link with its target, not with the target's contents.
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // st_mode carries the file type as well as the permission bits. A file swapped for a link,
        // or a chmod, therefore changes the listing.
        std::string item = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        constexpr off_t kReadUpTo = 1 << 20; // beyond that, the size stands for the bytes
        // Files over 1 MiB, such as an archive grown past the helper's limit, are compared by size
        // so they are not read whole.
        if (S_ISREG(st.st_mode) && st.st_size > kReadUpTo) {
            item += std::to_string(st.st_size);
        } else if (S_ISREG(st.st_mode)) {
            item += read_file(e.path());
        } else if (S_ISLNK(st.st_mode)) {
            item += fs::read_symlink(e.path()).string();
        }
        // Keys are relative to `folder`, so listing(dir / "app") yields names such as "vorlu-biz"
        // that can be joined back onto the folder.
        out[fs::relative(e.path(), folder).string()] = item;
    }
    return out;
}

// The update archive of a program whose executable holds `content`.
std::string program_archive(const std::string& content) {
    // "top" is the archive's top folder, which unpacking drops.
    return make_tar_gz(program_entries("top", content));
}

TEST(UpdateSwap, ExchangesTheFoldersAndRemovesTheOldOne) {
    TempDir dir;
    make_bundle(dir / "app", "old");
    fs::create_directory(dir / "tmp");
    const auto archive = program_archive("new");
    // The SignedArchive's signature and version are left empty. dir / "tmp" is the base under
    // which the temporary folders are made.
    auto ok = install_archive({archive, {}, {}}, dir / "app", dir / "tmp", system_move_ops());
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("new"));
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "temporary folders are removed";
    // Only "app" and "tmp" remain, so the previous bundle was not left beside the new one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 2);
}

TEST(UpdateSwap, NothingPutInPlaceIsWritableByGroupOrOthers) {
    // Packed under umask 002, and worse; the running folder itself installed so.
    TempDir dir;
    make_bundle(dir / "app", "old");
    // The running folder is also group-writable, so the check covers the folder itself as well as
    // the archive's entries.
    fs::permissions(dir / "app", fs::perms(0775));
    auto entries = program_entries("top", "new");
    // packed.at throws for any path it does not list, so this map must name every path
    // program_entries yields.
    const std::map<std::string, int> packed = {{"top/", 0777},
                                               {"top/vorlu-biz", 0777},
                                               {"top/web-extensions", 0775},
                                               {"top/web-extensions/libvorlu-biz-bridge.so", 0666},
                                               {"top/vorlu-biz.manifest", 0664}};
    for (auto& e : entries) {
        e.mode = packed.at(e.path);
    }
    auto ok =
        install_archive({make_tar_gz(entries), {}, {}}, dir / "app", dir.path(), system_move_ops());
    ASSERT_TRUE(ok) << ok.error();
    // Group and other write bits are removed and the rest is kept: 0777 becomes 0755, 0666 becomes
    // 0644 and 0664 becomes 0644. "" is the app folder itself, whose 0775 also becomes 0755.
    const std::map<std::string, mode_t> installed = {
        {"", 0755},
        {"vorlu-biz", 0755},
        {"web-extensions", 0755},
        {"web-extensions/libvorlu-biz-bridge.so", 0644},
        {"vorlu-biz.manifest", 0644}};
    for (const auto& [name, mode] : installed) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "app" / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
}

TEST(UpdateSwap, FallsBackToMovesAndRestoresThePreviousBundle) {
    const auto archive = program_archive("new");
    const auto system = system_move_ops();
    MoveOps no_exchange = system;
    // Returning EINVAL from exchange drives install_archive onto the two-rename fallback.
    no_exchange.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };

    { // The exchange is not supported: two moves do the job.
        TempDir dir;
        make_bundle(dir / "app", "old");
        auto ok = install_archive({archive, {}, {}}, dir / "app", dir.path(), no_exchange);
        ASSERT_TRUE(ok) << ok.error();
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("new"));
        // Only "app" remains, so the previous bundle moved aside by the first rename was removed.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
    { // The new bundle cannot be moved into place: the previous one is moved back.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = no_exchange;
        int calls = 0;
        // The first rename moves the old bundle aside and succeeds. The second, moving the new
        // bundle in, fails with EXDEV. The third, moving the old bundle back, goes through the
        // system rename.
        ops.rename = [&](const fs::path& a, const fs::path& b) {
            return ++calls == 2 ? EXDEV : system.rename(a, b);
        };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive({archive, {}, {}}, dir / "app", dir.path(), ops);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        // The error uses the strerror text followed by "(os error N)".
        EXPECT_EQ(ok.error(), "Invalid cross-device link (os error 18)");
        EXPECT_NE(log.find("[vorlu_desktop_lib::updates][ERROR] failed to move the new app into "
                           "place: Invalid cross-device link (os error 18)"),
                  std::string::npos)
            << log;
        // The previous bundle is back under "app".
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("old"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
    }
    { // Neither works: the error names where the previous bundle was left.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = no_exchange;
        int calls = 0;
        ops.rename = [&](const fs::path& a, const fs::path& b) {
            // Every rename from the second on fails, so moving the previous bundle back fails too.
            return ++calls >= 2 ? EXDEV : system.rename(a, b);
        };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive({archive, {}, {}}, dir / "app", dir.path(), ops);
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        const std::string prefix =
            "failed to install the update and to restore the previous app, which was left at ";
        // rfind(prefix, 0) == 0 is a starts-with test.
        ASSERT_EQ(ok.error().rfind(prefix, 0), 0u) << ok.error();
        // The rest of the message is the path where the previous bundle was left; reading its
        // executable there proves it is intact.
        const fs::path left_at = ok.error().substr(prefix.size());
        EXPECT_EQ(read_file(left_at / "vorlu-biz"), program_bytes("old"));
    }
}

// The names of the entries directly in `folder`.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

TEST(UpdateSwap, WithoutWritePermissionTheAdministratorsHelperInstallsTheSignedArchive) {
    const MinisignKey key;
    const auto archive = program_archive("new");
    // The signature's text names version 1.0.1, which the helper compares with the announced
    // version.
    const auto signature = key.sign(archive, false, "version:1.0.1");
    const SignedArchive update{archive, signature, "1.0.1"};
    const auto system = system_move_ops();
    // exchange returns each denial code in turn, and both must route the install to the elevated
    // helper.
    for (int denied : {EACCES, EPERM}) {
        // Granted: the helper gets the archive as a file, its signature and version, and none of
        // what this process unpacked is left for it to use.
        TempDir dir;
        make_bundle(dir / "app", "old");
        MoveOps ops = system;
        ops.exchange = [denied](const fs::path&, const fs::path&) { return denied; };
        std::set<std::string> beside_when_asked;
        // elevated stands in for the helper run with administrator rights. It runs
        // install_as_helper in this process, trusting dir/app as its own folder, the key, 1.0.0 as
        // the installed version and the current user.
        ops.elevated = [&](const fs::path& file, std::string_view sig, std::string_view version,
                           const fs::path& bundle) -> Status {
            // The snapshot is taken at the moment the helper is asked. Two names, one of them
            // "app", mean only the archive file lies beside the program and no tree unpacked by
            // this process does.
            beside_when_asked = names_in(dir.path());
            EXPECT_EQ(read_file(file), archive);
            // The archive file is stored in the temporary base, here the TempDir.
            EXPECT_EQ(file.parent_path(), dir.path());
            return install_as_helper({file, std::string(sig), std::string(version), bundle},
                                     {dir / "app", key.pubkey_base64(), "1.0.0", ::getuid()});
        };
        auto ok = install_archive(update, dir / "app", dir.path(), ops);
        ASSERT_TRUE(ok) << ok.error();
        ASSERT_EQ(beside_when_asked.size(), 2u);
        EXPECT_EQ(beside_when_asked.count("app"), 1u);
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("new"));
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"app"}) << "the archive file goes";
    }
    { // Refused or cancelled: nothing is moved.
        TempDir dir;
        make_bundle(dir / "app", "old");
        // Equal listings before and after also show that no archive file or temporary folder was
        // left behind.
        const auto before = listing(dir.path());
        MoveOps ops = system;
        ops.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
        ops.elevated = [](const fs::path&, std::string_view, std::string_view,
                          const fs::path&) -> Status {
            return make_error("Authentication failed or was cancelled");
        };
        ::testing::internal::CaptureStdout();
        auto ok = install_archive(update, dir / "app", dir.path(), ops);
        const std::string log = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok);
        EXPECT_EQ(ok.error(), "Authentication failed or was cancelled");
        EXPECT_NE(log.find("[vorlu_desktop_lib::updates][ERROR] failed to install the update: "
                           "Authentication failed or was cancelled"),
                  std::string::npos)
            << log;
        EXPECT_EQ(listing(dir.path()), before);
    }
}

TEST(UpdateSwap, ARefusedArchiveLeavesTheBundleAsItWas) {
    // without(path) drops one entry from the standard program, and with(extra) adds one.
    auto without = [](std::string_view path) {
        auto entries = program_entries("top", "new");
        std::erase_if(entries, [&](const Entry& e) { return e.path == path; });
        return entries;
    };
    auto with = [](Entry extra) {
        auto entries = program_entries("top", "new");
        entries.push_back(std::move(extra));
        return entries;
    };
    auto not_runnable = program_entries("top", "new");
    // Index 1 is the executable "top/vorlu-biz". Mode 0644 keeps its bytes but makes it not
    // runnable.
    not_runnable[1].mode = 0644;
    // The executable name becomes a symlink to a runnable file "real", and that is refused too.
    auto linked = without("top/vorlu-biz");
    linked.push_back({Kind::File, "top/real", "new", 0755});
    linked.push_back({Kind::Symlink, "top/vorlu-biz", "real"});
    // A program for another processor: the byte at `at` of the header changed, or another file.
    auto program_of = [&](std::string bytes) {
        auto entries = program_entries("top", "new");
        entries[1].content = std::move(bytes);
        return entries;
    };
    // The program bytes are overwritten with `value` starting at offset `at`.
    auto header_with = [&](size_t at, std::string_view value) {
        std::string bytes = program_bytes("new");
        bytes.replace(at, value.size(), value);
        return program_of(bytes);
    };
    // `own` is read as an ELF header. e_machine sits at EI_NIDENT + 2, after the 16 identification
    // bytes and the 2-byte e_type.
    const std::string own = program_bytes("");
    std::uint16_t own_machine = 0;
    // memcpy reads the field in host byte order without an unaligned access.
    std::memcpy(&own_machine, own.data() + EI_NIDENT + 2, sizeof own_machine);
    // The choice is a machine that differs from this one: aarch64 unless this build already is,
    // else x86-64.
    const std::uint16_t machine = own_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    // The value is written back in the same host order it was read in.
    const std::string other_machine(reinterpret_cast<const char*>(&machine), sizeof machine);
    // The ELF class flips between 32- and 64-bit, and the next line flips the data byte order.
    const std::string other_class(1, own[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64);
    const std::string other_order(1, own[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB);
    const std::string for_another_processor =
        fmt::format("The update holds no program `vorlu-biz` for this computer's processor ({}); "
                    "nothing was installed.",
                    config::arch());
    // Each case pairs an archive's entries with the exact error text expected.
    const std::vector<std::pair<std::vector<Entry>, std::string>> cases = {
        {{{Kind::File, "top/../../evil", "x"}},
         "I/O error: the archive entry `top/../../evil` would be unpacked outside the update "
         "folder"},
        {without("top/vorlu-biz"),
         "The update holds no runnable program `vorlu-biz`; nothing was installed."},
        {not_runnable, "The update holds no runnable program `vorlu-biz`; nothing was installed."},
        {linked, "The update holds no runnable program `vorlu-biz`; nothing was installed."},
        {header_with(EI_NIDENT + 2, other_machine), for_another_processor},
        {header_with(EI_CLASS, other_class), for_another_processor},
        {header_with(EI_DATA, other_order), for_another_processor},
        {program_of("#!/bin/sh\nexec true\n"), for_another_processor},
        {program_of(own.substr(0, EI_NIDENT)), for_another_processor},
        {without("top/web-extensions/libvorlu-biz-bridge.so"),
         "The update holds no `web-extensions/libvorlu-biz-bridge.so`; nothing was installed."},
        {without("top/vorlu-biz.manifest"),
         "The update holds no valid vorlu-biz.manifest; nothing was installed."},
        {with({Kind::File, "top/web-extensions/extra.so", "x"}),
         "The update holds web-extensions/extra.so, which its vorlu-biz.manifest does not name; "
         "nothing was installed."},
    };
    for (const auto& [entries, text] : cases) {
        TempDir dir;
        make_bundle(dir / "app", "old");
        // Each case starts from a fresh bundle, and an equal listing afterwards proves the refusal
        // left it as it was.
        const auto before = listing(dir.path());
        ::testing::internal::CaptureStdout();
        // Stdout is captured so the logged errors stay out of the test output.
        const auto archive = make_tar_gz(entries);
        auto ok = install_archive({archive, {}, {}}, dir / "app", dir.path(), system_move_ops());
        ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(ok) << text;
        EXPECT_EQ(ok.error(), text);
        EXPECT_EQ(listing(dir.path()), before) << text;
    }
}

TEST(UpdateBundle, OnlyAFolderItsManifestAccountsForIsTheProgramsOwn) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::string error; // empty: the folder is the program's own
    };
    const std::vector<Case> cases = {
        {"as installed", [](const fs::path&) {}, ""},
        {"a listed file missing", [](const fs::path& f) { fs::remove(f / "vorlu-biz"); }, ""},
        {"the old bin/ layout: no manifest, other programs beside",
         [](const fs::path& f) {
             fs::remove(f / "vorlu-biz.manifest");
             write_file(f / "other-tool", "x");
         },
         "is not a folder of the program's own (it holds no vorlu-biz.manifest)"},
        {"a manifest of another form",
         [](const fs::path& f) { write_file(f / "vorlu-biz.manifest", "vorlu-biz\n"); },
         "is not a folder of the program's own (it holds no vorlu-biz.manifest)"},
        {"a manifest that names a path outside",
         [](const fs::path& f) {
             write_file(f / "vorlu-biz.manifest", program_manifest() + "../other\n");
         },
         "is not a folder of the program's own (it holds no vorlu-biz.manifest)"},
        {"another program's file beside the program",
         [](const fs::path& f) { write_file(f / "other-tool", "x"); },
         "holds other-tool, which is not the program's own"},
        {"a file deeper down", [](const fs::path& f) { write_file(f / "web-extensions/x", ""); },
         "holds web-extensions/x, which is not the program's own"},
        {"an empty folder", [](const fs::path& f) { fs::create_directory(f / "share"); },
         "holds share, which is not the program's own"},
        {"a link in place of a listed folder",
         [](const fs::path& f) {
             fs::remove_all(f / "web-extensions");
             fs::create_directory_symlink("/usr/lib", f / "web-extensions");
         },
         "holds web-extensions, which is not the program's own"},
    };
    // Accepted cases must pass prove_own_bundle. Refused ones must fail with a message that begins
    // "Cannot update: <folder> " and contains the case's text.
    for (const auto& c : cases) {
        TempDir dir;
        make_bundle(dir / "app", "old");
        c.change(dir / "app");
        // prove_own_bundle only inspects the folder; nothing here installs.
        auto ok = prove_own_bundle(dir / "app");
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << c.what << ": " << ok.error();
        } else {
            ASSERT_FALSE(ok) << c.what;
            EXPECT_EQ(ok.error().rfind("Cannot update: " + (dir / "app").string() + " ", 0), 0u)
                << ok.error();
            EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.what << ": " << ok.error();
        }
    }
}

// The old layout is a shared bin folder with no manifest and another program beside. The install
// is refused with the full message, logs it, and leaves every entry as it was.
TEST(UpdateSwap, AFolderThatIsNotTheProgramsOwnIsNeverTouched) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    make_bundle(dir / "bin", "old");
    fs::remove(dir / "bin/vorlu-biz.manifest");
    write_file(dir / "bin/other-tool", "another program");
    const auto before = listing(dir.path());
    ::testing::internal::CaptureStdout();
    const auto archive = program_archive("new");
    auto ok = install_archive({archive, {}, {}}, dir / "bin", dir.path(), system_move_ops());
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(ok);
    const std::string text = "Cannot update: " + (dir / "bin").string() +
                             " is not a folder of the program's own (it holds no "
                             "vorlu-biz.manifest). Install the program again to update it.";
    EXPECT_EQ(ok.error(), text);
    EXPECT_NE(log.find("[vorlu_desktop_lib::updates][ERROR] failed to install the update: " + text),
              std::string::npos)
        << log;
    EXPECT_EQ(listing(dir.path()), before);
}

// A helper run in `dir`: the program folder (`folder` under `dir`) holding "old", and an archive
// file the user's process stored in `dir`.
struct HelperCase {
    // A reference, so the HelperCase must not outlive the MinisignKey it was built with.
    const MinisignKey& key;
    const TempDir& dir;
    // The request is what the user's process hands over: the archive file, the signature, the
    // announced version and the bundle path.
    HelperRequest request;
    // The trust is what the helper holds on its own: its own bundle, the public key, the installed
    // version and the user it acts for.
    HelperTrust trust;

    HelperCase(const MinisignKey& k, const TempDir& d, const std::string& archive,
               const std::string& folder = "app")
        : key(k), dir(d) {
        make_bundle(dir / folder, "old");
        write_file(dir / "update.tar.gz", archive);
        // The signature covers these exact bytes and names 1.0.1, which is the announced version
        // and is newer than the trusted 1.0.0. An unchanged HelperCase would therefore install.
        request = {dir / "update.tar.gz", key.sign(archive, false, "version:1.0.1"), "1.0.1",
                   dir / folder};
        // The user is getuid(), the owner of the archive file just written.
        trust = {dir / folder, key.pubkey_base64(), "1.0.0", ::getuid()};
    }
};

TEST(UpdateHelper, TrustsNothingTheUsersProcessPreparedAndChangesNothingWhenItRefuses) {
    const MinisignKey key;
    const MinisignKey other_key;
    const auto archive = program_archive("new");
    const auto ops = system_move_ops();
    struct Case {
        const char* what;
        std::function<void(HelperCase&)> change;
        std::string error; // a part of the error text
    };
    const std::vector<Case> cases = {
        {"the archive changed after it was signed (while the password prompt was open)",
         [&](HelperCase& c) { write_file(c.request.archive_file, program_archive("PWNED")); },
         "The signature verification failed"},
        {"one byte of the archive changed",
         [&](HelperCase& c) {
             // The lowest bit of the middle byte is flipped, so the size is unchanged and only the
             // content differs.
             std::string bytes = archive;
             bytes[bytes.size() / 2] ^= 1;
             write_file(c.request.archive_file, bytes);
         },
         "The signature verification failed"},
        {"an archive signed with another key",
         [&](HelperCase& c) {
             // The archive is unchanged; only the signing key differs.
             c.request.signature = other_key.sign(archive, false, "version:1.0.1");
         },
         "The signature was created with a different key"},
        {"no signature", [](HelperCase& c) { c.request.signature = "not a signature"; },
         "failed to decode base64 signature"},
        {"a version other than the signed one", [](HelperCase& c) { c.request.version = "1.0.2"; },
         "signed for version 1.0.1"},
        {"a version that is not newer", [&](HelperCase& c) { c.trust.own_version = "1.0.1"; },
         "The update 1.0.1 is not newer than the installed 1.0.1"},
        {"a signature that names no version, whatever version is announced",
         [&](HelperCase& c) {
             // A signature made without the version text must be refused whatever version is
             // announced.
             c.request.signature = key.sign(archive);
             c.request.version = "9.9.9";
         },
         "The update's signature names no version; nothing was installed."},
        {"a link to the archive",
         [](HelperCase& c) {
             // The archive file becomes a symlink to a file with the same bytes; it is refused for
             // being a link, not for its content.
             fs::rename(c.request.archive_file, c.dir / "real.tar.gz");
             fs::create_symlink(c.dir / "real.tar.gz", c.request.archive_file);
         },
         "is not a file of the user who asked for the update"},
        {"an archive of another user's", [](HelperCase& c) { c.trust.user = ::getuid() + 1; },
         "is not a file of the user who asked for the update"},
        {"a pipe in place of the archive",
         [](HelperCase& c) {
             fs::remove(c.request.archive_file);
             // A FIFO is created at the archive path with mode 0600.
             ASSERT_EQ(::mkfifo(c.request.archive_file.c_str(), 0600), 0);
         },
         "is not a file of the user who asked for the update"},
        {"no archive", [](HelperCase& c) { fs::remove(c.request.archive_file); },
         "is not a file of the user who asked for the update"},
        {"an archive larger than an update can be",
         [](HelperCase& c) {
             // The file is grown to one byte over the limit, which the error names as 256 MiB.
             // listing compares such a large file by size.
             fs::resize_file(c.request.archive_file, kHelperArchiveLimitBytes + 1);
         },
         "is larger than 256 MiB"},
        {"a tree the user unpacked in place of the archive",
         [](HelperCase& c) {
             fs::remove(c.request.archive_file);
             // A whole program folder sits at the archive path, so the path is a folder.
             make_program_folder(c.request.archive_file, "PWNED");
         },
         "is not a file"},
        {"a signed archive without the program",
         [&](HelperCase& c) {
             auto entries = program_entries("top", "new");
             // The executable is removed and the result re-signed, so the signature passes and the
             // content check must refuse it.
             entries.erase(entries.begin() + 1);
             const auto bytes = make_tar_gz(entries);
             write_file(c.request.archive_file, bytes);
             c.request.signature = key.sign(bytes, false, "version:1.0.1");
         },
         "The update holds no runnable program `vorlu-biz`"},
        {"a relative path",
         [](HelperCase& c) { c.request.bundle = fs::relative(c.request.bundle); },
         "is not the folder of this program"},
        {"a path through a link",
         [](HelperCase& c) {
             // Request and trust both name the link, so the refusal comes from the path going
             // through a link, not from a mismatch.
             fs::create_directory_symlink(c.dir / "app", c.dir / "link");
             c.request.bundle = c.trust.own_bundle = c.dir / "link";
         },
         "is not the folder of this program"},
        {"a path with ..",
         [](HelperCase& c) { c.request.bundle = c.trust.own_bundle = c.dir / "app/../app"; },
         "is not the folder of this program"},
        {"another folder than its own", [](HelperCase& c) { c.trust.own_bundle = c.dir / "other"; },
         "is not the folder of this program"},
        {"a folder that is not the program's own",
         [](HelperCase& c) { write_file(c.dir / "app/other-tool", "x"); },
         "holds other-tool, which is not the program's own"},
        {"a folder others may write beside the program",
         [](HelperCase& c) { fs::permissions(c.dir.path(), fs::perms(0777)); },
         "other users may write to"},
    };
    // Each case gets a fresh TempDir and HelperCase.
    for (const auto& c : cases) {
        TempDir dir;
        HelperCase run(key, dir, archive);
        c.change(run);
        // The snapshot is taken after the change, so only what the helper itself might do is
        // compared.
        const auto before = listing(dir.path());
        auto ok = install_as_helper(run.request, run.trust);
        ASSERT_FALSE(ok) << c.what;
        EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.what << ": " << ok.error();
        EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("old")) << c.what;
        EXPECT_EQ(listing(dir.path()), before) << c.what;
    }
}

TEST(UpdateHelper, RefusesWhenAnotherUserCouldMoveAFolderAboveTheProgram) {
    const MinisignKey key;
    const auto archive = program_archive("new");
    // kKeep marks cases that keep the folder's owner; only these run without root.
    constexpr auto kKeep = static_cast<uid_t>(-1);
    const std::string writable = "other users may write to ";
    const std::string on_the_way = ", which lies on the way to the program's folder";
    struct Case {
        const char* what;
        const char* folder; // under the test's folder, on the way to prefix/lib/app
        mode_t mode;
        uid_t owner; // changed only when the test runs as root
        // The error is "Cannot update: ", `lead`, the folder's path and `tail`; none: installed.
        std::optional<std::pair<std::string, std::string>> error;
    };
    const std::vector<Case> cases = {
        {"a folder above of another user's",
         "prefix",
         0755,
         65534,
         {{"", " belongs to another user than the administrator, who could move the program's "
               "folder during the install"}}},
        {"a folder above its group may write", "prefix", 0775, kKeep, {{writable, on_the_way}}},
        {"a folder above anyone may write", "prefix", 0777, kKeep, {{writable, on_the_way}}},
        {"a sticky folder above anyone may write", "prefix", 01777, kKeep, std::nullopt},
        {"the folder beside the program of another user's",
         "prefix/lib",
         0755,
         65534,
         {{"the install runs as another user than the owner of ",
           ", which holds the program's folder"}}},
    };
    for (const auto& c : cases) {
        // Changing a folder's owner needs root, so those cases are skipped for other users.
        if (c.owner != kKeep && ::geteuid() != 0) {
            continue;
        }
        TempDir dir;
        // The program folder is dir/prefix/lib/app, so "prefix" and "prefix/lib" lie on the way to
        // it.
        HelperCase run(key, dir, archive, "prefix/lib/app");
        ASSERT_EQ(::chmod((dir / c.folder).c_str(), c.mode), 0);
        if (c.owner != kKeep) {
            ASSERT_EQ(::chown((dir / c.folder).c_str(), c.owner, c.owner), 0);
        }
        const auto before = listing(dir.path());
        auto ok = install_as_helper(run.request, run.trust);
        if (!c.error) {
            ASSERT_TRUE(ok) << c.what << ": " << ok.error();
            EXPECT_EQ(read_file(dir / "prefix/lib/app/vorlu-biz"), program_bytes("new")) << c.what;
            continue;
        }
        ASSERT_FALSE(ok) << c.what;
        // The expected text is "Cannot update: ", then `lead`, the changed folder's path, and
        // `tail`.
        EXPECT_EQ(ok.error(),
                  "Cannot update: " + c.error->first + (dir / c.folder).string() + c.error->second)
            << c.what;
        EXPECT_EQ(listing(dir.path()), before) << c.what;
    }
}

TEST(UpdateHelper, ActsForTheUserPkexecNames) {
    // With no PKEXEC_UID value the helper acts for the calling user.
    EXPECT_EQ(*helper_user(nullptr), ::getuid());
    EXPECT_EQ(*helper_user("1000"), 1000u);
    for (const char* bad :
         {"", "x", "1000x", " 1000", "-1", "4294967295", "99999999999999999999"}) {
        auto user = helper_user(bad);
        ASSERT_FALSE(user) << bad;
        EXPECT_EQ(user.error(), "PKEXEC_UID " + std::string(bad) + " is not a user id");
    }
}

TEST(UpdateHelper, InstallsWhatItVerifiedWithTheOwnerAndNoWritePermissionForOthers) {
    const MinisignKey key;
    // A signed archive whose files and folders anybody could write.
    auto entries = program_entries("top", "new");
    for (auto& e : entries) {
        // Every packed file and folder is writable by anyone.
        e.mode = 0777;
    }
    const auto archive = make_tar_gz(entries);
    TempDir dir;
    HelperCase run(key, dir, archive);
    // A tree of the user's beside the archive is never what goes in place.
    make_program_folder(dir / "unpacked-by-the-user", "PWNED");
    // The folder's own mode of 0751 must survive the install.
    fs::permissions(dir / "app", fs::perms(0751));
    if (::geteuid() == 0) {
        // As root, the folder is given to another owner, and every installed entry must take that
        // owner.
        ASSERT_EQ(::chown((dir / "app").c_str(), 65534, 65534), 0);
    }
    auto ok = install_as_helper(run.request, run.trust);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(dir / "app/vorlu-biz"), program_bytes("new"));
    // Only the program folder, the user's archive file and the decoy tree remain.
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"app", "update.tar.gz", "unpacked-by-the-user"}))
        << "the helper's folder and the previous program are removed";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "app").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    for (const auto& [path, item] : listing(dir / "app")) {
        ASSERT_EQ(::lstat((dir / "app" / path).c_str(), &st), 0);
        // No installed entry keeps a group or other write bit, even though the archive packed
        // 0777.
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << path;
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 65534u) << path;
            EXPECT_EQ(st.st_gid, 65534u) << path;
        }
    }
    EXPECT_EQ(fs::status(dir / "app/vorlu-biz").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST(UpdateBundle, TheFolderAnUpdateReplacesFollowsTheSystemsRule) {
    // On Linux the bundle is the folder that holds the executable.
    EXPECT_EQ(bundle_of_executable_linux("/usr/local/lib/vorlu-biz/vorlu-biz"),
              "/usr/local/lib/vorlu-biz");
    // A macOS build replaces the whole .app bundle that holds Contents/MacOS/<program>.
    EXPECT_EQ(bundle_of_executable_macos("/Applications/Vorlu Biz.app/Contents/MacOS/vorlu-biz"),
              "/Applications/Vorlu Biz.app");
    // The .app rule applies only when the executable sits in <name>.app/Contents/MacOS. Otherwise
    // the parent folder is the bundle, as on Linux.
    EXPECT_EQ(bundle_of_executable_macos("/usr/local/bin/vorlu-biz"), "/usr/local/bin");
    EXPECT_EQ(bundle_of_executable_macos("/x/MacOS/vorlu-biz"), "/x/MacOS");
    // bundle_of_executable applies the rule of the form os::bundle_form reports for this build.
    if (os::bundle_form() == os::BundleForm::AppBundle) {
        EXPECT_EQ(bundle_of_executable("/A.app/Contents/MacOS/vorlu-biz"), "/A.app");
    } else {
        EXPECT_EQ(bundle_of_executable("/A.app/Contents/MacOS/vorlu-biz"), "/A.app/Contents/MacOS");
    }
}

TEST(UpdateSwap, TemporaryFoldersStayOnTheBundlesFileSystem) {
    TempDir dir;
    make_bundle(dir / "app", "old");
    // A temporary base on the bundle's file system is kept as given.
    EXPECT_EQ(*temp_base_for(dir / "app", dir.path()), dir.path());
    // /proc is another file system: the folder beside the bundle is taken instead.
    EXPECT_EQ(*temp_base_for(dir / "app", "/proc"), dir.path());
    // A bundle that is a mount point of its own shares its file system with neither.
    auto refused = temp_base_for("/proc", "/tmp");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "temp directory is not on the same mount point as the app");
    // The current bundle of the test run is the folder holding the vorlu_unit_tests executable.
    auto bundle = current_bundle();
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(fs::exists(*bundle / "vorlu_unit_tests"));
}

} // namespace
} // namespace vorlu::updates::detail

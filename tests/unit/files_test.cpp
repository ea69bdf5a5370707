#include "support/files.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_util.h"

namespace vorlu::files {
namespace {

namespace fs = std::filesystem;
using vorlu::testing::TempFolder;

// Only a regular file is read or written: anything else in its place (a folder, a FIFO without a
// writer or reader, an endless device behind a link) gives none at once, and is left as it was.
TEST(Files, OnlyRegularFilesAreReadOrWritten) {
    TempFolder folder;
    const fs::path file = folder.path() / "file";
    const fs::path fifo = folder.path() / "fifo";
    const fs::path sub = folder.path() / "folder";
    const fs::path zero = folder.path() / "zero";
    ASSERT_TRUE(write_whole_file(file, std::string("a\0b", 3)));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(sub);
    fs::create_symlink("/dev/zero", zero);

    EXPECT_EQ(read_whole_file(file), std::string("a\0b", 3));
    ASSERT_TRUE(write_whole_file(file, "shorter"));
    EXPECT_EQ(read_whole_file(file), "shorter"); // the old content is gone, not overwritten
    EXPECT_EQ(read_whole_file(folder.path() / "missing"), std::nullopt);
    // Larger than asked for, or than any file of the program's own (a sparse giant): none.
    EXPECT_EQ(read_whole_file(file, 6), std::nullopt);
    EXPECT_EQ(read_whole_file(file, 7), "shorter");
    const fs::path giant = folder.path() / "giant";
    ASSERT_TRUE(write_whole_file(giant, "x"));
    fs::resize_file(giant, std::uintmax_t{20} << 30);
    EXPECT_EQ(read_whole_file(giant), std::nullopt);

    for (const fs::path& other : {fifo, sub, zero}) {
        EXPECT_EQ(read_whole_file(other), std::nullopt) << other;
        EXPECT_FALSE(write_whole_file(other, "x")) << other;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(sub) && fs::is_empty(sub));
}

} // namespace
} // namespace vorlu::files

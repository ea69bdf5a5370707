#include "support/os/bundle.h"

#include <array>
#include <cerrno>
#include <optional>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/unique_fd.h"

namespace vorlu::os {
namespace {

// The start of an ELF file's header up to e_machine, which follows e_type at the same place in
// both classes; none when the file is no ELF file.
using ElfHead = std::array<unsigned char, EI_NIDENT + 4>;

std::optional<ElfHead> elf_head(const std::filesystem::path& exe, int open_flags) {
    UniqueFd fd(::open(exe.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | open_flags));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    ElfHead head{};
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<size_t>(n);
    }
    if (head[EI_MAG0] != ELFMAG0 || head[EI_MAG1] != ELFMAG1 || head[EI_MAG2] != ELFMAG2 ||
        head[EI_MAG3] != ELFMAG3) {
        return std::nullopt;
    }
    return head;
}

} // namespace

BundleForm bundle_form() {
    return BundleForm::ProgramFolder;
}

// The class, byte order and machine of the program's ELF header against the running program's.
bool runs_on_this_machine(const std::filesystem::path& program) {
    // The running program's own file, even once another has taken its name; read at every check,
    // so that a read that failed once does not refuse every later update.
    const std::optional<ElfHead> own = elf_head("/proc/self/exe", 0);
    const auto theirs = elf_head(program, O_NOFOLLOW);
    if (!own || !theirs) {
        return false;
    }
    auto processor = [](const ElfHead& head) {
        return std::array{head[EI_CLASS], head[EI_DATA], head[EI_NIDENT + 2], head[EI_NIDENT + 3]};
    };
    return processor(*own) == processor(*theirs);
}

} // namespace vorlu::os

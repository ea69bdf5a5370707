#include "updates/unpack.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace vorlu::updates::detail {
namespace fs = std::filesystem;
namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The components of an archive path, with empty and "." components left out after the first,
// so that "./app/bin" keeps "." as the first component, as the top folder's place.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!part.empty() && (part != "." || parts.empty())) {
            parts.emplace_back(part);
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

bool has_dot_dot(const std::vector<std::string>& parts) {
    for (const auto& p : parts) {
        if (p == "..") {
            return true;
        }
    }
    return false;
}

// The entry's path inside the new bundle: the first component dropped. Empty for the top folder
// itself. None when the path is absolute or climbs with "..".
std::optional<std::string> inner_path(std::string_view archive_path) {
    if (archive_path.empty() || archive_path.front() == '/') {
        return std::nullopt;
    }
    auto parts = components(archive_path);
    if (has_dot_dot(parts)) {
        return std::nullopt;
    }
    std::string inner;
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == ".") {
            continue;
        }
        if (!inner.empty()) {
            inner += '/';
        }
        inner += parts[i];
    }
    return inner;
}

// Whether a symbolic link at `inner` (a path inside the bundle) with `target` stays inside.
bool link_stays_inside(const std::string& inner, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    auto base = components(inner);
    base.pop_back(); // the link's own name
    std::vector<std::string> where;
    for (const auto& p : base) {
        if (p != ".") {
            where.push_back(p);
        }
    }
    for (const auto& p : components(target)) {
        if (p == ".") {
            continue;
        }
        if (p == "..") {
            if (where.empty()) {
                return false;
            }
            where.pop_back();
        } else {
            where.push_back(p);
        }
    }
    return true;
}

Error refused(std::string_view path) {
    return make_error(fmt::format(
        "I/O error: the archive entry `{}` would be unpacked outside the update folder", path));
}

Error not_a_plain_entry(std::string_view path) {
    return make_error(fmt::format(
        "I/O error: the archive entry `{}` is neither a file, a folder nor a link", path));
}

// What a program folder may hold: files, folders and links. A device or a pipe made by the
// administrator's helper would stay there, and a later reader could be made to open it.
bool is_plain_entry(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) {
        return true; // a second name of an entry unpacked earlier, which passed this check
    }
    const auto type = archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

Error archive_failure(archive* a) {
    const char* why = archive_error_string(a);
    return make_error(fmt::format("I/O error: {}", why != nullptr ? why : "archive failure"));
}

Status copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) {
            return {};
        }
        if (rc < ARCHIVE_WARN) {
            return archive_failure(in);
        }
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
            return archive_failure(out);
        }
    }
}

} // namespace

Status unpack_archive(std::string_view bytes, const fs::path& dest) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // Entry paths are checked below and then made absolute under `dest`; libarchive refuses in
    // addition to write through a symbolic link or along a path with "..".
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(out.get());
    if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return archive_failure(in.get());
    }
    while (true) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) {
            break;
        }
        if (rc < ARCHIVE_WARN) {
            return archive_failure(in.get());
        }
        const char* raw_path = archive_entry_pathname(entry);
        const std::string path = raw_path != nullptr ? raw_path : "";
        auto inner = inner_path(path);
        if (!inner) {
            return refused(path);
        }
        if (inner->empty()) {
            continue; // the top folder itself: `dest` takes its place
        }
        if (!is_plain_entry(entry)) {
            return not_a_plain_entry(path);
        }
        // Nothing in the folder runs with its owner's rights, whoever unpacks it: the
        // administrator's helper would otherwise install a set-user-ID root program.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~mode_t{S_ISUID | S_ISGID});
        if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
            auto link_inner = inner_path(hardlink);
            if (!link_inner || link_inner->empty()) {
                return refused(path);
            }
            archive_entry_set_hardlink(entry, (dest / *link_inner).c_str());
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(*inner, target)) {
                return refused(path);
            }
        }
        archive_entry_set_pathname(entry, (dest / *inner).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
            return archive_failure(out.get());
        }
        if (archive_entry_size(entry) > 0) {
            if (auto ok = copy_data(in.get(), out.get()); !ok) {
                return ok;
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
            return archive_failure(out.get());
        }
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) {
        return archive_failure(out.get());
    }
    return {};
}

} // namespace vorlu::updates::detail

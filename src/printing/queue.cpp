// Raw printing through a print queue of the system print service.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "printing/detail.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vorlu::printing::detail {
namespace {

namespace fs = std::filesystem;

// Writes the job's file. The name is fresh, so the file is created, never opened: in a shared
// temporary folder another user could otherwise have placed a link under that name.
Status write_job_file(const fs::path& path, const Bytes& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return make_error(text::os_error_text(errno));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    if (const int error_number = files::write_all(fd, bytes); error_number != 0) {
        std::string failure = text::os_error_text(error_number);
        ::close(fd);
        // A part-written receipt is of no use to anyone and is not left lying about.
        ::unlink(path.c_str());
        return make_error(std::move(failure));
    }
    ::close(fd);
    return {};
}

} // namespace

Status send_to_queue(const fs::path& lp, const fs::path& temp_folder, const std::string& queue,
                     const Bytes& data) {
    const fs::path job_file = temp_folder / ("vorlu-receipt-" + uuid::new_v4() + ".bin");
    if (auto written = write_job_file(job_file, data); !written) {
        return written;
    }

    // The queue name is one argument after "-d": lp takes it as the name even when it
    // begins with "-", so it cannot add options of its own.
    auto result =
        process::run(lp, {"-d", queue, "-o", "raw", "-t", "Vorlu receipt", job_file.string()});
    std::error_code ignored;
    fs::remove(job_file, ignored);

    if (!result) {
        return make_error(result.error());
    }
    if (!result->success()) {
        const std::string err = text::to_utf8_lossy(result->err);
        return make_error(std::string(text::trim_white_space(err)));
    }
    return {};
}

} // namespace vorlu::printing::detail

// The update host's release answer: any body the endpoint sends, read and the download for this
// system chosen from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updates/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorlu::updates::detail;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    (void)check_rfc3339(bytes);
    const auto release = read_release(bytes);
    if (!release) {
        return 0;
    }
    if (!release->platforms && (!release->url || !release->signature)) {
        std::abort(); // a release without platforms names its download itself
    }
    for (const auto& [target, arch] :
         {std::pair{"linux", "x86_64"}, std::pair{"darwin", "aarch64"}}) {
        if (const auto download = choose_download(*release, platform_keys(target, arch))) {
            (void)check_url(download->url);
        }
    }
    return 0;
}

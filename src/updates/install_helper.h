// The administrator's install helper: the program itself, run as root by the system (pkexec on
// Linux) for one install of an update that the user may not put in place. It runs with another
// trust than the user's process: it trusts nothing of that process's and checks it all again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "support/result.h"

namespace vorlu::updates::detail {

// The first argument that makes the program its own install helper (`main` checks it before
// anything else): `vorlu-biz --install-update-as-administrator ARCHIVE SIGNATURE VERSION BUNDLE`,
// run as root by pkexec. SIGNATURE is Base64 of the minisign signature file.
inline constexpr std::string_view kHelperArgument = "--install-update-as-administrator";

// Any thread. Whether `main` hands the process to the helper: any argument, in any place, that
// starts with kHelperArgument, so that a form or place the helper does not take ("...=ARCHIVE",
// after another argument) ends in its usage error and never starts the desktop program with an
// administrator's rights.
inline bool is_helper_argument(std::string_view argument) {
    return argument.starts_with(kHelperArgument);
}

// The largest archive the helper reads; the program's own archive is a few MB.
inline constexpr std::uintmax_t kHelperArchiveLimitBytes = std::uintmax_t{256} << 20;

// What the user's process asks of the helper.
struct HelperRequest {
    std::filesystem::path archive_file;
    std::string signature; // Base64 of the minisign signature file
    std::string version;   // the version the update host announced
    std::filesystem::path bundle;
};

// What the helper trusts: its own folder, its own version, the public key built into it and the
// user it acts for (who asked pkexec for it).
struct HelperTrust {
    std::filesystem::path own_bundle;
    std::string pubkey;
    std::string own_version;
    uid_t user = 0;
};

// Any thread. The user the helper acts for: PKEXEC_UID's value as pkexec sets it, or the real user
// when it is not set; an error when it is set to anything but a user id.
Result<uid_t> helper_user(const char* pkexec_uid);

// The helper's main thread.
// The administrator's side of the install. Refuses unless `bundle` is absolute with no link,
// "." or ".." in it, is `own_bundle`, and is proven the program's own; unless every folder above
// it belongs to the administrator (or to the user the helper runs as) and nobody else may rename
// what it holds; and unless the folder that holds it belongs to the user the helper runs as and
// only that user may write it. Reads the archive once (a regular file of `trust.user`'s, opened
// without following a link, no larger than kHelperArchiveLimitBytes), verifies the bytes it read
// against the signature and the trusted public key; the trusted comment must name the version,
// which must agree with the announced one and be newer than its own. Unpacks them into a new
// private folder beside the bundle and checks that (check_new_bundle). The new folder takes the
// owner and group of the one it replaces, with no group or other write permission anywhere in
// it; the two are exchanged and the previous bundle is removed. Every step after the check of
// the folders works from the open folder that holds the bundle and never follows a link.
Status install_as_helper(const HelperRequest& request, const HelperTrust& trust);

// The main thread, before anything else starts. The helper's entry for `main`: the whole argument
// list, kHelperArgument first after the program. Returns the process's exit status; the error goes
// to standard error, where the program that ran pkexec reads it.
int run_install_helper(int argc, char** argv);

} // namespace vorlu::updates::detail

/*
 * Runs a program as the administrator through pkexec and turns the run into a Status. Success
 * passes; pkexec's not-authorised and failed codes become one authentication message; any other
 * failure carries the trimmed error output or, when that is empty, the exit status.
 */
#include "support/os/administrator.h"

#include <string>

#include <fmt/format.h>

#include "shell/linux/pkexec.h"
#include "support/text.h"

namespace vorlu::os {

Status pkexec_outcome(const process::Output& ran) {
    if (ran.success()) {
        return {};
    }
    if (ran.exit_code == kPkexecNotAuthorized || ran.exit_code == kPkexecFailed) {
        return make_error("Authentication failed or was cancelled");
    }
    std::string why(text::trim_white_space(ran.err));
    if (why.empty()) {
        why = fmt::format("the administrator's install ended with status {}",
                          ran.exit_code ? std::to_string(*ran.exit_code) : "none");
    }
    return make_error(why);
}

Status run_as_administrator(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
    std::vector<std::string> command{program.string()};
    command.insert(command.end(), args.begin(), args.end());
    // The program path is pkexec's first argument, followed by args unchanged.
    auto ran = process::run("/usr/bin/pkexec", command);
    if (!ran) {
        return Error{ran.error()};
    }
    return pkexec_outcome(*ran);
}

} // namespace vorlu::os

// The administrator's rights through polkit's pkexec: what its exit statuses mean.
#pragma once

#include "support/process.h"
#include "support/result.h"

namespace vorlu::os {

// pkexec's exit statuses for a refused or cancelled authorisation (and a helper it could not run).
inline constexpr int kPkexecNotAuthorized = 126;
inline constexpr int kPkexecFailed = 127;

// Any thread. What pkexec's run of a helper means, in run_as_administrator's words: success, a
// refused or cancelled authorisation, or the helper's own error text.
Status pkexec_outcome(const process::Output& ran);

} // namespace vorlu::os

#include "app/app.h"

namespace vorlu::app {

bool dispatch_command(shell::CommandRequest&& request) { return false; }

} // namespace vorlu::app

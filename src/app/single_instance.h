// One instance per user: a second launch hands its arguments to the running one and exits.
#pragma once

namespace vorlu::app {

// Called first while the application is built. When another instance runs, hands this
// process's arguments over and exits with status 0; otherwise starts listening for hand-overs.
void acquire_single_instance(int argc, char** argv);

} // namespace vorlu::app

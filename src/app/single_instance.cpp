#include "app/single_instance.h"

namespace vorlu::app {

void acquire_single_instance(int, char**) {}

} // namespace vorlu::app

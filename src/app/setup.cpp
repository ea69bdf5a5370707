#include "app/app.h"

namespace vorlu::app {

Status setup_app() {
    return {};
}

} // namespace vorlu::app

# Values of a test build: a separate identifier (its own folders and single-instance socket) and
# local panel origins that the integration tests serve. Production keeps the cache defaults.
set(VORLU_APP_IDENTIFIER "ir.vorlu.biz.desktop.test" CACHE STRING "" FORCE)
set(VORLU_PANEL_URL "http://127.0.0.1:47380" CACHE STRING "" FORCE)
set(VORLU_PANEL_DEV_URL "http://localhost:47381" CACHE STRING "" FORCE)

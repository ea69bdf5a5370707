// HTTP GET for the update exchange, through libcurl: the system's trust store (plus an extra CA
// bundle when the build names one), redirects, and the system's proxy settings.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Any thread; every call uses a client of its own. The error is the HTTP client's text.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept,
                              const std::string& ca_file);

// "404 Not Found": the status number and its standard reason phrase.
std::string status_text(long status);

} // namespace vorlu::updates::detail

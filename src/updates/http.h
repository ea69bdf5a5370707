// HTTP GET for the update exchange, through libcurl: the system's trust store (plus an extra CA
// bundle when the build names one), redirects, and the system's proxy settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/result.h"

namespace vorlu::updates::detail {

struct HttpResponse {
    long status = 0;
    std::string body;
};

// The most a body may hold, and what it is called in the error that refuses a larger one.
struct BodyLimit {
    std::string_view name; // "the update answer"
    size_t bytes;
};

// Any thread; every call uses a client of its own and may wait as long as the peer keeps
// sending. The error is the HTTP client's text, or "<name> is larger than <bytes> bytes".
Result<HttpResponse> http_get(const std::string& url, std::string_view accept,
                              const std::string& ca_file, const BodyLimit& limit);

// "404 Not Found": the status number and its standard reason phrase.
std::string status_text(long status);

} // namespace vorlu::updates::detail

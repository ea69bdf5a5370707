/*
 * Performs one HTTP GET with libcurl and returns the status and body, or an error text. http_get
 * builds a fresh easy handle per call, points its write callback at a BodySink that appends into
 * the returned response and enforces the byte limit, then runs the transfer synchronously. Size
 * refusals are reported before any other curl failure, so the caller sees the limit's name rather
 * than a generic write error. status_text only formats a status number with its reason phrase for
 * messages.
 */
#include "updates/http.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "config/identity.h"

namespace vorlu::updates::detail {
namespace {

// curl_global_init is not thread-safe, so call_once runs it a single time for the process before
// any handle is created, whichever thread calls first.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body as it arrives, refused once it would pass `limit` bytes.
struct BodySink {
    // Points at the response's own body, so the bytes land directly in what http_get returns.
    std::string* body;
    size_t limit;
    // Set only by append_body, so http_get can tell a refused body from other write failures.
    bool too_large = false;
};

// libcurl's write callback; it may be called many times per transfer, each with `size * count`
// bytes to append.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t n = size * count;
    std::string& body = *sink->body;
    // Written as a subtraction so it cannot overflow; body.size() never exceeds limit, so it
    // cannot underflow. With limit 100, body 90 and n 20: 20 > 10, refused.
    if (n > sink->limit - body.size()) {
        sink->too_large = true;
        // Makes curl_easy_perform stop with a write error instead of reading further.
        return CURL_WRITEFUNC_ERROR;
    }
    // Grown by doubling but never past the limit, so that a body near the limit does not
    // reserve twice its size.
    if (body.size() + n > body.capacity()) {
        // With capacity 16, size 10, n 10 and limit 25: max(32, 20) is 32, capped to 25.
        body.reserve(std::min(sink->limit, std::max(body.capacity() * 2, body.size() + n)));
    }
    body.append(data, n);
    return n;
}

// Free the handle and header list on every return path, including the early error returns.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

Result<HttpResponse> http_get(const std::string& url, std::string_view accept,
                              const std::string& ca_file, const BodyLimit& limit) {
    ensure_curl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        return make_error("failed to create the HTTP client");
    }
    const std::string accept_header = fmt::format("Accept: {}", accept);
    // The list must outlive curl_easy_perform, since libcurl keeps only the pointer; it is freed
    // when the function returns.
    std::unique_ptr<curl_slist, SlistDeleter> headers(
        curl_slist_append(nullptr, accept_header.c_str()));
    const std::string user_agent =
        fmt::format("{}-updater/{}", config::kExecutableName, config::kVersion);
    // Zeroed so an empty first byte shows that libcurl wrote no detail.
    char error_buffer[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    BodySink sink{&response.body, limit.bytes};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // Redirects are followed up to 10 hops, and both the first request and every redirect are held
    // to http and https.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which matters when calls run on several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // An announced length past the limit is refused before the body is read.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit.bytes));
    // No total time-out, but a peer that sends nothing for this long ends the transfer. The
    // low-speed check only starts once connected: the connect time-out gives a host that takes
    // the connection and never finishes the TLS handshake the same period (its default is 300 s).
    const auto no_progress_seconds = static_cast<long>(config::update_no_progress_seconds());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, no_progress_seconds);
    // A transfer slower than 1 byte per second for the whole no-progress period is aborted.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, no_progress_seconds);
    // With no CA file the library's default trust store alone is used.
    if (!ca_file.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    // Checked before rc, because a refusal in append_body surfaces as a plain write error code.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return make_error(fmt::format("{} is larger than {} bytes", limit.name, limit.bytes));
    }
    if (rc != CURLE_OK) {
        // The error buffer usually names the host or TLS detail; the generic code text is the
        // fallback.
        std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
        return make_error(fmt::format("error sending request for url ({}): {}", url, detail));
    }
    // Any status, including 404 or 500, is returned as a response; judging it is left to the
    // caller.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Numbers without a listed phrase keep the placeholder, so 299 becomes "299 <unknown status
// code>".
std::string status_text(long status) {
    const char* reason = "<unknown status code>";
    switch (status) {
    case 100:
        reason = "Continue";
        break;
    case 101:
        reason = "Switching Protocols";
        break;
    case 200:
        reason = "OK";
        break;
    case 201:
        reason = "Created";
        break;
    case 202:
        reason = "Accepted";
        break;
    case 203:
        reason = "Non Authoritative Information";
        break;
    case 204:
        reason = "No Content";
        break;
    case 205:
        reason = "Reset Content";
        break;
    case 206:
        reason = "Partial Content";
        break;
    case 300:
        reason = "Multiple Choices";
        break;
    case 301:
        reason = "Moved Permanently";
        break;
    case 302:
        reason = "Found";
        break;
    case 303:
        reason = "See Other";
        break;
    case 304:
        reason = "Not Modified";
        break;
    case 307:
        reason = "Temporary Redirect";
        break;
    case 308:
        reason = "Permanent Redirect";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 402:
        reason = "Payment Required";
        break;
    case 403:
        reason = "Forbidden";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 405:
        reason = "Method Not Allowed";
        break;
    case 406:
        reason = "Not Acceptable";
        break;
    case 407:
        reason = "Proxy Authentication Required";
        break;
    case 408:
        reason = "Request Timeout";
        break;
    case 409:
        reason = "Conflict";
        break;
    case 410:
        reason = "Gone";
        break;
    case 411:
        reason = "Length Required";
        break;
    case 412:
        reason = "Precondition Failed";
        break;
    case 413:
        reason = "Payload Too Large";
        break;
    case 414:
        reason = "URI Too Long";
        break;
    case 415:
        reason = "Unsupported Media Type";
        break;
    case 416:
        reason = "Range Not Satisfiable";
        break;
    case 417:
        reason = "Expectation Failed";
        break;
    case 418:
        reason = "I'm a teapot";
        break;
    case 421:
        reason = "Misdirected Request";
        break;
    case 422:
        reason = "Unprocessable Entity";
        break;
    case 423:
        reason = "Locked";
        break;
    case 424:
        reason = "Failed Dependency";
        break;
    case 426:
        reason = "Upgrade Required";
        break;
    case 428:
        reason = "Precondition Required";
        break;
    case 429:
        reason = "Too Many Requests";
        break;
    case 431:
        reason = "Request Header Fields Too Large";
        break;
    case 451:
        reason = "Unavailable For Legal Reasons";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 501:
        reason = "Not Implemented";
        break;
    case 502:
        reason = "Bad Gateway";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    case 504:
        reason = "Gateway Timeout";
        break;
    case 505:
        reason = "HTTP Version Not Supported";
        break;
    case 506:
        reason = "Variant Also Negotiates";
        break;
    case 507:
        reason = "Insufficient Storage";
        break;
    case 508:
        reason = "Loop Detected";
        break;
    case 510:
        reason = "Not Extended";
        break;
    case 511:
        reason = "Network Authentication Required";
        break;
    default:
        break;
    }
    return fmt::format("{} {}", status, reason);
}

} // namespace vorlu::updates::detail

// The local caller-ID endpoint: HTTP on 127.0.0.1, the number in the query key "phone" or
// "number", answered "ok" (200) or "number missing" (400).

#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <ctime>
#include <fmt/format.h>
#include <list>
#include <memory>
#include <vector>

#include "callerid/callerid.h"
#include "support/log.h"
#include "support/text.h"
#include "support/url.h"

namespace vorlu::callerid {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kReceiveTimeout = 10s;
constexpr int kBacklog = 128;
// A listener keeps a quarter of the process's descriptor limit in connections, within these
// bounds. Under a flood that opens a connection again as soon as it is closed, a newly accepted
// connection that has sent nothing is closed once the listener has taken as many newer ones as
// its limit: that span is all a caller has between its connect and its request's first byte, a
// few milliseconds at 128 (which a caller that waits for a processor can miss), some tens at 1024.
constexpr std::size_t kFewestConnections = 128;
constexpr std::size_t kMostConnections = 1024;
// A request line and headers of any real request fit; a larger head is answered 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After a failed accept (descriptors used up): wait before the next, doubling up to the longest.
constexpr auto kFirstAcceptRetry = 10ms;
constexpr auto kLongestAcceptRetry = 1s;
// How long a connection answered 431 is still read (and its bytes dropped) so that the client
// reads the answer before the connection closes, instead of a reset.
constexpr auto kLingerTimeout = 2s;
constexpr std::string_view kServerName = "vorlu-biz";
constexpr auto kHandOverTimeout = 2s;

// The HTTP listeners of this process that have not ended yet. A listener sleeps until a request
// comes or it is woken: start_caller_id wakes every outdated one, so it ends at once instead of
// polling the generation, and the program stays idle while nobody calls. A restart on the same
// port starts the new listener while the outdated one may still hold the port; the new one
// waits until the holder has closed its socket and then binds.
class ListenerRegistry {
public:
    struct Entry {
        std::uint64_t generation;
        std::uint16_t port;
        asio::io_context* io;
    };

    void add(Entry entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    void remove(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.generation == generation; });
        removed_.notify_all();
    }
    // Wakes every listener older than `generation`.
    void stop_older(std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            if (e.generation < generation) {
                e.io->stop();
            }
        }
    }
    // Stops an outdated holder of `port` and waits until it has closed its socket. False when
    // no older listener of this process holds the port.
    bool take_over(std::uint16_t port, std::uint64_t generation) {
        std::unique_lock lock(mutex_);
        auto older_holder = [&] {
            return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return e.port == port && e.generation < generation;
            });
        };
        auto it = older_holder();
        if (it == entries_.end()) {
            return false;
        }
        it->io->stop();
        return removed_.wait_for(lock, kHandOverTimeout,
                                 [&] { return older_holder() == entries_.end(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable removed_;
    std::vector<Entry> entries_;
};

ListenerRegistry& listeners() {
    static ListenerRegistry registry;
    return registry;
}

// The current time in the HTTP date form, in English whatever the process's locale.
std::string http_date() {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                       kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The URL's query, still encoded; none when the URL does not parse or has no query.
std::optional<std::string> query_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* query = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0) != CURLUE_OK || query == nullptr) {
        return std::nullopt;
    }
    std::string out(query);
    curl_free(query);
    return out;
}

// The number of the request target: the first "phone" or "number" pair of its query.
std::optional<std::string> number_in_target(std::string_view target) {
    const auto query = query_of("http://127.0.0.1" + std::string(target));
    if (!query) {
        return std::nullopt;
    }
    for (const auto& [key, value] : url::form_pairs(*query)) {
        if (key == "phone" || key == "number") {
            return normalize_phone(value);
        }
    }
    return std::nullopt;
}

std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

// Whether a TE header names the chunked coding.
bool asks_chunked(std::string_view te) {
    while (!te.empty()) {
        const std::size_t comma = te.find(',');
        std::string_view item = te.substr(0, comma);
        te = comma == std::string_view::npos ? std::string_view() : te.substr(comma + 1);
        item = item.substr(0, item.find(';'));
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (beast::iequals(beast::string_view(item.data(), item.size()), "chunked")) {
            return true;
        }
    }
    return false;
}

// The whole answer, written byte for byte.
std::string answer_text(const http::request_header<>& request, bool found) {
    const std::string_view body = found ? "ok" : "number missing";
    const bool chunked = request.version() == 11 && asks_chunked(view(request[http::field::te]));
    std::string out = fmt::format("HTTP/{}.{} {}\r\nServer: {}\r\nDate: {}\r\n"
                                  "Content-Type: text/plain; charset=UTF-8\r\n",
                                  request.version() / 10, request.version() % 10,
                                  found ? "200 OK" : "400 Bad Request", kServerName, http_date());
    out += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                   : fmt::format("Content-Length: {}\r\n", body.size());
    out += "\r\n";
    if (request.method() != http::verb::head) {
        out +=
            chunked ? fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body) : std::string(body);
    }
    return out;
}

// The answer to a request whose head passes kHeaderLimit; the connection closes after it.
std::string header_too_large_text() {
    constexpr std::string_view body = "request header too large";
    return fmt::format("HTTP/1.1 431 Request Header Fields Too Large\r\nServer: {}\r\nDate: {}\r\n"
                       "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       kServerName, http_date(), body.size(), body);
}

class Session;

// The open connections of one listener, on its own thread. A connection counts from its accept
// to its end; the ones that wait for the first byte of a request are kept in the order they
// began to wait.
class Connections {
public:
    explicit Connections(std::size_t limit) : limit_(limit) {}

    // Makes room for one more connection: of those that have sent nothing of a request yet, the
    // one that has waited longest is closed. A connection whose request has begun to arrive is
    // never closed for a newer one, which may well be idle. False when none can make way.
    bool make_room();
    void add() { ++count_; }
    // `session` waits for the first byte of a request from now on.
    void waiting(Session* session);
    // `session` no longer waits for a first byte.
    void busy(Session* session);
    void remove(Session* session) {
        busy(session);
        --count_;
    }

private:
    std::list<Session*> waiting_;
    std::size_t count_ = 0;
    std::size_t limit_;
};

// A body that is read and thrown away: only the target matters, and on a kept-alive connection
// the body must still be consumed to reach the next request.
struct DiscardBody {
    struct value_type {};
    struct reader {
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class Buffers> std::size_t put(const Buffers& buffers, beast::error_code& ec) {
            ec = {};
            return asio::buffer_size(buffers);
        }
        void finish(beast::error_code& ec) { ec = {}; }
    };
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, bool bring_to_front, Connections* connections = nullptr)
        : stream_(std::move(socket)), idle_timer_(stream_.get_executor()),
          bring_to_front_(bring_to_front), connections_(connections) {
        if (connections_ != nullptr) {
            connections_->add();
        }
    }
    ~Session() {
        if (connections_ != nullptr) {
            connections_->remove(this);
        }
    }

    void start() { read_request(); }

    // Whether bytes of the next request wait in the socket while the session has not yet
    // looked at them.
    bool request_arrived() const {
        beast::error_code ignored;
        return stream_.socket().available(ignored) > 0;
    }

    // Closes the connection to make way for a newer one; the pending wait ends with an error.
    void drop() {
        if (connections_ != nullptr) {
            connections_->remove(this);
            connections_ = nullptr;
        }
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    friend class Connections;

    void read_request() {
        parser_.emplace();
        // Any size: the body is thrown away and the receive time-out bounds the connection. (Boost
        // 1.74 compares the length with an empty limit as if it were exceeded, so no boost::none.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser_->header_limit(kHeaderLimit);
        deadline_ = std::chrono::steady_clock::now() + kReceiveTimeout;
        if (buffer_.size() > 0) {
            read_head(); // the next request came with the last one
            return;
        }
        // Nothing is read until the first byte is there, so that until then the request can
        // only be in the socket, where make_room sees it.
        idle_ = true;
        if (connections_ != nullptr) {
            connections_->waiting(this);
        }
        idle_timer_.expires_at(deadline_);
        idle_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec && self->idle_) {
                beast::error_code ignored;
                self->stream_.socket().close(ignored);
            }
        });
        stream_.socket().async_wait(
            tcp::socket::wait_read,
            [self = shared_from_this()](beast::error_code ec) { self->on_readable(ec); });
    }

    void on_readable(beast::error_code ec) {
        idle_ = false;
        idle_timer_.cancel();
        if (connections_ != nullptr) {
            connections_->busy(this);
        }
        if (ec) {
            return; // dropped, timed out or failed: closed without an answer
        }
        read_head();
    }

    void read_head() {
        stream_.expires_at(deadline_);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->on_request(ec);
                         });
    }

    void on_request(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            answer_too_large();
            return;
        }
        if (ec) {
            return; // a failed connection is dropped without an answer
        }
        const auto& request = parser_->get();
        const auto number = number_in_target(view(request.target()));
        if (number) {
            emit_caller_id(*number, "http", bring_to_front_);
        }
        // HTTP/1.0 clients get no keep-alive header, so their connection closes after the answer.
        keep_alive_ = request.version() == 11 && request.keep_alive();
        answer_ = answer_text(request.base(), number.has_value());
        stream_.expires_after(kReceiveTimeout);
        asio::async_write(stream_, asio::buffer(answer_),
                          [self = shared_from_this()](beast::error_code write_ec, std::size_t) {
                              self->on_written(write_ec);
                          });
    }

    // The head was too large to take: answer 431, then read what the client still sends until it
    // closes (or for a short while), so that the answer is not lost to a reset.
    void answer_too_large() {
        answer_ = header_too_large_text();
        stream_.expires_after(kReceiveTimeout);
        asio::async_write(stream_, asio::buffer(answer_),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  return;
                              }
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                              self->stream_.expires_after(kLingerTimeout);
                              self->drain();
                          });
    }

    void drain() {
        buffer_.consume(buffer_.size());
        stream_.async_read_some(buffer_.prepare(16384),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec) {
                                        self->drain();
                                    }
                                });
    }

    void on_written(beast::error_code ec) {
        if (ec) {
            return;
        }
        if (keep_alive_) {
            read_request();
            return;
        }
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    // Bounds the wait for a request's first byte, which the stream's own timer does not see.
    asio::steady_timer idle_timer_;
    std::chrono::steady_clock::time_point deadline_;
    bool idle_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<DiscardBody>> parser_;
    std::string answer_;
    bool keep_alive_ = false;
    bool bring_to_front_;
    Connections* connections_;
    // Its place among the connections that wait for a first byte, while it is one of them.
    std::optional<std::list<Session*>::iterator> waiting_at_;
};

void Connections::waiting(Session* session) {
    busy(session);
    session->waiting_at_ = waiting_.insert(waiting_.end(), session);
}

void Connections::busy(Session* session) {
    if (session->waiting_at_) {
        waiting_.erase(*session->waiting_at_);
        session->waiting_at_.reset();
    }
}

bool Connections::make_room() {
    if (count_ < limit_) {
        return true;
    }
    while (!waiting_.empty()) {
        Session* oldest = waiting_.front();
        // One whose request has just arrived leaves the list (it is read at once) and stays.
        busy(oldest);
        if (!oldest->request_arrived()) {
            oldest->drop(); // takes it off the count
            return true;
        }
    }
    return false;
}

// The accept loop of one listener and what it keeps between accepts.
class Acceptor {
public:
    Acceptor(tcp::acceptor& acceptor, Connections& connections, bool bring_to_front)
        : acceptor_(acceptor), retry_(acceptor.get_executor()), connections_(connections),
          bring_to_front_(bring_to_front) {}

    void accept_next() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
                return;
            }
            if (ec) {
                // Descriptors used up (or another passing failure): the connection waits in the
                // backlog meanwhile; accepting again at once would only spin on the same error.
                retry_.expires_after(delay_);
                delay_ =
                    std::min<std::chrono::steady_clock::duration>(delay_ * 2, kLongestAcceptRetry);
                retry_.async_wait([this](beast::error_code wait_ec) {
                    if (!wait_ec) {
                        accept_next();
                    }
                });
                return;
            }
            delay_ = kFirstAcceptRetry;
            if (connections_.make_room()) {
                std::make_shared<Session>(std::move(socket), bring_to_front_, &connections_)
                    ->start();
            }
            accept_next();
        });
    }

private:
    tcp::acceptor& acceptor_;
    asio::steady_timer retry_;
    std::chrono::steady_clock::duration delay_ = kFirstAcceptRetry;
    Connections& connections_;
    bool bring_to_front_;
};

beast::error_code open_listener(tcp::acceptor& acceptor, std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(kBacklog, ec);
    }
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

std::string error_text(const beast::error_code& ec) {
    if (ec.category() == asio::error::get_system_category()) {
        return text::os_error_text(ec.value());
    }
    return ec.message();
}

} // namespace

namespace detail {
void wake_outdated_http_listeners(std::uint64_t current_generation) {
    listeners().stop_older(current_generation);
}

std::size_t http_connection_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMostConnections;
    }
    return std::clamp<std::size_t>(limit.rlim_cur / 4, kFewestConnections, kMostConnections);
}
} // namespace detail

void detail::serve_http_connection(int fd, bool bring_to_front) {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    std::make_shared<Session>(std::move(socket), bring_to_front)->start();
    io.run();
}

void run_http_caller_id(std::uint64_t generation, std::uint16_t port, bool bring_to_front) {
    // Outlives the io_context, whose end takes the last sessions with it.
    Connections connections(detail::http_connection_limit());
    asio::io_context io;
    tcp::acceptor acceptor(io);
    beast::error_code ec = open_listener(acceptor, port);
    if (ec == asio::error::address_in_use && port != 0 && listeners().take_over(port, generation)) {
        ec = open_listener(acceptor, port);
    }
    if (ec) {
        log::warn(log::kTargetCallerId, fmt::format("caller id: cannot listen on 127.0.0.1:{}: {}",
                                                    port, error_text(ec)));
        return;
    }
    // Registered before the first look at the generation: a restart from here on wakes it.
    listeners().add({generation, port, &io});
    log::info(log::kTargetCallerId,
              fmt::format("caller id: listening on http://127.0.0.1:{}/call", port));

    Acceptor accepting(acceptor, connections, bring_to_front);
    accepting.accept_next();
    const auto keep_running = asio::make_work_guard(io);
    while (CALLER_ID_GENERATION.load() == generation) {
        io.run(); // until woken; a wake that came before this call makes it return at once
        io.restart();
    }

    beast::error_code ignored;
    acceptor.close(ignored);
    listeners().remove(generation);
    // Open connections close when their sessions go with the io_context.
}

} // namespace vorlu::callerid

#include "shell/gtk/frame_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorlu::shell::gtk {

void FrameSocket::open(int fd, GUnixFDSourceFunc callback, gpointer data) {
    close();
    fd_ = fd;
    GSource* source =
        g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(callback), data, nullptr);
    // GLib takes a source that may not recurse out of its poll set while it runs and puts it back
    // after, waking the loop both times: two writes and a read of the loop's wake-up descriptor
    // on every call and answer. Nothing here runs a nested main loop, so the watch may recurse.
    g_source_set_can_recurse(source, TRUE);
    in_watch_ = g_source_attach(source, nullptr);
    g_source_unref(source);
}

void FrameSocket::close() {
    if (in_watch_ != 0) {
        g_source_remove(in_watch_);
        in_watch_ = 0;
    }
    if (out_watch_ != 0) {
        g_source_remove(out_watch_);
        out_watch_ = 0;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    out_.clear();
    out_start_ = 0;
}

void FrameSocket::send(std::string_view frame) {
    if (fd_ < 0) {
        return;
    }
    out_.append(frame);
    if (out_watch_ == 0) {
        flush();
    }
}

bool FrameSocket::receive() {
    char buffer[65536];
    while (fd_ >= 0) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            reader_.feed(std::string_view(buffer, static_cast<size_t>(n)));
            if (static_cast<size_t>(n) < sizeof buffer) {
                return true; // all there was; the watch calls again when more comes
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false; // the peer closed its end, or the socket failed
        }
    }
    return false;
}

void FrameSocket::flush() {
    while (out_start_ < out_.size() && fd_ >= 0) {
        const ssize_t n =
            ::send(fd_, out_.data() + out_start_, out_.size() - out_start_, MSG_NOSIGNAL);
        if (n > 0) {
            // A large frame goes out in many pieces: move the rest to the front only once the
            // written part is the larger one, not after every piece.
            out_start_ += static_cast<size_t>(n);
            if (out_start_ == out_.size()) {
                out_.clear();
                out_start_ = 0;
            } else if (out_start_ > out_.size() / 2) {
                out_.erase(0, out_start_);
                out_start_ = 0;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (out_watch_ == 0) {
                out_watch_ = g_unix_fd_add(fd_, G_IO_OUT, on_writable, this);
            }
            return;
        } else {
            out_.clear();
            out_start_ = 0;
            return;
        }
    }
}

gboolean FrameSocket::on_writable(gint, GIOCondition, gpointer data) {
    auto* socket = static_cast<FrameSocket*>(data);
    socket->out_watch_ = 0;
    socket->flush();
    return G_SOURCE_REMOVE;
}

} // namespace vorlu::shell::gtk

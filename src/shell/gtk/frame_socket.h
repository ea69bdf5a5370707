// One end of a bridge socket on the GLib main loop (see shell/gtk/bridge_frames.h): frames written
// with back-pressure, bytes read into a FrameReader. Used by the program and by the bridge's
// web-process part alike; main thread only.
#pragma once

#include <string>
#include <string_view>

#include <glib-unix.h>

#include "shell/gtk/bridge_frames.h"

namespace vorlu::shell::gtk {

class FrameSocket {
public:
    FrameSocket() = default;
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;
    ~FrameSocket() { close(); }

    // Takes `fd` (a non-blocking stream socket) and calls `callback(fd, condition, data)` on the
    // main loop whenever bytes or the end of the stream arrive.
    void open(int fd, GUnixFDSourceFunc callback, gpointer data);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Queues `frame` and writes what the socket takes now; the rest goes once it takes more. A
    // failed write drops what is queued: the peer is gone, and the reading side learns so.
    void send(std::string_view frame);
    // Reads what has arrived into reader(); false at the end of the stream or on a failure.
    bool receive();
    bridge::FrameReader& reader() { return reader_; }

private:
    void flush();
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer data);

    int fd_ = -1;
    guint in_watch_ = 0;
    guint out_watch_ = 0;
    bridge::FrameReader reader_;
    std::string out_;           // bytes not yet written, from out_start_ on
    std::size_t out_start_ = 0;
};

} // namespace vorlu::shell::gtk

/*
 * Keeps, for each frame (a page and a browsing context), only the listeners of the newest document
 * seen there. Document numbers are compared, so a late call from an older document cannot change a
 * newer one's handlers.
 */
#include "shell/page_listeners.h"

#include <limits>

namespace vorlu::shell {

bool DocumentListeners::listen(DocumentRef from, const std::string& event, std::int64_t handler) {
    auto [it, made] = frames_.try_emplace({from.page, from.context});
    FrameListeners& frame = it->second;
    // With document 5 held, a listen call from document 4 returns false and leaves 5's handlers
    // alone.
    if (!made && from.document < frame.document) {
        return false;
    }
    if (made || from.document > frame.document) {
        frame.document = from.document;
        frame.handlers.clear();
    }
    frame.handlers[event].insert(handler);
    return true;
}

void DocumentListeners::unlisten(DocumentRef from, const std::string& event, std::int64_t handler) {
    auto frame = frames_.find({from.page, from.context});
    if (frame == frames_.end() || frame->second.document != from.document) {
        return;
    }
    auto it = frame->second.handlers.find(event);
    if (it != frame->second.handlers.end()) {
        it->second.erase(handler);
    }
}

void DocumentListeners::document_gone(DocumentRef document) {
    auto frame = frames_.find({document.page, document.context});
    // A gone notice for an older document is ignored, so a frame already on document 6 keeps its
    // listeners when document 5's notice arrives late.
    if (frame != frames_.end() && frame->second.document <= document.document) {
        frames_.erase(frame);
    }
}

void DocumentListeners::page_closed(std::uint64_t page) {
    // Keys sort by page first, so every context of the page lies between (page, 0) and (page,
    // max).
    frames_.erase(frames_.lower_bound({page, 0}),
                  frames_.upper_bound({page, std::numeric_limits<std::uint64_t>::max()}));
}

std::vector<DocumentListeners::Listening>
DocumentListeners::listening(const std::string& event) const {
    std::vector<Listening> out;
    for (const auto& [where, listeners] : frames_) {
        auto it = listeners.handlers.find(event);
        if (it != listeners.handlers.end() && !it->second.empty()) {
            out.push_back({{where.first, listeners.document, where.second}, &it->second});
        }
    }
    return out;
}

} // namespace vorlu::shell

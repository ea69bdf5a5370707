// The event listeners of the documents that a window has shown, each with the document it was
// subscribed from. Events are addressed to that document: a frame that has moved on to another
// document drops them, so events already on their way reach no one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorlu::shell {

// Where a document lives: the page (its channel to the program, numbered by the program), the
// document's number within that page (counted up by the page at each new document of any of its
// frames) and the browsing context that shows it (0 for the page's top one, else a frame inside
// the page).
struct DocumentRef {
    std::uint64_t page = 0;
    std::uint64_t document = 0;
    std::uint64_t context = 0;

    bool operator==(const DocumentRef&) const = default;
};

class DocumentListeners {
public:
    // A listen call of `from`. A newer document of a frame takes the frame's listeners over; an
    // older one's call is ignored (false), as that frame no longer shows it.
    bool listen(DocumentRef from, const std::string& event, std::int64_t handler);
    void unlisten(DocumentRef from, const std::string& event, std::int64_t handler);
    // The document has gone: it, and any older document of its frame, hears nothing more.
    void document_gone(DocumentRef document);
    // The page's socket has closed: its documents hear nothing more.
    void page_closed(std::uint64_t page);

    struct Listening {
        DocumentRef document;
        const std::set<std::int64_t>* handlers;
    };
    // The documents that listen to `event`, with their handlers of it.
    std::vector<Listening> listening(const std::string& event) const;

private:
    // Per frame of a page: the newest document that listened, and its handlers by event.
    struct FrameListeners {
        std::uint64_t document = 0;
        std::map<std::string, std::set<std::int64_t>> handlers;
    };
    // By page, then frame.
    std::map<std::pair<std::uint64_t, std::uint64_t>, FrameListeners> frames_;
};

} // namespace vorlu::shell

// The event listeners of the document that a window shows, with the document they were
// subscribed from. Events are addressed to that document: when the window moves on to another
// one, events already on their way reach no one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace vorlu::shell {

// Where a document lives: the page (a bridge socket, numbered by the program) and the
// document's number within that page (counted up by the page at each new document).
struct DocumentRef {
    std::uint64_t page = 0;
    std::uint64_t document = 0;

    bool operator==(const DocumentRef&) const = default;
};

class DocumentListeners {
public:
    // A listen call of `from`. A document other than the one listened from takes the listeners
    // over, unless it is an older document of the same page, whose call is ignored (false).
    bool listen(DocumentRef from, const std::string& event, std::int64_t handler);
    void unlisten(DocumentRef from, const std::string& event, std::int64_t handler);
    // A new document was committed: it has no listeners yet.
    void clear();

    // The document that listens, and its handlers of `event` (none: nobody listens).
    const std::set<std::int64_t>* handlers(const std::string& event) const;
    DocumentRef owner() const { return owner_; }

private:
    DocumentRef owner_;
    std::map<std::string, std::set<std::int64_t>> handlers_;
};

} // namespace vorlu::shell

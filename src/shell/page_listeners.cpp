#include "shell/page_listeners.h"

namespace vorlu::shell {

bool DocumentListeners::listen(DocumentRef from, const std::string& event, std::int64_t handler) {
    auto [it, made] = pages_.try_emplace(from.page);
    PageListeners& page = it->second;
    if (!made && from.document < page.document) {
        return false;
    }
    if (made || from.document > page.document) {
        page.document = from.document;
        page.handlers.clear();
    }
    page.handlers[event].insert(handler);
    return true;
}

void DocumentListeners::unlisten(DocumentRef from, const std::string& event, std::int64_t handler) {
    auto page = pages_.find(from.page);
    if (page == pages_.end() || page->second.document != from.document) {
        return;
    }
    auto it = page->second.handlers.find(event);
    if (it != page->second.handlers.end()) {
        it->second.erase(handler);
    }
}

void DocumentListeners::page_closed(std::uint64_t page) {
    pages_.erase(page);
}

std::vector<DocumentListeners::Listening>
DocumentListeners::listening(const std::string& event) const {
    std::vector<Listening> out;
    for (const auto& [page, listeners] : pages_) {
        auto it = listeners.handlers.find(event);
        if (it != listeners.handlers.end() && !it->second.empty()) {
            out.push_back({{page, listeners.document}, &it->second});
        }
    }
    return out;
}

} // namespace vorlu::shell

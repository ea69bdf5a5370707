#include "shell/page_listeners.h"

namespace vorlu::shell {

bool DocumentListeners::listen(DocumentRef from, const std::string& event, std::int64_t handler) {
    if (!(from == owner_)) {
        if (from.page == owner_.page && from.document < owner_.document) {
            return false;
        }
        handlers_.clear();
        owner_ = from;
    }
    handlers_[event].insert(handler);
    return true;
}

void DocumentListeners::unlisten(DocumentRef from, const std::string& event, std::int64_t handler) {
    if (!(from == owner_)) {
        return;
    }
    auto it = handlers_.find(event);
    if (it != handlers_.end()) {
        it->second.erase(handler);
    }
}

void DocumentListeners::clear() {
    handlers_.clear();
}

const std::set<std::int64_t>* DocumentListeners::handlers(const std::string& event) const {
    auto it = handlers_.find(event);
    return it == handlers_.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace vorlu::shell

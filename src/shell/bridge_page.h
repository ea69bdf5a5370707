// The page side of the command bridge and what the program knows its own pages by, the same for
// every web view: the script that gives each page window.__VORLU__, the run's key that the script
// puts into every call, and the origin of the program's own pages.
#pragma once

#include <string>
#include <string_view>

namespace vorlu::shell::bridge {

// The scheme of the program's own pages: the boot page is vorlu://localhost/index.html and its
// origin is the program's own ("local") origin.
inline constexpr const char* kAppScheme = "vorlu";
inline constexpr const char* kAppOrigin = "vorlu://localhost";

// Any thread. The URL of the program's own page at `path` ("index.html" or "/index.html").
std::string app_page_url(std::string_view path);

// Any thread. A fresh key for this run: 48 hexadecimal digits from the system's random source.
// Ends the process when there is none, as the bridge cannot be made safe without one.
std::string make_bridge_key();

// Any thread. The script injected at document start in the page's own world, in every frame. It
// defines window.__VORLU__ with invoke/listen/unlisten/emit/emitTo and sends each call, stamped
// with `key`, as a DOM CustomEvent "vorlu:invoke" carrying the call's JSON text on its own
// frame's document; the platform's relay in that frame cancels the event of a call it takes and
// hands answers and events back as "vorlu:answer" and "vorlu:event" events.
std::string page_script(std::string_view key);

// The relay, which the platform layer runs in every frame in a script world of its own, out of
// the page's reach. Called with the layer's send(origin, url, callText) function; answers the
// function that hands an answer ("vorlu:answer") or an event ("vorlu:event") to the page's
// bridge script. It takes a call by cancelling its event, which tells the page's script that a
// relay has it.
//
// A call is stamped with the document's own origin, not its URL's: a sandboxed document has an
// opaque one ("null") whatever its URL, and the program trusts the URL only where they agree.
// This world's `self` and its getters are out of the page's reach.
//
// document.open() erases every listener of the document, this world's too, and replaces the
// document's children: seeing them replaced, the relay listens again.
inline constexpr const char* kRelayScript = R"JS((function (send) {
  "use strict";
  var doc = document;
  function relay(e) {
    if (typeof e.detail !== "string") return;
    e.preventDefault();
    send(String(self.origin), String(location.href), e.detail);
  }
  function attend() { doc.addEventListener("vorlu:invoke", relay); }
  attend();
  new MutationObserver(attend).observe(doc, { childList: true });
  return function (kind, text) {
    doc.dispatchEvent(new CustomEvent(kind, { detail: text }));
  };
}))JS";

} // namespace vorlu::shell::bridge

/*
 * Builds what each page needs to reach the program: the injected bridge script with this run's key
 * written into it, the key itself, and the URLs of the program's own pages. page_script copies the
 * fixed script text and puts the key from make_bridge_key in place of every key mark, so every
 * call the script sends carries it. In the script, invoke sends each call as a cancelable event
 * and keeps its promise under the call's id until an answer event with that id arrives. listen
 * draws its handler ids from the same counter and registers them through invoke.
 */
#include "shell/bridge_page.h"

#include <fmt/format.h>

#include "support/random.h"

namespace vorlu::shell::bridge {
namespace {

// The per-run key replaces @KEY@.
constexpr std::string_view kKeyMark = "@KEY@";

// The own-property check makes a second injection into the same window do nothing. Call ids and
// handler ids share one counter, so they never collide. toBase64 converts in chunks of 0x8000
// bytes, so apply is never handed one argument per byte of a large buffer. window.__VORLU__ is
// defined as non-writable and non-configurable, and its object is frozen, so page code cannot
// replace or change it.
constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__VORLU__")) return;
  var KEY = "@KEY@";
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  var doc = document;

  function toBase64(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // Whether a relay took the call: it cancels the event of a call it takes.
  function send(call) {
    return !doc.dispatchEvent(
      new CustomEvent("vorlu:invoke", { detail: JSON.stringify(call), cancelable: true }));
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var call = { id: id, cmd: String(command), key: KEY };
      if (args instanceof ArrayBuffer) {
        call.bytes = toBase64(new Uint8Array(args));
      } else if (ArrayBuffer.isView(args)) {
        call.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        call.args = args === undefined ? {} : args;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        if (!send(call)) retry(id, call);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  // No relay took the call: document.open() has erased the document's listeners, the relay's as
  // well, which comes back once the document's new children are in. One more try after a task.
  function retry(id, call) {
    setTimeout(function () {
      var entry = pending.get(id);
      if (!entry) return;
      var taken;
      try {
        attend();
        taken = send(call);
      } catch (e) {
        taken = false;
      }
      if (!taken) {
        pending.delete(id);
        entry.reject("Command " + call.cmd + " not sent: the bridge is not attached to this document");
      }
    }, 0);
  }

  function onAnswer(e) {
    var answer;
    try { answer = JSON.parse(e.detail); } catch (err) { return; }
    var entry = pending.get(answer.id);
    if (!entry) return;
    pending.delete(answer.id);
    if (answer.ok) entry.resolve(answer.value); else entry.reject(answer.error);
  }

  function onEvent(e) {
    var message;
    try { message = JSON.parse(e.detail); } catch (err) { return; }
    message.ids.forEach(function (id) {
      var handler = handlers.get(id);
      if (handler) handler({ event: message.event, id: id, payload: message.payload });
    });
  }

  // document.open() erases the document's listeners and replaces its children; answers to the
  // calls in flight and events still come, so the listeners go back on (adding them again while
  // they are on changes nothing).
  function attend() {
    doc.addEventListener("vorlu:answer", onAnswer);
    doc.addEventListener("vorlu:event", onEvent);
  }
  attend();
  new MutationObserver(attend).observe(doc, { childList: true });

  function listen(event, handler) {
    var id = nextId++;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      return function unlisten() { return unlistenId(event, id); };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function unlistenId(event, id) {
    handlers.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  Object.defineProperty(window, "__VORLU__", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      unlisten: unlistenId,
      emit: function (event, payload) {
        return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to",
                      { target: target, event: event, payload: payload === undefined ? null : payload });
      }
    }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";

} // namespace

std::string app_page_url(std::string_view path) {
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return fmt::format("{}/{}", kAppOrigin, path);
}

std::string make_bridge_key() {
    return random::hex(24);
}

std::string page_script(std::string_view key) {
    std::string script(kPageScript);
    // The next search starts past the text just inserted. A key that itself contains the mark is
    // therefore never searched again, and the loop cannot run forever. For example, a 4-character
    // key put in at position p makes the search resume at p+4.
    for (auto at = script.find(kKeyMark); at != std::string::npos;
         at = script.find(kKeyMark, at + key.size())) {
        script.replace(at, kKeyMark.size(), key);
    }
    return script;
}

} // namespace vorlu::shell::bridge

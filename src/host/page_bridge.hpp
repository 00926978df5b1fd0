#pragma once
// The script every page of every window gets before its own scripts run: `window.__MIREVA__` with
// `core.invoke` and `event.listen`, the only two functions pages use to reach the core.
//
// A command travels as the JSON text {"cmd": name, "args": {...}, "token": t} to the script message handler "mireva";
// the answer comes back as the JSON text {"ok": true, "value": ...} or {"ok": false, "error": "text"}, and the
// page's promise rejects with the plain text. Listening is itself a command ("plugin:event|listen"), so the
// host's access check decides which pages may hear events. Events arrive through __MIREVA_DELIVER__ with the
// payload as an argument, never spliced into script source.

#include <string>
#include <string_view>

namespace mireva::host {

inline constexpr const char* kMessageHandlerName = "mireva";

// Where the bridge script holds the window's frame token. The host gives every webview a random token and
// injects the bridge into the top frame only; a message without the token (any subframe posting to the
// handler directly) is refused, so only the top frame can send commands.
inline constexpr std::string_view kFrameTokenPlaceholder = "__MIREVA_FRAME_TOKEN__";

// What both bridges share: the command path from the page to the core. Opens the script's function body, so
// each bridge adds only what it offers and closes the function.
inline constexpr std::string_view kBridgeCommandPath = R"JS((() => {
  'use strict';
  if (window.__MIREVA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mireva;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const token = '__MIREVA_FRAME_TOKEN__';
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  const failure = (error) => { throw String(error && error.message ? error.message : error); };
  const answer = (raw) => {
    const envelope = parse(raw);
    if (envelope.ok) return envelope.value;
    throw envelope.error;
  };
  // Plain promise chaining rather than an async function: one microtask turn fewer per command.
  function call(cmd, args) {
    let sent;
    try {
      sent = post(stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args, token }));
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return sent.then(answer, failure);
  }
)JS";

inline constexpr std::string_view kPageBridgeRest = R"JS(
  const listeners = new Map();
  async function listen(event, handlerFn, options) {
    const name = String(event);
    const target = options && options.target !== undefined ? String(options.target) : undefined;
    if (!listeners.has(name)) await call('plugin:event|listen', { event: name });
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = { handler: handlerFn, target };
    entries.add(entry);
    return () => {
      if (!entries.delete(entry) || entries.size !== 0 || listeners.get(name) !== entries) return;
      listeners.delete(name);
      call('plugin:event|unlisten', { event: name }).catch(() => {});
    };
  }

  function deliver(event, payloadText, target) {
    const entries = listeners.get(event);
    if (!entries) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(entries)) {
      if (entry.target !== undefined && entry.target !== target) continue;
      try {
        entry.handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }

  Object.defineProperty(window, '__MIREVA_DELIVER__', { value: deliver });
  Object.defineProperty(window, '__MIREVA__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: (cmd, args) => call(cmd, args) }),
      event: Object.freeze({ listen }),
    }),
  });
})();
)JS";

// The bridge of a hosted mini-app's guest page: the same command path, nothing else (guests hear no
// events). The guest page script and the mini-app's own code share the page, so whatever the bridge offers
// the mini-app has too; the core decides what each command may do.
inline constexpr std::string_view kGuestBridgeRest = R"JS(
  Object.defineProperty(window, '__MIREVA__', {
    value: Object.freeze({ core: Object.freeze({ invoke: (cmd, args) => call(cmd, args) }) }),
  });
})();
)JS";

// A bridge script carrying its webview's frame token (hex, so nothing needs escaping).
inline std::string bridge_script_with_token(std::string_view rest, std::string_view token) {
    std::string script(kBridgeCommandPath);
    script.append(rest);
    script.replace(script.find(kFrameTokenPlaceholder), kFrameTokenPlaceholder.size(), token);
    return script;
}
inline std::string page_bridge_script(std::string_view token) {
    return bridge_script_with_token(kPageBridgeRest, token);
}
inline std::string guest_bridge_script(std::string_view token) {
    return bridge_script_with_token(kGuestBridgeRest, token);
}

inline constexpr const char* kDeliverEventScript =
    "window.__MIREVA_DELIVER__ && window.__MIREVA_DELIVER__(event, payload, target);";

}  // namespace mireva::host

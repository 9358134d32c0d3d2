/*
 * Builds the script that links a page to the native host. A page dispatches an invoke event
 * holding a call id, a newline and the request; the script posts it to the message handler and
 * sends the promise's result back as a reply event. Large results come as pieces through `part`,
 * each acknowledged with a "taken" message. The maps `parts` and `waiting` let a reply and its
 * pieces arrive in either order: with "#3:" in front and two pieces counted, the reply is held
 * until the third call of `part`.
 */
#include "host/bridge_script.hpp"

namespace dovrelan::host {

namespace {

// Runs in a private script world of the top frame only. The page never sees the message handler:
// it talks to this script through DOM events carrying text, and this script relays only while the
// document is our own origin.
constexpr const char* kBridgeScript = R"JS((() => {
  const ORIGIN = "__ORIGIN__";
  if (window.top !== window || location.origin !== ORIGIN) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.__HANDLER__;
  if (!handler) return;
  const send = (detail) => document.dispatchEvent(new CustomEvent("dovrelan:reply", { detail }));
  const reply = (id, ok, text) => send(id + ":" + (ok ? "1" : "0") + ":" + text);
  const parts = new Map();    // call id -> pieces passed on
  const waiting = new Map();  // call id -> its reply, held until its pieces are all passed on
  document.addEventListener("dovrelan:invoke", (e) => {
    if (location.origin !== ORIGIN || typeof e.detail !== "string") return;
    const nl = e.detail.indexOf("\n");
    if (nl < 0) return;
    const id = e.detail.slice(0, nl);
    // The host answers with the reply's whole text, the call's id in front, so a large result
    // reaches the page as the very string that crossed, not as another copy joined here.
    const answer = (s) => { if (s.startsWith(id + ":")) send(s); else reply(id, s[0] === "1", s.slice(1)); };
    handler.postMessage("invoke\n" + e.detail).then(
      (r) => {
        const s = String(r);
        // "#N:" in front: the reply follows N pieces, and goes to the page only after them.
        const m = /^#(\d+):/.exec(s);
        if (!m) return answer(s);
        const rest = s.slice(m[0].length);
        if ((parts.get(id) || 0) >= Number(m[1])) { parts.delete(id); answer(rest); }
        else waiting.set(id, { count: Number(m[1]), finish: () => answer(rest) });
      },
      (err) => { parts.delete(id); waiting.delete(id); reply(id, false, String((err && err.message) || err)); });
  });
  document.addEventListener("dovrelan:ready", () => {
    if (location.origin === ORIGIN) handler.postMessage("ready\n");
  });
  Object.defineProperty(window, "__dovrelanBridge", { value: Object.freeze({
    deliver(text) { document.dispatchEvent(new CustomEvent("dovrelan:event", { detail: text })); },
    part(id, text) {
      const count = (parts.get(id) || 0) + 1;
      parts.set(id, count);
      // The text is passed on as it came (it names its call itself): joining anything to it here
      // would make the page copy a piece of megabytes once more before it can parse it.
      document.dispatchEvent(new CustomEvent("dovrelan:part", { detail: text }));
      // The host sends a call's next piece once this one is taken and the page's next frame has
      // begun: taking a piece of megabytes holds the page for tens of milliseconds, and pieces that
      // came in a row held it for several frames' worth without a frame between them. The next one
      // can only be taken once that frame is drawn, and asked for from the frame it does not wait
      // behind the page's own tasks queued meanwhile (the slices of this one). A hidden page draws
      // no frames, and one hidden meanwhile stops drawing: a second ends the wait.
      let taken = false;
      const take = () => { if (!taken) { taken = true; handler.postMessage("taken\n" + id); } };
      if (document.hidden) take();
      else {
        requestAnimationFrame(take);
        setTimeout(take, 1000);
      }
      const held = waiting.get(id);
      if (held && count >= held.count) { waiting.delete(id); parts.delete(id); held.finish(); }
    }
  }) });
})();)JS";

// Works on its own copy of the text, left to right. `from` must not be empty, since an empty
// string is found at every position and the search would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

// Both values go into the script as they are, without escaping: `origin` lands inside a
// double-quoted string, and `handler` follows a dot as a property name, so it has to be a valid
// JavaScript identifier.
std::string bridge_script(std::string_view origin, std::string_view handler) {
  // The origin goes in first, so the second pass also runs over its text.
  return replace_all(replace_all(kBridgeScript, "__ORIGIN__", origin), "__HANDLER__", handler);
}

}  // namespace dovrelan::host

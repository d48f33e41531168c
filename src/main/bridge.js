// The shell's object in the page, put there before the page's own scripts run:
// the command call, the event listener, the address of a custom scheme, the
// program's version and the origin of the listener that videos play from
// (passed in by the program as RIDEZ_VERSION and RIDEZ_MEDIA; null without).
(() => {
  "use strict";
  if (window.__RIDEZ__) return;
  const channel = window.webkit.messageHandlers.ridez;
  const listeners = new Map();
  const version = typeof RIDEZ_VERSION === "string" ? RIDEZ_VERSION : null;
  const mediaOrigin = typeof RIDEZ_MEDIA === "string" ? RIDEZ_MEDIA : null;

  // Resolves with the command's answer; rejects with its error text.
  function invoke(cmd, args) {
    return channel.postMessage({ cmd: String(cmd), args: args ?? {} }).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
      return answer.ok;
    });
  }

  // The handler receives the event's payload; the result stops listening.
  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const set = listeners.get(name);
    set.add(handler);
    return () => set.delete(handler);
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function convertFileSrc(path, scheme) {
    return `${scheme}://localhost/${encodeURIComponent(path)}`;
  }

  Object.defineProperty(window, "__RIDEZ__", {
    value: Object.freeze({ invoke, listen, convertFileSrc, deliver, version, mediaOrigin }),
    writable: false,
    configurable: false,
  });
})();

// The shell's object in the page, put there before the page's own scripts run:
// the command call with the collection of a later answer, the event listener,
// the address of a custom scheme, the program's version and the origin of the
// listener that videos play from (passed in by the program as RIDEZ_VERSION
// and RIDEZ_MEDIA; null without).
(() => {
  "use strict";
  if (window.__RIDEZ__) return;
  const channel = window.webkit.messageHandlers.ridez;
  const listeners = new Map();
  const version = typeof RIDEZ_VERSION === "string" ? RIDEZ_VERSION : null;
  const mediaOrigin = typeof RIDEZ_MEDIA === "string" ? RIDEZ_MEDIA : null;

  // Calls not answered yet, by their id. A command that answers at once does
  // so in the reply to its message; one that takes longer replies with
  // nothing, and the program calls `collect` when its answer is ready, which
  // comes as the reply to the collecting message. The ids of one document
  // differ from those of any other, so an answer to an earlier document's
  // call never settles a call of this one.
  const waiting = new Map();
  const page = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join("");
  let calls = 0;

  function settle(id, reply) {
    const call = waiting.get(id);
    if (!call || typeof reply !== "string") return;
    waiting.delete(id);
    try {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, "err")) call.reject(answer.err);
      else call.resolve(answer.ok);
    } catch (e) {
      call.reject(e);
    }
  }

  // Resolves with the command's answer; rejects with its error text.
  function invoke(cmd, args) {
    const id = `${page}.${++calls}`;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      channel.postMessage({ cmd: String(cmd), args: args ?? {}, call: id }).then(
        (reply) => settle(id, reply),
        (e) => {
          if (waiting.delete(id)) reject(e);
        }
      );
    });
  }

  function collect(id) {
    const key = String(id);
    if (!waiting.has(key)) return;
    channel.postMessage({ collect: key }).then(
      (reply) => settle(key, reply),
      () => {}
    );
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
    value: Object.freeze({ invoke, listen, convertFileSrc, deliver, collect, version, mediaOrigin }),
    writable: false,
    configurable: false,
  });
})();

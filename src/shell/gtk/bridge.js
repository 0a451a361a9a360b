// The page bridge, installed before any script of the page runs. The host appends the
// call with its settings object: `(...)({"trustPage": "...", "shareLink": "...", ...});`.
//
// Every request goes to the host's script message handler "corvane", which answers each
// one: invoke resolves with the command's JSON result or rejects with its text; events
// from the host arrive through __corvaneDeliver.
((settings) => {
  "use strict";
  const handler = window.webkit.messageHandlers.corvane;
  const post = (message) => handler.postMessage(message);
  const listeners = new Map();  // event name -> Set of wrapped handlers

  const bridge = Object.freeze({
    settings: Object.freeze({ ...settings }),
    invoke: (command) => post({ kind: "invoke", command: String(command) }),
    listen: async (event, callback) => {
      const name = String(event);
      const wrapped = (payload) => callback({ event: name, payload });
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(wrapped);
      return () => {
        listeners.get(name)?.delete(wrapped);
      };
    },
    emit: (event, payload) =>
      post({ kind: "emit", event: String(event), payload: payload === undefined ? null : JSON.stringify(payload) }),
    writeText: (text) => post({ kind: "clipboard", text: String(text) }),
  });

  Object.defineProperty(window, "corvaneBridge", { value: bridge });
  Object.defineProperty(window, "__corvaneDeliver", {
    value: (event, payloadJson) => {
      const targets = listeners.get(event);
      if (!targets) return;
      const payload = JSON.parse(payloadJson);
      for (const wrapped of [...targets]) {
        try {
          wrapped(payload);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
})

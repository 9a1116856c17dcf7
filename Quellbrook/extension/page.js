// Runs in the page's world: offers the page window.quellbrook with
//   dispatchMessage(name, userInfo)          sends a named message with a dictionary
//   addEventListener("message", listener)    listener({name, message}) for each reply
// Safe to run twice: a page that has the entry points keeps them.
(() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "quellbrook")) return;
  const origin = window.location.origin;
  const listeners = [];
  const api = {
    dispatchMessage(name, userInfo) {
      window.postMessage({quellbrook: "request", name: String(name), userInfo: userInfo || {}}, origin);
    },
    addEventListener(type, listener) {
      if (type === "message" && typeof listener === "function") listeners.push(listener);
    },
  };
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (!data || data.quellbrook !== "reply" || typeof data.name !== "string") return;
    for (const listener of listeners) {
      try {
        listener({name: data.name, message: data.userInfo});
      } catch (e) {
        console.error(e);
      }
    }
  });
  Object.defineProperty(window, "quellbrook", {value: Object.freeze(api)});
})();

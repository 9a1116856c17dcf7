// Relays between the page's window.quellbrook and the service worker. Only messages that the
// page posted to itself, from its own origin, are passed on.
(() => {
  "use strict";
  const origin = window.location.origin;

  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (!data || data.quellbrook !== "request" || typeof data.name !== "string") return;
    if (typeof data.userInfo !== "object" || data.userInfo === null || Array.isArray(data.userInfo)) return;
    chrome.runtime.sendMessage({name: data.name, userInfo: data.userInfo}).catch(() => {});
  });

  chrome.runtime.onMessage.addListener((message, sender) => {
    if (sender.id !== chrome.runtime.id || !message || typeof message.name !== "string") return;
    window.postMessage({quellbrook: "reply", name: message.name, userInfo: message.userInfo}, origin);
  });
})();

// Relays between the page's window.quellbrook and the service worker. Only messages that the
// page posted to itself, from its own origin, are passed on. Safe to run twice (the service
// worker also injects it into pages that were open before the extension was installed or
// updated): a relay that still reaches the extension stays, an orphaned one gives way.
(() => {
  "use strict";
  const previous = globalThis.__quellbrookRelay;
  if (previous && previous.connected()) return;
  const relay = {
    connected() {
      try {
        return Boolean(chrome.runtime && chrome.runtime.id);
      } catch (e) {
        return false;
      }
    },
  };
  globalThis.__quellbrookRelay = relay;
  const current = () => globalThis.__quellbrookRelay === relay;
  const origin = window.location.origin;

  // Functions that are not answered.
  const NO_REPLY = new Set(["EndProcess", "SignRelease"]);
  // The extension cannot be reached (it was updated, reloaded or removed): the page gets the
  // failure answer instead of waiting for one that never comes.
  function reportLost(name) {
    console.warn("Quellbrook: the extension cannot be reached; " + name + " fails");
    if (NO_REPLY.has(name)) return;
    const userInfo = name === "StartProcess"
      ? {versionNo: ""}
      : {result: "E_FAIL", errorCode: "HE00242E", errCode: "HE00242E", detailErrorInfo: "00000-0000000-HE00242E"};
    window.postMessage({quellbrook: "reply", name: "Recv" + name, userInfo}, origin);
  }

  window.addEventListener("message", (event) => {
    if (!current() || event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (!data || data.quellbrook !== "request" || typeof data.name !== "string") return;
    if (typeof data.userInfo !== "object" || data.userInfo === null || Array.isArray(data.userInfo)) return;
    const name = data.name;
    try {
      chrome.runtime.sendMessage({name, userInfo: data.userInfo}).then(
        (answer) => {
          if (!answer || answer.accepted !== true) reportLost(name);
        },
        () => reportLost(name));
    } catch (e) {
      reportLost(name);
    }
  });

  chrome.runtime.onMessage.addListener((message, sender) => {
    if (!current() || sender.id !== chrome.runtime.id || !message || typeof message.name !== "string") return;
    window.postMessage({quellbrook: "reply", name: message.name, userInfo: message.userInfo}, origin);
  });
})();

// Holds one native port per tab, passes the tab's page messages to the host and its replies back
// to the tab; replies that the host sent in chunks are joined first.
"use strict";

const HOST = "org.norvo.quellbrook";
const MAX_CHUNKS = 4096;

// The content scripts' match patterns, as regular expressions over page URLs (any port).
const allowedPages = chrome.runtime.getManifest().content_scripts.flatMap((c) => c.matches).map((pattern) => {
  const m = /^(\*|https?):\/\/([^/]+)(\/.*)$/.exec(pattern);
  if (!m) return null;
  const esc = (s) => s.replace(/[.+?^${}()|[\]\\]/g, "\\$&");
  const scheme = m[1] === "*" ? "https?" : m[1];
  const host = m[2] === "*" ? "[^/:]+" : m[2].startsWith("*.") ? "(?:[^/:]+\\.)?" + esc(m[2].slice(2)) : esc(m[2]);
  const path = m[3].split("*").map(esc).join(".*");
  return new RegExp("^" + scheme + "://" + host + "(?::\\d+)?" + path + "$");
}).filter(Boolean);

const isAllowedPage = (url) => typeof url === "string" && allowedPages.some((re) => re.test(url));

const ports = new Map();  // tab id -> {port, chunks, pending}

// The functions that are answered, and the answer of one that failed.
const REPLIED = new Set(["FileDialog", "StartProcess", "HSCsvCheck", "HSCsvConv", "HSCsvClear", "HSCsvWrite",
  "TenpuFileCheck", "TenpuPDFCheck", "TenpuBase64Decode", "TenpuViewImage", "TenpuCreateTenpuImageXTX",
  "TenpuFileReadOnMemory", "SignSetCertificateICCard", "SignSetCertificateP12", "SignToReport",
  "SignToCertificateRegistration", "SignLoadInfomation"]);
const failureOf = (name) => name === "StartProcess"
  ? {versionNo: ""}
  : {result: "E_FAIL", errorCode: "HE00242E", errCode: "HE00242E", detailErrorInfo: "00000-0000000-HE00242E"};

function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The whole reply once every chunk of it is in; null before.
function joinChunk(entry, chunk) {
  const {id, index, count, data} = chunk;
  if (!Number.isInteger(count) || count < 1 || count > MAX_CHUNKS) return null;
  if (!Number.isInteger(index) || index < 0 || index >= count || typeof data !== "string") return null;
  let parts = entry.chunks.get(id);
  if (!parts) {
    parts = {count, pieces: new Array(count), got: 0};
    entry.chunks.set(id, parts);
  }
  if (parts.count !== count || parts.pieces[index] !== undefined) return null;
  parts.pieces[index] = decodeBase64(data);
  if (++parts.got < count) return null;
  entry.chunks.delete(id);
  const bytes = new Uint8Array(parts.pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts.pieces) {
    bytes.set(p, at);
    at += p.length;
  }
  return JSON.parse(new TextDecoder("utf-8", {fatal: true}).decode(bytes));
}

function onHostMessage(tabId, entry, message) {
  try {
    if (message && message.chunk) message = joinChunk(entry, message.chunk);
  } catch (e) {
    console.error("Quellbrook: a chunked reply could not be joined", e);
    return;
  }
  if (!message || typeof message.name !== "string") return;
  const waiting = entry.pending.indexOf(message.name.replace(/^Recv/, ""));
  if (waiting >= 0) entry.pending.splice(waiting, 1);
  chrome.tabs.sendMessage(tabId, {name: message.name, userInfo: message.userInfo}, {frameId: 0}).catch(() => {});
}

function portFor(tabId) {
  let entry = ports.get(tabId);
  if (entry) return entry;
  const port = chrome.runtime.connectNative(HOST);
  entry = {port, chunks: new Map(), pending: []};
  const self = entry;
  port.onMessage.addListener((message) => onHostMessage(tabId, self, message));
  port.onDisconnect.addListener(() => {
    if (chrome.runtime.lastError) console.warn("Quellbrook host:", chrome.runtime.lastError.message);
    if (ports.get(tabId) === self) ports.delete(tabId);
    // The host has gone (it ended or could not start): what it did not answer fails.
    for (const name of self.pending.splice(0)) {
      chrome.tabs.sendMessage(tabId, {name: "Recv" + name, userInfo: failureOf(name)}, {frameId: 0}).catch(() => {});
    }
  });
  ports.set(tabId, entry);
  return entry;
}

// Answers the content script whether the message went to the host.
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (sender.id !== chrome.runtime.id || !sender.tab || sender.frameId !== 0 || !isAllowedPage(sender.url)) return;
  if (!message || typeof message.name !== "string" ||
      typeof message.userInfo !== "object" || message.userInfo === null) {
    sendResponse({accepted: false});
    return;
  }
  try {
    const entry = portFor(sender.tab.id);
    entry.port.postMessage({name: message.name, userInfo: message.userInfo, page: sender.url});
    if (REPLIED.has(message.name)) entry.pending.push(message.name);
    sendResponse({accepted: true});
  } catch (e) {
    console.warn("Quellbrook: the host cannot be reached", e);
    sendResponse({accepted: false});
  }
});

// Pages already open when the extension is installed, updated or started get the scripts that
// the browser only puts into pages loaded later (both are safe to run twice).
async function injectIntoOpenTabs() {
  let tabs = [];
  try {
    tabs = await chrome.tabs.query({url: chrome.runtime.getManifest().content_scripts.flatMap((c) => c.matches)});
  } catch (e) {
    console.warn("Quellbrook: open pages cannot be listed", e);
    return;
  }
  for (const tab of tabs) {
    if (!isAllowedPage(tab.url)) continue;
    try {
      // The relay first, so that nothing the page sends is lost.
      await chrome.scripting.executeScript({target: {tabId: tab.id}, files: ["content.js"], injectImmediately: true});
      await chrome.scripting.executeScript(
        {target: {tabId: tab.id}, files: ["page.js"], world: "MAIN", injectImmediately: true});
    } catch (e) {
      console.warn("Quellbrook: scripts not injected into tab " + tab.id, e);
    }
  }
}
chrome.runtime.onInstalled.addListener(injectIntoOpenTabs);
chrome.runtime.onStartup.addListener(injectIntoOpenTabs);

// A closed tab closes its host's input; the host then ends its waits and clears their folders.
chrome.tabs.onRemoved.addListener((tabId) => {
  const entry = ports.get(tabId);
  if (!entry) return;
  ports.delete(tabId);
  entry.port.disconnect();
});

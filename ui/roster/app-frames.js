// Showing a seat's app: the app's HTML (its local scripts and style sheets
// already folded in by the back end) becomes an in-memory document in a
// sandboxed frame. The frame never gets the panel page's origin: agent-written
// code must not reach the page or its bridge. Two things an app expects are
// stood in for by a small script put in front of its HTML:
//   - localStorage: kept in the panel page's own local storage under
//     "qv-app:" + app path + ":" + key, handed to the app as a snapshot when it
//     loads and written back through postMessage, so an app's data is shared by
//     its session tab and the board, and survives reloads and restarts;
//   - popups and outside links: http and https addresses go to the system
//     opener, anything else is dropped.

import { report, safely } from '../shell/safely.js';

export const APP_STORAGE_PREFIX = 'qv-app:';
/** What one app may keep in the page's storage (keys and values, in characters). */
export const APP_STORAGE_MAX_CHARS = 1_000_000;
export const APP_SANDBOX = 'allow-scripts allow-modals';
/** An app may hand the system opener one address per this many milliseconds. */
export const APP_OPEN_GAP_MS = 1000;
export const APP_FALLBACK_HTML = '<p style="font:13px system-ui;padding:12px;color:#888">Couldn’t load this app.</p>';

export function appKeyPrefix(path) {
  return `${APP_STORAGE_PREFIX}${path}:`;
}

function storageKeys(storage) {
  const keys = [];
  safely('app storage: keys', () => {
    for (let i = 0; i < storage.length; i += 1) {
      const k = storage.key(i);
      if (typeof k === 'string') keys.push(k);
    }
  });
  return keys;
}

/** The app's stored entries, by the app's own key. */
export function appSnapshot(storage, path) {
  const prefix = appKeyPrefix(path);
  const out = {};
  if (!storage) return out;
  for (const k of storageKeys(storage)) {
    if (!k.startsWith(prefix)) continue;
    const v = safely('app storage: read', () => storage.getItem(k), null);
    if (typeof v === 'string') out[k.slice(prefix.length)] = v;
  }
  return out;
}

/**
 * A message from an app frame, checked: {op: "set", key, value}, {op:
 * "remove", key}, {op: "clear"} or {op: "open", url}; null for anything else.
 */
export function parseAppMessage(data) {
  if (!data || typeof data !== 'object' || data.qvApp !== 1) return null;
  switch (data.op) {
    case 'set':
      return typeof data.key === 'string' && typeof data.value === 'string' ? { op: 'set', key: data.key, value: data.value } : null;
    case 'remove':
      return typeof data.key === 'string' ? { op: 'remove', key: data.key } : null;
    case 'clear':
      return { op: 'clear' };
    case 'open':
      return typeof data.url === 'string' ? { op: 'open', url: data.url } : null;
    default:
      return null;
  }
}

/** An http or https address, normalised; null for anything else. */
export function openableUrl(text) {
  let u;
  try {
    u = new URL(String(text));
  } catch {
    return null;
  }
  return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
}

/**
 * What each app keeps in one storage, by app path: its keys with their sizes
 * (key and value, in characters) and the total. Built from one scan of the
 * storage on first use, then kept up to date by every write that passes here,
 * so a write costs the same however many keys the page holds. When the
 * storage's length moves without us (another part of the page, the user
 * clearing it), the tallies are built again.
 */
const tallies = new WeakMap();

function tallyOf(storage, path) {
  let t = tallies.get(storage);
  const length = safely('app storage: length', () => storage.length, -1);
  if (!t || t.length !== length) {
    t = { length, byPath: new Map() };
    tallies.set(storage, t);
  }
  let mine = t.byPath.get(path);
  if (!mine) {
    const prefix = appKeyPrefix(path);
    mine = { sizes: new Map(), used: 0 };
    for (const k of storageKeys(storage)) {
      if (!k.startsWith(prefix)) continue;
      const size = k.length - prefix.length + (safely('app storage: read', () => storage.getItem(k)?.length, 0) ?? 0);
      mine.sizes.set(k, size);
      mine.used += size;
    }
    t.byPath.set(path, mine);
  }
  return { all: t, mine };
}

function setSize(mine, key, size) {
  mine.used += size - (mine.sizes.get(key) ?? 0);
  mine.sizes.set(key, size);
}

/** Applies a storage message of one app to the page's storage; false when refused. */
export function applyAppStorage(storage, path, msg) {
  if (!storage) return false;
  const prefix = appKeyPrefix(path);
  const { all, mine } = tallyOf(storage, path);
  const settle = () => {
    all.length = safely('app storage: length', () => storage.length, -1);
  };
  if (msg.op === 'set') {
    const full = prefix + msg.key;
    const size = msg.key.length + msg.value.length;
    if (mine.used - (mine.sizes.get(full) ?? 0) + size > APP_STORAGE_MAX_CHARS) {
      report('app storage', new Error(`the app ${path} keeps more than ${APP_STORAGE_MAX_CHARS} characters`));
      return false;
    }
    const ok = safely('app storage: write', () => (storage.setItem(full, msg.value), true), false);
    if (ok) setSize(mine, full, size);
    settle();
    return ok;
  }
  if (msg.op === 'remove') {
    const full = prefix + msg.key;
    safely('app storage: remove', () => storage.removeItem(full));
    if (mine.sizes.has(full)) {
      mine.used -= mine.sizes.get(full);
      mine.sizes.delete(full);
    }
    settle();
    return true;
  }
  if (msg.op === 'clear') {
    for (const k of [...mine.sizes.keys()]) safely('app storage: remove', () => storage.removeItem(k));
    mine.sizes.clear();
    mine.used = 0;
    settle();
    return true;
  }
  return false;
}

/** JSON that may stand inside a <script> element. */
function scriptJson(value) {
  return JSON.stringify(value).replace(/</g, '\\u003c').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

/** The script put in front of an app's HTML. */
export function standInScript(snapshot) {
  return `(function(){
var data=new Map(Object.entries(${scriptJson(snapshot)}));
function post(m){m.qvApp=1;try{parent.postMessage(m,'*');}catch(e){}}
function store(map,persist){
var api={
getItem:function(k){k=String(k);return map.has(k)?map.get(k):null;},
setItem:function(k,v){k=String(k);v=String(v);map.set(k,v);if(persist)post({op:'set',key:k,value:v});},
removeItem:function(k){k=String(k);map.delete(k);if(persist)post({op:'remove',key:k});},
clear:function(){map.clear();if(persist)post({op:'clear'});},
key:function(i){var ks=Array.from(map.keys());return i>=0&&i<ks.length?ks[i]:null;}
};
Object.defineProperty(api,'length',{get:function(){return map.size;}});
var target=Object.create(api);
return new Proxy(target,{
get:function(t,p){if(typeof p==='symbol'||p in api)return api[p];return map.has(p)?map.get(p):undefined;},
set:function(t,p,v){if(typeof p==='symbol'||p in api)return true;api.setItem(p,v);return true;},
deleteProperty:function(t,p){api.removeItem(p);return true;},
has:function(t,p){return p in api||map.has(p);},
ownKeys:function(){return Array.from(map.keys());},
getOwnPropertyDescriptor:function(t,p){return map.has(p)?{value:map.get(p),writable:true,enumerable:true,configurable:true}:undefined;}
});
}
var local=store(data,true),session=store(new Map(),false);
try{Object.defineProperty(window,'localStorage',{configurable:true,enumerable:true,get:function(){return local;}});}catch(e){}
try{Object.defineProperty(window,'sessionStorage',{configurable:true,enumerable:true,get:function(){return session;}});}catch(e){}
function openOutside(url){try{var u=new URL(String(url),document.baseURI);if(u.protocol==='http:'||u.protocol==='https:')post({op:'open',url:u.href});}catch(e){}return null;}
window.open=openOutside;
document.addEventListener('click',function(e){
var a=e.target&&e.target.closest?e.target.closest('a[href]'):null;if(!a)return;
var u;try{u=new URL(a.getAttribute('href'),document.baseURI);}catch(x){return;}
var outside=u.protocol==='http:'||u.protocol==='https:';
if(outside||(a.target&&a.target!=='_self')){e.preventDefault();openOutside(u.href);}
},true);
})();`;
}

/** The app's HTML with the stand-in in front (after a doctype, which must stay first). */
export function appDocument(html, snapshot) {
  const script = `<script>${standInScript(snapshot)}</script>`;
  const m = /^\s*<!doctype[^>]*>/i.exec(html);
  return m ? m[0] + script + html.slice(m[0].length) : script + html;
}

/**
 * The frames that show apps and the HTML they wait for; one per page.
 * @param {object} o
 * @param {Function} o.send   (event, payload): emits and forgets
 * @param {Function} o.openUrl   (url): asks the system opener for an http(s) address
 * @param {Storage|null} o.storage   the panel page's local storage
 * @param {Window} [o.win]
 */
export function createAppFrames({ send, openUrl, storage, win = window, now = () => Date.now() }) {
  const doc = win.document;
  // A runaway app must not flood the desktop with browser windows.
  let lastOpen = -Infinity;
  /** frame → {path, url} */
  const frames = new Map();
  /** path → frames waiting for its HTML */
  const waiters = new Map();

  function newFrame(cls) {
    const f = doc.createElement('iframe');
    f.className = cls;
    f.setAttribute('sandbox', APP_SANDBOX);
    f.setAttribute('referrerpolicy', 'no-referrer');
    return f;
  }

  function show(frame, path, html) {
    const info = frames.get(frame);
    if (!info) return;
    const text = typeof html === 'string' ? appDocument(html, appSnapshot(storage, path)) : APP_FALLBACK_HTML;
    const url = win.URL.createObjectURL(new win.Blob([text], { type: 'text/html' }));
    const old = info.url;
    info.url = url;
    frame.src = url;
    if (old) win.URL.revokeObjectURL(old);
  }

  /** Asks for the app's HTML; every load asks again, waiters of one path share the answer. */
  function load(frame, path) {
    const info = frames.get(frame);
    if (info) info.path = path;
    else frames.set(frame, { path, url: null });
    if (!waiters.has(path)) waiters.set(path, new Set());
    waiters.get(path).add(frame);
    send('seat-app-content', { path });
  }

  function onContent(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    if (typeof p.path !== 'string' || !waiters.has(p.path)) return;
    const list = waiters.get(p.path);
    waiters.delete(p.path);
    for (const frame of list) safely('app: show', () => show(frame, p.path, typeof p.html === 'string' ? p.html : null));
  }

  /** Forgets a frame and releases the document it shows. */
  function release(frame) {
    const info = frames.get(frame);
    if (!info) return;
    frames.delete(frame);
    waiters.get(info.path)?.delete(frame);
    if (info.url) safely('app: revoke', () => win.URL.revokeObjectURL(info.url));
  }

  function onMessage(e) {
    if (!e.source) return;
    let from = null;
    for (const [frame, info] of frames) {
      if (frame.contentWindow === e.source) {
        from = info;
        break;
      }
    }
    if (!from) return;
    const msg = parseAppMessage(e.data);
    if (!msg) return;
    if (msg.op === 'open') {
      const url = openableUrl(msg.url);
      const t = now();
      if (url && t - lastOpen >= APP_OPEN_GAP_MS) {
        lastOpen = t;
        openUrl(url);
      }
      return;
    }
    applyAppStorage(storage, from.path, msg);
  }

  win.addEventListener('message', onMessage);

  return {
    newFrame,
    load,
    onContent,
    release,
    urlOf: (frame) => frames.get(frame)?.url ?? null,
    dispose() {
      win.removeEventListener('message', onMessage);
      for (const frame of [...frames.keys()]) release(frame);
    },
  };
}

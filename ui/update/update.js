// The page's side of the self-update. The back end stages a verified update
// and says so with "update-ready"; the rail then offers an "Update" action
// whose click asks the back end to install it and restart ("apply-update").
// When it cannot install (a program the package manager put where this user
// cannot write), its answer says why, and the action shows it.
// A page served by the product web host also looks, on every
// "popover-shown", for a newer build of itself and offers a reload.

import { emitQuietly, subscriptions } from '../shell/bridge.js';
import { report, safely } from '../shell/safely.js';
import { escapeHtml } from '../shell/text.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The circular arrow of the update action. */
export const UPDATE_ICON_PATHS = ['M21 4.5v5h-5', 'M20.2 14.5A8.5 8.5 0 1 1 19 7.1L21 9.5'];

const LOADED_SCRIPT = /assets\/index-[\s\S]*\.js/;
const SERVED_SCRIPT = /assets\/index-[^"']*\.js/;

export function updateIcon(doc = document) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of UPDATE_ICON_PATHS) {
    const path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

/** The `src` of the first script that names a built bundle, or null. */
export function loadedScriptName(doc) {
  for (const script of doc.querySelectorAll('script')) {
    const src = script.getAttribute('src');
    if (typeof src === 'string' && LOADED_SCRIPT.test(src)) return src;
  }
  return null;
}

/** The first bundle name in a page's text, or null. */
export function servedScriptName(html) {
  const m = SERVED_SCRIPT.exec(typeof html === 'string' ? html : '');
  return m ? m[0] : null;
}

/**
 * @param {object} [o]
 * @param {Window} [o.win]     location (protocol, href, reload) and fetch
 * @param {Document} [o.doc]
 * @param {() => void} [o.redraw]   asks the rail to draw again
 * @param {typeof fetch} [o.fetch]
 * @param {Function} [o.listen]   bridge listen (tests)
 */
export function createUpdate(o = {}) {
  const win = o.win ?? window;
  const doc = o.doc ?? document;
  const fetchFn = o.fetch ?? ((...args) => win.fetch(...args));
  const loadedScript = loadedScriptName(doc);
  let staged = null;
  let installError = null;
  let newerBuild = false;
  const subs = subscriptions('update', { listen: o.listen });

  function redraw() {
    // On failure the rail draws again on its next change.
    safely('update: redraw the rail', () => o.redraw?.());
  }

  function onUpdateReady(payload) {
    const v = payload && typeof payload === 'object' ? payload.version : undefined;
    staged = typeof v === 'string' && v !== '' ? v : 'new version';
    installError = null;
    redraw();
  }

  function onApplyResult(payload) {
    if (!payload || typeof payload !== 'object' || payload.ok !== false) return;
    installError = typeof payload.error === 'string' && payload.error !== '' ? payload.error : 'the update was not installed';
    redraw();
  }

  /** Looks for a newer build of the remote page; resolves when done. */
  async function checkPageBuild() {
    if (win.location?.protocol !== 'https:' || newerBuild || !loadedScript) return;
    try {
      const res = await fetchFn(win.location.href, { cache: 'no-store' });
      if (!res || !(res.status >= 200 && res.status <= 299)) return;
      const served = servedScriptName(await res.text());
      if (served && !loadedScript.includes(served) && !newerBuild) {
        newerBuild = true;
        redraw();
      }
    } catch (err) {
      // Offline or refused: try again on the next "popover-shown".
      report('update: look for a newer page', err);
    }
  }

  function actions() {
    if (staged !== null) {
      const version = staged;
      const failed = installError;
      return [
        {
          name: 'Update',
          detail: failed === null ? `v${escapeHtml(version)} \u00b7 restart` : `v${escapeHtml(version)} \u00b7 ${escapeHtml(failed)}`,
          label: failed === null ? `Restart to update to ${version}` : `Update to ${version} not installed: ${failed}`,
          icon: () => updateIcon(doc),
          run: () => emitQuietly('apply-update', {}),
        },
      ];
    }
    if (newerBuild) {
      return [
        {
          name: 'Update',
          detail: 'new version \u00b7 reload',
          label: 'Reload for the latest version',
          icon: () => updateIcon(doc),
          run: () => win.location.reload(),
        },
      ];
    }
    return [];
  }

  const ready = Promise.all([
    subs.hear('update-ready', onUpdateReady),
    subs.hear('apply-update-result', onApplyResult),
    subs.hear('popover-shown', () => checkPageBuild()),
  ]);

  return {
    actions,
    checkPageBuild,
    /** Resolves once the listeners are registered (tests). */
    ready,
    stagedVersion: () => staged,
    newerBuild: () => newerBuild,
    destroy: () => subs.stop(),
  };
}

// The page side of bench/board_render.mjs: the board's list drawing and, as
// its baseline, the same rows built plainly (the same elements, classes,
// texts and icons, no behaviour), both into the board's own list element.
import { drawList } from '../../ui/board/list.js';
import '../../ui/board/board.css';

const SVG = 'http://www.w3.org/2000/svg';

function svg(d) {
  const s = document.createElementNS(SVG, 'svg');
  s.setAttribute('viewBox', '0 0 24 24');
  const p = document.createElementNS(SVG, 'path');
  p.setAttribute('d', d);
  s.append(p);
  return s;
}

function div(cls, text) {
  const n = document.createElement('div');
  n.className = cls;
  if (text) n.textContent = text;
  return n;
}

/** The same rows as the board draws, built plainly from the same JSON text. */
function plainRows(listEl, text) {
  const list = JSON.parse(text);
  listEl.textContent = '';
  for (const t of list) {
    const row = div(`board-task-row is-${t.status}`);
    const leading = div('board-task-leading');
    leading.append(div('board-task-marker is-circle'), div('board-task-createdby'));
    leading.lastChild.append(svg('M5 20c.8-3.6 3.6-5.5 7-5.5s6.2 1.9 7 5.5'));
    const main = div('board-task-main');
    main.append(div('board-task-title', t.title));
    const trailing = div('board-task-trailing');
    const notes = document.createElement('button');
    notes.className = 'board-task-notes-toggle';
    notes.append(svg('M5 5.5h14v10H5z'));
    const play = document.createElement('button');
    play.className = 'board-task-play';
    play.append(svg('M9 10l-5 5 5 5'));
    trailing.append(notes, play);
    row.append(leading, main, trailing);
    listEl.append(row);
  }
}

function fresh() {
  document.body.textContent = '';
  const listEl = div('term-board-todos');
  document.body.append(listEl);
  return listEl;
}

const options = { onEdit() {}, onCycle() {}, onPlay() {}, onExit() {}, onOpenNotes() {}, onEmpty() {} };

/** Milliseconds for `fn`, layout included. */
function timed(listEl, fn) {
  const t0 = performance.now();
  fn();
  void listEl.offsetHeight;
  return performance.now() - t0;
}

window.__bench = {
  tasks(n) {
    const list = [];
    for (let i = 1; i <= n; i += 1)
      list.push({ id: i, title: `Task number ${i}: write the part of the release notes`, status: 'todo', createdBy: 'user', notes: [] });
    return list;
  },
  render(text) {
    const listEl = fresh();
    return timed(listEl, () => drawList(listEl, text, options));
  },
  plain(text) {
    const listEl = fresh();
    return timed(listEl, () => plainRows(listEl, text));
  },
  // A board of `text` drawn, then the status of its middle task advanced
  // and the list drawn again from the saved text, as after a status click.
  statusClick(text) {
    const listEl = fresh();
    drawList(listEl, text, options);
    void listEl.offsetHeight;
    const list = JSON.parse(text);
    list[Math.floor(list.length / 2)].status = 'doing';
    const saved = JSON.stringify(list, null, 2);
    return timed(listEl, () => drawList(listEl, saved, options));
  },
};

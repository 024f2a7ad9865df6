#!/usr/bin/env node
// Puts the chess-puzzle table together from the candidates that
// mine-puzzles.mjs found: checks every line again with chess.js, names each
// puzzle's motif, picks 394 puzzles that give the table its make-up (solution
// lengths, themes, promotions), adds the six fixed rows, orders them by an
// estimate of difficulty and spreads the ratings over the histogram.
//
//   node ui/games/chess/tools/assemble-puzzles.mjs --seed 5 <candidates.jsonl>...
//
// Writes ui/games/chess/puzzles.js and ui/games/chess/tools/puzzle-evidence.json
// (the engine lines that show why each solver move is the only one).

import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Chess } from 'chess.js';
import { seededRandom } from '../../env.js';
import { playLine } from './chess-util.mjs';
import { FIXED, HISTOGRAM, LENGTHS, THEMES, USER_PROMOTIONS } from './make-up.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const TABLE = path.join(HERE, '..', 'puzzles.js');
const EVIDENCE = path.join(HERE, 'puzzle-evidence.json');

const argv = process.argv.slice(2);
let seed = 5;
const inputs = [];
for (let i = 0; i < argv.length; i += 1) {
  if (argv[i] === '--seed') seed = Number(argv[++i]);
  else inputs.push(argv[i]);
}
const rand = seededRandom(seed);

const VALUE = { p: 1, n: 3, b: 3, r: 5, q: 9, k: 100 };
const MATE_THEME = { 1: 'Mate in 1', 2: 'Mate in 2', 3: 'Mate in 3' };

// ---- checking a line ----

function checked(c) {
  try {
    const { chess, moves } = playLine(c.fen, c.solution);
    if (c.solution.length % 2 !== 1) return null;
    if (moves.some((m) => m.flags.includes('k') || m.flags.includes('q') || m.flags.includes('e'))) return null;
    if (moves.some((m, i) => m.promotion && (m.promotion !== 'q' || i % 2 === 1))) return null;
    if (c.kind === 'mate' && (!chess.isCheckmate() || c.solution.length !== 2 * c.mateIn - 1)) return null;
    if (c.kind === 'win' && chess.isGameOver()) return null;
    return { ...c, moves, promotions: moves.filter((m) => m.promotion).length };
  } catch {
    return null;
  }
}

// ---- motifs ----

const FILES = 'abcdefgh';
const sqAt = (f, r) => (f >= 0 && f < 8 && r >= 0 && r < 8 ? FILES[f] + (r + 1) : null);
const coords = (s) => [FILES.indexOf(s[0]), Number(s[1]) - 1];
const RAYS = {
  b: [
    [1, 1],
    [1, -1],
    [-1, 1],
    [-1, -1],
  ],
  r: [
    [1, 0],
    [-1, 0],
    [0, 1],
    [0, -1],
  ],
};
RAYS.q = [...RAYS.b, ...RAYS.r];

/** Pieces met along each ray of a slider on `from`: [[first, second], ...]. */
function lines(chess, from, type) {
  const out = [];
  for (const [df, dr] of RAYS[type] ?? []) {
    const hits = [];
    let [f, r] = coords(from);
    for (;;) {
      f += df;
      r += dr;
      const s = sqAt(f, r);
      if (!s) break;
      const p = chess.get(s);
      if (p) {
        hits.push({ ...p, square: s });
        if (hits.length === 2) break;
      }
    }
    out.push(hits);
  }
  return out;
}

function defended(chess, square, by) {
  return chess.attackers(square, by).length > 0;
}

/** Squares on the straight path between two squares, ends excluded. */
function between(a, b) {
  const [fa, ra] = coords(a);
  const [fb, rb] = coords(b);
  const df = Math.sign(fb - fa);
  const dr = Math.sign(rb - ra);
  if (!(fa === fb || ra === rb || Math.abs(fb - fa) === Math.abs(rb - ra))) return [];
  const out = [];
  let f = fa + df;
  let r = ra + dr;
  while (f !== fb || r !== rb) {
    out.push(sqAt(f, r));
    f += df;
    r += dr;
  }
  return out;
}

function motifs(c) {
  const tags = new Set(['Tactic']);
  const chess = new Chess(c.fen);
  const positions = [new Chess(c.fen)];
  for (const mv of c.moves) {
    chess.move(mv);
    positions.push(new Chess(chess.fen()));
  }
  const user = c.moves.filter((_m, i) => i % 2 === 0);
  if (c.moves.some((m) => m.promotion)) tags.add('Promotion');
  if (user.some((m) => m.piece === 'p' && Number(m.to[1]) >= 6)) tags.add('Advanced pawn');
  const first = c.moves[0];
  const reply = c.moves[1];
  const second = c.moves[2];

  c.moves.forEach((mv, i) => {
    if (i % 2 === 1) return;
    const after = positions[i + 1];
    const mover = VALUE[mv.promotion ?? mv.piece];
    // Fork: the moved piece now hits two pieces it may win (the king, a bigger piece, a loose piece).
    const hit = [];
    for (const row of after.board()) {
      for (const p of row) {
        if (!p || p.color !== 'b') continue;
        const attackers = after.attackers(p.square, 'w');
        if (!attackers.includes(mv.to)) continue;
        if (p.type === 'k' || VALUE[p.type] > mover || !defended(after, p.square, 'b')) hit.push(p);
      }
    }
    if (hit.length >= 2 && hit.some((p) => p.type !== 'p')) tags.add('Fork');
    // Pin and skewer along the moved slider's lines.
    const type = mv.promotion ?? mv.piece;
    for (const [a, b] of lines(after, mv.to, type)) {
      if (!a || !b || a.color !== 'b' || b.color !== 'b') continue;
      if (a.type !== 'k' && (b.type === 'k' || VALUE[b.type] > VALUE[a.type])) tags.add('Pin');
      if ((a.type === 'k' || VALUE[a.type] > VALUE[b.type]) && b.type !== 'p' && VALUE[b.type] >= 3) tags.add('Skewer');
    }
    // Discovered attack: moving away opens a white slider onto a black piece of value.
    const before = positions[i];
    for (const row of after.board()) {
      for (const p of row) {
        if (!p || p.color !== 'b' || (p.type !== 'k' && VALUE[p.type] < 3)) continue;
        for (const s of after.attackers(p.square, 'w')) {
          if (s === mv.to) continue;
          if (before.attackers(p.square, 'w').includes(s)) continue;
          if (between(s, p.square).includes(mv.from) && !between(s, p.square).includes(mv.to)) tags.add('Discovered attack');
        }
      }
    }
  });

  // Hanging piece: the first move takes a loose piece.
  if (first.captured && VALUE[first.captured] >= 3 && !defended(positions[0], first.to, 'b')) tags.add('Hanging piece');
  if (reply) {
    // Sacrifice: the first move gives up material that the reply takes.
    if (reply.to === first.to && reply.captured && VALUE[reply.captured] - (first.captured ? VALUE[first.captured] : 0) >= 2) {
      tags.add('Sacrifice');
    }
    // Attraction: the king is drawn onto the square of the piece just played.
    if (reply.piece === 'k' && reply.to === first.to) tags.add('Attraction');
    if (second) {
      // Deflection: the piece that took on the first move's square was guarding the second move's target.
      if (reply.to === first.to && reply.piece !== 'k') {
        const guard = positions[1].attackers(second.to, 'b');
        if (guard.includes(reply.from)) tags.add('Deflection');
      }
      // Remove the defender: the first move takes the piece that guarded the second move's target.
      if (first.captured && second.captured && second.to !== first.to) {
        const guards = positions[0].attackers(second.to, 'b');
        if (guards.includes(first.to)) tags.add('Remove the defender');
      }
      // Clearance: the first move empties a square or line that another piece then uses.
      if (second.from !== first.to && (second.to === first.from || between(second.from, second.to).includes(first.from))) {
        tags.add('Clearance');
      }
      // Zwischenzug: a check first while a piece of ours is under attack, then the capture.
      const loose = positions[0]
        .board()
        .flat()
        .filter((p) => p && p.color === 'w' && p.type !== 'k' && VALUE[p.type] >= 3 && defended(positions[0], p.square, 'b'));
      if (first.san.includes('+') && loose.some((p) => p.square !== first.from)) tags.add('Zwischenzug');
    }
  }
  // Trapped piece: the last move takes a piece that had nowhere safe to go,
  // at the start or just before that move.
  const last = c.moves[c.moves.length - 1];
  if (last.captured && VALUE[last.captured] >= 3) {
    const movedInLine = c.moves.some((m, i) => i % 2 === 1 && (m.from === last.to || m.to === last.to));
    const trapped = (fen) => {
      try {
        const flipped = new Chess(fen.replace(' w ', ' b '));
        const piece = flipped.get(last.to);
        if (!piece || piece.color !== 'b') return false;
        const safe = flipped.moves({ verbose: true, square: last.to }).filter((m) => {
          flipped.move(m);
          const ok = !defended(flipped, m.to, 'w') || (m.captured && VALUE[m.captured] >= VALUE[m.piece]);
          flipped.undo();
          return ok;
        });
        return safe.length === 0;
      } catch {
        return false; // a position that is illegal with black to move says nothing
      }
    };
    if ((!movedInLine && trapped(c.fen)) || trapped(positions[c.moves.length - 1].fen())) tags.add('Trapped piece');
  }
  return tags;
}

// ---- difficulty ----

function difficulty(c) {
  const first = c.moves[0];
  let d = { 1: 0, 3: 1.2, 5: 2.2, 7: 3 }[c.solution.length];
  if (!first.san.includes('+') && !first.captured) d += 0.9;
  if (first.san.includes('+')) d -= 0.2;
  if (c.tags?.has('Sacrifice')) d += 0.4;
  const legal = new Chess(c.fen).moves().length;
  d += Math.min(legal, 50) / 100;
  return d + rand() * 1.4;
}

// ---- picking ----

function load() {
  const seen = new Set(FIXED.map((f) => f.fen));
  const out = [];
  for (const file of inputs) {
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      if (!line.trim()) continue;
      const c = JSON.parse(line);
      const key = c.fen.split(' ')[0];
      if (seen.has(c.fen) || seen.has(key)) continue;
      const ok = checked(c);
      if (!ok) continue;
      seen.add(c.fen);
      seen.add(key);
      out.push(ok);
    }
  }
  return out;
}

const tagCounts = {};
function pick(pool) {
  const need = { ...THEMES };
  const lengths = { ...LENGTHS };
  let promos = USER_PROMOTIONS;
  for (const f of FIXED) {
    need[f.theme] -= 1;
    lengths[f.solution.length] -= 1;
    promos -= f.solution.filter((m, i) => m.length === 5 && i % 2 === 0).length;
  }
  const chosen = [];
  const used = new Set();
  const take = (c, theme) => {
    used.add(c);
    chosen.push({ ...c, theme });
    need[theme] -= 1;
    lengths[c.solution.length] -= 1;
    promos -= c.promotions;
  };
  const shuffled = pool.map((c) => [rand(), c]).sort((a, b) => a[0] - b[0]).map(([, c]) => c);

  // Mates first: their length follows from the theme.
  for (const m of [3, 2, 1]) {
    const theme = MATE_THEME[m];
    const list = shuffled.filter((c) => c.kind === 'mate' && c.mateIn === m);
    for (const c of list.filter((x) => x.promotions === 0)) if (need[theme] > 0) take(c, theme);
    for (const c of list) if (need[theme] > 0 && !used.has(c) && c.promotions <= promos) take(c, theme);
  }

  // Motif themes: lines that win material, and the mates left over, which
  // then carry the motif that leads to the mate.
  const wins = shuffled.filter((c) => !used.has(c) && (c.kind === 'win' || c.mateIn >= 2));
  for (const c of wins) c.tags = motifs(c);
  tagCounts.wins = wins.length;
  for (const c of wins) for (const t of c.tags) tagCounts[t] = (tagCounts[t] ?? 0) + 1;
  for (const c of wins) tagCounts[`len${c.solution.length}${c.kind}`] = (tagCounts[`len${c.solution.length}${c.kind}`] ?? 0) + 1;
  tagCounts.promo = wins.filter((c) => c.promotions).length;
  const fits = (c) => lengths[c.solution.length] > 0 && c.promotions <= promos;
  // One puzzle at a time to the theme with the fewest candidates left per
  // puzzle still needed; it takes a line that wins material before a mate and
  // the candidate that serves the fewest other themes.
  const allowed = (c, theme) =>
    fits(c) && (c.promotions === 0 || theme === 'Promotion' || theme === 'Advanced pawn');
  const motifThemes = Object.keys(need).filter((t) => !t.startsWith('Mate') && t !== 'Tactic');
  for (;;) {
    let best = null;
    for (const theme of motifThemes) {
      if (need[theme] <= 0) continue;
      const avail = wins.filter((c) => !used.has(c) && c.tags.has(theme) && allowed(c, theme));
      if (!avail.length) continue;
      const ratio = avail.length / need[theme] - (theme === 'Promotion' ? 1000 : 0);
      if (!best || ratio < best.ratio) best = { theme, ratio, avail };
    }
    if (!best) break;
    best.avail.sort(
      (x, y) =>
        (x.kind === 'win' ? 0 : 1) - (y.kind === 'win' ? 0 : 1) ||
        y.solution.length - x.solution.length ||
        x.tags.size - y.tags.size,
    );
    take(best.avail[0], best.theme);
  }
  const scarce = (list) =>
    list.sort(
      (x, y) => y.solution.length - x.solution.length || (x.kind === 'win' ? 0 : 1) - (y.kind === 'win' ? 0 : 1),
    );
  // Tactic takes the rest, using up the promotions still owed.
  const rest = scarce(wins.filter((c) => !used.has(c)));
  for (const c of rest) if (need.Tactic > 0 && fits(c) && c.promotions > 0 && promos > 0) take(c, 'Tactic');
  for (const c of rest) if (need.Tactic > 0 && !used.has(c) && fits(c) && c.promotions === 0) take(c, 'Tactic');
  return { chosen, need, lengths, promos };
}

function ratings() {
  const out = [];
  let pos = 1;
  const fixed = new Map(FIXED.map((f) => [f.at, f.rating]));
  for (const [lo, count] of HISTOGRAM) {
    const first = pos;
    const last = pos + count - 1;
    const hi = count === 1 ? lo : lo + 99;
    const points = [[first, fixed.get(first) ?? lo]];
    for (const [at, r] of fixed) if (at > first && at < last) points.push([at, r]);
    if (last > first) points.push([last, fixed.get(last) ?? hi]);
    points.sort((a, b) => a[0] - b[0]);
    for (let p = first; p <= last; p += 1) {
      let k = 0;
      while (k < points.length - 1 && points[k + 1][0] < p) k += 1;
      const [x0, y0] = points[k];
      const [x1, y1] = points[Math.min(k + 1, points.length - 1)];
      out[p] = x1 === x0 ? y0 : Math.round(y0 + ((y1 - y0) * (p - x0)) / (x1 - x0));
    }
    pos = last + 1;
  }
  return out;
}

const pool = load();
const { chosen, need, lengths, promos } = pick(pool);
const short = Object.entries(need).filter(([, n]) => n !== 0);
const stats = {
  candidates: pool.length,
  chosen: chosen.length,
  themesShort: short,
  lengthsShort: Object.entries(lengths).filter(([, n]) => n !== 0),
  promotionsShort: promos,
  pool: tagCounts,
};
console.error(JSON.stringify(stats));
if (chosen.length !== 394 || short.length || stats.lengthsShort.length || promos !== 0) {
  console.error('not enough candidates for the table; mine more');
  process.exit(1);
}

for (const c of chosen) c.difficulty = difficulty(c);
chosen.sort((a, b) => a.difficulty - b.difficulty);
const rating = ratings();
const table = [];
const evidence = [];
let next = 0;
for (let p = 1; p <= 400; p += 1) {
  const f = FIXED.find((x) => x.at === p);
  if (f) {
    table.push({ fen: f.fen, solution: f.solution, theme: f.theme, rating: f.rating });
    evidence.push({ n: p, given: true });
  } else {
    const c = chosen[next++];
    table.push({ fen: c.fen, solution: c.solution, theme: c.theme, rating: rating[p] });
    evidence.push({ n: p, kind: c.kind, mateIn: c.mateIn, gain: c.gain ?? null, motifs: [...(c.tags ?? [])], steps: c.evidence });
  }
}

const rows = table.map(
  (t) => `  { fen: ${JSON.stringify(t.fen)}, solution: ${JSON.stringify(t.solution)}, theme: ${JSON.stringify(t.theme)}, rating: ${t.rating} },`,
);
writeFileSync(
  TABLE,
  `// The chess-puzzle table: 400 puzzles, white to move, ordered by rating.
// Generated by ui/games/chess/tools (Stockfish self-play positions, every
// solver move checked as the only winning or mating move); do not edit by hand.

export const PUZZLES = [
${rows.join('\n')}
];
`,
);
writeFileSync(EVIDENCE, `${JSON.stringify(evidence)}\n`);
console.error(`wrote ${TABLE} and ${EVIDENCE}`);

#!/usr/bin/env node
// Searches chess puzzles in positions of our own: weak Stockfish self-play
// games make the mistakes, a full-strength Stockfish looks for the one move
// that punishes each of them and follows the line while the winning side has
// exactly one good move at every turn.
//
//   node ui/games/chess/tools/mine-puzzles.mjs --out <file.jsonl> [--minutes N] [--workers N] [--seed N] [--endgames]
//
// Development tool only (needs Debian's `stockfish` and the npm package
// chess.js); every candidate is appended as one JSON line together with the
// engine lines that show why each solver move is the only one. The table is
// then put together by assemble-puzzles.mjs.

import { appendFileSync } from 'node:fs';
import { Chess } from 'chess.js';
import { Engine } from './engine.mjs';
import { seededRandom } from '../../env.js';
import { cpOf, material, mirrorFen, normalizeFen, winChance } from './chess-util.mjs';

const args = Object.fromEntries(
  process.argv
    .slice(2)
    .join(' ')
    .split('--')
    .filter(Boolean)
    .map((s) => s.trim().split(/\s+/)),
);
const OUT = args.out;
if (!OUT) {
  console.error('usage: mine-puzzles.mjs --out <file.jsonl> [--minutes N] [--workers N] [--seed N] [--endgames]');
  process.exit(2);
}
const MINUTES = Number(args.minutes ?? 30);
const WORKERS = Number(args.workers ?? 4);
const SEED = Number(args.seed ?? 1);
const STOCKFISH = process.env.STOCKFISH ?? '/usr/games/stockfish';
// Endgames with advanced pawns: where promotions and pawn races come from.
const ENDGAMES = 'endgames' in args;

const SCAN_DEPTH = 8; // quick look at every position of a game
const CHECK_DEPTH = 14; // every move that goes into a puzzle
const WIN_CP = 200; // a "winning" evaluation for the side to move
const ONLY_MOVE_GAP = 0.4; // win-chance gap between the best and the second move
const MAX_MATE = 4; // longest forced mate followed as a puzzle

const deadline = Date.now() + MINUTES * 60_000;
const seen = new Set();
let found = 0;

function scoreOf(line) {
  if (!line) return null;
  return line.mate !== null ? { mate: line.mate } : { cp: line.cp };
}

/** True when the first engine line wins and no second line comes near it. */
function onlyWinning(lines) {
  const [a, b] = lines;
  if (!a || cpOf(a) < WIN_CP) return false;
  if (!b) return false; // a single legal move is no puzzle
  return winChance(cpOf(a)) - winChance(cpOf(b)) >= ONLY_MOVE_GAP;
}

/** True when the first line mates in m and no other move mates as fast. */
function onlyMating(lines, m) {
  const [a, b] = lines;
  if (!a || a.mate !== m) return false;
  if (!b) return false;
  return !(b.mate !== null && b.mate > 0 && b.mate <= m);
}

/** Every move of `chess` that mates at once (exhaustive, no engine). */
function matingMoves(chess) {
  const out = [];
  for (const mv of chess.moves({ verbose: true })) {
    chess.move(mv);
    if (chess.isCheckmate()) out.push(mv.lan);
    chess.undo();
  }
  return out;
}

function plainMove(mv) {
  // Castling and en passant never appear in the table.
  return !mv.flags.includes('k') && !mv.flags.includes('q') && !mv.flags.includes('e');
}

async function buildMate(engine, fen, m, first) {
  const chess = new Chess(fen);
  const solution = [];
  const evidence = [];
  let lines = first;
  for (let left = m; left >= 1; left -= 1) {
    if (left === 1) {
      const mates = matingMoves(chess);
      if (mates.length !== 1) return null;
      evidence.push({ mates: mates.length, lines: lines.map((l) => ({ move: l.pv[0], ...scoreOf(l) })) });
      const mv = chess.move(mates[0]);
      if (!plainMove(mv) || (mv.promotion && mv.promotion !== 'q')) return null;
      solution.push(mv.lan);
      return chess.isCheckmate() ? { solution, evidence } : null;
    }
    if (!onlyMating(lines, left)) return null;
    evidence.push({ lines: lines.map((l) => ({ move: l.pv[0], ...scoreOf(l) })) });
    const mv = chess.move(lines[0].pv[0]);
    if (!plainMove(mv) || (mv.promotion && mv.promotion !== 'q')) return null;
    solution.push(mv.lan);
    const reply = await engine.analyse(chess.fen(), { depth: CHECK_DEPTH, multipv: 1 });
    if (!reply[0]) return null;
    const rv = chess.move(reply[0].pv[0]);
    if (!plainMove(rv) || rv.promotion) return null;
    evidence.push({ reply: rv.lan, ...scoreOf(reply[0]) });
    solution.push(rv.lan);
    lines = await engine.analyse(chess.fen(), { depth: CHECK_DEPTH, multipv: 2 });
  }
  return null;
}

async function buildWin(engine, fen, first) {
  const chess = new Chess(fen);
  const start = material(chess);
  const solution = [];
  const evidence = [];
  let lines = first;
  for (let k = 0; k < 4; k += 1) {
    if (!onlyWinning(lines)) return null;
    evidence.push({ lines: lines.map((l) => ({ move: l.pv[0], ...scoreOf(l) })) });
    const mv = chess.move(lines[0].pv[0]);
    if (!plainMove(mv) || (mv.promotion && mv.promotion !== 'q')) return null;
    solution.push(mv.lan);
    if (chess.isGameOver()) return null;
    const reply = await engine.analyse(chess.fen(), { depth: CHECK_DEPTH, multipv: 1 });
    if (!reply[0] || (reply[0].mate !== null && reply[0].mate > 0)) return null;
    // What the winner holds once the best reply has been played.
    const after = new Chess(chess.fen());
    const rv = after.move(reply[0].pv[0]);
    const gain = material(after) - start;
    if (k >= 1 && gain >= 2 && -cpOf(reply[0]) >= WIN_CP) {
      return { solution, evidence, gain };
    }
    if (!plainMove(rv) || rv.promotion) return null;
    chess.move(rv.lan);
    evidence.push({ reply: rv.lan, ...scoreOf(reply[0]) });
    solution.push(rv.lan);
    lines = await engine.analyse(chess.fen(), { depth: CHECK_DEPTH, multipv: 2 });
    // A short forced mate makes it a mate puzzle, not this one.
    if (lines[0]?.mate !== null && lines[0].mate <= MAX_MATE) return null;
  }
  return null;
}

/** Looks at one position (white to move); appends a puzzle when there is one. */
async function examine(engine, fen, info = {}) {
  if (seen.has(fen)) return false;
  seen.add(fen);
  let chess;
  try {
    chess = new Chess(fen);
  } catch {
    return false;
  }
  if (chess.isGameOver() || chess.moves().length < 2) return false;
  const quick = await engine.analyse(fen, { depth: SCAN_DEPTH, multipv: 2 });
  const a = quick[0];
  if (!a) return false;
  info.eval = cpOf(a);
  const mateCandidate = a.mate !== null && a.mate >= 1 && a.mate <= MAX_MATE;
  const winCandidate = !mateCandidate && onlyWinning(quick);
  if (!mateCandidate && !winCandidate) return false;
  const deep = await engine.analyse(fen, { depth: CHECK_DEPTH, multipv: 2 });
  let built = null;
  let kind = null;
  if (deep[0]?.mate !== null && deep[0].mate >= 1 && deep[0].mate <= MAX_MATE) {
    kind = 'mate';
    built = await buildMate(engine, fen, deep[0].mate, deep);
  } else if (deep[0] && !(deep[0].mate !== null && deep[0].mate <= MAX_MATE)) {
    kind = 'win';
    built = await buildWin(engine, fen, deep);
  }
  if (!built) return false;
  found += 1;
  const record = { fen, kind, mateIn: kind === 'mate' ? deep[0].mate : null, ...built };
  appendFileSync(OUT, `${JSON.stringify(record)}\n`);
  return true;
}

/** A random legal endgame: kings, a few pieces, pawns well up the board. */
function randomEndgame(rand) {
  for (;;) {
    const board = new Array(64).fill(null);
    const free = () => {
      for (;;) {
        const i = Math.floor(rand() * 64);
        if (!board[i]) return i;
      }
    };
    const put = (piece, ranks) => {
      for (let tries = 0; tries < 50; tries += 1) {
        const i = free();
        const rank = 8 - Math.floor(i / 8);
        if (!ranks || ranks.includes(rank)) {
          board[i] = piece;
          return;
        }
      }
    };
    put('K');
    put('k');
    for (const side of ['w', 'b']) {
      const up = side === 'w' ? (s) => s.toUpperCase() : (s) => s;
      const pieces = Math.floor(rand() * 3);
      for (let k = 0; k < pieces; k += 1) put(up('qrrbnn'[Math.floor(rand() * 6)]));
      const pawns = 1 + Math.floor(rand() * 4);
      for (let k = 0; k < pawns; k += 1) {
        const far = rand() < 0.5;
        put(up('p'), side === 'w' ? (far ? [6, 7] : [3, 4, 5]) : far ? [2, 3] : [4, 5, 6]);
      }
    }
    const rows = [];
    for (let r = 0; r < 8; r += 1) {
      let row = '';
      let gap = 0;
      for (let f = 0; f < 8; f += 1) {
        const p = board[r * 8 + f];
        if (!p) gap += 1;
        else {
          row += (gap || '') + p;
          gap = 0;
        }
      }
      rows.push(row + (gap || ''));
    }
    const fen = `${rows.join('/')} ${rand() < 0.5 ? 'w' : 'b'} - - 0 1`;
    try {
      const c = new Chess(fen);
      // The side not to move must not be in check.
      const other = new Chess(fen.replace(/ [wb] /, (m) => (m === ' w ' ? ' b ' : ' w ')));
      if (!other.inCheck() && !c.isGameOver()) return c;
    } catch {
      // not a legal position: draw again
    }
  }
}

async function worker(id) {
  const rand = seededRandom(SEED * 1000 + id);
  const player = new Engine(STOCKFISH);
  const analyst = new Engine(STOCKFISH);
  await player.init({ Threads: 1, Hash: 16 });
  await analyst.init({ Threads: 1, Hash: 32 });
  while (Date.now() < deadline) {
    const game = ENDGAMES ? randomEndgame(rand) : new Chess();
    // A few random moves first, so that games differ.
    const randomPlies = ENDGAMES ? 0 : 2 + Math.floor(rand() * 6);
    const skill = Math.floor(rand() * 9);
    await player.setOption('Skill Level', skill);
    // The plies right after a puzzle replay the same idea: skip them.
    let skipUntil = ENDGAMES ? 0 : 10;
    // A game that is long decided has many winning moves and few puzzles left.
    let decided = 0;
    for (let ply = 0; ply < 180 && !game.isGameOver() && Date.now() < deadline; ply += 1) {
      if (ply >= skipUntil) {
        const fen = game.turn() === 'w' ? normalizeFen(game.fen()) : normalizeFen(mirrorFen(game.fen()));
        const info = {};
        if (await examine(analyst, fen, info)) skipUntil = ply + 5;
        decided = Math.abs(info.eval ?? 0) >= 800 ? decided + 1 : 0;
        if (decided >= 6) break;
      }
      let uci;
      if (ply < randomPlies) {
        const moves = game.moves({ verbose: true });
        uci = moves[Math.floor(rand() * moves.length)].lan;
      } else {
        const best = await player.bestMove(game.fen(), { depth: 6 });
        if (!best) break;
        uci = best;
      }
      try {
        game.move(uci);
      } catch {
        break;
      }
    }
  }
  player.quit();
  analyst.quit();
}

const ticker = setInterval(() => console.error(`${new Date().toISOString()} positions ${seen.size} puzzles ${found}`), 30_000);
await Promise.all(Array.from({ length: WORKERS }, (_, i) => worker(i)));
clearInterval(ticker);
console.error(`done: positions ${seen.size} puzzles ${found}`);

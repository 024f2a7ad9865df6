// Small helpers of the puzzle tools and the table's test: playing a line,
// colour mirroring, material, engine scores and win chances.

import { Chess } from 'chess.js';

const VALUE = { p: 1, n: 3, b: 3, r: 5, q: 9, k: 0 };

/** A line of UCI moves played from `fen`: the position after it and chess.js's moves. */
export function playLine(fen, solution) {
  const chess = new Chess(fen);
  const moves = solution.map((uci) => chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] }));
  return { chess, moves };
}

/** White's material minus black's, in pawns. */
export function material(chess) {
  let sum = 0;
  for (const row of chess.board()) {
    for (const sq of row) if (sq) sum += (sq.color === 'w' ? 1 : -1) * VALUE[sq.type];
  }
  return sum;
}

/** The same position with the colours swapped and the board turned upside down. */
export function mirrorFen(fen) {
  const [placement, side] = fen.split(' ');
  const ranks = placement.split('/').reverse();
  const swapped = ranks
    .map((r) => [...r].map((c) => (c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase())).join(''))
    .join('/');
  return `${swapped} ${side === 'w' ? 'b' : 'w'} - - 0 1`;
}

/** Placement and side only: no castling rights, no en-passant square, counters reset. */
export function normalizeFen(fen) {
  const [placement, side] = fen.split(' ');
  return `${placement} ${side} - - 0 1`;
}

/** Lichess's mapping of centipawns to a win chance in [-1, 1]. */
export function winChance(cp) {
  return 2 / (1 + Math.exp(-0.00368208 * cp)) - 1;
}

/** An engine line's score in centipawns; a mate counts as a very large advantage. */
export function cpOf(line) {
  if (line.mate === null || line.mate === undefined) return line.cp;
  return line.mate > 0 ? 10000 - 100 * line.mate : -10000 - 100 * line.mate;
}

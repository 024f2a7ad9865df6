// @vitest-environment node
// The puzzle table against real chess rules (chess.js): every line legal,
// the make-up of the table as the trainer's users are promised, every mate a
// mate, and every generated row backed by the engine lines recorded when it
// was made.
import { Chess } from 'chess.js';
import { describe, expect, it } from 'vitest';
import { PUZZLES } from './puzzles.js';
import evidence from './tools/puzzle-evidence.json';

const VALUE = { p: 1, n: 3, b: 3, r: 5, q: 9, k: 0 };
const MATES = { 'Mate in 1': 1, 'Mate in 2': 2, 'Mate in 3': 3 };

function material(chess) {
  return chess
    .board()
    .flat()
    .reduce((sum, p) => sum + (p ? (p.color === 'w' ? 1 : -1) * VALUE[p.type] : 0), 0);
}

function play(p) {
  const chess = new Chess(p.fen);
  const moves = p.solution.map((uci) => chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] }));
  return { chess, moves };
}

/** The mating moves of the side to move, in SAN (exhaustive, no engine). */
function matingMoves(chess) {
  return chess.moves().filter((san) => san.endsWith('#'));
}

/** Moves to mate: from the theme, or for a motif that ends in mate from the evidence. */
const mateIn = (i) => MATES[PUZZLES[i].theme] ?? (evidence[i]?.kind === 'mate' ? evidence[i].mateIn : null);

// Replaying 400 lines with a full rules engine takes seconds on a busy machine.
const SLOW = 60_000;

const countBy = (list, f) => list.reduce((m, x) => m.set(f(x), (m.get(f(x)) ?? 0) + 1), new Map());
const winChance = (cp) => 2 / (1 + Math.exp(-0.00368208 * cp)) - 1;
const cpOf = (s) => (s.mate === undefined ? s.cp : s.mate > 0 ? 10000 - 100 * s.mate : -10000 - 100 * s.mate);

describe('puzzle table make-up', () => {
  it('has 400 puzzles, white to move, ordered by rating over the promised histogram', () => {
    expect(PUZZLES).toHaveLength(400);
    expect(PUZZLES.every((p) => / w - - 0 1$/.test(p.fen))).toBe(true);
    const ratings = PUZZLES.map((p) => p.rating);
    expect(ratings.every((r, i) => Number.isInteger(r) && (i === 0 || r >= ratings[i - 1]))).toBe(true);
    expect([ratings[0], ratings[399]]).toEqual([609, 1500]);
    const hist = Object.fromEntries(countBy(ratings, (r) => Math.floor(r / 100) * 100));
    expect(hist).toEqual({ 600: 14, 700: 8, 800: 28, 900: 41, 1000: 58, 1100: 72, 1200: 55, 1300: 55, 1400: 68, 1500: 1 });
  });

  it('has the promised solution lengths, themes and promotions', () => {
    expect(Object.fromEntries(countBy(PUZZLES, (p) => p.solution.length))).toEqual({ 1: 70, 3: 243, 5: 82, 7: 5 });
    expect(Object.fromEntries(countBy(PUZZLES, (p) => p.theme))).toEqual({
      Tactic: 95,
      'Mate in 1': 70,
      Fork: 67,
      'Mate in 2': 64,
      'Discovered attack': 21,
      Skewer: 15,
      'Mate in 3': 12,
      Pin: 11,
      'Advanced pawn': 9,
      Deflection: 8,
      Promotion: 8,
      'Hanging piece': 6,
      'Trapped piece': 4,
      Sacrifice: 3,
      Zwischenzug: 2,
      Clearance: 2,
      'Remove the defender': 2,
      Attraction: 1,
    });
    const promos = PUZZLES.flatMap((p) => p.solution.map((m, i) => [m, i % 2 === 0 ? 'user' : 'reply']).filter(([m]) => m.length === 5));
    expect(promos).toHaveLength(15);
    expect(promos.every(([m]) => /^[a-h][1-8][a-h][1-8]q$/.test(m))).toBe(true);
    expect(promos.filter(([, who]) => who === 'reply')).toHaveLength(1);
  });

  it('keeps the fixed rows in their places', () => {
    expect(PUZZLES[0]).toEqual({ fen: '1r6/2p3p1/2p3p1/2P5/p2P2r1/1P3K1k/P7/1R6 w - - 0 1', solution: ['b1h1'], theme: 'Mate in 1', rating: 609 });
    expect(PUZZLES[103].solution).toEqual(['c8d8', 'd2e3', 'c7c8q']);
    expect(PUZZLES[157].solution).toEqual(['c2c8', 'b8c8', 'c1c8', 'e6c8', 'a4e8', 'g7f8', 'e8c8']);
    expect(PUZZLES[343].solution).toEqual(['b3c5', 'd6c5', 'f4b8', 'a2a1q', 'g7g8q']);
    expect(PUZZLES[399]).toEqual({ fen: '8/8/6pk/2Q3q1/4p3/P7/6K1/8 w - - 0 1', solution: ['c5g5', 'h6g5', 'a3a4', 'g5f4', 'a4a5'], theme: 'Tactic', rating: 1500 });
  });
});

describe('every puzzle under the rules of chess', () => {
  it('plays every line legally, without castling or en passant', () => {
    for (const [i, p] of PUZZLES.entries()) {
      let moves;
      expect(() => ({ moves } = play(p)), `puzzle ${i + 1}`).not.toThrow();
      expect(moves.some((m) => /[kqe]/.test(m.flags)), `puzzle ${i + 1}`).toBe(false);
    }
  }, SLOW);

  it('ends every mate puzzle in checkmate with the only mating move, and no solver move has a quicker mate beside it', () => {
    for (const [i, p] of PUZZLES.entries()) {
      const n = mateIn(i);
      const chess = new Chess(p.fen);
      p.solution.forEach((uci, k) => {
        const mates = k % 2 === 0 ? matingMoves(chess) : null;
        const { san } = chess.move({ from: uci.slice(0, 2), to: uci.slice(2, 4), promotion: uci[4] });
        if (!mates) return;
        const last = k === p.solution.length - 1;
        if (n && last) expect(mates, `puzzle ${i + 1}: the final move is the one mate`).toEqual([san]);
        else expect(mates, `puzzle ${i + 1}, move ${k + 1}: no mate at once`).toEqual([]);
      });
      if (n) {
        expect(p.solution.length, `puzzle ${i + 1}`).toBe(2 * n - 1);
        expect(chess.isCheckmate(), `puzzle ${i + 1}`).toBe(true);
      } else {
        expect(chess.isGameOver(), `puzzle ${i + 1}`).toBe(false);
      }
    }
  }, SLOW);

  it('wins material in every puzzle that does not mate (the pawn race of the last one aside)', () => {
    for (const [i, p] of PUZZLES.entries()) {
      if (mateIn(i) || i === 399) continue;
      const { chess } = play(p);
      expect(material(chess) - material(new Chess(p.fen)), `puzzle ${i + 1}`).toBeGreaterThanOrEqual(2);
    }
  }, SLOW);
});

describe('engine evidence of the generated rows', () => {
  it('shows every solver move as the engine’s only winning or mating move', () => {
    expect(evidence).toHaveLength(400);
    for (const [i, p] of PUZZLES.entries()) {
      const ev = evidence[i];
      expect(ev.n).toBe(i + 1);
      if (ev.given) continue;
      const steps = ev.steps.filter((s) => s.lines);
      expect(steps, `puzzle ${i + 1}`).toHaveLength((p.solution.length + 1) / 2);
      steps.forEach((s, k) => {
        const move = p.solution[2 * k];
        const [best, second] = s.lines;
        expect(best.move, `puzzle ${i + 1}, move ${2 * k + 1}`).toBe(move);
        expect(second, `puzzle ${i + 1}: more than one legal move`).toBeDefined();
        if (ev.kind === 'mate') {
          const left = ev.mateIn - k;
          if (left === 1) expect(s.mates).toBe(1);
          else {
            expect(best.mate).toBe(left);
            expect(second.mate !== undefined && second.mate > 0 && second.mate <= left).toBe(false);
          }
        } else {
          expect(cpOf(best)).toBeGreaterThanOrEqual(200);
          expect(winChance(cpOf(best)) - winChance(cpOf(second))).toBeGreaterThanOrEqual(0.4);
        }
      });
    }
  }, SLOW);
});

// @vitest-environment node
// The puzzle table against real chess rules (chess.js): every line legal,
// the make-up of the table as the trainer's users are promised, every mate a
// mate, and every generated row backed by the engine lines recorded when it
// was made.
import { Chess } from 'chess.js';
import { describe, expect, it } from 'vitest';
import { PUZZLES } from './puzzles.js';
import { cpOf, material, playLine, winChance } from './tools/chess-util.mjs';
import { FIXED, HISTOGRAM, LENGTHS, THEMES, USER_PROMOTIONS } from './tools/make-up.mjs';
import evidence from './tools/puzzle-evidence.json';

const MATES = { 'Mate in 1': 1, 'Mate in 2': 2, 'Mate in 3': 3 };

const play = (p) => playLine(p.fen, p.solution);

/** The mating moves of the side to move, in SAN (exhaustive, no engine). */
function matingMoves(chess) {
  return chess.moves().filter((san) => san.endsWith('#'));
}

/** Moves to mate: from the theme, or for a motif that ends in mate from the evidence. */
const mateIn = (i) => MATES[PUZZLES[i].theme] ?? (evidence[i]?.kind === 'mate' ? evidence[i].mateIn : null);

// Replaying 400 lines with a full rules engine takes seconds on a busy machine.
const SLOW = 60_000;

const countBy = (list, f) => list.reduce((m, x) => m.set(f(x), (m.get(f(x)) ?? 0) + 1), new Map());

describe('puzzle table make-up', () => {
  it('has 400 puzzles, white to move, ordered by rating over the promised histogram', () => {
    expect(PUZZLES).toHaveLength(400);
    expect(PUZZLES.every((p) => / w - - 0 1$/.test(p.fen))).toBe(true);
    const ratings = PUZZLES.map((p) => p.rating);
    expect(ratings.every((r, i) => Number.isInteger(r) && (i === 0 || r >= ratings[i - 1]))).toBe(true);
    expect([ratings[0], ratings[399]]).toEqual([609, 1500]);
    const hist = Object.fromEntries(countBy(ratings, (r) => Math.floor(r / 100) * 100));
    expect(hist).toEqual(Object.fromEntries(HISTOGRAM));
  });

  it('has the promised solution lengths, themes and promotions', () => {
    expect(Object.fromEntries(countBy(PUZZLES, (p) => p.solution.length))).toEqual(LENGTHS);
    expect(Object.fromEntries(countBy(PUZZLES, (p) => p.theme))).toEqual(THEMES);
    const promos = PUZZLES.flatMap((p) => p.solution.map((m, i) => [m, i % 2 === 0 ? 'user' : 'reply']).filter(([m]) => m.length === 5));
    expect(promos.every(([m]) => /^[a-h][1-8][a-h][1-8]q$/.test(m))).toBe(true);
    expect(promos.filter(([, who]) => who === 'user')).toHaveLength(USER_PROMOTIONS);
    expect(promos.filter(([, who]) => who === 'reply')).toHaveLength(1);
  });

  it('keeps the fixed rows in their places', () => {
    for (const { at, ...row } of FIXED) expect(PUZZLES[at - 1], `puzzle ${at}`).toEqual(row);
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

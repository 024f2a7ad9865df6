// What the chess-puzzle table is made of, as the trainer's users are
// promised it: the rows fixed in place, the themes, the solution lengths,
// the solver's promotions and the rating histogram. assemble-puzzles.mjs
// builds the table to it and the table's test holds the table to it.

/** The rows whose place, content and rating are fixed (1-based positions). */
export const FIXED = [
  { at: 1, fen: '1r6/2p3p1/2p3p1/2P5/p2P2r1/1P3K1k/P7/1R6 w - - 0 1', solution: ['b1h1'], theme: 'Mate in 1', rating: 609 },
  { at: 2, fen: '1k5r/p1p5/Pp2Qp2/2q2P1p/5p2/b1r2B2/5PPP/4R1K1 w - - 0 1', solution: ['e6e8', 'h8e8', 'e1e8'], theme: 'Mate in 2', rating: 620 },
  { at: 104, fen: '2R5/2P1r3/8/8/8/8/3kp1K1/8 w - - 0 1', solution: ['c8d8', 'd2e3', 'c7c8q'], theme: 'Clearance', rating: 1021 },
  {
    at: 158,
    fen: '1rr3k1/pp3pbp/1q2b1p1/4p3/QP6/3PPN2/2R1BPPP/2R3K1 w - - 0 1',
    solution: ['c2c8', 'b8c8', 'c1c8', 'e6c8', 'a4e8', 'g7f8', 'e8c8'],
    theme: 'Fork',
    rating: 1112,
  },
  {
    at: 344,
    fen: '1r6/p2kp1P1/3p4/2pP4/2P2B2/1N6/p4PK1/8 w - - 0 1',
    solution: ['b3c5', 'd6c5', 'f4b8', 'a2a1q', 'g7g8q'],
    theme: 'Promotion',
    rating: 1426,
  },
  { at: 400, fen: '8/8/6pk/2Q3q1/4p3/P7/6K1/8 w - - 0 1', solution: ['c5g5', 'h6g5', 'a3a4', 'g5f4', 'a4a5'], theme: 'Tactic', rating: 1500 },
];

/** Puzzles of each theme in the whole table. */
export const THEMES = {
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
};

/** Puzzles of each solution length (in plies). */
export const LENGTHS = { 1: 70, 3: 243, 5: 82, 7: 5 };

/** Promotions played by the solver across the table (all to a queen). */
export const USER_PROMOTIONS = 14;

/** [lowest rating of a hundred, puzzles rated in it], in rating order. */
export const HISTOGRAM = [
  [600, 14],
  [700, 8],
  [800, 28],
  [900, 41],
  [1000, 58],
  [1100, 72],
  [1200, 55],
  [1300, 55],
  [1400, 68],
  [1500, 1],
];

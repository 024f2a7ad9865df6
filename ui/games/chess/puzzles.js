export const PUZZLES = [
  { fen: '1r6/2p3p1/2p3p1/2P5/p2P2r1/1P3K1k/P7/1R6 w - - 0 1', solution: ['b1h1'], theme: 'Mate in 1', rating: 609 },
];

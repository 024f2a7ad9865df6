// The games view as the page mounts it: the reel of nine canvas games, its
// coach hint and the rail cat. The shell plugs it in through `createGames`.

import { listen } from '../shell/bridge.js';
import { flappyBird } from './bird.js';
import { zenBreakout } from './breakout.js';
import { chessTactics } from './chess/trainer.js';
import { browserEnv } from './env.js';
import { zenGrid } from './grid.js';
import { zenPong } from './pong.js';
import { createReel } from './reel.js';
import { zenRunner } from './runner.js';
import { zenSnake } from './snake.js';
import { zenTetris } from './tetris.js';
import { xoxo } from './xoxo.js';
import './games.css';

/** The reel's games, in reel order. */
export const GAMES = [flappyBird, zenSnake, zenRunner, zenBreakout, zenTetris, zenPong, chessTactics, xoxo, zenGrid];

/** The shell's plug-in point: `{catEl, pause, resume, onKey, setMood}`. */
export function createGames({ reelEl, hintEl }) {
  return createReel({ reelEl, hintEl, games: GAMES, env: browserEnv(window), listen });
}

/** The games' slot for ui/page.js. */
export const plug = () => ({ name: 'games', createGames });

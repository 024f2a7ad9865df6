// A small UCI client for Stockfish: one child process, one search at a time.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export class Engine {
  constructor(bin) {
    this.proc = spawn(bin, [], { stdio: ['pipe', 'pipe', 'ignore'] });
    this.waiters = [];
    this.options = new Map();
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiters[0];
      if (w && w.onLine(line)) this.waiters.shift();
    });
  }

  send(cmd) {
    this.proc.stdin.write(`${cmd}\n`);
  }

  /** Resolves with the value `onLine` returns once it returns something other than undefined. */
  until(onLine) {
    return new Promise((resolve) => {
      this.waiters.push({
        onLine: (line) => {
          const v = onLine(line);
          if (v === undefined) return false;
          resolve(v);
          return true;
        },
      });
    });
  }

  async init(options) {
    const ok = this.until((l) => (l === 'uciok' ? true : undefined));
    this.send('uci');
    await ok;
    for (const [k, v] of Object.entries(options)) await this.setOption(k, v);
    await this.ready();
  }

  async ready() {
    const ok = this.until((l) => (l === 'readyok' ? true : undefined));
    this.send('isready');
    await ok;
  }

  async setOption(name, value) {
    if (this.options.get(name) === value) return;
    this.options.set(name, value);
    this.send(`setoption name ${name} value ${value}`);
  }

  /**
   * Searches `fen` to `depth` with `multipv` lines; returns the lines of the
   * deepest completed iteration, best first: {pv, cp, mate} from the mover's side.
   */
  async analyse(fen, { depth, multipv }) {
    await this.setOption('MultiPV', multipv);
    const lines = new Map();
    const done = this.until((l) => {
      if (l.startsWith('bestmove')) return true;
      if (!l.startsWith('info ') || !l.includes(' pv ') || l.includes('bound')) return undefined;
      const t = l.split(' ');
      const at = (k) => t[t.indexOf(k) + 1];
      const idx = Number(t.includes('multipv') ? at('multipv') : 1);
      const d = Number(at('depth'));
      const kind = at('score');
      const val = Number(t[t.indexOf('score') + 2]);
      const pv = t.slice(t.indexOf('pv') + 1);
      const prev = lines.get(idx);
      if (!prev || d >= prev.depth) {
        lines.set(idx, { depth: d, pv, cp: kind === 'cp' ? val : null, mate: kind === 'mate' ? val : null });
      }
      return undefined;
    });
    this.send(`position fen ${fen}`);
    this.send(`go depth ${depth}`);
    await done;
    // Lines of the last iteration only: an earlier depth's second line is stale.
    const top = Math.max(0, ...[...lines.values()].map((x) => x.depth));
    return [...lines.entries()]
      .filter(([, x]) => x.depth >= top - 1)
      .sort((a, b) => a[0] - b[0])
      .map(([, x]) => x);
  }

  async bestMove(fen, { depth }) {
    await this.setOption('MultiPV', 1);
    const done = this.until((l) => (l.startsWith('bestmove') ? l.split(' ')[1] : undefined));
    this.send(`position fen ${fen}`);
    this.send(`go depth ${depth}`);
    const mv = await done;
    return mv && mv !== '(none)' ? mv : null;
  }

  quit() {
    this.send('quit');
  }
}

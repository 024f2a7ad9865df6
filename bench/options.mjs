// The benchmarks' shared switches: --binary=PATH, --devtools, --env=NAME=VALUE
// (repeatable), and --NAME=N for each number among the defaults. `other(a,
// opts)` takes any other argument and answers whether it knew it.
import { BINARY } from '../tests/e2e/harness.mjs';

export function benchOptions(defaults, other = () => false, argv = process.argv.slice(2)) {
  const opts = { binary: BINARY, devtools: false, env: {}, ...defaults };
  for (const a of argv) {
    const named = /^--(\w+)=(.*)$/s.exec(a);
    if (named && named[1] === 'binary') opts.binary = named[2];
    else if (a === '--devtools') opts.devtools = true;
    else if (named && named[1] === 'env') {
      const [k, ...v] = named[2].split('=');
      opts.env[k] = v.join('=');
    } else if (named && typeof defaults[named[1]] === 'number') opts[named[1]] = Number(named[2]);
    else if (!other(a, opts)) throw new Error(`unknown argument: ${a}`);
  }
  return opts;
}

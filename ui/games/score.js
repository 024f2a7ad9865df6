// The score line the runner and the bird share: the score, then the best.

export const SCORE_FONT = '600 13px -apple-system, BlinkMacSystemFont, sans-serif';

export function scoreText(score, best) {
  return best > 0 ? [String(score), ` • HI ${best}`] : [String(score), ''];
}

export function drawScore(ctx, score, best) {
  const [main, hi] = scoreText(score, best);
  ctx.font = SCORE_FONT;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  ctx.fillStyle = 'rgba(231,227,218,0.92)';
  ctx.fillText(main, 10, 9);
  if (hi) {
    ctx.fillStyle = 'rgba(231,227,218,0.45)';
    ctx.fillText(hi, 10 + ctx.measureText(main).width, 9);
  }
}

/** A modulo whose result is never negative (clouds come back from the right). */
export function wrap(v, m) {
  return ((v % m) + m) % m;
}

// The rail cat's picture: a black cat sitting face on, with a thin light
// outline, two large white eyes, whiskers and its tail curled up on the right.
// 127 × 130, eye centres at (36, 41.5) and (70.5, 41), which are the fractions
// (0.2835, 0.3192) and (0.5551, 0.3154) of its size.

const SVG = `
<svg xmlns="http://www.w3.org/2000/svg" width="127" height="130" viewBox="0 0 127 130">
  <g fill="#161616" stroke="#e9e4d8" stroke-width="2.4" stroke-linejoin="round" stroke-linecap="round">
    <path d="M84 121 C108 121 122 104 119 84 C117 70 104 64 99 73 C97 78 102 80 106 84 C110 94 106 106 96 110 C90 112 86 112 82 111 Z"/>
    <path d="M22 127 C12 106 16 84 30 71 L78 71 C94 84 99 106 90 127 Z"/>
    <path d="M17 58 C9 45 10 31 16 22 L12 3 L33 13 C46 9 61 9 73 12 L94 2 L91 22 C97 32 97 47 89 58 C79 72 29 73 17 58 Z"/>
    <ellipse cx="38" cy="124" rx="10" ry="5.5"/>
    <ellipse cx="72" cy="124" rx="10" ry="5.5"/>
  </g>
  <path d="M18 9 L29 15 L21 23 Z M88 8 L77 14 L86 22 Z" fill="#3a2f33"/>
  <g fill="#fbfaf6" stroke="#cfc9bd" stroke-width="1">
    <circle cx="36" cy="41.5" r="12"/>
    <circle cx="70.5" cy="41" r="12"/>
  </g>
  <path d="M50 54 L57 54 L53.5 58 Z" fill="#e59aa4"/>
  <path d="M53.5 58 Q51 62 47 61 M53.5 58 Q56 62 60 61" fill="none" stroke="#d8d2c6" stroke-width="1.3" stroke-linecap="round"/>
  <g stroke="#e9e4d8" stroke-width="1.2" stroke-linecap="round" opacity="0.85">
    <path d="M28 56 L4 52 M28 59 L3 61 M29 62 L6 69"/>
    <path d="M79 56 L103 51 M79 59 L105 60 M78 62 L102 68"/>
  </g>
</svg>
`;

export const CAT_WIDTH = 127;
export const CAT_HEIGHT = 130;
export const catUrl = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(SVG.trim())}`;

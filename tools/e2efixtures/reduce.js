// Computes the reduced frame the subject stage hands to its worker, on the CPU the way the GPU's
// "subject-down" pass makes it, and writes it as the network's input.
//
// usage: node reduce.js IN.rgba WIDTH HEIGHT RW RH OUT.f32
//   IN.rgba  WIDTH x HEIGHT straight RGBA bytes, top row first (the picture as the host shows it)
//   OUT.f32  RH x RW x 3 float32, top row first, each value byte / 255 (the worker's conversion)
//
// The pass: each reduced pixel averages 16 bilinear samples of the premultiplied input in a 4 x 4
// grid over its footprint (clamped to the picture), un-premultiplies and stores 8-bit RGBA. GL's
// texture rows run bottom first; the worker turns them back to top first, as here.
'use strict';
const fs = require('fs');

const [inPath, W, H, RW, RH, outPath] = process.argv.slice(2).map((v, i) => (i === 0 || i === 5 ? v : +v));
const src = fs.readFileSync(inPath);
if (src.length !== W * H * 4) throw new Error(`expected ${W * H * 4} bytes, got ${src.length}`);

// Premultiplied texel (floats 0..1) at GL row yb (bottom first), column x, clamped to the edge.
function texel(x, yb) {
  x = Math.min(Math.max(x, 0), W - 1);
  yb = Math.min(Math.max(yb, 0), H - 1);
  const o = ((H - 1 - yb) * W + x) * 4;
  const a = src[o + 3] / 255;
  return [(src[o] / 255) * a, (src[o + 1] / 255) * a, (src[o + 2] / 255) * a, a];
}

function sample(u, v) {
  const tx = u * W - 0.5, ty = v * H - 0.5;
  const x0 = Math.floor(tx), y0 = Math.floor(ty);
  const fx = tx - x0, fy = ty - y0;
  const out = [0, 0, 0, 0];
  const corners = [[0, 0, (1 - fx) * (1 - fy)], [1, 0, fx * (1 - fy)], [0, 1, (1 - fx) * fy], [1, 1, fx * fy]];
  for (const [dx, dy, w] of corners) {
    if (w === 0) continue;
    const t = texel(x0 + dx, y0 + dy);
    for (let c = 0; c < 4; c++) out[c] += t[c] * w;
  }
  return out;
}

const out = new Float32Array(RW * RH * 3);
const clamp01 = (v) => Math.min(Math.max(v, 0), 1);
for (let yb = 0; yb < RH; yb++) {
  for (let x = 0; x < RW; x++) {
    const px = (x + 0.5) / RW, py = (yb + 0.5) / RH;
    const sum = [0, 0, 0, 0];
    for (let j = 0; j < 4; j++) {
      for (let i = 0; i < 4; i++) {
        const q = sample(clamp01(px + (i - 1.5) * 0.25 / RW), clamp01(py + (j - 1.5) * 0.25 / RH));
        for (let c = 0; c < 4; c++) sum[c] += q[c];
      }
    }
    for (let c = 0; c < 4; c++) sum[c] /= 16;
    const r = RH - 1 - yb;  // top-first row of the network input
    for (let c = 0; c < 3; c++) {
      const straight = sum[3] > 0.002 ? clamp01(sum[c] / sum[3]) : 0;
      out[(r * RW + x) * 3 + c] = Math.round(straight * 255) / 255;
    }
  }
}
fs.writeFileSync(outPath, Buffer.from(out.buffer));

// Pastes the reference runtime's masks of hand-chosen square crops back into the reduced frame the
// plug-in makes of a picture, and writes the union mask and the per-person label map.
//
// usage: node paste.js W H RW RH OUT_PREFIX [OVERLAY_IN.rgb OVERLAY_OUT.ppm] -- PERSON...
//   W H        the picture's size in pixels
//   RW RH      the reduced frame's size (256 x 144 or 256 x 256)
//   PERSON     "cx cy side bx0 by0 bx1 by1 MASK.f32": the square crop (top-left corner and side in
//              picture pixels, it may reach past the picture's edge), the box around the person
//              (picture pixels, exclusive right and bottom) outside which that crop's mask is not
//              used (so a neighbour seen in the crop is not taken for this person), and the
//              reference runtime's 256 x 256 mask of the crop (float32, top row first)
// writes OUT_PREFIX.ref_mask.pgm   the largest of the persons' mask values at each reduced pixel
//        OUT_PREFIX.ref_people.pgm 0 where no mask value reaches 0.5, else k = the person (1-based,
//                                  in the order given) whose mask value there is highest
// and, given OVERLAY_IN (the picture as W x H RGB bytes), a PPM of the picture with each person's
// pixels tinted in a colour of its own and the boxes and crops outlined, for checking by eye.
'use strict';
const fs = require('fs');

const args = process.argv.slice(2);
const sep = args.indexOf('--');
const [W, H, RW, RH] = args.slice(0, 4).map(Number);
const outPrefix = args[4];
const overlay = sep > 5 ? args.slice(5, sep) : null;
const persons = args.slice(sep + 1).map((row) => {
  const f = row.trim().split(/\s+/);
  const buf = fs.readFileSync(f[7]);
  const mask = new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
  if (mask.length !== 256 * 256) throw new Error(`${f[7]}: expected 256 x 256 values`);
  const [cx, cy, side, bx0, by0, bx1, by1] = f.slice(0, 7).map(Number);
  return { cx, cy, side, bx0, by0, bx1, by1, mask };
});

// The mask value of person p at picture position (px, py), bilinear in the crop's 256 x 256 mask;
// 0 outside the person's box.
function value(p, px, py) {
  if (px < p.bx0 || px >= p.bx1 || py < p.by0 || py >= p.by1) return 0;
  const u = Math.min(Math.max((px - p.cx) / p.side * 256 - 0.5, 0), 255);
  const v = Math.min(Math.max((py - p.cy) / p.side * 256 - 0.5, 0), 255);
  const x0 = Math.floor(u), y0 = Math.floor(v);
  const x1 = Math.min(x0 + 1, 255), y1 = Math.min(y0 + 1, 255);
  const fx = u - x0, fy = v - y0;
  const m = p.mask;
  const top = m[y0 * 256 + x0] * (1 - fx) + m[y0 * 256 + x1] * fx;
  const bottom = m[y1 * 256 + x0] * (1 - fx) + m[y1 * 256 + x1] * fx;
  return top * (1 - fy) + bottom * fy;
}

// Union value and label at a picture position.
function at(px, py) {
  let best = 0, label = 0;
  persons.forEach((p, k) => {
    const v = value(p, px, py);
    if (v > best) best = v, label = v >= 0.5 ? k + 1 : 0;
  });
  return [best, label];
}

const union = Buffer.alloc(RW * RH), labels = Buffer.alloc(RW * RH);
for (let y = 0; y < RH; y++) {
  for (let x = 0; x < RW; x++) {
    const [v, k] = at((x + 0.5) / RW * W, (y + 0.5) / RH * H);
    union[y * RW + x] = Math.round(Math.min(Math.max(v, 0), 1) * 255);
    labels[y * RW + x] = k;
  }
}
const pgm = (what, bytes) => Buffer.concat([
  Buffer.from(`P5\n# ${what}, made by tools/stagefixtures/make_fixtures.sh (rerun it to regenerate)\n` +
              `${RW} ${RH}\n255\n`, 'ascii'), bytes]);
fs.writeFileSync(`${outPrefix}.ref_mask.pgm`, pgm('reference person mask', union));
fs.writeFileSync(`${outPrefix}.ref_people.pgm`, pgm('person labels, 0 nobody, k person k', labels));

if (overlay) {
  const rgb = fs.readFileSync(overlay[0]);
  const colours = [[255, 40, 40], [40, 220, 40], [60, 120, 255], [255, 220, 0], [255, 0, 255], [0, 230, 230]];
  const out = Buffer.from(rgb);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      // The label of the reduced pixel under this picture pixel, as the plug-in's grid sees it.
      const rx = Math.min(Math.floor((x + 0.5) / W * RW), RW - 1);
      const ry = Math.min(Math.floor((y + 0.5) / H * RH), RH - 1);
      const k = labels[ry * RW + rx];
      if (k === 0) continue;
      const c = colours[(k - 1) % colours.length];
      for (let i = 0; i < 3; i++) out[(y * W + x) * 3 + i] = Math.round(0.45 * rgb[(y * W + x) * 3 + i] + 0.55 * c[i]);
    }
  }
  const rect = (x0, y0, x1, y1, c, dash) => {
    for (let x = x0; x < x1; x++) for (const y of [y0, y1 - 1]) put(x, y, c, dash);
    for (let y = y0; y < y1; y++) for (const x of [x0, x1 - 1]) put(x, y, c, dash);
  };
  const put = (x, y, c, dash) => {
    if (x < 0 || y < 0 || x >= W || y >= H || (dash && ((x + y) >> 2) % 2)) return;
    for (let i = 0; i < 3; i++) out[(y * W + x) * 3 + i] = c[i];
  };
  persons.forEach((p, k) => {
    const c = colours[k % colours.length];
    rect(p.bx0, p.by0, p.bx1, p.by1, c, false);
    rect(p.cx, p.cy, p.cx + p.side, p.cy + p.side, c, true);
  });
  fs.writeFileSync(overlay[1], Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`, 'ascii'), out]));
}

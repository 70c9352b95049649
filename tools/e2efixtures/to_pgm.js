// Writes a float32 mask (W x H, top row first, values 0..1) as an 8-bit binary PGM whose header
// comment names the tool that made it.
//
// usage: node to_pgm.js MASK.f32 WIDTH HEIGHT OUT.pgm
'use strict';
const fs = require('fs');

const [inPath, W, H, outPath] = process.argv.slice(2).map((v, i) => (i === 1 || i === 2 ? +v : v));
const buf = fs.readFileSync(inPath);
const mask = new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);
if (mask.length !== W * H) throw new Error(`expected ${W * H} values, got ${mask.length}`);
const bytes = Buffer.alloc(W * H);
for (let i = 0; i < mask.length; i++) bytes[i] = Math.round(Math.min(Math.max(mask[i], 0), 1) * 255);
const header = `P5\n# made by tools/e2efixtures/make_fixtures.sh (rerun it to regenerate)\n${W} ${H}\n255\n`;
fs.writeFileSync(outPath, Buffer.concat([Buffer.from(header, 'ascii'), bytes]));

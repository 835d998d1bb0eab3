// Draws the program's icon (a rounded square with a violet-to-rose gradient
// and a white equaliser glyph) and writes it as the raw 32x32 RGBA default
// window icon plus PNG files for packaging. Run with node from this folder:
//   node make-icons.mjs
// The outputs are committed; the build reads icon-32x32.rgba.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SS = 8; // supersampling per axis

function coverage(size, inside) {
  const px = new Float64Array(size * size);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let hits = 0;
      for (let sy = 0; sy < SS; sy++)
        for (let sx = 0; sx < SS; sx++) {
          const u = (x + (sx + 0.5) / SS) / size;
          const v = (y + (sy + 0.5) / SS) / size;
          if (inside(u, v)) hits++;
        }
      px[y * size + x] = hits / (SS * SS);
    }
  return px;
}

function roundedRect(u, v, x0, y0, x1, y1, r) {
  if (u < x0 || u > x1 || v < y0 || v > y1) return false;
  const cx = Math.min(Math.max(u, x0 + r), x1 - r);
  const cy = Math.min(Math.max(v, y0 + r), y1 - r);
  return (u - cx) ** 2 + (v - cy) ** 2 <= r * r;
}

// Five bars of an equaliser, symmetric, tallest in the middle.
const bars = [0.34, 0.56, 0.72, 0.5, 0.3];
function glyph(u, v) {
  const w = 0.092, gap = 0.044;
  const total = bars.length * w + (bars.length - 1) * gap;
  const left = 0.5 - total / 2;
  for (let i = 0; i < bars.length; i++) {
    const x0 = left + i * (w + gap);
    const h = bars[i];
    const y1 = 0.5 + h / 2, y0 = 0.5 - h / 2;
    if (roundedRect(u, v, x0, y0, x0 + w, y1, w / 2)) return true;
  }
  return false;
}

function render(size) {
  const bg = coverage(size, (u, v) => roundedRect(u, v, 0.03, 0.03, 0.97, 0.97, 0.22));
  const fg = coverage(size, glyph);
  const out = Buffer.alloc(size * size * 4);
  const from = [124, 58, 237], to = [219, 39, 119];
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const i = y * size + x;
      const t = Math.min(1, Math.max(0, (x + y) / (2 * (size - 1))));
      const base = from.map((c, k) => c + (to[k] - c) * t);
      const a = fg[i];
      const rgb = base.map((c) => Math.round(c * (1 - a) + 255 * a));
      out[i * 4] = rgb[0];
      out[i * 4 + 1] = rgb[1];
      out[i * 4 + 2] = rgb[2];
      out[i * 4 + 3] = Math.round(255 * bg[i]);
    }
  return out;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  const rows = [];
  for (let y = 0; y < size; y++) {
    rows.push(Buffer.from([0]), rgba.subarray(y * size * 4, (y + 1) * size * 4));
  }
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const small = render(32);
writeFileSync("icon-32x32.rgba", small);
writeFileSync("32x32.png", png(32, small));
writeFileSync("128x128.png", png(128, render(128)));
writeFileSync("128x128@2x.png", png(256, render(256)));

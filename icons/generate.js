// Renders icons/icon.svg into the application's icon files with headless Chromium (the
// test rigs' playwright-core and the system browser), and writes the ICO and ICNS
// containers around the PNGs. Run from the repository root after changing icon.svg:
//   node icons/generate.js
// The page's logo is the same drawing and is copied along; the phone page's app icons
// (remote/www/icons) are rendered from it too, the maskable ones full-bleed with the
// drawing inside the circle that every launcher's mask keeps.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const path = require('path');

const here = __dirname;
const svg = fs.readFileSync(path.join(here, 'icon.svg'), 'utf8');

// The drawing at 70% on its own background colour filling the square: its farthest corner
// then lies within 40% of the size from the centre, the maskable icon's safe zone.
function maskable(drawing) {
  const inner = drawing.replace(/^[\s\S]*?<svg[^>]*>/, '').replace(/<\/svg>\s*$/, '');
  const background = /<rect[^>]*fill="([^"]+)"/.exec(inner)[1];
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">' +
    `<rect width="512" height="512" fill="${background}"/>` +
    `<g transform="translate(76.8 76.8) scale(0.7)">${inner}</g></svg>`;
}

async function render(page, size, drawing = svg) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    '<html><body style="margin:0;background:transparent">' +
      `<img style="display:block;width:${size}px;height:${size}px" src="data:image/svg+xml;base64,` +
      Buffer.from(drawing).toString('base64') + '"></body></html>');
  await page.locator('img').evaluate((img) => img.decode());
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// ICO: a directory of PNG images (Windows Vista and later read PNG entries).
function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const entry = 6 + 16 * i;
    header.writeUInt8(size >= 256 ? 0 : size, entry);  // 0 stands for 256
    header.writeUInt8(size >= 256 ? 0 : size, entry + 1);
    header.writeUInt16LE(1, entry + 4);   // colour planes
    header.writeUInt16LE(32, entry + 6);  // bits per pixel
    header.writeUInt32LE(png.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((image) => image.png)]);
}

// ICNS: typed PNG chunks after an 8-byte header, all lengths big-endian.
function icns(chunks) {
  const parts = chunks.map(({ type, png }) => {
    const head = Buffer.alloc(8);
    head.write(type, 0, 'ascii');
    head.writeUInt32BE(png.length + 8, 4);
    return Buffer.concat([head, png]);
  });
  const head = Buffer.alloc(8);
  head.write('icns', 0, 'ascii');
  head.writeUInt32BE(8 + parts.reduce((sum, part) => sum + part.length, 0), 4);
  return Buffer.concat([head, ...parts]);
}

(async () => {
  const browser = await chromium.launch({
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu'],
  });
  const page = await browser.newPage({ deviceScaleFactor: 1 });
  const png = {};
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512, 1024]) png[size] = await render(page, size);
  const masked = {};
  for (const size of [192, 512]) masked[size] = await render(page, size, maskable(svg));
  const png192 = await render(page, 192);
  await browser.close();

  const appIcons = path.join(here, '..', 'remote', 'www', 'icons');
  fs.mkdirSync(appIcons, { recursive: true });
  fs.writeFileSync(path.join(appIcons, 'icon-192.png'), png192);
  fs.writeFileSync(path.join(appIcons, 'icon-512.png'), png[512]);
  fs.writeFileSync(path.join(appIcons, 'maskable-192.png'), masked[192]);
  fs.writeFileSync(path.join(appIcons, 'maskable-512.png'), masked[512]);

  const write = (name, bytes) => fs.writeFileSync(path.join(here, name), bytes);
  write('32x32.png', png[32]);
  write('128x128.png', png[128]);
  write('128x128@2x.png', png[256]);
  write('icon.png', png[512]);
  write('icon.ico', ico([16, 24, 32, 48, 64, 128, 256].map((size) => ({ size, png: png[size] }))));
  write('icon.icns', icns([
    { type: 'icp4', png: png[16] }, { type: 'icp5', png: png[32] }, { type: 'icp6', png: png[64] },
    { type: 'ic07', png: png[128] }, { type: 'ic08', png: png[256] }, { type: 'ic09', png: png[512] },
    { type: 'ic10', png: png[1024] }, { type: 'ic11', png: png[32] }, { type: 'ic12', png: png[64] },
    { type: 'ic13', png: png[256] }, { type: 'ic14', png: png[512] },
  ]));
  fs.copyFileSync(path.join(here, 'icon.svg'), path.join(here, '..', 'page', 'assets', 'logo-123b04bc.svg'));
})().catch((error) => {
  console.error(error);
  process.exit(1);
});

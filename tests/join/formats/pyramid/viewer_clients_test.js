// The pyramids in viewers nobody here wrote: OpenSeadragon (Deep Zoom and
// IIIF), OpenLayers' IIIF source and Leaflet with Leaflet-IIIF, each in a
// small page of the test's own (clients/), opened in headless Chromium from
// a server on a loopback port that serves the pages, the packages'
// node_modules and the pyramids, whose IIIF ids name that server.
//
// Each client opens a layout and settles (no request outstanding for a
// while, bounded); then it shows its deepest level, one print pixel to a
// screen pixel, at a known point, and settles again. Every request it made
// must have been answered, its tiles must be of the format it should take
// from the layout, some of the deepest level, and the screenshot there
// must match the print's own pixels, within what the tiles' coding loses.
//
//   node viewer_clients_test.js   (as viewer_page_test.js; NODE_PATH names
//                                  the node_modules folder)
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { decodePng, makeRun, join, runBrowserTest } = require('./browser_harness.js');

const nodeModules = (process.env.NODE_PATH || '').split(path.delimiter)[0] ||
  path.resolve(__dirname, '../../../../node_modules');

// The print's point put at the centre of the 320 × 200 viewer, where four
// 128-pixel tiles meet; a Deep Zoom tile edge (254) runs through the
// compared square, and the fractal is detailed there.
const spot = { x: 256, y: 128 };
const square = 96;

// The largest mean difference per sample between the deepest view and the
// print. Lossless tiles are drawn as they are (0 here); lossy ones lose
// some of the fractal's detail: about 6 for JPEG at quality 85 with 4:4:4
// chroma, 13 with 4:2:0, 12 for WebP, which is 4:2:0. The print's square
// differs from itself one pixel over by more than twice these (checked
// below), so a view one pixel off fails, as does one of the wrong place,
// the wrong level or a blank.
const tolerance = { png: 1, jpg: 14, jpeg: 14, webp: 14 };

function meanDifference(a, ax, ay, b, bx, by) {
  let sum = 0;
  for (let y = 0; y < square; ++y) {
    for (let x = 0; x < square; ++x) {
      const i = ((ay + y) * a.width + ax + x) * 3;
      const j = ((by + y) * b.width + bx + x) * 3;
      for (let c = 0; c < 3; ++c) sum += Math.abs(a.pixels[i + c] - b.pixels[j + c]);
    }
  }
  return sum / (square * square * 3);
}

// The tiles among the requests to a layout's folder: for IIIF
// region/size/rotation/quality.format, deepest when the size is the
// region's; for Deep Zoom print_files/level/column_row.format, deepest at
// the level of the print's own size.
function tilesOf(urls, layout, print) {
  const tiles = [];
  for (const url of urls) {
    const { pathname } = new URL(url);
    if (!pathname.startsWith(layout.folder)) continue;
    const rest = pathname.slice(layout.folder.length);
    if (layout.deepZoom) {
      const match = /^[^/]+_files\/(\d+)\/\d+_\d+\.(\w+)$/.exec(rest);
      if (!match) continue;
      const deepest = Math.ceil(Math.log2(Math.max(print.width, print.height)));
      tiles.push({ url, format: match[2], deepest: Number(match[1]) === deepest });
      continue;
    }
    const match = /^([^/]+)\/([^/]+)\/0\/default\.(\w+)$/.exec(rest);
    if (!match) continue;
    const [region, size, format] = match.slice(1);
    const regionSize = region === 'full' ? `${print.width},${print.height}`
                                         : region.split(',').slice(2).join(',');
    tiles.push({ url, format, deepest: size === regionSize || size === 'max' });
  }
  return tiles;
}

// Bounded: the promise's value, or an error saying what was awaited.
function within(promise, milliseconds, what) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${milliseconds} ms`)),
                       milliseconds);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Resolves once no request of the page's has been outstanding for half a
// second, and the page has drawn two frames since; fails after 20 s.
async function settle(page, outstanding, label) {
  const start = Date.now();
  let quietSince = Date.now();
  for (;;) {
    if (outstanding.size > 0) quietSince = Date.now();
    if (Date.now() - quietSince >= 500) break;
    if (Date.now() - start > 20000) {
      throw new Error(`${label}: still waiting for ${[...outstanding].map((r) => r.url()).join(', ')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await within(page.evaluate(() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(resolve)))), 5000, `${label}: frames`);
}

async function expectClientShowsPrint(context, base, testCase, print) {
  const { client, layout, format } = testCase;
  const label = `${client} on ${layout.name}`;
  const page = await context.newPage();
  const outstanding = new Set();
  const asked = [];
  const unanswered = [];
  const errors = [];
  page.on('request', (request) => {
    outstanding.add(request);
    asked.push(request.url());
    if (new URL(request.url()).origin !== base) unanswered.push(`${request.url()} (away from the server)`);
  });
  page.on('requestfinished', async (request) => {
    const response = await request.response();
    if (!response || response.status() !== 200) {
      unanswered.push(`${request.url()} (${response ? response.status() : 'no response'})`);
    }
    outstanding.delete(request);
  });
  page.on('requestfailed', (request) => {
    unanswered.push(`${request.url()} (${request.failure().errorText})`);
    outstanding.delete(request);
  });
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    const tilesUrl = `${base}${layout.folder}${layout.document}`;
    await page.goto(`${base}/clients/${client}.html?tiles=${encodeURIComponent(tilesUrl)}`);
    await within(page.evaluate(() => window.client.ready), 20000, `${label}: opening`);
    await settle(page, outstanding, label);
    await page.evaluate(([x, y]) => window.client.showAt(x, y), [spot.x, spot.y]);
    await settle(page, outstanding, label);
    const at = await page.evaluate(([x, y]) => window.client.where(x, y), [spot.x, spot.y]);
    const box = await page.locator('#viewer').boundingBox();
    const screenshot = decodePng(await page.screenshot());

    assert.deepEqual(errors, [], `${label}: errors in the page`);
    assert.ok(unanswered.length === 0,
              `${label}: ${unanswered.length} requests not answered: ${unanswered.slice(0, 3).join(', ')}` +
              (unanswered.length > 3 ? ', ...' : ''));
    const tiles = tilesOf(asked, layout, print);
    assert.ok(tiles.length > 0, `${label}: no tiles asked for among ${asked.join(', ')}`);
    const otherFormats = tiles.filter((tile) => tile.format !== format).map((tile) => tile.url);
    assert.deepEqual(otherFormats, [], `${label}: tiles not in ${format}`);
    assert.ok(tiles.some((tile) => tile.deepest), `${label}: no tile of the deepest level asked for`);

    // The screen pixel (sx, sy) shows the print's pixel
    // (spot.x + sx - left, spot.y + sy - top).
    const left = Math.round(box.x + at.x);
    const top = Math.round(box.y + at.y);
    const half = square / 2;
    const difference = meanDifference(screenshot, left - half, top - half,
                                      print, spot.x - half, spot.y - half);
    assert.ok(difference <= tolerance[format],
              `${label}: the deepest view differs from the print by ${difference.toFixed(2)} ` +
              `per sample (at most ${tolerance[format]})`);
    return difference;
  } finally {
    await page.close();
  }
}

runBrowserTest('wztile-clients-', async ({ work, serve, launch }) => {
  for (const name of ['openseadragon', 'ol', 'leaflet', 'leaflet-iiif']) {
    assert.ok(fs.existsSync(path.join(nodeModules, name, 'package.json')),
              `${name} is not in ${nodeModules} (bash scripts/install-deps.sh)`);
  }
  const made = path.join(work, 'made');
  fs.mkdirSync(made);
  makeRun(made);
  join(made, [], 'print.png');
  const print = decodePng(fs.readFileSync(path.join(made, 'print.png')));
  // The fixture can tell a view one pixel off.
  const corner = { x: spot.x - square / 2, y: spot.y - square / 2 };
  const oneOver = Math.min(meanDifference(print, corner.x, corner.y, print, corner.x + 1, corner.y),
                           meanDifference(print, corner.x, corner.y, print, corner.x, corner.y + 1));
  assert.ok(oneOver > 2 * Math.max(...Object.values(tolerance)),
            `the print's square has too little detail (${oneOver.toFixed(2)} one pixel over)`);

  const base = await serve({ '/': made, '/node_modules/': nodeModules,
                             '/clients/': path.join(__dirname, 'clients') });
  // Small tiles, for four IIIF levels. OpenSeadragon and OpenLayers build
  // their tile URLs from the id, which must name the server; Leaflet-IIIF
  // builds them from info.json's URL, so it alone opens the default
  // options' layouts over http too.
  const layouts = {
    deepZoom: { name: 'Deep Zoom', folder: '/', document: 'print.dzi', deepZoom: true, options: [] },
    jpeg: { name: 'IIIF jpeg', options: ['--tile-size', '128'] },
    png: { name: 'IIIF png', options: ['--tile-size', '128', '--tile-format', 'png'] },
    webp: { name: 'IIIF webp', options: ['--tile-size', '128', '--tile-format', 'webp'] },
    jpegDefault: { name: 'IIIF jpeg, default options', options: [], defaultId: true },
    pngDefault: { name: 'IIIF png, default options', options: ['--tile-format', 'png'],
                  defaultId: true },
  };
  for (const [key, layout] of Object.entries(layouts)) {
    if (layout.deepZoom) {
      join(made, layout.options, layout.document);
      continue;
    }
    layout.folder = `/${key}/`;
    layout.document = 'info.json';
    const id = layout.defaultId ? [] : ['--iiif-id', `${base}/${key}`];
    join(made, [...layout.options, ...id], `${key}/info.json`);
  }
  // The tiles' format each client should take: OpenSeadragon and
  // OpenLayers follow preferredFormats where they can draw it
  // (OpenLayers takes only jpg, png and gif); Leaflet-IIIF always asks
  // for jpg.
  const cases = [
    ['openseadragon', layouts.deepZoom, 'jpeg'],
    ['openseadragon', layouts.jpeg, 'jpg'],
    ['openseadragon', layouts.png, 'png'],
    ['openseadragon', layouts.webp, 'webp'],
    ['openlayers', layouts.jpeg, 'jpg'],
    ['openlayers', layouts.png, 'png'],
    ['openlayers', layouts.webp, 'jpg'],
    ['leaflet', layouts.jpeg, 'jpg'],
    ['leaflet', layouts.png, 'jpg'],
    ['leaflet', layouts.webp, 'jpg'],
    ['leaflet', layouts.jpegDefault, 'jpg'],
    ['leaflet', layouts.pngDefault, 'jpg'],
  ].map(([client, layout, format]) => ({ client, layout, format }));

  const context = await launch({ width: 480, height: 320 });
  const failures = [];
  for (const testCase of cases) {
    const label = `${testCase.client} on ${testCase.layout.name}`;
    try {
      const difference = await expectClientShowsPrint(context, base, testCase, print);
      console.log(`ok: ${label} (${difference.toFixed(2)} per sample from the print)`);
    } catch (error) {
      failures.push(label);
      console.error(`FAIL: ${error.message}`);
    }
  }
  console.log(`viewer clients: ${cases.length - failures.length} of ${cases.length} cases pass`);
  if (failures.length > 0) process.exitCode = 1;
});

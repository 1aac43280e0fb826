// The viewer page in a real browser: headless Chromium, driven through its
// debugging protocol by playwright-core, opens the page of a Deep Zoom and
// a IIIF pyramid, both from file:// after the pyramid is copied to another
// folder and over http from a server on a loopback port started here. Each
// time it waits, bounded, for <body data-state="fully-loaded">, then takes
// a screenshot and checks that the viewer shows the print, not a blank,
// and that the header links the view's location document.
//
//   node viewer_page_test.js   (WZTILE, WZTILE_JOIN, WZTILE_DEMO_RENDER,
//                               WZTILE_EXAMPLES name the programs and the
//                               examples folder)
//
// Without Chromium on PATH the test is skipped (exit status 77), except in
// CI, where it fails.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { fileURLToPath, pathToFileURL } = require('node:url');

function findOnPath(name) {
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(folder, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (error) {
      // not here
    }
  }
  return null;
}

const chromium = process.env.WZTILE_CHROMIUM || findOnPath('chromium');
if (!chromium) {
  if (process.env.CI) {
    console.error('FAIL: chromium is not installed (bash scripts/install-deps.sh)');
    process.exit(1);
  }
  console.error('SKIPPED: chromium is not on PATH; bash scripts/install-deps.sh installs it');
  process.exit(77);
}
const { chromium: browserType } = require('playwright-core');

// The RGB pixels of a screenshot (8-bit RGB or RGBA, not interlaced, as
// Chromium writes them), decoded here so that the check needs no other
// package.
function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'screenshot bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `screenshot colour type ${body[9]}`);
      assert.equal(body[12], 0, 'screenshot interlaced');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 3);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const upLeft = i >= channels ? previous[i - channels] : 0;
      let predictor = 0;
      if (filter === 1) predictor = left;
      else if (filter === 2) predictor = up;
      else if (filter === 3) predictor = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      row[i] = (row[i] + predictor) & 255;
    }
    for (let x = 0; x < width; ++x) {
      row.copy(pixels, (y * width + x) * 3, x * channels, x * channels + 3);
    }
    previous = row;
  }
  return { width, height, pixels };
}

// The viewer's part of the screenshot must show the print: mostly not the
// page's background (#111), and the many colours of a render.
function expectShowsPrint(screenshot, box, label) {
  const image = decodePng(screenshot);
  const colours = new Set();
  let background = 0;
  let counted = 0;
  for (let y = Math.ceil(box.y); y < Math.floor(box.y + box.height); y += 2) {
    for (let x = Math.ceil(box.x); x < Math.floor(box.x + box.width); x += 2) {
      const i = (y * image.width + x) * 3;
      const [r, g, b] = [image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]];
      colours.add((r << 16) | (g << 8) | b);
      if (Math.abs(r - 17) + Math.abs(g - 17) + Math.abs(b - 17) < 6) ++background;
      ++counted;
    }
  }
  assert.ok(counted > 1000, `${label}: the viewer is ${box.width} x ${box.height}`);
  assert.ok(colours.size > 200, `${label}: only ${colours.size} colours in the viewer`);
  // The print's aspect (16:9 here) leaves bands of background beside it.
  assert.ok(background < counted * 0.5,
            `${label}: ${background} of ${counted} sampled pixels are background`);
}

// A 2 × 2 adjacent run of the bundled view, rendered by the demo renderer
// and joined into `output` in `folder`.
function makePyramid(folder, output) {
  fs.writeFileSync(path.join(folder, 'view.wzs'),
                   'ImageWidth: 320\nImageHeight: 180\nJitterSeed: 0\nJitterScale: 1\n');
  fs.copyFileSync(path.join(process.env.WZTILE_EXAMPLES, 'seahorse_valley.wzr'),
                  path.join(folder, 'view.wzr'));
  const quiet = { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] };
  execFileSync(process.env.WZTILE, ['view.wzs', 'view.wzr', '2'], quiet);
  for (const name of fs.readdirSync(folder)) {
    const match = /^(view-\d{4}-\d{4})\.wzr$/.exec(name);
    if (!match) continue;
    execFileSync(process.env.WZTILE_DEMO_RENDER,
                 ['-q', `${match[1]}.wzs`, `${match[1]}.wzr`, `${match[1]}.png`], quiet);
  }
  execFileSync(process.env.WZTILE_JOIN, ['-q', '--location', 'view.wzr', output], quiet);
}

// The bytes at an absolute URL of the page's, read by this script: a page
// opened from file:// may not fetch them itself.
function bytesAt(url) {
  if (url.startsWith('file:')) return Promise.resolve(fs.readFileSync(fileURLToPath(url)));
  return new Promise((resolve, reject) => {
    http.get(url, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve(response.statusCode === 200 ? Buffer.concat(chunks) : null));
    }).on('error', reject);
  });
}

function serve(root) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.jpeg': 'image/jpeg',
                  '.jpg': 'image/jpeg', '.png': 'image/png', '.json': 'application/json',
                  '.dzi': 'application/xml' };
  const server = http.createServer((request, response) => {
    const file = path.join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      response.end(bytes);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function expectPageShowsPrint(context, url, label) {
  const page = await context.newPage();
  const failures = [];
  const elsewhere = [];
  page.on('requestfailed', (request) => failures.push(request.url()));
  // The page loads nothing but what lies beside it.
  const origin = new URL(url).origin;
  page.on('request', (request) => {
    const asked = new URL(request.url());
    const beside = asked.protocol === 'file:' ? url.startsWith('file:') : asked.origin === origin;
    if (!beside && asked.protocol !== 'data:') elsewhere.push(request.url());
  });
  try {
    await page.goto(url);
    try {
      await page.waitForSelector('body[data-state="fully-loaded"]', { timeout: 30000 });
    } catch (error) {
      const state = await page.getAttribute('body', 'data-state');
      throw new Error(`${label}: data-state stayed "${state}"; failed requests: ${failures.join(', ')}`);
    }
    // The print's name: the output's (print.dzi) or the view's (view.wzr).
    assert.match(await page.title(), /^(print|view)$/, `${label}: title`);
    assert.equal(await page.textContent('h1'), await page.title(), `${label}: heading`);
    assert.equal(await page.textContent('#size'), '640 \u00d7 360 pixels', `${label}: size`);
    // The header's link leads to the view's location document, moved with
    // the pyramid.
    const location = await page.locator('#location').evaluate((link) => link.href);
    const expected = fs.readFileSync(path.join(process.env.WZTILE_EXAMPLES, 'seahorse_valley.wzr'));
    assert.ok(expected.equals(await bytesAt(location) || Buffer.alloc(0)),
              `${label}: ${location} is not the location document`);
    const box = await page.locator('#viewer').boundingBox();
    // Every tile in view drawn; the canvas drawer paints on the next frame.
    await page.waitForTimeout(300);
    assert.deepEqual(elsewhere, [], `${label}: requests away from the pyramid`);
    const screenshot = await page.screenshot();
    // WZTILE_VIEWER_SCREENSHOTS=DIR keeps each screenshot, for a look.
    if (process.env.WZTILE_VIEWER_SCREENSHOTS) {
      fs.writeFileSync(path.join(process.env.WZTILE_VIEWER_SCREENSHOTS,
                                 `${label.replace(/[^A-Za-z]+/g, '-')}.png`), screenshot);
    }
    expectShowsPrint(screenshot, box, label);
  } finally {
    await page.close();
  }
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'wztile-viewer-'));
  let server = null;
  let context = null;
  try {
    const made = path.join(work, 'made');
    const copied = path.join(work, 'copied');
    fs.mkdirSync(made);
    makePyramid(made, 'print.dzi');
    makePyramid(made, 'web/info.json');
    // The pyramids alone, elsewhere: nothing may lead back to where they
    // were made.
    fs.mkdirSync(copied);
    for (const name of ['print.dzi', 'print.html', 'print_files', 'web']) {
      fs.cpSync(path.join(made, name), path.join(copied, name), { recursive: true });
    }
    fs.rmSync(made, { recursive: true });

    server = await serve(copied);
    const base = `http://127.0.0.1:${server.address().port}`;
    context = await browserType.launchPersistentContext(path.join(work, 'profile'), {
      executablePath: chromium,
      headless: true,
      viewport: { width: 960, height: 600 },
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const pages = [
      ['Deep Zoom from file://', pathToFileURL(path.join(copied, 'print.html')).href],
      ['Deep Zoom over http', `${base}/print.html`],
      ['IIIF from file://', pathToFileURL(path.join(copied, 'web', 'index.html')).href],
      ['IIIF over http', `${base}/web/index.html`],
    ];
    for (const [label, url] of pages) {
      await expectPageShowsPrint(context, url, label);
      console.log(`ok: ${label}`);
    }
  } finally {
    if (context) await context.close();
    if (server) await new Promise((resolve) => server.close(resolve));
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`FAIL: ${error.message}`);
  process.exit(1);
});

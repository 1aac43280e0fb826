// What the browser tests share: Chromium found (or the test skipped), a run
// of the bundled view rendered by the demo renderer and joined, a static
// server on a loopback port, headless Chromium driven by playwright-core,
// and the screenshot's pixels decoded.
//
// Without Chromium on PATH a test is skipped (exit status 77), except in
// CI, where it fails. WZTILE, WZTILE_JOIN, WZTILE_DEMO_RENDER and
// WZTILE_EXAMPLES name the programs and the examples folder.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');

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

// Chromium's path, or the end of the test: skipped, or failed in CI.
function requireChromium() {
  const chromium = process.env.WZTILE_CHROMIUM || findOnPath('chromium');
  if (chromium) return chromium;
  if (process.env.CI) {
    console.error('FAIL: chromium is not installed (bash scripts/install-deps.sh)');
    process.exit(1);
  }
  console.error('SKIPPED: chromium is not on PATH; bash scripts/install-deps.sh installs it');
  process.exit(77);
}

// The RGB pixels of a PNG (8-bit RGB or RGBA, not interlaced, as Chromium
// writes its screenshots and the joiner its 8-bit prints), decoded here so
// that the checks need no other package.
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
      assert.equal(body[8], 8, 'PNG bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `PNG colour type ${body[9]}`);
      assert.equal(body[12], 0, 'PNG interlaced');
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

// A 2 × 2 adjacent run of the bundled view in `folder`, each tile rendered
// by the demo renderer: a print of 640 × 360 pixels.
function makeRun(folder) {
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
}

// The run in `folder` joined into `output` (relative to it), with the
// joiner's options before it.
function join(folder, options, output) {
  execFileSync(process.env.WZTILE_JOIN, ['-q', ...options, 'view.wzr', output],
               { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A static server on a loopback port: each URL path prefix of `routes`
// (such as '/' or '/lib/') served from its folder, the longest first;
// nothing outside the folders, and 404 for what is not there.
function serve(routes) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                  '.jpeg': 'image/jpeg', '.jpg': 'image/jpeg', '.png': 'image/png',
                  '.webp': 'image/webp', '.json': 'application/json', '.dzi': 'application/xml' };
  const prefixes = Object.keys(routes).sort((a, b) => b.length - a.length);
  const server = http.createServer((request, response) => {
    const asked = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const prefix = prefixes.find((candidate) => asked.startsWith(candidate));
    const root = prefix && routes[prefix];
    const file = root && path.join(root, asked.slice(prefix.length));
    if (!file || !file.startsWith(root + path.sep)) {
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

// Headless Chromium with a profile of its own, which reaches nothing but
// the pages' servers.
function launchBrowser(chromium, profile, viewport) {
  const { chromium: browserType } = require('playwright-core');
  return browserType.launchPersistentContext(profile, {
    executablePath: chromium,
    headless: true,
    viewport,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Runs a browser test: body(session) in a fresh scratch folder
// session.work, where session.serve(routes) starts the server (and gives
// its base URL) and session.launch(viewport) the browser (and gives its
// context). Whatever happens, both are stopped and the folder removed; a
// failure is one line, status 1.
async function runBrowserTest(prefix, body) {
  const chromium = requireChromium();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  let server = null;
  let context = null;
  const session = {
    work,
    async serve(routes) {
      server = await serve(routes);
      return `http://127.0.0.1:${server.address().port}`;
    },
    async launch(viewport) {
      context = await launchBrowser(chromium, path.join(work, 'profile'), viewport);
      return context;
    },
  };
  try {
    await body(session);
  } catch (error) {
    console.error(`FAIL: ${error.message}`);
    process.exitCode = 1;
  } finally {
    if (context) await context.close();
    if (server) await new Promise((resolve) => server.close(resolve));
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = { decodePng, makeRun, join, runBrowserTest };

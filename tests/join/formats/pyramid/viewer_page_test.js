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
// CI, where it fails (browser_harness.js).
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { fileURLToPath, pathToFileURL } = require('node:url');
const { decodePng, makeRun, join, runBrowserTest } = require('./browser_harness.js');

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

runBrowserTest('wztile-viewer-', async ({ work, serve, launch }) => {
  const made = path.join(work, 'made');
  const copied = path.join(work, 'copied');
  fs.mkdirSync(made);
  makeRun(made);
  join(made, ['--location'], 'print.dzi');
  join(made, ['--location'], 'web/info.json');
  // The pyramids alone, elsewhere: nothing may lead back to where they
  // were made.
  fs.mkdirSync(copied);
  for (const name of ['print.dzi', 'print.html', 'print_files', 'web']) {
    fs.cpSync(path.join(made, name), path.join(copied, name), { recursive: true });
  }
  fs.rmSync(made, { recursive: true });

  const base = await serve({ '/': copied });
  const context = await launch({ width: 960, height: 600 });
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
});

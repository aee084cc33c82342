// The web page's speed targets, in headless Chromium: the program's download,
// the first picture after navigation, the counting loops against the least a
// pass may cost and the key-polling pass against the counting pass (these
// two in Firefox ESR too), and the page's cost of presenting a picture.
// Usage: node bench/web_bench.mjs   (tools/bench-web.sh sets it up and runs it)
// Every figure is printed with its target. A busy machine can upset one
// measurement, so a target missed is measured again on a fresh page, up to
// three times in all, and only a target missed every time fails.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { Run, chromium, launchOptions, presentsWhileTheLineIsDrawn, site, startServer, stop } from '../tests/web/page_driver.mjs';
import { FirefoxRun, firefoxPath, launchFirefox } from '../tests/web/firefox_driver.mjs';

const kAttempts = 3;
// The first picture waits for the workers of the program's threads (two in
// the pool, the rest started by main()) to load the module beside the
// browser's own threads: on fewer cores than this the figure is measured and
// shown but not held to its target.
const kFirstFrameCores = 4;
const cores = os.availableParallelism();

// In the page, while the script idles at the prompt: passes per second of
// the counting pass, the reference pass and the key-polling pass, the best
// of three of each.
function passRates() {
  const m = window.zimbrook.module;
  const best = [0, 0, 0];
  for (let i = 0; i < 3; i++) for (const which of [0, 1, 2]) best[which] = Math.max(best[which], m._zimbrook_bench_passes(which, 0.5));
  return best;
}

// The counting pass against the least a pass may cost, and the pass of the
// wait that counts until a key comes against the counting pass the
// calibration counted, in the browser named.
function passFigures([counting, reference, keyPolling], browser = '') {
  const ratio = reference / counting;
  const keyRatio = counting / keyPolling;
  return [
    [
      `${browser}counting pass, reference rate / counting rate`,
      `${ratio.toFixed(3)} (${(counting / 1e6).toFixed(1)} M/s counting, ${(reference / 1e6).toFixed(1)} M/s reference)`,
      '<= 1.25',
      ratio <= 1.25,
    ],
    [
      `${browser}key-polling pass, counting rate / key-polling rate`,
      `${keyRatio.toFixed(3)} (${(keyPolling / 1e6).toFixed(1)} M/s key-polling)`,
      '< 1.6',
      keyRatio < 1.6,
    ],
  ];
}

// The same loops in Firefox ESR, when it is installed.
async function firefoxFigures(url) {
  let firefox;
  try {
    firefoxPath();
  } catch {
    return [['Firefox: pass ratios', 'not measured: no firefox-esr', '', null]];
  }
  try {
    firefox = await launchFirefox();
    const run = await FirefoxRun.open(firefox, `${url}?time-scale=2`);
    return passFigures(await run.page.evaluate(passRates), 'Firefox: ');
  } finally {
    await firefox?.close().catch(() => {});
  }
}

// One measurement of every figure: [name, value shown, target shown, met],
// met null for a figure only measured.
async function measure(browser, url) {
  const figures = [];
  let download = 0;
  for (const name of programFiles) download += zlib.gzipSync(fs.readFileSync(path.join(site, name)), { level: 9 }).length;
  figures.push(['download, gzip -9 of zimbrook.wasm + .js + .worker.js', `${(download / 1000).toFixed(1)} KB`, '< 400 KB', download < 400000]);

  const run = await Run.open(browser, `${url}?time-scale=2`);
  try {
    const { page } = run;
    const first = await page.evaluate(() => window.zimbrook.firstFrameMs);
    if (cores >= kFirstFrameCores) {
      figures.push(['first drawn frame after navigation', `${first.toFixed(0)} ms`, '< 500 ms', first < 500]);
    } else {
      figures.push([
        'first drawn frame after navigation',
        `${first.toFixed(0)} ms`,
        `< 500 ms on ${kFirstFrameCores} cores or more; this machine has ${cores}`,
        null,
      ]);
    }

    figures.push(...passFigures(await page.evaluate(passRates)));

    // The cost of presenting each changed picture while the dying line is drawn.
    const presents = await presentsWhileTheLineIsDrawn(run);
    if (presents.length === 0) throw new Error('no picture was presented while the line was drawn');
    presents.sort((a, b) => a - b);
    const median = presents[presents.length >> 1];
    figures.push([
      'presenting a changed frame on the main thread, median',
      `${median.toFixed(2)} ms over ${presents.length} frames, worst ${presents.at(-1).toFixed(2)} ms`,
      '< 2 ms',
      median < 2,
    ]);
    if (run.problems.length) throw new Error(`the page failed: ${run.problems.join('; ')}`);
  } finally {
    await run.context.close();
  }
  figures.push(...(await firefoxFigures(url)));
  return figures;
}

// The program's files, by the names the build gives them: each with its
// content's hash (zimbrook.0123456789.wasm).
const siteFiles = fs.existsSync(site) ? fs.readdirSync(site) : [];
const programFiles = ['zimbrook', 'zimbrook.worker'].flatMap((stem) => siteFiles.filter((name) => new RegExp(`^${stem.replace('.', '\\.')}\\.[0-9a-f]{10}\\.(js|wasm)$`).test(name)));
if (programFiles.length !== 3) {
  console.error(`web_bench: no web build in ${site} (tools/web.sh --build-only)`);
  process.exit(2);
}
const server = await startServer();
const browser = await chromium.launch(launchOptions());
const met = new Map(); // target -> met in some measurement
try {
  // The browser's own start is not the page's: a first page warms it up.
  const warm = await browser.newContext();
  await (await warm.newPage()).goto('about:blank');
  await warm.close();
  for (let attempt = 1; attempt <= kAttempts; attempt++) {
    if (attempt > 1) console.log(`(a target was missed; measuring again, ${attempt} of ${kAttempts})`);
    for (const [name, value, target, ok] of await measure(browser, server.url)) {
      console.log(`${name}: ${value} (target ${target}) ${ok === null ? 'measured only' : ok ? 'met' : 'MISSED'}`);
      met.set(name, met.get(name) || ok !== false);
    }
    if ([...met.values()].every(Boolean)) break;
  }
} finally {
  await browser.close().catch(() => {});
  await stop(server.child);
}
const missed = [...met].filter(([, ok]) => !ok).map(([name]) => name);
if (missed.length) {
  console.log(`web targets missed in every one of ${kAttempts} measurements: ${missed.join('; ')}`);
  process.exit(1);
}
console.log('web targets: every target held met');

// The web page in a browser, end to end: node --test tests/web/page_test.mjs
// Needs the web build (build-web/site), Debian's chromium (or CHROMIUM) and,
// for the sound's oracle, the native build's binary (build/zimbrook).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import {
  HEIGHT,
  Run,
  WIDTH,
  chromium,
  instrument,
  launchOptions,
  presentsWhileTheLineIsDrawn,
  probeVideo,
  psnrAgainstPage,
  readScreen,
  root,
  site,
  startServer,
  stop,
} from './page_driver.mjs';

const nativeBinary = path.join(root, 'build', 'zimbrook');

// --- Pictures: PNG files ------------------------------------------------------

const paeth = (a, b, c) => {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
};

// 8-bit RGB or RGBA, not interlaced: {width, height, rgba}.
function decodePng(file) {
  assert.deepEqual([...file.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'a PNG signature');
  let header;
  const data = [];
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const body = file.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  assert.ok(header, 'an IHDR chunk');
  const { width, height, depth, colour, interlace } = header;
  assert.equal(depth, 8, '8 bits a channel');
  assert.ok(colour === 2 || colour === 6, `RGB or RGBA, not colour type ${colour}`);
  assert.equal(interlace, 0, 'not interlaced');
  const channels = colour === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  assert.equal(raw.length, height * (stride + 1), 'the image data fills the picture');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[out + i - channels] : 0;
      const b = y > 0 ? pixels[out - stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[out - stride + i - channels] : 0;
      const predicted = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
      assert.notEqual(predicted, undefined, `filter type ${filter}`);
      pixels[out + i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4, 0xff);
  for (let p = 0; p < width * height; p++) pixels.copy(rgba, p * 4, p * channels, p * channels + Math.min(channels, 4));
  return { width, height, rgba };
}

// --- Sound: notes in a stream of samples --------------------------------------

// 16-bit PCM: the samples as -1..1 and the rate.
function readWav(file) {
  let rate = 0;
  let bits = 0;
  let channels = 0;
  let data;
  for (let at = 12; at + 8 <= file.length; ) {
    const id = file.toString('latin1', at, at + 4);
    const size = file.readUInt32LE(at + 4);
    if (id === 'fmt ') [channels, rate, bits] = [file.readUInt16LE(at + 10), file.readUInt32LE(at + 12), file.readUInt16LE(at + 22)];
    if (id === 'data') data = file.subarray(at + 8, at + 8 + size);
    at += 8 + size + (size & 1);
  }
  assert.ok(data && bits === 16 && channels === 1, 'a 16-bit mono WAV');
  const samples = new Float32Array(data.length >> 1);
  for (let i = 0; i < samples.length; i++) samples[i] = data.readInt16LE(2 * i) / 32768;
  return { rate, samples };
}

// Where the wave crosses zero between samples j - 1 and j, on the cubic
// through the four samples around: a straight line would wobble on the
// highest notes, a few samples a half wave.
function crossingAt(x, j) {
  const p = [x[j - 2] ?? x[j - 1], x[j - 1], x[j], x[j + 1] ?? x[j]];
  const at = (u) =>
    (-u * (u - 1) * (u - 2) * p[0]) / 6 +
    ((u + 1) * (u - 1) * (u - 2) * p[1]) / 2 -
    ((u + 1) * u * (u - 2) * p[2]) / 2 +
    ((u + 1) * u * (u - 1) * p[3]) / 6;
  const rising = p[2] > p[1];
  let [low, high] = [0, 1];
  for (let k = 0; k < 30; k++) {
    const middle = (low + high) / 2;
    if (at(middle) > 0 === rising) high = middle;
    else low = middle;
  }
  return j - 1 + (low + high) / 2;
}

// The notes: stretches of a steady square wave, {start, end, hz}, times in
// seconds from the first sample. Half waves are timed from zero crossing to
// zero crossing; a note ends at a quiet stretch or where the half waves
// change length by more than half a semitone. A low note may run into
// the next with no quiet between: a new pitch starts at the wave's edge.
function findNotes(x, rate) {
  let peak = 0;
  for (const v of x) peak = Math.max(peak, Math.abs(v));
  const level = 0.35 * peak;
  const quietRun = Math.round(rate / 2000);
  const notes = [];
  let side = 0;
  let last = null;
  let quiet = 0;
  let note = null;
  const close = () => {
    // The edges next to a quiet stretch may give a few odd half waves.
    if (note && note.halves >= 3 && note.end - note.start > 0.005) notes.push({ start: note.start, end: note.end, hz: note.halves / (2 * (note.end - note.start)) });
    note = null;
  };
  for (let i = 1; i < x.length; i++) {
    if (Math.abs(x[i]) < level) {
      if (++quiet >= quietRun && side !== 0) {
        [side, last] = [0, null];
        close();
      }
      continue;
    }
    quiet = 0;
    const now = x[i] > 0 ? 1 : -1;
    if (now === side) continue;
    if (side !== 0) {
      let j = i;
      while (j > 1 && Math.sign(x[j - 1]) === now) j--;
      const t = crossingAt(x, j) / rate;
      if (last !== null) {
        const half = t - last;
        const mean = note && (note.end - note.start) / note.halves;
        if (note && Math.abs(half / mean - 1) < 0.03) {
          note.halves++;
          note.end = t;
        } else {
          close();
          note = { start: last, end: t, halves: 1 };
        }
      }
      last = t;
    }
    side = now;
  }
  close();
  return notes;
}


const seconds = (from) => ((Date.now() - from) / 1000).toFixed(1);

// --- The runs --------------------------------------------------------------------

let browser;
let isolated;
let open;
let native;
let main; // the page at its normal speed, up to the first scene
let sound; // the sound run and its oracle


// The native program with the same keys, as the sound's oracle: its WAV is
// in program time, so a raised time scale records the same tune.
async function nativeNotes() {
  assert.ok(fs.existsSync(nativeBinary), `${nativeBinary} is missing (tools/setup.sh default builds it)`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-page-'));
  try {
    const wav = path.join(folder, 'run.wav');
    const transcript = path.join(folder, 'run.txt');
    native = spawn(nativeBinary, ['--display=none', '--time-scale=25', `--wav=${wav}`, `--transcript=${transcript}`], {
      stdio: ['pipe', 'ignore', 'pipe'],
    });
    let errors = '';
    native.stderr.setEncoding('utf8').on('data', (s) => (errors += s));
    native.exited = new Promise((resolve) => native.on('exit', resolve));
    native.stdin.write('x3ab3y');
    // Nothing more until the tune is over; then the end of input ends the run.
    const after = "Haha!  I've gotten you good now!";
    const until = Date.now() + 120000;
    const stamp = (text) => {
      const line = (fs.existsSync(transcript) ? fs.readFileSync(transcript, 'utf8') : '').split('\n').find((l) => l.split('\t')[1]?.startsWith(text));
      return line && Number(line.split('\t')[0]);
    };
    while (stamp(after) === undefined) {
      assert.ok(Date.now() < until && native.exitCode === null, `the native run never reached the end of the noise: ${errors}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    native.stdin.end();
    const code = await native.exited;
    assert.equal(code, 0, `the native run ended badly: ${errors}`);
    const { rate, samples } = readWav(fs.readFileSync(wav));
    // The row comes as the last notes are queued: they sound after it.
    const [from, to] = [stamp('Hmph.'), stamp(after) + 1.5];
    return findNotes(samples.subarray(Math.floor(from * rate), Math.ceil(to * rate)), rate);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// At the normal speed with the sound captured: the keys to the noise scene,
// then none during its wait, so that both noise strings play.
async function soundRun() {
  const run = await Run.open(browser, `${isolated.url}?capture-sound`);
  const { page } = run;
  await page.evaluate(() => {
    const m = window.zimbrook.module;
    const start = m._zimbrook_sound_start;
    m._zimbrook_sound_start = (rate) => (window.testRing = start(rate));
  });
  const started = Date.now();
  await run.press('x');
  await run.row('Hello.  Testing, testing, 123.');
  await run.press('3');
  await run.row('Press a key.');
  await run.press('a');
  await run.row('When the line reaches the end');
  await run.press('b');
  await run.row("Unless you press `3' again.");
  await run.press('3');
  await run.row("Tell me `Yes' or `No'");
  await run.press('y');
  await run.row('Hmph.  In that case', 120000);
  const reached = seconds(started);
  // The worklet's counts and measurements in the ring, from here to the end
  // of the tune (the layout: src/host/web/speaker_ring.h); the most of each
  // taken afresh.
  const before = await page.evaluate(() => {
    const m = window.zimbrook.module;
    const words = window.testRing >> 2;
    const measured = window.testRing >> 3;
    m.HEAPF64[measured + 5] = m.HEAPF64[measured + 7] = 0;
    return {
      blocks: window.zimbrook.soundCapture.length,
      late: Atomics.load(m.HEAP32, words + 5),
      rendered: Atomics.load(m.HEAP32, words + 6),
      written: Atomics.load(m.HEAP32, words),
      latency: m.HEAPF64[measured + 4],
      stamp: m.HEAPF64[measured + 6],
    };
  });
  const busy = Date.now();
  await run.row("Haha!  I've gotten you good now!", 280000);
  // The row comes as the last notes are queued: they sound after it.
  await page.waitForTimeout(1500);
  const result = await page.evaluate((from) => {
    const m = window.zimbrook.module;
    const blocks = window.zimbrook.soundCapture.slice(from);
    const all = new Float32Array(blocks.reduce((n, b) => n + b.length, 0));
    let at = 0;
    for (const b of blocks) all.set(b, (at += b.length) - b.length);
    // Only the stretch that sounds, with a margin, crosses over.
    let first = all.findIndex((v) => Math.abs(v) > 0.05);
    let last = all.length - 1;
    while (last > 0 && Math.abs(all[last]) <= 0.05) last--;
    first = Math.max(0, first - 4800);
    const sounding = all.slice(first, Math.min(all.length, last + 4800));
    const bytes = new Uint8Array(sounding.buffer);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const words = window.testRing >> 2;
    const measured = window.testRing >> 3;
    const audio = window.zimbrook.audio;
    return {
      samples: btoa(s),
      rate: window.zimbrook.sampleRate,
      late: Atomics.load(m.HEAP32, words + 5),
      rendered: Atomics.load(m.HEAP32, words + 6),
      written: Atomics.load(m.HEAP32, words),
      latency: m.HEAPF64[measured + 4],
      latencyMost: m.HEAPF64[measured + 5],
      stamp: m.HEAPF64[measured + 6],
      stampMost: m.HEAPF64[measured + 7],
      baseLatency: audio ? audio.baseLatency : NaN,
      outputLatency: audio ? audio.outputLatency : NaN,
    };
  }, before.blocks);
  await run.context.close();
  const bytes = Buffer.from(result.samples, 'base64');
  const samples = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  return { ...result, samples, before, reached, busyAndTune: seconds(busy), problems: run.problems };
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'index.html')), `no web build in ${site} (tools/web.sh --build-only)`);
  isolated = await startServer();
  open = await startServer('--no-isolation');
  browser = await chromium.launch(launchOptions());
  // The sound's timing is the page's alone to keep: its run plays first,
  // with nothing else beside it (on two cores the program's busy wait holds
  // one already). Its oracle, native and timed by program time, then goes
  // on beside the rest.
  const heard = await soundRun().catch((error) => error);
  sound = Promise.all([heard instanceof Error ? Promise.reject(heard) : heard, nativeNotes()]);
  sound.catch(() => {});
  main = await Run.open(browser, isolated.url);
}, { timeout: 420000 });

after(async () => {
  await browser?.close().catch(() => {});
  if (native && native.exitCode === null) {
    native.kill('SIGKILL');
    await native.exited;
  }
  await Promise.all([stop(isolated?.child), stop(open?.child)]);
});

test('the page runs cross-origin isolated; without the headers, in a browser with no service worker, it says why and does not start', async () => {
  assert.equal(await main.page.evaluate(() => window.crossOriginIsolated), true);

  const context = await browser.newContext();
  try {
    await context.addInitScript(() => delete Navigator.prototype.serviceWorker);
    const page = await context.newPage();
    const loaded = [];
    page.on('request', (request) => loaded.push(new URL(request.url()).pathname));
    await page.goto(open.url);
    await page.waitForSelector('#problem', { state: 'visible', timeout: 10000 });
    const text = await page.textContent('#problem');
    assert.match(text, /^This browser cannot run Zimbrook here:/);
    assert.match(text, /share memory between threads/);
    assert.match(text, /service worker/);
    await page.keyboard.press('x');
    await page.waitForTimeout(1000);
    const state = await page.evaluate(() => ({
      module: window.zimbrook.module,
      frames: window.zimbrook.framesPresented,
      factory: typeof window.createZimbrook,
    }));
    assert.deepEqual(state, { module: null, frames: 0, factory: 'undefined' });
    assert.ok(!loaded.some((p) => p.startsWith('/zimbrook.')), `nothing of the program is fetched: ${loaded}`);
  } finally {
    await context.close();
  }
});

// What the screen showed, in order, for the live region to be held to.
const shown = {};

test('the screen reads as the calibration prompt, then the gate, then the first scene', { timeout: 60000 }, async () => {
  const prompt = [
    "Hit a key for me to time your computer's calculation abilities so that",
    'Zimbrook will run the right speed for your computer.',
  ];
  shown.prompt = await main.screenWhen((rows) => rows[0] === prompt[0], 'the calibration prompt');
  assert.deepEqual(shown.prompt.slice(0, 2), prompt);
  // Below it only the text cursor may show.
  assert.ok(shown.prompt.slice(2).every((r) => r === '' || /^_$/.test(r)), shown.prompt.join('\n'));

  await main.press('x');
  const gate = ['Hello.  Testing, testing, 123.'];
  const atGate = await main.screenWhen((rows) => rows[0] === gate[0], 'the gate');
  assert.deepEqual(atGate, [...gate, ...Array(24).fill('')]);

  await main.press('3');
  const scene = [gate[0], '3', '', '', 'No...not a 3...', 'Press a key.'];
  shown.scene = await main.screenWhen((rows) => rows[5] === scene[5], 'the first scene');
  assert.deepEqual(shown.scene, [...scene, ...Array(19).fill('')]);
});

test('the live region holds the rows the screen showed', async () => {
  assert.ok(shown.scene, 'the screen was read');
  await main.row('Press a key.', 5000);
  const region = await main.page.$eval('#spoken', (e) => ({
    rows: [...e.children].map((c) => c.textContent),
    live: e.getAttribute('aria-live'),
    role: e.getAttribute('role'),
  }));
  assert.deepEqual([region.role, region.live], ['log', 'polite']);
  const rows = region.rows;
  assert.deepEqual(rows.slice(0, 2), shown.prompt.slice(0, 2));
  const scene = shown.scene.filter((r) => r !== '');
  assert.deepEqual(rows.slice(-scene.length), scene);
  // Between them, the calibration's report, cleared before the screen was read.
  const between = rows.slice(2, -scene.length);
  assert.match(between[0], /^Variable x& is +\d+$/);
  assert.ok(between.includes('finished).'), between.join('\n'));
});

// The page on a phone in portrait, once it shows the program.
async function phonePage() {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto(isolated.url);
  await page.waitForFunction(() => window.zimbrook.framesPresented > 0, null, { timeout: 30000 });
  return { context, page };
}

test('on a touch screen a tap brings up the keyboard, and what it types reaches the program', { timeout: 60000 }, async () => {
  const { context, page } = await phonePage();
  try {
    await page.tap('#picture');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'typing', 'the hidden field has the focus');
    // An on-screen keyboard sends text, with no key codes.
    const shows = (row) =>
      page.waitForFunction((wanted) => window.testRows.includes(wanted), row, { timeout: 30000, polling: 20 });
    await page.keyboard.insertText('x');
    await shows('Hello.  Testing, testing, 123.');
    await page.keyboard.insertText('3');
    await shows('No...not a 3...');
  } finally {
    await context.close();
  }
});

// The picture's box on the page, and the area it is placed in.
const boxes = (page) =>
  page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
    return { picture: box('picture'), screen: box('screen'), top: box('top') };
  });

test('the picture keeps 4:3 at the largest size that fits, centred, on black, below the title and buttons', { timeout: 60000 }, async () => {
  const { page } = main;
  for (const [width, height] of [
    [1280, 600],
    [600, 1000],
    [1001, 577],
  ]) {
    await page.setViewportSize({ width, height });
    // The largest 4:3 box on whole pixels in the area below the title and
    // buttons, centred in it.
    const fits = ({ picture: p, screen: s }) => {
      const [left, right, above, below] = [p.left - s.left, s.right - p.right, p.top - s.top, s.bottom - p.bottom];
      return (
        [p.left, p.top, p.width, p.height].every(Number.isInteger) &&
        Math.min(left, right, above, below) >= 0 &&
        Math.abs(p.width - Math.round((p.height * 4) / 3)) <= 1 &&
        (right < 2 || below < 2) &&
        Math.abs(left - right) <= 1 &&
        Math.abs(above - below) <= 1
      );
    };
    const until = Date.now() + 5000;
    while (!fits(await boxes(page)) && Date.now() < until) await page.waitForTimeout(50);
    const { picture: want, screen, top } = await boxes(page);
    assert.ok(fits({ picture: want, screen }), `at ${width}x${height} the boxes are ${JSON.stringify({ want, screen })}`);
    assert.ok(top.bottom <= screen.top && screen.bottom <= height, `the title and buttons are above the picture's area: ${JSON.stringify({ top, screen })}`);
    const shot = decodePng(await page.screenshot());
    assert.deepEqual([shot.width, shot.height], [width, height]);
    let lit = 0;
    for (let y = Math.ceil(screen.top); y < height; y++) {
      for (let x = 0; x < width; x++) {
        const at = (y * width + x) * 4;
        const black = shot.rgba[at] === 0 && shot.rgba[at + 1] === 0 && shot.rgba[at + 2] === 0;
        const inside = x >= want.x && x < want.x + want.width && y >= want.y && y < want.y + want.height;
        if (!inside) assert.ok(black, `at ${width}x${height}, (${x}, ${y}) outside the picture is not black`);
        else lit += !black;
      }
    }
    assert.ok(lit > 0, 'the picture shows inside its box');
  }
  await page.setViewportSize({ width: 1024, height: 768 });
});

// How much light one glyph's cell gives on the page: the sum over its box
// of the screenshot's green channel.
function cellLight(shot, box, row, column) {
  const [sx, sy] = [box.width / WIDTH, box.height / HEIGHT];
  const x0 = Math.floor(box.x + column * 8 * sx);
  const x1 = Math.ceil(box.x + (column + 1) * 8 * sx);
  const y0 = Math.floor(box.y + row * 14 * sy);
  const y1 = Math.ceil(box.y + (row + 1) * 14 * sy);
  let sum = 0;
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) sum += shot.rgba[(y * shot.width + x) * 4 + 1];
  return sum;
}

test('at a size no whole multiple of the picture, the same glyph gives the same light wherever it stands', { timeout: 60000 }, async () => {
  const { page } = main;
  // 1001 px across: 1.56 screen pixels a picture pixel, where scaling by
  // nearest neighbour alone makes some strokes 1 pixel wide and others 2.
  await page.setViewportSize({ width: 1001, height: 900 });
  try {
    await page.waitForFunction(() => document.getElementById('picture').getBoundingClientRect().width === 1001);
    const { picture } = await boxes(page);
    const shot = decodePng(await page.screenshot());
    // "No...not a 3...": the dots at columns 2-4 and 12-14.
    const rows = await main.screen();
    const row = rows.indexOf('No...not a 3...');
    assert.ok(row >= 0, rows.join('\n'));
    const light = [2, 3, 4, 12, 13, 14].map((column) => cellLight(shot, picture, row, column));
    const [least, most] = [Math.min(...light), Math.max(...light)];
    assert.ok(least > 0, 'the dots show');
    assert.ok(most / least < 1.15, `the dots' light differs: ${light.join(', ')}`);
  } finally {
    await page.setViewportSize({ width: 1024, height: 768 });
  }
});

test('the keys: Tab and Shift+Tab stay with the program; Alt+Backspace moves to the buttons, which Tab walks through', { timeout: 60000 }, async () => {
  const run = await Run.open(browser, isolated.url);
  const { page } = run;
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);
  const region = await page.$eval('#picture', (e) => ({ role: e.getAttribute('role'), label: e.getAttribute('aria-label') }));
  assert.equal(region.role, 'application');
  assert.match(region.label, /type here/i);
  assert.match(region.label, /Alt\+Backspace/);
  assert.equal(await page.$$eval('h1', (h) => h.map((e) => e.textContent).join()), 'Zimbrook');
  assert.equal(await page.$$eval('main, header', (e) => e.length), 2, 'a banner and a main landmark');
  assert.match(await page.textContent('#help'), /Alt\s*\+\s*Backspace moves to the buttons/);

  await page.focus('#picture');
  // Tab for the calibration's key, 3 at the gate, Shift+Tab for the first
  // scene's key: each moves the program on, and the focus stays.
  for (const [before, key, after] of [
    [null, 'Tab', 'Variable x& is'],
    ['Hello.', '3', 'Press a key.'],
    [null, 'Shift+Tab', 'When the line reaches'],
  ]) {
    if (before) await run.row(before, 30000);
    await page.keyboard.press(key);
    assert.equal(await focused(), 'picture', `${key} stays with the picture`);
    await run.row(after, 30000);
  }
  await page.keyboard.press('Alt+Backspace');
  assert.equal(await focused(), 'fullscreen');
  for (const next of ['save', 'record', 'monitor-look', 'speak']) {
    await page.keyboard.press('Tab');
    assert.equal(await focused(), next);
  }
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'picture', 'on from the buttons to the picture');
  // Alt+Backspace gave the program nothing: the line has not started.
  await page.waitForTimeout(500);
  assert.ok(!(await page.evaluate(() => window.zimbrook.transcript.includes('_'))), 'the dying line did not start');
  await run.context.close();
});

test('a bad value in the address is refused as on the command line, on the page, and nothing starts', { timeout: 60000 }, async () => {
  const context = await browser.newContext();
  try {
    for (const [option, value] of [
      ['time-scale', '2000000'],
      ['time-scale', 'abc'],
      ['time-scale', ''],
      ['look', 'tv'],
    ]) {
      const native = spawnSync(nativeBinary, [`--${option}=${value}`, '--display=none'], { encoding: 'utf8' });
      assert.equal(native.status, 2);
      const said = native.stderr.split('\n')[0];
      const page = await context.newPage();
      await page.goto(`${isolated.url}?${option}=${encodeURIComponent(value)}`);
      await page.waitForSelector('#problem', { state: 'visible', timeout: 20000 });
      assert.ok((await page.textContent('#problem')).includes(said), `"${said}" on the page for ${option}=${value}`);
      assert.equal(await page.evaluate(() => window.zimbrook.framesPresented), 0);
      await page.close();
    }
  } finally {
    await context.close();
  }
});

test('on a touch screen the PC keys a phone lacks are there, big enough for a finger, and reach the program', { timeout: 60000 }, async () => {
  assert.equal(await main.page.isVisible('#pc-keys'), false, 'no PC keys with a mouse');
  const { context, page } = await phonePage();
  try {
    assert.match(await page.innerText('#help'), /^tap the screen for a keyboard\.$/i);
    const keys = await page.$$eval('#pc-keys button', (buttons) =>
      buttons.map((b) => ({ name: b.getAttribute('aria-label') || b.textContent, ...b.getBoundingClientRect().toJSON() })),
    );
    assert.deepEqual(
      keys.map((k) => k.name),
      ['Esc', 'Tab', 'Left', 'Up', 'Down', 'Right', 'Home', 'End', 'Ins', 'Del', 'Backspace', 'Enter', 'Ctrl+Break'],
    );
    const small = await page.$$eval('#pc-keys button, #toolbar button, #toolbar label', (all) =>
      all.map((b) => b.getBoundingClientRect()).filter((r) => r.width < 44 || r.height < 44).length,
    );
    assert.equal(small, 0, 'every touch target is 44 px or more');
    const { picture } = await boxes(page);
    assert.equal(picture.width, 390, 'the picture takes the whole width');
    assert.ok(picture.bottom <= keys[0].y, 'the keys are below the picture');
    // Esc is a key for the calibration.
    await page.tap('#pc-keys [data-code="Escape"]');
    await page.waitForFunction(() => window.testRows.some((r) => r.startsWith('Variable x& is')), null, { timeout: 30000 });
  } finally {
    await context.close();
  }
});

test('Ctrl+Break ends the run, and the end says so with the report the program wrote', { timeout: 90000 }, async () => {
  const run = await Run.open(browser, `${isolated.url}?time-scale=20`);
  try {
    await toTheTypedLine(run);
    await run.press('Control+Pause');
    await run.row('Hit any key to return to system', 20000);
    await run.press('x');
    await run.page.waitForSelector('#ended', { state: 'visible', timeout: 20000 });
    const report = (await run.page.textContent('#ended-report')).trim();
    assert.ok(report.length > 0, 'a report');
    assert.match(await run.page.textContent('#ended-text'), /^Zimbrook ended on (an error report|this report):$/);
    assert.equal(report, (await run.page.evaluate(() => window.zimbrook.endReport)).trim());
  } finally {
    await run.context.close();
  }
});

test('"Save picture" downloads a PNG of exactly the picture', { timeout: 60000 }, async () => {
  const { page } = main;
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: 20000 }), page.click('#save')]);
  assert.match(download.suggestedFilename(), /^zimbrook-\d{8}-\d{6}\.png$/);
  const png = decodePng(fs.readFileSync(await download.path()));
  assert.deepEqual([png.width, png.height], [WIDTH, HEIGHT]);
  const canvas = await main.pixels();
  assert.ok(png.rgba.equals(canvas), 'the PNG is the canvas, pixel for pixel');
  // The picture holds the scene's text, not a blank.
  assert.deepEqual(readScreen(png.rgba, main.index).slice(4, 6), ['No...not a 3...', 'Press a key.']);
});

// The monitor look as the page draws it, against its definition drawn on
// the CPU by the native build's lookmake from the page's own picture.
const lookmake = path.join(root, 'build', 'src', 'lookmake');

async function monitorAgainstDefinition(run) {
  const { picture, monitor, size } = await run.page.evaluate(() => ({
    picture: window.zimbrook.canvas.toDataURL('image/png'),
    monitor: window.zimbrook.monitorPicture(),
    size: [document.getElementById('monitor').width, document.getElementById('monitor').height],
  }));
  assert.ok(monitor, 'the page draws the monitor look');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-look-'));
  try {
    const [given, wanted] = [path.join(folder, 'picture.png'), path.join(folder, 'wanted.png')];
    fs.writeFileSync(given, Buffer.from(picture.split(',')[1], 'base64'));
    const made = spawnSync(lookmake, [given, String(size[0]), String(size[1]), wanted], { encoding: 'utf8' });
    assert.equal(made.status, 0, `lookmake: ${made.stderr}`);
    const drawn = decodePng(Buffer.from(monitor.split(',')[1], 'base64'));
    const expected = decodePng(fs.readFileSync(wanted));
    assert.deepEqual([drawn.width, drawn.height], size);
    let [worst, off, lit] = [0, 0, 0];
    for (let i = 0; i < drawn.rgba.length; i += 4) {
      let most = 0;
      for (let c = 0; c < 3; c++) most = Math.max(most, Math.abs(drawn.rgba[i + c] - expected.rgba[i + c]));
      worst = Math.max(worst, most);
      off += most > 2;
      lit += expected.rgba[i] + expected.rgba[i + 1] + expected.rgba[i + 2] > 0;
    }
    const pixels = drawn.width * drawn.height;
    return { size, worst, off: off / pixels, lit: lit / pixels };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

test('the monitor look draws its definition with WebGL2 at 2 and 4 device pixels a line, a HiDPI screen counted in device pixels', { timeout: 90000 }, async () => {
  for (const [ratio, lines] of [
    [1, 2],
    [2, 4],
  ]) {
    const run = await Run.open(browser, `${isolated.url}?look=monitor`, 30000, { viewport: { width: 934, height: 800 }, deviceScaleFactor: ratio });
    try {
      // The gate's still screen, its text and a 3.
      await run.press('x');
      await run.row('Hello.', 30000);
      await run.press('3');
      await run.row('Press a key.', 30000);
      assert.equal(await run.page.evaluate(() => window.zimbrook.look), 'monitor');
      const { size, worst, off, lit } = await monitorAgainstDefinition(run);
      const at = `${size.join('x')} at ${ratio} device pixels a CSS pixel`;
      console.log(`monitor look: ${at}: at most ${worst} off in a channel, ${(off * 100).toFixed(3)}% of pixels off by more than 2`);
      assert.equal(size[0], 934 * ratio, `the box's device pixels across: ${at}`);
      assert.ok(Math.abs(size[1] - 350 * lines) <= 1, `${lines} device pixels a line: ${at}`);
      assert.ok(worst <= 4, `the most a channel is off: ${worst}, ${at}`);
      assert.ok(off < 0.001, `pixels off by more than 2: ${(off * 100).toFixed(3)}%, ${at}`);
      assert.ok(lit > 0.01, `the text is lit: ${(lit * 100).toFixed(1)}%, ${at}`);
      assert.deepEqual(run.problems, []);
    } finally {
      await run.context.close();
    }
  }
});

test("the monitor look's toggle is kept for the next visit, the address's look for its own, and the keys still reach the program", { timeout: 90000 }, async () => {
  const run = await Run.open(browser, isolated.url);
  const { page } = run;
  const state = () =>
    page.evaluate(() => ({
      look: window.zimbrook.look,
      checked: document.getElementById('monitor-look').checked,
      shown: !document.getElementById('monitor').hidden,
      kept: localStorage.getItem('zimbrook-look'),
    }));
  const reload = async (address) => {
    await page.goto(address);
    await page.waitForFunction(() => window.zimbrook.framesPresented > 0, null, { timeout: 30000 });
  };
  try {
    assert.deepEqual(await state(), { look: 'sharp', checked: false, shown: false, kept: null });
    await page.click('#monitor-look');
    assert.deepEqual(await state(), { look: 'monitor', checked: true, shown: true, kept: 'monitor' });
    // The click handed the keys back to the picture, under the look's canvas.
    await page.waitForFunction(() => document.activeElement?.id === 'picture');
    await page.keyboard.press('x');
    await run.row('Variable x& is', 30000);
    await reload(isolated.url);
    assert.deepEqual(await state(), { look: 'monitor', checked: true, shown: true, kept: 'monitor' });
    await reload(`${isolated.url}?look=sharp`);
    assert.deepEqual(await state(), { look: 'sharp', checked: false, shown: false, kept: 'monitor' });
    await page.click('#monitor-look');
    await page.click('#monitor-look');
    await reload(isolated.url);
    assert.deepEqual(await state(), { look: 'sharp', checked: false, shown: false, kept: 'sharp' });
    assert.deepEqual(run.problems, []);
  } finally {
    await run.context.close();
  }
});

test('without WebGL2 the monitor look falls back to sharp and says so', { timeout: 60000 }, async () => {
  const context = await browser.newContext();
  try {
    await context.addInitScript(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        return type === 'webgl2' ? null : real.call(this, type, ...rest);
      };
    });
    const page = await context.newPage();
    await page.goto(`${isolated.url}?look=monitor`);
    await page.waitForFunction(() => window.zimbrook.framesPresented > 0, null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => window.zimbrook.look), 'sharp');
    assert.equal(await page.textContent('#note'), 'no monitor look (this browser has no WebGL2); showing the picture sharp');
    assert.equal(await page.isDisabled('#monitor-look'), true);
    assert.equal(await page.isVisible('#monitor'), false);
  } finally {
    await context.close();
  }
});

test('Record saves a few seconds of the gate, with the sound or without, as a WebM video that plays', { timeout: 90000 }, async () => {
  for (const [name, address, codecs] of [
    ['with sound', isolated.url, ['video', 'audio']],
    ['muted', `${isolated.url}?mute`, ['video']],
  ]) {
    const run = await Run.open(browser, address);
    try {
      const { page } = run;
      await run.press('x');
      await run.row('Hello.  Testing');
      await page.click('#record');
      const started = Date.now();
      const on = await page.$eval('#record', (e) => ({ pressed: e.getAttribute('aria-pressed'), text: e.textContent, colour: getComputedStyle(e).backgroundColor }));
      assert.equal(on.pressed, 'true', `${name}: the button is on`);
      assert.equal(on.text, 'Stop recording');
      assert.equal(on.colour, 'rgb(170, 0, 0)', `${name}: the button shows it records`);
      // Between the pictures a still screen gives each second.
      await page.waitForTimeout(1500);
      const keyAt = (Date.now() - started) / 1000;
      await run.press('3');
      await run.row('Press a key.');
      const shownAt = (Date.now() - started) / 1000;
      await page.waitForTimeout(1500);
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 20000 }), page.click('#record')]);
      const seconds = (Date.now() - started) / 1000;
      assert.match(download.suggestedFilename(), /^zimbrook-\d{8}-\d{6}\.webm$/);
      assert.equal(await page.getAttribute('#record', 'aria-pressed'), 'false');
      const file = await download.path();
      const video = probeVideo(file);
      assert.deepEqual(video.streams.map((s) => s.codec_type).sort(), [...codecs].sort(), `${name}: the streams`);
      assert.deepEqual([video.width, video.height], [1280, 960], `${name}: 4:3`);
      // A picture at the start, one a second on a still screen, one for
      // each change: the gate's first, the scene's as it came.
      assert.ok(video.times.length >= 4, `${name}: ${video.times.length} pictures`);
      assert.ok(
        video.times.some((t) => t - video.times[0] > keyAt - 0.1 && t - video.times[0] < shownAt + 0.1),
        `${name}: no picture between the key at ${keyAt} s and the scene shown at ${shownAt} s: ${video.times}`,
      );
      const length = video.times.at(-1) - video.times[0];
      assert.ok(Math.abs(length - seconds) < 0.5, `${name}: ${length.toFixed(2)} s of pictures for ${seconds.toFixed(2)} s recorded`);
      assert.ok(Math.abs(video.duration - seconds) < 0.5, `${name}: the file says it lasts ${video.duration} s`);
      const psnr = psnrAgainstPage(await run.pixels(), video.last, video.width, video.height);
      assert.ok(psnr > 30, `${name}: the last picture is the page's at ${psnr.toFixed(1)} dB`);
    } finally {
      await run.context.close();
    }
  }
});

// The fastest way to the first typed line: the right key at each wait, and
// a key to cut the noise short.
async function toTheTypedLine(run) {
  for (const [row, key] of [
    [null, 'x'],
    ['Hello.  Testing', '3'],
    ['Press a key.', 'a'],
    ['When the line reaches', 'b'],
    ["Unless you press `3'", '3'],
    ["Tell me `Yes' or `No'", 'y'],
    ['Hmph.  In that case', 'k'],
    ["(Say `Y' or `N'.)", 'n'],
    ['Well, do you surrender?', 'y'],
    ['Press a key to continue.', 'a'],
    ['Press a key to begin.', 'b'],
  ]) {
    if (row) await run.row(row);
    await run.press(key);
  }
  await run.screenWhen((rows) => rows.some((r) => r.startsWith('Type here:')), 'the typed line', 20000);
}

test('a typed line edited with Left, Home and Backspace is what the script gets', { timeout: 120000 }, async () => {
  const run = await Run.open(browser, `${isolated.url}?time-scale=20`);
  try {
    await toTheTypedLine(run);
    await run.screenWhen((rows) => rows.some((r) => r.startsWith('Type here:')), 'the typed line', 20000);
    // Typing goes over what is there; Backspace at the start takes the
    // character under the cursor. The cursor lights its cell: at the end
    // of the line a blank, shown as a block.
    const prompt = 'Type here: '.length;
    for (const { press = [], type = '', shows, at } of [
      { type: 'xLaunch Alpha Routime', shows: 'xLaunch Alpha Routime\u2588', at: 21 },
      { press: ['ArrowLeft', 'ArrowLeft'], type: 'n', shows: 'xLaunch Alpha Routine', at: 20 },
      { press: ['Home', 'Backspace'], shows: 'Launch Alpha Routine', at: 0 },
    ]) {
      await run.press(...press);
      await run.type(type);
      const wanted = `Type here: ${shows}`;
      const until = Date.now() + 10000;
      let cells;
      do cells = await run.cells();
      while (!cells.rows.includes(wanted) && Date.now() < until);
      const row = cells.rows.indexOf(wanted) + 1;
      assert.ok(row > 0, `no row "${wanted}" in\n${cells.rows.join('\n')}`);
      assert.deepEqual(cells.lit, [[row, prompt + at + 1]], 'the cursor alone is lit');
    }
    await run.press('Enter');
    await run.page.waitForFunction((row) => window.zimbrook.transcript.includes(row), 'Type here: Launch Alpha Routine', { timeout: 10000 });
    // The right line earns the trust speech; any other, the betrayal.
    await run.row('I always knew I could trust you!', 20000);
    assert.deepEqual(run.problems, []);
  } finally {
    await run.context.close();
  }
});

test('the page presents the dying line frame by frame as it is drawn, with no errors', { timeout: 120000 }, async () => {
  const run = await Run.open(browser, `${isolated.url}?time-scale=2`);
  try {
    const presents = await presentsWhileTheLineIsDrawn(run);
    assert.ok(presents.length >= 30, `only ${presents.length} frames while the line was drawn`);
    assert.deepEqual(run.problems, []);
  } finally {
    await run.context.close();
  }
});

test('a sound device that never starts is said once in the note, and its context is closed', { timeout: 60000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  await context.addInitScript(instrument);
  // As a browser with no sound device has it: the context stays suspended
  // and resume() never settles.
  await context.addInitScript(() => {
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(options) {
        super(options);
        Real.prototype.suspend.call(this);
      }
      resume() {
        return new Promise(() => {});
      }
    };
  });
  const page = await context.newPage();
  const warnings = [];
  page.on('console', (message) => message.type() === 'warning' && message.text().includes('no sound') && warnings.push(message.text()));
  try {
    await page.goto(isolated.url);
    await page.waitForFunction(() => window.zimbrook.framesPresented > 0, null, { timeout: 30000 });
    const started = Date.now();
    await page.keyboard.press('x');
    await page.waitForFunction(() => !document.getElementById('note').hidden, null, { timeout: 10000, polling: 50 });
    const waited = Date.now() - started;
    assert.equal(await page.textContent('#note'), 'no sound: the sound device did not start');
    assert.ok(waited >= 1500, `said after ${waited} ms, before the device had its time`);
    // More keys say nothing more.
    await page.keyboard.press('3');
    await page.waitForTimeout(2500);
    assert.equal(warnings.length, 1, warnings.join('\n'));
    assert.equal(await page.evaluate(() => window.zimbrook.audio.state), 'closed');
  } finally {
    await context.close();
  }
});

test('the noise scene plays both noise strings in tune and in time', { timeout: 330000 }, async () => {
  const [run, expected] = await sound;
  console.log(`sound run: the noise wait reached ${run.reached} s after the first key; its wait and the tune took ${run.busyAndTune} s`);
  assert.deepEqual(run.problems, []);
  assert.equal(run.rate, 48000);
  // Each change the worklet renders, measured there: from its program time
  // to the program time (by the worklet's reading of the clock) at which
  // its block was rendered, and from its time to its writing in the ring.
  const rendered = run.rendered - run.before.rendered;
  const late = run.late - run.before.late;
  const latency = ((run.latency - run.before.latency) / rendered) * 1000;
  const stamp = ((run.stamp - run.before.stamp) / (run.written - run.before.written)) * 1000;
  console.log(
    `sound latency: ${latency.toFixed(1)} ms on average from a change to its rendering, at most ${(run.latencyMost * 1000).toFixed(1)} ms, over ${rendered} changes ` +
      `(of it, the change's writing ${stamp.toFixed(1)} ms on average, at most ${(run.stampMost * 1000).toFixed(1)} ms); ` +
      `the context's base latency ${(run.baseLatency * 1000).toFixed(1)} ms and the device's output latency ${(run.outputLatency * 1000).toFixed(1)} ms besides; ` +
      `${late} changes heard late (short blocks) during the wait and the tune`,
  );
  assert.ok(rendered > 100 && Math.abs(rendered - (run.written - run.before.written)) <= 4, `${rendered} changes rendered of ${run.written - run.before.written} written`);
  // On two cores the program's busy wait holds one of them and the browser
  // shares the other: a change now and then still comes late there (one in
  // about every other run). Elsewhere none may.
  const lateAllowed = os.availableParallelism() <= 2 ? 2 : 0;
  assert.ok(late <= lateAllowed, `${late} changes the worklet took only after their place in the sound was rendered (at most ${lateAllowed} here)`);
  assert.ok(latency < 25, `the sound comes ${latency.toFixed(1)} ms after the program's changes`);
  const heard = findNotes(run.samples, run.rate);
  const tune = (notes) => notes.at(-1).end - notes[0].start;
  console.log(`sound run: ${heard.length} notes over ${tune(heard).toFixed(3)} s; the native run's ${expected.length} over ${tune(expected).toFixed(3)} s`);
  assert.ok(expected.length > 50, `the oracle found ${expected.length} notes`);
  assert.equal(heard.length, expected.length, 'as many notes as the native run plays');
  heard.forEach((note, i) => {
    const want = expected[i].hz;
    assert.ok(Math.abs(note.hz / want - 1) < 0.01, `note ${i + 1}: ${note.hz.toFixed(1)} Hz, not ${want.toFixed(1)} Hz`);
  });
  assert.ok(Math.abs(tune(heard) / tune(expected) - 1) < 0.02, `the tune lasts ${tune(heard)} s, not ${tune(expected)} s`);
});

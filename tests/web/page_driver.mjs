// Driving the web page in headless Chromium, for its tests and its
// benchmark: the server, the browser, a page of the program played by keys,
// the screen read back as text through the program's own font, and what a
// recording holds.
// Needs the web build (build-web/site) and Debian's chromium (or CHROMIUM).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export { chromium };
export const root = fileURLToPath(new URL('../..', import.meta.url));
export const site = path.join(root, 'build-web', 'site');
// The site's file for a name before hashing (zimbrook-sound.wasm is
// zimbrook-sound.0123456789.wasm there).
export function siteFile(name) {
  const extension = path.extname(name);
  const stem = name.slice(0, name.length - extension.length).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const found = fs.readdirSync(site).filter((file) => new RegExp(`^${stem}\\.[0-9a-f]{10}\\${extension}$`).test(file));
  if (found.length !== 1) throw new Error(`the site in ${site} holds ${found.length} files for ${name}`);
  return path.join(site, found[0]);
}

export const WIDTH = 640;
export const HEIGHT = 350;

// --- The screen's text ---------------------------------------------------------

// The 8x14 font from the module: 14 bytes a glyph, bit 7 the leftmost pixel.
// Where glyphs look alike the printable ASCII one wins, so a blank is a space.
export function glyphIndex(font) {
  const index = new Map();
  const printable = (code) => code >= 0x20 && code < 0x7f;
  for (let code = 0; code < 256; code++) {
    const key = font.subarray(code * 14, code * 14 + 14).join(',');
    if (!index.has(key) || (printable(code) && !printable(index.get(key)))) index.set(key, code);
  }
  return index;
}

// The 25 rows of text on a 640x350 RGBA picture, trailing blanks cut, and
// the cells lit behind their glyph (as the line editor's cursor lights
// its cell), as [row, column] from 1. Each cell holds at most two colours;
// the one that makes it a glyph is the ink, on black when both do. A cell
// no glyph matches reads as U+FFFD.
export function readCells(rgba, index) {
  const rows = [];
  const lit = [];
  for (let row = 0; row < 25; row++) {
    let text = '';
    for (let column = 0; column < 80; column++) {
      const colours = [];
      const cell = [];
      for (let y = 0; y < 14; y++) {
        for (let x = 0; x < 8; x++) {
          const at = ((row * 14 + y) * WIDTH + column * 8 + x) * 4;
          const colour = (rgba[at] << 16) | (rgba[at + 1] << 8) | rgba[at + 2];
          if (!colours.includes(colour)) colours.push(colour);
          cell.push(colour);
        }
      }
      let found;
      if (colours.length === 1 && colours[0] === 0) {
        found = { code: 0x20, paper: 0 };
      } else if (colours.length <= 2) {
        const readings = colours.map((ink) => {
          const bits = [];
          for (let y = 0; y < 14; y++) {
            let byte = 0;
            for (let x = 0; x < 8; x++) if (cell[y * 8 + x] === ink) byte |= 0x80 >> x;
            bits.push(byte);
          }
          return { code: index.get(bits.join(',')), paper: colours.find((c) => c !== ink) ?? 0 };
        });
        const matches = readings.filter((r) => r.code !== undefined);
        found = matches.find((r) => r.paper === 0) ?? matches[0];
      }
      const code = found?.code;
      if (found && (found.paper !== 0 || code === 0xdb)) lit.push([row + 1, column + 1]);
      text += code === undefined ? '\ufffd' : code === 0xdb ? '\u2588' : code < 0x80 ? String.fromCharCode(code) : String.fromCharCode(0xe000 + code);
    }
    rows.push(text.replace(/ +$/, ''));
  }
  return { rows, lit };
}

export const readScreen = (rgba, index) => readCells(rgba, index).rows;

// --- Running things ------------------------------------------------------------

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
    const candidate = path.join(folder, 'chromium');
    if (folder && fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no chromium on PATH (tools/install-packages.sh chromium), nor CHROMIUM set');
}

// A server on a free port: resolves to {child, url} once it says where.
export async function startServer(...options) {
  const child = spawn(process.execPath, [path.join(root, 'tools', 'serve-web.mjs'), '--dir', site, '--port', '0', ...options], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  let errors = '';
  child.exited = new Promise((resolve) => child.on('exit', resolve));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the server did not start in 20 s')), 20000);
    child.stdout.setEncoding('utf8').on('data', (s) => {
      output += s;
      const match = /^Serving Zimbrook on (http:\/\/\S+\/)\n/m.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.stderr.setEncoding('utf8').on('data', (s) => (errors += s));
    child.exited.then(() => reject(new Error(`the server ended: ${errors}`)));
  });
  return { child, url };
}

export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await child.exited;
  clearTimeout(timer);
}

// Before the page's own script: a log of every row the live region is given
// (it keeps only the last ones), and the page's AudioContext with the
// milliseconds it has been running (the page puts it to sleep when quiet).
export function instrument() {
  window.testRows = [];
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.testRows.push(node.textContent);
    }).observe(document.getElementById('spoken'), { childList: true });
  });
  const Real = window.AudioContext;
  if (Real) {
    window.AudioContext = class extends Real {
      constructor(...options) {
        super(...options);
        window.testAudio = this;
        let ran = 0;
        let since = null;
        const note = () => {
          if (since !== null) ran += performance.now() - since;
          since = this.state === 'running' ? performance.now() : null;
        };
        this.addEventListener('statechange', note);
        window.testAudioRan = () => ran + (since === null ? 0 : performance.now() - since);
      }
    };
  }
}

// What any browser's page of the program shows, read through `page.evaluate`
// (Playwright's and puppeteer's alike): the picture's pixels, the program's
// font and the screen as text.
export class ProgramScreen {
  constructor(page) {
    this.page = page;
  }

  async readFont() {
    const glyphs = await this.page.evaluate(() => {
      const m = window.zimbrook.module;
      const at = m._zimbrook_font_glyphs();
      return Array.from(m.HEAPU8.subarray(at, at + 256 * 14));
    });
    this.index = glyphIndex(Uint8Array.from(glyphs));
  }

  async pixels() {
    const base64 = await this.page.evaluate(() => {
      const data = window.zimbrook.canvas.getContext('2d').getImageData(0, 0, 640, 350).data;
      let s = '';
      for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
      return btoa(s);
    });
    return Buffer.from(base64, 'base64');
  }

  async screen() {
    return readScreen(await this.pixels(), this.index);
  }

  async cells() {
    return readCells(await this.pixels(), this.index);
  }

  // The screen once `wanted` holds for it.
  async screenWhen(wanted, what, timeout = 30000) {
    const until = Date.now() + timeout;
    let rows;
    for (;;) {
      rows = await this.screen();
      if (wanted(rows)) return rows;
      if (Date.now() > until) assert.fail(`the screen never showed ${what}; it shows:\n${rows.join('\n')}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// One page of the program, driven by keys as a player would, each key once
// the script has shown what it waits for.
export class Run extends ProgramScreen {
  constructor(page) {
    super(page);
    this.problems = [];
    this.seen = 0; // rows of the log already matched
    page.on('pageerror', (error) => this.problems.push(String(error)));
  }

  static async open(browser, url, timeout = 30000, contextOptions = {}) {
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 }, acceptDownloads: true, ...contextOptions });
    await context.addInitScript(instrument);
    const run = new Run(await context.newPage());
    run.context = context;
    await run.page.goto(url);
    await run.page.waitForFunction(() => window.zimbrook.framesPresented > 0, null, { timeout });
    await run.readFont();
    return run;
  }

  // The next row that starts with `text`, after the rows matched before.
  async row(text, timeout = 60000) {
    const handle = await this.page.waitForFunction(
      ([wanted, from]) => {
        // One past the row, so that the first row is not taken for none.
        return window.testRows.findIndex((row, i) => i >= from && row.startsWith(wanted)) + 1;
      },
      [text, this.seen],
      { timeout, polling: 20 },
    );
    this.seen = await handle.jsonValue();
  }

  async press(...keys) {
    for (const key of keys) await this.page.keyboard.press(key);
  }

  // Types text as keys, capitals with Shift as on a keyboard.
  async type(text) {
    for (const c of text) await this.page.keyboard.press(/[A-Z]/.test(c) ? `Shift+${c}` : c === ' ' ? 'Space' : c);
  }
}

// From the first scene to the end of the dying line: how long the page's
// thread took to present each picture that changed while the line was
// drawn, in ms, in order.
export async function presentsWhileTheLineIsDrawn(run) {
  const { page } = run;
  await page.evaluate(() => {
    window.testPresents = [];
    let seen = window.zimbrook.framesPresented;
    const look = () => {
      if (window.zimbrook.framesPresented !== seen) {
        seen = window.zimbrook.framesPresented;
        window.testPresents.push(window.zimbrook.lastPresentMs);
      }
      if (!window.testPresentsDone) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
  await run.press('x');
  await run.row('Hello.');
  await run.press('3');
  await run.row('Press a key.');
  await run.press('a');
  await run.row('When the line reaches');
  await page.evaluate(() => (window.testPresents.length = 0));
  await run.press('b');
  await run.row('YES!  I did it!', 30000);
  return page.evaluate(() => {
    window.testPresentsDone = true;
    return window.testPresents;
  });
}

export const launchOptions = () => ({
  executablePath: chromiumPath(),
  headless: true,
  timeout: 60000,
  args: [
    '--autoplay-policy=no-user-gesture-required',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
  ],
});

// --- What a browser costs while it waits ------------------------------------------

// Every process below `pid` (not `pid` itself), from /proc.
export function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  for (let queue = [pid]; queue.length; ) {
    for (const child of children.get(queue.shift()) ?? []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// utime + stime of each process, in clock ticks, by pid.
function cpuTicks(pids) {
  const ticks = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks.set(pid, Number(fields[11]) + Number(fields[12]));
    } catch {
      // gone meanwhile
    }
  }
  return ticks;
}

// The share of one core that `pids()` (read again at the end, so processes
// started meanwhile count from zero) used together over `ms`. Linux counts
// CPU time in ticks of 1/100 s.
export async function cpuShare(pids, ms = 5000) {
  const before = cpuTicks(pids());
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, ms));
  const after = cpuTicks(pids());
  const elapsed = (performance.now() - start) / 1000;
  let used = 0;
  for (const [pid, t] of after) used += t - (before.get(pid) ?? 0);
  return used / 100 / elapsed;
}

// --- Recordings -----------------------------------------------------------------

// What a video file holds, by Debian's ffprobe and ffmpeg: its streams,
// the times of its pictures, and the last picture as RGB.
export function probeVideo(file) {
  const run = (tool, args) => {
    const result = spawnSync(tool, ['-v', 'error', ...args], { maxBuffer: 1 << 30 });
    assert.equal(result.status, 0, `${tool} ${args.join(' ')}: ${result.stderr}`);
    return result;
  };
  const { streams, format } = JSON.parse(
    run('ffprobe', ['-show_entries', 'stream=codec_type,codec_name,width,height:format=duration', '-of', 'json', file]).stdout,
  );
  // Every frame of every stream decoded, with no complaint.
  const frames = run('ffprobe', ['-show_entries', 'frame=media_type,pts_time', '-of', 'csv=p=0', file]);
  assert.equal(String(frames.stderr), '', 'the decoders found faults in the file');
  const times = String(frames.stdout)
    .split('\n')
    .filter((line) => line.startsWith('video,'))
    .map((line) => Number(line.split(',')[1]));
  const video = streams.find((s) => s.codec_type === 'video');
  const rgb = run('ffmpeg', ['-i', file, '-map', '0:v', '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']).stdout;
  const size = video.width * video.height * 3;
  return { streams, duration: Number(format.duration), times, last: rgb.subarray(rgb.length - size), width: video.width, height: video.height };
}

// The page's picture scaled as the window shows it, against a decoded one:
// the peak signal to noise ratio in dB.
export function psnrAgainstPage(rgba, rgb, width, height) {
  let squares = 0;
  for (let y = 0; y < height; y++) {
    const row = Math.floor(((y + 0.5) * HEIGHT) / height);
    for (let x = 0; x < width; x++) {
      const from = 4 * (row * WIDTH + Math.floor(((x + 0.5) * WIDTH) / width));
      const to = 3 * (y * width + x);
      for (let c = 0; c < 3; c++) squares += (rgba[from + c] - rgb[to + c]) ** 2;
    }
  }
  return 10 * Math.log10((255 * 255) / (squares / (width * height * 3)));
}

// The web page in Debian's Firefox ESR, headless: the whole script, the keys
// Firefox would take for itself, the sound through a device of the test's
// own and the page with no sound device, Record and offline.
// node --test tests/web/firefox_test.mjs
// Needs the web build (build-web/site), firefox-esr, pulseaudio for the
// sound, and the native build's script model (build/tests/script_model_json).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import os from 'node:os';
import { probeVideo, psnrAgainstPage, site, startServer, stop } from './page_driver.mjs';
import { FirefoxRun, launchFirefox, nullSink, pressKey } from './firefox_driver.mjs';
import { playWholeScript } from './whole_run.mjs';

let server;
let pulse;
let browser;

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'index.html')), `no web build in ${site} (tools/web.sh --build-only)`);
  server = await startServer();
  pulse = await nullSink();
  browser = await launchFirefox({ pulse });
}, { timeout: 120000 });

after(async () => {
  await browser?.close().catch(() => {});
  await pulse?.stop();
  await stop(server?.child);
});

// As the Chromium test plays it: twenty times as fast by default.
const timeScale = Number(process.env.ZIMBROOK_WEB_TIME_SCALE ?? '20');

test('Firefox plays the whole script to the credits, cross-origin isolated, every row as the script gives it', { timeout: 900_000 }, async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  try {
    await playWholeScript(
      {
        goto: (url) => page.goto(url),
        evaluate: (fn, arg) => page.evaluate(fn, arg),
        until: (fn, arg, timeout) => page.waitForFunction(fn, { timeout, polling: 50 }, arg),
        press: (key) => pressKey(page, key),
        visible: (selector) => page.$eval(selector, (element) => !element.hidden),
      },
      `${server.url}?time-scale=${timeScale}`,
      timeScale,
    );
    assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('in Firefox a lone Alt and Shift+F10 go to the program, not to the menu bar or a context menu', { timeout: 120000 }, async () => {
  const run = await FirefoxRun.open(browser, `${server.url}?time-scale=20`);
  try {
    const { page } = run;
    // After the page's own listeners: whether each key and menu was kept from the browser.
    await page.evaluate(() => {
      window.testEvents = [];
      for (const type of ['keydown', 'keyup', 'contextmenu']) {
        window.addEventListener(type, (e) => window.testEvents.push({ type, key: e.key, prevented: e.defaultPrevented }));
      }
      window.testHeight = window.innerHeight;
    });
    await run.press('x');
    // The row each wait shows, and the keys for it; the last row shows
    // that the keys before it were the program's.
    for (const [row, keys] of [
      ['Hello.  Testing', ['Alt', '3']],
      ['Press a key.', ['3']],
      ['When the line reaches', ['Shift+F10']],
      ["Unless you press `3' again.", ['Escape', '3']],
      ["Tell me `Yes' or `No'", []],
    ]) {
      await run.row(row);
      await run.press(...keys);
    }
    // A synthesised Shift+F10 brings no menu in a headless Firefox; a
    // right click on the picture asks for the same one.
    const box = await (await page.$('#picture')).boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
    const events = await page.evaluate(() => window.testEvents);
    const of = (type, key) => events.filter((e) => e.type === type && (key === undefined || e.key === key));
    for (const type of ['keydown', 'keyup']) {
      assert.ok(of(type, 'Alt').length > 0, `an Alt ${type} reached the page`);
      assert.ok(of(type, 'Alt').every((e) => e.prevented), `every Alt ${type} is kept from the browser`);
    }
    for (const key of ['F10', 'Escape', '3']) {
      assert.ok(of('keydown', key).length > 0 && of('keydown', key).every((e) => e.prevented), `${key} went to the program`);
    }
    assert.ok(of('contextmenu').length > 0, 'the page was asked for a context menu');
    assert.ok(of('contextmenu').every((e) => e.prevented), `no context menu of the browser's: ${JSON.stringify(of('contextmenu'))}`);
    assert.equal(await page.evaluate(() => window.innerHeight), await page.evaluate(() => window.testHeight), 'the page kept its height');
    assert.deepEqual(run.problems, []);
  } finally {
    await run.close();
  }
});

test('in Firefox the sound plays through the sound device with no underruns', { timeout: 120000, skip: pulse === null && 'no pulseaudio' }, async () => {
  const run = await FirefoxRun.open(browser, `${server.url}?capture-sound`);
  try {
    const { page } = run;
    await page.evaluate(() => {
      const m = window.zimbrook.module;
      const start = m._zimbrook_sound_start;
      m._zimbrook_sound_start = (rate) => (window.testRing = start(rate));
    });
    // The first key starts the sound; the worklet plays while the context
    // runs, silence included, so a block it finds short is an underrun.
    await run.press('x');
    await run.row('Hello.  Testing');
    await page.waitForFunction(() => window.testAudio?.state === 'running' && window.zimbrook.soundCapture.length > 0, { timeout: 20000, polling: 50 });
    const look = () =>
      page.evaluate(() => ({
        samples: window.zimbrook.soundCapture.reduce((n, block) => n + block.length, 0),
        ran: window.testAudioRan() / 1000,
        // The ring's count of changes rendered late: each a short block.
        late: Atomics.load(window.zimbrook.module.HEAP32, (window.testRing >> 2) + 5),
        rate: window.testAudio.sampleRate,
      }));
    // Past the start, while the worklet and the ring find their pace; then
    // until the quiet speaker has put the sound to sleep, and a key woken it.
    await new Promise((resolve) => setTimeout(resolve, 500));
    const first = await look();
    await page.waitForFunction(() => window.zimbrook.soundAsleep, { timeout: 10000, polling: 50 });
    await run.press('3');
    await run.row('Press a key.');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const last = await look();
    const seconds = last.ran - first.ran;
    const played = (last.samples - first.samples) / last.rate;
    console.log(`Firefox sound: ${played.toFixed(2)} s played in the ${seconds.toFixed(2)} s the context ran, ${last.late} changes late`);
    assert.equal(last.rate, 48000);
    assert.ok(seconds > 2, `the context ran ${seconds.toFixed(2)} s`);
    assert.ok(played > 0.8 * seconds, `only ${played.toFixed(2)} s of sound in the ${seconds.toFixed(2)} s the context ran`);
    assert.equal(last.late, 0, 'changes the worklet rendered late');
    assert.deepEqual(run.problems, []);
  } finally {
    await run.close();
  }
});

// Firefox with no sound device at all: its own browser, told of a sound
// server that is not there.
let deviceless;
async function withoutSound() {
  deviceless ??= (async () => {
    const lone = await launchFirefox({ pulse: null });
    // At the normal speed: at any other the program has no sound to start.
    const run = await FirefoxRun.open(lone, server.url);
    await run.press('x');
    await run.row('Hello.  Testing');
    return { lone, run };
  })();
  return deviceless;
}

after(async () => {
  if (deviceless) await (await deviceless.catch(() => ({}))).lone?.close().catch(() => {});
});

test('in Firefox with no sound device the page plays on', { timeout: 120000 }, async () => {
  const { run } = await withoutSound();
  await run.press('3');
  await run.row('Press a key.');
  assert.deepEqual(run.problems, []);
});

test('in Firefox with no sound device the page says "no sound" once', { timeout: 120000 }, async () => {
  const { run } = await withoutSound();
  await run.page.waitForFunction(() => /no sound/i.test(document.getElementById('note')?.textContent ?? ''), { timeout: 20000, polling: 100 });
  await run.press('3');
  await run.row('Press a key.');
  assert.equal(await run.page.evaluate(() => window.zimbrook.module && /no sound/i.test(document.getElementById('note').textContent)), true);
});

// Known short: on a busy machine of two cores Firefox's recorder has been
// seen to hand over an empty or cut file. Run and reported, not yet held.
test('in Firefox Record saves a WebM video of the picture and the sound that plays', { timeout: 120000, todo: 'Firefox on two busy cores may record nothing' }, async () => {
  const run = await FirefoxRun.open(browser, server.url);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-record-'));
  try {
    const { page } = run;
    // The file the page saves, as it hands it to the link it clicks.
    await page.evaluate(() => {
      const real = URL.createObjectURL;
      window.testSaved = [];
      URL.createObjectURL = (blob) => (window.testSaved.push(blob), real(blob));
    });
    await run.press('x');
    await run.row('Hello.  Testing');
    await page.click('#record');
    const started = Date.now();
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await run.press('3');
    await run.row('Press a key.');
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await page.click('#record');
    const seconds = (Date.now() - started) / 1000;
    // The page makes Blob URLs of its own (the program's threads' script).
    await page.waitForFunction(() => window.testSaved.some((blob) => blob.type.startsWith('video/')), { timeout: 20000, polling: 50 });
    const saved = await page.evaluate(async () => {
      const video = window.testSaved.find((blob) => blob.type.startsWith('video/'));
      const bytes = new Uint8Array(await video.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    });
    const file = path.join(folder, 'recorded.webm');
    fs.writeFileSync(file, Buffer.from(saved, 'base64'));
    const video = probeVideo(file);
    assert.deepEqual(video.streams.map((s) => s.codec_type).sort(), ['audio', 'video']);
    assert.deepEqual([video.width, video.height], [1280, 960]);
    assert.ok(Math.abs(video.duration - seconds) < 0.5, `the file says it lasts ${video.duration} s of ${seconds} s`);
    const psnr = psnrAgainstPage(await run.pixels(), video.last, video.width, video.height);
    assert.ok(psnr > 30, `the last picture is the page's at ${psnr.toFixed(1)} dB`);
    assert.deepEqual(run.problems, []);
  } finally {
    await run.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
});

test('in Firefox the page plays offline once it has been visited', { timeout: 180000 }, async () => {
  // A server of its own, stopped once the page is kept: no network then.
  const own = await startServer();
  let run = await FirefoxRun.open(browser, own.url);
  try {
    await run.page.waitForFunction(async () => (await navigator.serviceWorker.ready).active && (await caches.keys()).length === 1, {
      timeout: 60000,
      polling: 200,
    });
    await stop(own.child);
    await run.close();
    run = await FirefoxRun.open(browser, own.url);
    await run.press('x');
    await run.row('Hello.  Testing');
    assert.deepEqual(run.problems, []);
  } finally {
    await run.close();
    await stop(own.child);
  }
});

// The whole script in the browser, from the timing of the computer to the
// credits: keys typed at each wait as a player types them, and every row the
// run leaves compared with what the native tests' model of the script says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { playWholeScript } from './whole_run.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.join(root, 'build-web/site');

let server;
let address;
let browser;

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

before(async () => {
  server = spawn(process.execPath, [path.join(root, 'tools/serve-web.mjs'), '--dir', site, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  address = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = out.match(/http:\/\/[^\s]+\//);
      if (found) resolve(found[0]);
    });
    server.on('exit', (code) => reject(new Error(`the server ended with ${code}`)));
  });
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill();
});

// Twenty times as fast by default; ZIMBROOK_WEB_TIME_SCALE=1 plays it at its
// own speed, with sound, in about six minutes.
const timeScale = process.env.ZIMBROOK_WEB_TIME_SCALE ?? '20';

test('the whole script plays to the credits, every row as the script gives it', { timeout: 900_000 }, async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const sound = await playWholeScript(
    {
      goto: (url) => page.goto(url),
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      until: (fn, arg, timeout) => page.waitForFunction(fn, arg, { timeout }),
      press: (key) => page.keyboard.press(key),
      visible: (selector) => page.isVisible(selector),
    },
    `${address}?time-scale=${timeScale}&capture-sound`,
    Number(timeScale),
  );
  assert.deepEqual(errors, []);
  const rate = await page.evaluate(() => window.zimbrook.sampleRate);
  if (timeScale === '1') {
    assert.ok(sound > 0, 'the speaker played');
    console.log(`sound played: ${(sound / rate).toFixed(1)} s`);
  }
  await page.close();
});

// The whole script in the browser, from the timing of the computer to the
// credits: keys typed at each wait as a player types them, and every row the
// run leaves compared with what the native tests' model of the script says.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Run } from './page_driver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const site = path.join(root, 'build-web/site');
const modelTool = path.join(root, 'build/tests/script_model_json');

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

// The calibration's counts differ from machine to machine.
const masked = (rows) =>
  rows.map((row) => (/^(Variable|In one second)/.test(row) ? row.replace(/[0-9]+/g, 'N') : row));

async function typeKeys(page, keys) {
  for (const key of keys) {
    const name = { '\r': 'Enter', '\x1b': 'Escape', ' ': 'Space' }[key];
    await page.keyboard.press(name ?? key);
  }
}

// Twenty times as fast by default; ZIMBROOK_WEB_TIME_SCALE=1 plays it at its
// own speed, with sound, in about six minutes.
const timeScale = process.env.ZIMBROOK_WEB_TIME_SCALE ?? '20';

// For comparing the screen with what was read out: blanks run together,
// the calibration's counts masked, the line editor's cursor taken off.
const plain = (row) => masked([row])[0].replace(/\u2588$/, '').replace(/ +/g, ' ').trim();
const hasWords = (row) => /[A-Za-z0-9]/.test(row);

test('the whole script plays to the credits, every row as the script gives it', { timeout: 900_000 }, async () => {
  const model = JSON.parse(execFileSync(modelTool, ['plain'], { encoding: 'utf8' }));
  const run = await Run.open(browser, `${address}?time-scale=${timeScale}&capture-sound`);
  const { page } = run;
  const errors = run.problems;
  const rowsSoFar = () => page.evaluate(() => window.zimbrook.transcript.length);
  // At each wait, the rows on the screen and those read out so far.
  const atWaits = [];
  for (let i = 0; i < model.waits.length; ++i) {
    const wait = model.waits[i];
    const end = i + 1 < model.waits.length ? model.waits[i + 1].keysBefore : model.keys.length;
    await page.waitForFunction((count) => window.zimbrook.transcript.length >= count, wait.linesBefore, {
      timeout: 1_200_000 / timeScale,
    }).catch(() => assert.fail(`the run never reached the wait ${wait.name}`));
    // The wait begins once its prompt is out; a key typed sooner may be taken by the step before.
    // A wait with no row of its own (the launch line comes after a second's pause and a low beep)
    // is given the time those take: the PC's keyboard keeps only 15 keys typed ahead.
    const rowless = i > 0 && model.waits[i - 1].linesBefore === wait.linesBefore;
    await page.waitForTimeout(rowless ? Math.max(150, 3000 / timeScale) : 150);
    assert.ok((await rowsSoFar()) >= wait.linesBefore);
    if (process.env.ZIMBROOK_WEB_PROGRESS) console.error(`${new Date().toISOString()} at ${wait.name}`);
    atWaits.push({ wait, screen: await run.screen(), spoken: await page.evaluate(() => window.testRows.slice()) });
    await typeKeys(page, model.keys.slice(wait.keysBefore, end));
  }
  await page.waitForFunction(() => window.zimbrook.ended, null, { timeout: 1_200_000 / timeScale });
  const rows = await page.evaluate(() => window.zimbrook.transcript);
  assert.deepEqual(masked(rows), model.lines);
  assert.equal(await page.evaluate(() => window.zimbrook.exitCode), 0);
  assert.ok(await page.isVisible('#ended'), 'the page says the program has ended');
  assert.equal(await page.textContent('#ended-text'), 'Zimbrook has ended normally.');
  assert.deepEqual(errors, []);

  // The live region: every row it read holds words (no line of
  // underscores), and at every wait the row the answer goes on, as far as
  // the screen showed it, had been read out before the answer was typed.
  const spoken = await page.evaluate(() => window.testRows);
  assert.deepEqual(spoken.filter((row) => !hasWords(row)), [], 'rows read out with no words in them');
  assert.ok(spoken.length < model.lines.length / 2, `${spoken.length} rows read out for ${model.lines.length} rows`);
  const prompts = [];
  for (const { wait, screen, spoken: before } of atWaits) {
    const next = model.lines[wait.linesBefore];
    if (next === undefined || !hasWords(next)) continue;
    const prompt = screen.map(plain).find((row) => hasWords(row) && plain(next).startsWith(row));
    if (!prompt) continue;
    assert.ok(before.map(plain).includes(prompt), `at ${wait.name}, "${prompt}" was not read out before its answer`);
    prompts.push(prompt);
  }
  assert.ok(prompts.some((p) => p.startsWith('Type here:')), `the typed lines' prompts were checked: ${prompts.join(' | ')}`);
  const sound = await page.evaluate(() => window.zimbrook.soundCapture.reduce((n, block) => n + block.length, 0));
  const rate = await page.evaluate(() => window.zimbrook.sampleRate);
  if (timeScale === '1') {
    assert.ok(sound > 0, 'the speaker played');
    console.log(`sound played: ${(sound / rate).toFixed(1)} s`);
  }
  await run.context.close();
});

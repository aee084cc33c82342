// The whole script in a browser, from the timing of the computer to the
// credits, as both browsers' tests play it: keys typed at each wait as a
// player types them, and every row the run leaves compared with what the
// native tests' model of the script says. The browser is reached through
// a small adapter, so that Playwright and puppeteer drive the same run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const modelTool = path.join(root, 'build/tests/script_model_json');

// The calibration's counts differ from machine to machine.
const masked = (rows) =>
  rows.map((row) => (/^(Variable|In one second)/.test(row) ? row.replace(/[0-9]+/g, 'N') : row));

const keyName = (key) => ({ '\r': 'Enter', '\x1b': 'Escape', ' ': 'Space' })[key] ?? key;

// `page`: {goto(url), evaluate(fn, arg), until(fn, arg, timeoutMs) (until
// fn(arg) is truthy in the page), press(keyName), visible(selector)}.
// Plays the run at `url` (with its ?time-scale=`timeScale`) and checks it;
// resolves to the samples of sound the page captured.
export async function playWholeScript(page, url, timeScale) {
  const model = JSON.parse(execFileSync(modelTool, ['plain'], { encoding: 'utf8' }));
  await page.goto(url);
  await page.until(() => window.zimbrook?.framesPresented > 0, null, 60_000);
  const rowsSoFar = () => page.evaluate(() => window.zimbrook.transcript.length);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let i = 0; i < model.waits.length; ++i) {
    const wait = model.waits[i];
    const end = i + 1 < model.waits.length ? model.waits[i + 1].keysBefore : model.keys.length;
    await page
      .until((count) => window.zimbrook.transcript.length >= count, wait.linesBefore, 1_200_000 / timeScale)
      .catch(() => assert.fail(`the run never reached the wait ${wait.name}`));
    // The wait begins once its prompt is out; a key typed sooner may be taken by the step before.
    // A wait with no row of its own (the launch line comes after a second's pause and a low beep)
    // is given the time those take: the PC's keyboard keeps only 15 keys typed ahead.
    const rowless = i > 0 && model.waits[i - 1].linesBefore === wait.linesBefore;
    await sleep(rowless ? Math.max(150, 3000 / timeScale) : 150);
    assert.ok((await rowsSoFar()) >= wait.linesBefore);
    if (process.env.ZIMBROOK_WEB_PROGRESS) console.error(`${new Date().toISOString()} at ${wait.name}`);
    for (const key of model.keys.slice(wait.keysBefore, end)) await page.press(keyName(key));
  }
  await page.until(() => window.zimbrook.ended, null, 1_200_000 / timeScale);
  const rows = await page.evaluate(() => window.zimbrook.transcript);
  assert.deepEqual(masked(rows), model.lines);
  assert.equal(await page.evaluate(() => window.zimbrook.exitCode), 0);
  assert.ok(await page.visible('#ended'), 'the page says the program has ended');
  return page.evaluate(() => window.zimbrook.soundCapture.reduce((n, block) => n + block.length, 0));
}

// The whole script in a browser, from the timing of the computer to the
// credits, as both browsers' tests play it: keys typed at each wait as a
// player types them, and every row the run leaves compared with what the
// native tests' model of the script says. The browser is reached through
// a small adapter, so that Playwright and puppeteer drive the same run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ProgramScreen } from './page_driver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const modelTool = path.join(root, 'build/tests/script_model_json');

// The calibration's counts differ from machine to machine.
const masked = (rows) =>
  rows.map((row) => (/^(Variable|In one second)/.test(row) ? row.replace(/[0-9]+/g, 'N') : row));

// For comparing the screen with what was read out: blanks run together,
// the calibration's counts masked, the line editor's cursor taken off.
const plain = (row) => masked([row])[0].replace(/\u2588$/, '').replace(/ +/g, ' ').trim();
const hasWords = (row) => /[A-Za-z0-9]/.test(row);

const keyName = (key) => ({ '\r': 'Enter', '\x1b': 'Escape', ' ': 'Space' })[key] ?? key;

// `page`: {goto(url), evaluate(fn, arg), until(fn, arg, timeoutMs) (until
// fn(arg) is truthy in the page), press(keyName), visible(selector)}.
// Plays the run at `url` (with its ?time-scale=`timeScale`) and checks it,
// its live region too; resolves to the samples of sound the page captured.
export async function playWholeScript(page, url, timeScale) {
  const model = JSON.parse(execFileSync(modelTool, ['plain'], { encoding: 'utf8' }));
  await page.goto(url);
  await page.until(() => window.zimbrook?.framesPresented > 0, null, 60_000);
  // Every row the live region is given (it keeps only the last ones).
  await page.evaluate(() => {
    window.wholeRunSpoken = [...document.getElementById('spoken').children].map((row) => row.textContent);
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.wholeRunSpoken.push(node.textContent);
    }).observe(document.getElementById('spoken'), { childList: true });
  });
  const screen = new ProgramScreen(page);
  await screen.readFont();
  // At each wait, the rows on the screen and those read out so far.
  const atWaits = [];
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
    atWaits.push({ wait, screen: await screen.screen(), spoken: await page.evaluate(() => window.wholeRunSpoken.slice()) });
    for (const key of model.keys.slice(wait.keysBefore, end)) await page.press(keyName(key));
  }
  await page.until(() => window.zimbrook.ended, null, 1_200_000 / timeScale);
  const rows = await page.evaluate(() => window.zimbrook.transcript);
  assert.deepEqual(masked(rows), model.lines);
  assert.equal(await page.evaluate(() => window.zimbrook.exitCode), 0);
  assert.ok(await page.visible('#ended'), 'the page says the program has ended');
  assert.equal(await page.evaluate(() => document.getElementById('ended-text').textContent), 'Zimbrook has ended normally.');

  // The live region: every row it read holds words (no line of
  // underscores), and at every wait the row the answer goes on, as far as
  // the screen showed it, had been read out before the answer was typed.
  const spoken = await page.evaluate(() => window.wholeRunSpoken);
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
  return page.evaluate(() => window.zimbrook.soundCapture.reduce((n, block) => n + block.length, 0));
}

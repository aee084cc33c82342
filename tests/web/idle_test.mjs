// What the page costs while the program waits for a key, in Chromium and in
// Firefox: the browser's processes together, every thread counted, over a
// few seconds at a prompt. node --test tests/web/idle_test.mjs
// A still screen wakes nothing 60 times a second: not the program's host,
// not the page's frames, not the monitor look. Once a key has started the
// sound, a quiet speaker puts the sound device to sleep after a couple of
// seconds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Run, chromium, cpuShare, descendants, launchOptions, site, startServer, stop } from './page_driver.mjs';
import { FirefoxRun, launchFirefox, nullSink } from './firefox_driver.mjs';

// Of one core, the browser's processes together.
const kMost = 0.03;
// A page just opened still has the browser's own work to finish (the
// optimising compile of the program, the processes it keeps in reserve).
const kLoadSettle = 6000;
const kSettle = 3000;
const kStretch = 5000;

let server;
let pulse;

before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'index.html')), `no web build in ${site} (tools/web.sh --build-only)`);
  server = await startServer();
  pulse = await nullSink();
}, { timeout: 60000 });

after(async () => {
  await pulse?.stop();
  await stop(server?.child);
});

// Every process this test started but the server and the sound server:
// the one browser open at a time.
const browserProcesses = () => descendants(process.pid).filter((pid) => pid !== server.child.pid && pid !== pulse?.pid);

// The least of up to three measurements: a browser's own housekeeping
// (a collection, a timer of its own) may land in one of them.
async function share() {
  let least = Infinity;
  for (let i = 0; i < 3 && least >= kMost; i++) least = Math.min(least, await cpuShare(browserProcesses, kStretch));
  return least;
}

const percent = (x) => `${(100 * x).toFixed(1)}%`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const { name, launch, open, close } of [
  {
    name: 'Chromium',
    launch: () => chromium.launch(launchOptions()),
    open: (browser, url) => Run.open(browser, url),
    close: (run) => run.context.close(),
  },
  {
    name: 'Firefox',
    launch: () => launchFirefox({ pulse }),
    open: (browser, url) => FirefoxRun.open(browser, url),
    close: (run) => run.close(),
  },
]) {
  test(`in ${name} the page waiting for a key uses under ${percent(kMost)} of a core`, { timeout: 240000 }, async () => {
    const browser = await launch();
    try {
      // Muted: after the first key the program still waits with no sound.
      const muted = await open(browser, `${server.url}?mute`);
      await pause(kLoadSettle);
      const first = await share();
      await muted.press('x');
      await muted.row('Hello.  Testing');
      await pause(kSettle);
      const later = await share();
      // The monitor look draws nothing new on a still screen either.
      await muted.page.click('#monitor-look');
      const look = await muted.page.evaluate(() => window.zimbrook.look);
      await pause(kSettle);
      const monitor = await share();
      assert.deepEqual(muted.problems, []);
      await close(muted);

      const sounding = await open(browser, server.url);
      await sounding.press('x');
      await sounding.row('Hello.  Testing');
      await pause(kSettle);
      const withSound = await share();
      const sound = () =>
        sounding.page.evaluate(() => ({ asleep: Boolean(window.zimbrook.soundAsleep), state: window.zimbrook.audio?.state, played: window.zimbrook.audio?.currentTime }));
      const asleep = await sound();
      // A key wakes it at once, before the program has taken the key.
      await sounding.press('3');
      await sounding.row('Press a key.');
      let woken = await sound();
      for (const until = Date.now() + 2000; woken.state !== 'running' && Date.now() < until; woken = await sound()) await pause(20);
      await close(sounding);
      console.log(
        `${name} waiting for a key: ${percent(first)} of a core before the first key, ${percent(later)} after it with no sound ` +
          `(${percent(monitor)} in the ${look} look); ${percent(withSound)} after it with the sound started`,
      );
      assert.ok(first < kMost, `${percent(first)} of a core at the first prompt`);
      assert.ok(later < kMost, `${percent(later)} of a core at a prompt after a key`);
      assert.ok(monitor < kMost, `${percent(monitor)} of a core at a prompt after a key in the ${look} look`);
      assert.ok(asleep.played > 0 && asleep.asleep, `the sound ${JSON.stringify(asleep)} at the prompt`);
      assert.ok(woken.state === 'running' && !woken.asleep, `the sound ${JSON.stringify(woken)} after the next key`);
      assert.ok(withSound < kMost, `${percent(withSound)} of a core at a prompt after a key with the sound started`);
    } finally {
      await browser.close().catch(() => {});
    }
  });
}

// Driving the web page in Debian's Firefox ESR, headless, through WebDriver
// BiDi (puppeteer-core): the browser with a profile of its own, a page of the
// program played by keys, and the screen read back as text as the Chromium
// driver reads it. Needs the web build (build-web/site) and firefox-esr (or
// FIREFOX naming another).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { ProgramScreen, descendants, instrument } from './page_driver.mjs';

export function firefoxPath() {
  const wanted = process.env.FIREFOX ?? '/usr/bin/firefox-esr';
  if (!fs.existsSync(wanted)) throw new Error(`no ${wanted} (tools/install-packages.sh firefox-esr), nor FIREFOX set`);
  return wanted;
}

// A PulseAudio server of this run's own with a null sink as its only
// device, so that the page's sound plays to a device on any machine and
// nobody's desktop hears it: {env, stop}. Null when pulseaudio is missing.
export async function nullSink() {
  const pulseaudio = ['/usr/bin/pulseaudio', '/bin/pulseaudio'].find((p) => fs.existsSync(p));
  if (!pulseaudio) return null;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-pulse-'));
  const socket = path.join(folder, 'native');
  const env = { ...process.env, XDG_RUNTIME_DIR: folder, PULSE_RUNTIME_PATH: folder, HOME: folder };
  const child = spawn(
    pulseaudio,
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no', '--disable-shm',
      '--load=module-null-sink sink_name=zimbrook_null', `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env, stdio: 'ignore' },
  );
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const until = Date.now() + 10000;
  while (!fs.existsSync(socket)) {
    if (child.exitCode !== null || Date.now() > until) {
      child.kill('SIGKILL');
      fs.rmSync(folder, { recursive: true, force: true });
      return null;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    server: `unix:${socket}`,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// Firefox's defaults as they matter here: SharedArrayBuffer only in a
// cross-origin isolated page (which the server's COOP and COEP make), and
// sound without a click, since a synthesised key is not always taken for
// a gesture. `pulse` is a server from nullSink(), or null for no device.
export async function launchFirefox({ pulse = null } = {}) {
  const env = { ...process.env, MOZ_HEADLESS: '1' };
  if (pulse) env.PULSE_SERVER = pulse.server;
  else env.PULSE_SERVER = 'unix:/nonexistent/zimbrook-no-sound';
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath(),
    headless: true,
    protocolTimeout: 120000,
    timeout: 60000,
    env,
    extraPrefsFirefox: {
      'dom.postMessage.sharedArrayBuffer.bypassCOOP_COEP.insecure.enabled': false,
      'javascript.options.shared_memory': true,
      'media.autoplay.default': 0,
      'media.autoplay.blocking_policy': 0,
      'browser.shell.checkDefaultBrowser': false,
      'app.update.enabled': false,
      'toolkit.telemetry.reportingpolicy.firstRun': false,
    },
  });
  return browser;
}

// The pid of the browser's own process: it and the processes below it are
// the whole browser.
export const browserProcesses = (browser) => {
  const pid = browser.process().pid;
  return () => [pid, ...descendants(pid)];
};

// A key by its name as Playwright names it ('a', 'Space', 'Shift+F10'),
// with the modifiers before the plus signs held down around it.
export async function pressKey(page, name) {
  const parts = name.length > 1 ? name.split('+') : [name];
  const held = parts.slice(0, -1);
  const key = parts.at(-1) === 'Space' ? ' ' : parts.at(-1);
  for (const k of held) await page.keyboard.down(k);
  await page.keyboard.press(key);
  for (const k of held.reverse()) await page.keyboard.up(k);
}

// One page of the program in Firefox, driven by keys as a player would.
export class FirefoxRun extends ProgramScreen {
  constructor(page) {
    super(page);
    this.problems = [];
    this.seen = 0;
    page.on('pageerror', (error) => this.problems.push(String(error)));
  }

  static async open(browser, url, timeout = 60000) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768 });
    await page.evaluateOnNewDocument(instrument);
    const run = new FirefoxRun(page);
    await page.goto(url);
    await page.waitForFunction(() => window.zimbrook.framesPresented > 0, { timeout, polling: 50 });
    await run.readFont();
    return run;
  }

  // The next row of the live region's log that starts with `text`.
  async row(text, timeout = 60000) {
    const handle = await this.page.waitForFunction(
      (wanted, from) => window.testRows.findIndex((row, i) => i >= from && row.startsWith(wanted)) + 1,
      { timeout, polling: 20 },
      text,
      this.seen,
    );
    this.seen = await handle.jsonValue();
  }

  async press(...keys) {
    for (const key of keys) await pressKey(this.page, key);
  }

  async type(text) {
    for (const c of text) await this.press(c === ' ' ? 'Space' : c);
  }

  async close() {
    await this.page.close().catch(() => {});
  }
}

// The site as a static host serves it: what a visit downloads, the service
// worker that isolates the page and keeps it offline, a new version taking
// the old one's place, and what the page tells a player whose browser cannot
// run it. node --test tests/web/site_test.mjs
// Needs the web build (build-web/site and build-web/stage) and Debian's
// chromium (or CHROMIUM).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Run, chromium, launchOptions, root, site, startServer, stop } from './page_driver.mjs';
import { SiteError, makeSite, readFolder, writeSite } from '../../tools/make-site.mjs';

const stage = path.join(root, 'build-web', 'stage');
const servers = [];
let browser;

// A server of `folder` that logs what it sends: {url, child, answers()},
// answers() giving [{status, method, path, bytes}] since the last call.
async function serve(folder, ...options) {
  const server = await startServer('--log', '--dir', folder, ...options);
  servers.push(server);
  let log = '';
  server.child.stdout.on('data', (s) => (log += s));
  server.answers = () => {
    const lines = log.split('\n').filter((line) => /^\d{3} /.test(line));
    log = log.slice(log.lastIndexOf('\n') + 1);
    return lines.map((line) => {
      const [status, method, target, bytes] = line.split(' ');
      return { status: Number(status), method, path: target, bytes: Number(bytes) };
    });
  };
  // Resolves once the server has answered nothing for a while.
  server.quiet = async () => {
    let length = -1;
    while (length !== log.length) {
      length = log.length;
      await new Promise((resolve) => setTimeout(resolve, 750));
    }
  };
  return server;
}

// Plays the opening: the calibration prompt, then keys reach the program.
async function plays(run) {
  await run.row("Hit a key for me to time your computer's calculation abilities");
  await run.press('x');
  await run.row('Hello.  Testing, testing, 123.');
  await run.press('3');
  await run.row('No...not a 3...');
  assert.deepEqual(run.problems, []);
}

// The page once it has run its service worker and drawn its first picture.
async function settled(page) {
  await page.waitForFunction(() => window.zimbrook?.framesPresented > 0 && navigator.serviceWorker.controller, null, { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
}

// A page reloaded, offline or not, driven afresh.
async function reloaded(run) {
  await run.page.reload();
  await settled(run.page);
  const again = new Run(run.page);
  again.context = run.context;
  again.index = run.index;
  run.problems.length = 0;
  return again;
}

const kilobytes = (answers) => answers.reduce((sum, a) => sum + a.bytes, 0) / 1000;
const summary = (answers) => answers.map((a) => `${a.status} ${a.path} ${a.bytes}`).join('\n');

before(async () => {
  assert.ok(fs.existsSync(path.join(stage, 'zimbrook.wasm')), `no web build in ${stage} (tools/web.sh --build-only)`);
  browser = await chromium.launch(launchOptions());
});

after(async () => {
  await browser?.close().catch(() => {});
  await Promise.all(servers.map((s) => stop(s.child)));
});

test('a first visit downloads each file once, a reload only revalidates the page', { timeout: 180000 }, async (t) => {
  const server = await serve(site);
  const run = await Run.open(browser, server.url, 60000);
  try {
    await settled(run.page);
    await server.quiet();
    const first = server.answers();
    t.diagnostic(`first visit: ${first.length} requests, ${kilobytes(first).toFixed(1)} KB`);
    assert.ok(first.length <= 8, `at most 8 requests:\n${summary(first)}`);
    assert.ok(kilobytes(first) < 120, `under 120 KB:\n${summary(first)}`);
    const paths = first.map((a) => a.path);
    assert.deepEqual(paths, [...new Set(paths)], 'no file twice');
    assert.ok(first.every((a) => a.status === 200), summary(first));

    const again = await reloaded(run);
    await server.quiet();
    const reload = server.answers();
    t.diagnostic(`reload: ${reload.length} requests, ${kilobytes(reload).toFixed(1)} KB`);
    assert.ok(reload.length <= 2, `at most 2 requests:\n${summary(reload)}`);
    assert.ok(kilobytes(reload) < 5, `under 5 KB:\n${summary(reload)}`);
    await plays(again);
  } finally {
    await run.context.close();
  }
});

test('on a host without the isolation headers the page reloads once through its service worker, and plays', { timeout: 180000 }, async () => {
  const server = await serve(site, '--no-isolation');
  const run = await Run.open(browser, `${server.url}?time-scale=2`, 60000);
  try {
    await settled(run.page);
    await plays(run);
    const pages = server.answers().filter((a) => a.path === '/?time-scale=2');
    assert.equal(pages.length, 2, `the page is loaded twice: ${JSON.stringify(pages)}`);
  } finally {
    await run.context.close();
  }
});

describe('a site kept by its service worker', () => {
  let folder;
  before(() => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-site-'));
  });
  after(() => fs.rmSync(folder, { recursive: true, force: true }));

  // The site from the build's files, with `changes` ({name: append}) made first.
  const build = (changes = {}) => {
    const files = readFolder(stage);
    for (const [name, text] of Object.entries(changes)) files.set(name, Buffer.concat([files.get(name), Buffer.from(text)]));
    const made = makeSite(files);
    writeSite(made, folder);
    const { version } = JSON.parse(/^const site = (.*);$/m.exec(made.get('service-worker.js').toString())[1]);
    const script = [...made.keys()].find((name) => /^page\.[0-9a-f]{10}\.js$/.test(name));
    return { version, script };
  };
  const state = (page) =>
    page.evaluate(async () => ({
      caches: await caches.keys(),
      script: new URL(document.querySelector('script[src^="page."]').src).pathname.slice(1),
    }));

  // Waits for the page's origin to hold exactly these caches.
  const cachesAre = async (page, wanted, timeout = 30000) => {
    const until = Date.now() + timeout;
    let names;
    while (JSON.stringify((names = await page.evaluate(() => caches.keys()))) !== JSON.stringify(wanted)) {
      if (Date.now() > until) assert.fail(`the caches are ${names}, not ${wanted}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };

  test('plays offline after one visit, and a new version replaces the kept one on the next', { timeout: 240000 }, async () => {
    const one = build();
    const server = await serve(folder);
    let run = await Run.open(browser, `${server.url}?time-scale=2`, 60000);
    try {
      await settled(run.page);
      await cachesAre(run.page, [`zimbrook-${one.version}`]);

      await run.context.setOffline(true);
      run = await reloaded(run);
      await plays(run);
      assert.deepEqual(await state(run.page), { caches: [`zimbrook-${one.version}`], script: one.script });

      await run.context.setOffline(false);
      const two = build({ 'page.js': '\n// the next version\n' });
      assert.notEqual(two.version, one.version);
      assert.notEqual(two.script, one.script);
      run = await reloaded(run);
      assert.equal((await state(run.page)).script, two.script, 'the new version shows at once');
      await cachesAre(run.page, [`zimbrook-${two.version}`]);

      await run.context.setOffline(true);
      run = await reloaded(run);
      await plays(run);
      assert.deepEqual(await state(run.page), { caches: [`zimbrook-${two.version}`], script: two.script });
    } finally {
      await run.context.close();
    }
  });
});

describe('a browser that cannot run the program says why, to the player, on a phone', () => {
  const prepare = {
    // As a private window of some browsers, which runs no service worker.
    noServiceWorker: () => delete Navigator.prototype.serviceWorker,
    noSharedMemory: () => delete window.SharedArrayBuffer,
    // A browser that stays unisolated whatever the service worker sends.
    neverIsolated: () => Object.defineProperty(window, 'crossOriginIsolated', { get: () => false }),
  };
  // [what, the server's options, the browser, the reason given, pages
  // loaded, whether a service worker was installed (and keeps the program)]
  const cases = [
    ['no service worker on a host without the headers', ['--no-isolation'], 'noServiceWorker', /service worker/, 1, false],
    ['no SharedArrayBuffer', [], 'noSharedMemory', /SharedArrayBuffer/, 1, false],
    ['no isolation even through the service worker', ['--no-isolation'], 'neverIsolated', /even through the page’s service worker/, 2, true],
  ];
  for (const [what, options, browserKind, reason, loads, installed] of cases) {
    test(what, { timeout: 90000 }, async () => {
      const server = await serve(site, ...options);
      const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
      try {
        await context.addInitScript(prepare[browserKind]);
        const page = await context.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(String(error)));
        await page.goto(server.url);
        await page.waitForSelector('#problem', { state: 'visible', timeout: 30000 });
        const text = await page.textContent('#problem');
        assert.match(text, /^This browser cannot run Zimbrook here:/);
        assert.match(text, reason);
        assert.doesNotMatch(text, /Cross-Origin|header|serve-web/, 'words for a player, not for the site');
        const box = await page.$eval('#problem', (e) => ({ ...e.getBoundingClientRect().toJSON(), scroll: e.scrollWidth, client: e.clientWidth }));
        assert.ok(box.left >= 0 && box.right <= 390 && box.scroll <= box.client, `fits 390 px: ${JSON.stringify(box)}`);

        await page.keyboard.press('x');
        await page.waitForTimeout(500);
        assert.deepEqual(await page.evaluate(() => [window.zimbrook.module, window.zimbrook.framesPresented]), [null, 0]);
        await server.quiet();
        const answers = server.answers();
        if (!installed) assert.ok(!answers.some((a) => a.path.startsWith('/zimbrook.')), `nothing of the program is fetched:\n${summary(answers)}`);
        assert.equal(answers.filter((a) => a.path === '/').length, loads, `the page is loaded ${loads} times:\n${summary(answers)}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

test('the site installs: a manifest with its icons drawn at their sizes, and the page links it', { timeout: 60000 }, async () => {
  const index = fs.readFileSync(path.join(site, 'index.html'), 'utf8');
  assert.match(index, /<link rel="manifest" href="manifest\.webmanifest">/);
  assert.match(index, /<link rel="icon" type="image\/png" sizes="32x32" href="data:image\/png;base64,[A-Za-z0-9+/=]+">/);
  const manifest = JSON.parse(fs.readFileSync(path.join(site, 'manifest.webmanifest'), 'utf8'));
  assert.equal(manifest.display, 'standalone');
  assert.equal(manifest.background_color, '#000000');
  assert.equal(manifest.theme_color, '#000000');
  assert.equal(manifest.name, 'Zimbrook');
  assert.deepEqual(manifest.icons.map((i) => i.sizes).sort(), ['192x192', '512x512']);
  for (const icon of manifest.icons) {
    const png = fs.readFileSync(path.join(site, icon.src));
    assert.equal(png.toString('latin1', 1, 4), 'PNG', icon.src);
    assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, icon.sizes, icon.src);
    assert.equal(icon.type, 'image/png');
  }
});

describe('making the site', () => {
  const site = (files) => makeSite(new Map(Object.entries(files).map(([name, text]) => [name, Buffer.from(text)])));
  const find = (made, pattern) => [...made.keys()].find((name) => pattern.test(name));

  test('each file carries its hash, and whole names are rewritten where they are named', () => {
    const made = site({
      'index.html': '<script src="page.js"></script><link href="a.css">',
      'page.js': "fetch('zimbrook.js'); window.zimbrook.js = 1; load('zimbrook.json'); './zimbrook.js'",
      'zimbrook.js': "locate('zimbrook.wasm')",
      'zimbrook.wasm': '\0asm',
      'zimbrook.json': '{}',
      'a.css': '',
      'service-worker.js': "const site = { version: 'unbuilt', files: ['./'] };\n",
    });
    const [page, program, wasm, json] = [/^page\.\w{10}\.js$/, /^zimbrook\.\w{10}\.js$/, /^zimbrook\.\w{10}\.wasm$/, /^zimbrook\.\w{10}\.json$/].map((p) => find(made, p));
    assert.ok(page && program && wasm && json, [...made.keys()].join());
    assert.equal(made.get(program).toString(), `locate('${wasm}')`);
    assert.equal(made.get(page).toString(), `fetch('${program}'); window.zimbrook.js = 1; load('${json}'); './${program}'`);
    assert.match(made.get('index.html').toString(), new RegExp(`src="${page}"`));
    const kept = JSON.parse(/^const site = (.*);$/m.exec(made.get('service-worker.js').toString())[1]);
    assert.deepEqual(kept.files, ['./', find(made, /^a\./), page, json, wasm, program].sort((a, b) => (a === './' ? -1 : b === './' ? 1 : a < b ? -1 : 1)));
    // A change deep down renames every file that leads to it, and no other.
    const chain = (wasmText) => site({ 'index.html': '<script src="page.js"></script>', 'page.js': "'zimbrook.js'", 'zimbrook.js': "'zimbrook.wasm'", 'zimbrook.wasm': wasmText, 'a.css': '' });
    const [before, after] = [chain('\\0asm'), chain('\\0asm2')];
    for (const pattern of [/^page\./, /^zimbrook\.\w+\.js$/, /^zimbrook\.\w+\.wasm$/]) assert.notEqual(find(before, pattern), find(after, pattern));
    assert.equal(find(before, /^a\./), find(after, /^a\./));
    assert.notEqual(before.get('index.html').toString(), after.get('index.html').toString());
  });

  test('a page holds its stylesheets and its small images itself, and those are no files of the site', () => {
    const made = site({
      'index.html': '<link rel="stylesheet" href="page.css"><link rel="icon" href="icon.png"><script src="page.js"></script>',
      'page.css': "body { background: url('dots.png'); }",
      'dots.png': 'PNG dots',
      'icon.png': 'PNG icon',
      'page.js': "fetch('icon.png')",
      'service-worker.js': "const site = { version: 'unbuilt', files: ['./'] };\n",
    });
    const [dots, icon, page] = [/^dots\.\w{10}\.png$/, /^icon\.\w{10}\.png$/, /^page\.\w{10}\.js$/].map((p) => find(made, p));
    const html = made.get('index.html').toString();
    assert.equal(html, `<style>\nbody { background: url('${dots}'); }</style><link rel="icon" href="data:image/png;base64,${Buffer.from('PNG icon').toString('base64')}"><script src="${page}"></script>`);
    assert.equal(find(made, /^page\.\w{10}\.css$/), undefined, 'no stylesheet of its own');
    assert.ok(icon, 'an image a script names by its name stays a file');
    const kept = JSON.parse(/^const site = (.*);$/m.exec(made.get('service-worker.js').toString())[1]);
    assert.deepEqual(kept.files, ['./', page]);
  });

  const bad = [
    ['files that name each other', { 'index.html': '', 'a.js': "'b.js'", 'b.js': "'a.js'" }, /a\.js -> b\.js -> a\.js name each other in a ring/],
    ['no index.html', { 'a.js': '' }, /there is no index\.html/],
    ['a service worker with nowhere to write the site', { 'index.html': '', 'service-worker.js': 'self;' }, /no line "const site = \.\.\.;"/],
  ];
  for (const [what, files, message] of bad) {
    test(`${what} is said so`, () => assert.throws(() => site(files), (error) => error instanceof SiteError && message.test(error.message)));
  }
});

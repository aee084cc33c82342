// The web server: node --test tests/web/serve_test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const server = fileURLToPath(new URL('../../tools/serve-web.mjs', import.meta.url));

function run(args) {
  const child = spawn(process.execPath, [server, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  child.errors = '';
  child.stdout.setEncoding('utf8').on('data', (s) => (child.output += s));
  child.stderr.setEncoding('utf8').on('data', (s) => (child.errors += s));
  child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

// Starts a server on a free port; resolves once it says where it listens.
async function start(args) {
  const child = run(['--port', '0', ...args]);
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', () => {
      const match = /^Serving Zimbrook on http:\/\/127\.0\.0\.1:(\d+)\/\n/.exec(child.output);
      if (match) resolve(Number(match[1]));
    });
    child.exited.then(() => reject(new Error(`server ended: ${child.errors}`)));
  });
  return { child, port };
}

// A raw request: the path goes out exactly as written, with no URL clean-up.
function get(port, target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: target, method, headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (c) => chunks.push(c));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }));
    });
    request.on('error', reject);
    request.end();
  });
}

const files = {
  'index.html': '<!doctype html><title>Zimbrook</title>'.repeat(20),
  'page.js': 'console.log("page");\n'.repeat(50),
  'sound-worklet.mjs': 'export {};\n',
  'page.css': 'body { background: #000; }\n',
  'data.json': '{"rows": []}\n',
  'icon.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>\n',
  'picture.png': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]),
  'zimbrook.wasm': Buffer.concat([Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]), Buffer.alloc(4000)]),
  'sub/index.html': '<p>sub</p>',
  'zimbrook.0123456789.js': 'var createZimbrook;\n',
  'manifest.webmanifest': '{"name": "Zimbrook"}\n',
};
const secret = 'not for the web';

let folder;
let site;
let isolated;
let open;

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zimbrook-serve-'));
  site = path.join(folder, 'site');
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(site, name)), { recursive: true });
    fs.writeFileSync(path.join(site, name), content);
  }
  fs.writeFileSync(path.join(folder, 'secret.txt'), secret);
  fs.symlinkSync(path.join(folder, 'secret.txt'), path.join(site, 'link.txt'));
  fs.symlinkSync(folder, path.join(site, 'up'));
  fs.symlinkSync(path.join(site, 'page.css'), path.join(site, 'inside.css'));
  isolated = await start(['--dir', site]);
  open = await start(['--dir', site, '--no-isolation']);
});

after(async () => {
  for (const { child } of [isolated, open].filter(Boolean)) {
    child.kill('SIGTERM');
    assert.deepEqual(await child.exited, { code: 0, signal: null }, 'a clean exit on SIGTERM');
  }
  fs.rmSync(folder, { recursive: true, force: true });
});

describe('serving files', () => {
  const cases = [
    ['/', 'index.html', 'text/html; charset=utf-8'],
    ['/index.html', 'index.html', 'text/html; charset=utf-8'],
    ['/page.js?v=2', 'page.js', 'text/javascript; charset=utf-8'],
    ['/sound-worklet.mjs', 'sound-worklet.mjs', 'text/javascript; charset=utf-8'],
    ['/page.css', 'page.css', 'text/css; charset=utf-8'],
    ['/data.json', 'data.json', 'application/json; charset=utf-8'],
    ['/icon.svg', 'icon.svg', 'image/svg+xml'],
    ['/picture.png', 'picture.png', 'image/png'],
    ['/zimbrook.wasm', 'zimbrook.wasm', 'application/wasm'],
    ['/sub/', 'sub/index.html', 'text/html; charset=utf-8'],
    ['/inside.css', 'page.css', 'text/css; charset=utf-8'],
    ['/manifest.webmanifest', 'manifest.webmanifest', 'application/manifest+json; charset=utf-8'],
  ];
  for (const [target, name, type] of cases) {
    test(`${target} is ${name} as ${type}, isolated`, async () => {
      const r = await get(isolated.port, target);
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-type'], type);
      assert.deepEqual(r.body, Buffer.from(files[name]));
      assert.equal(r.headers['content-length'], String(r.body.length));
      assert.equal(r.headers['cross-origin-opener-policy'], 'same-origin');
      assert.equal(r.headers['cross-origin-embedder-policy'], 'require-corp');
      assert.equal(r.headers['cross-origin-resource-policy'], 'same-origin');
      assert.equal(r.headers['cache-control'], 'no-cache');
    });
  }

  test('HEAD gives the headers of GET and no body', async () => {
    const r = await get(isolated.port, '/zimbrook.wasm', { method: 'HEAD' });
    assert.equal(r.status, 200);
    assert.equal(r.headers['content-type'], 'application/wasm');
    assert.equal(r.headers['content-length'], String(files['zimbrook.wasm'].length));
    assert.equal(r.body.length, 0);
  });

  test('--no-isolation leaves out the isolation headers only', async () => {
    const r = await get(open.port, '/');
    assert.equal(r.status, 200);
    assert.equal(r.headers['cross-origin-opener-policy'], undefined);
    assert.equal(r.headers['cross-origin-embedder-policy'], undefined);
    assert.equal(r.headers['cross-origin-resource-policy'], 'same-origin');
    assert.deepEqual(r.body, Buffer.from(files['index.html']));
  });
});

describe('caching', () => {
  const cases = [
    ['/index.html', 'no-cache'],
    ['/', 'no-cache'],
    ['/page.js', 'no-cache'],
    ['/zimbrook.0123456789.js', 'public, max-age=31536000, immutable'],
    ['/zimbrook.0123456789.js?v=1', 'public, max-age=31536000, immutable'],
  ];
  for (const [target, control] of cases) {
    test(`${target} is cached with ${control}`, async () => {
      const r = await get(isolated.port, target);
      assert.equal(r.status, 200);
      assert.equal(r.headers['cache-control'], control);
      assert.match(r.headers.etag, /^W\/"[0-9a-f]+-[0-9a-f]+"$/);
    });
  }

  // Each request made with the validators of a first answer, as a browser
  // revalidates: [what to send, the status expected].
  const revalidations = [
    ['the ETag', (v) => ({ 'If-None-Match': v.etag }), 304],
    ['the ETag, strong', (v) => ({ 'If-None-Match': v.etag.replace(/^W\//, '') }), 304],
    ['one of several ETags', (v) => ({ 'If-None-Match': `"other", ${v.etag}` }), 304],
    ['*', () => ({ 'If-None-Match': '*' }), 304],
    ['another ETag', () => ({ 'If-None-Match': 'W/"1-1"' }), 200],
    ['another ETag, and a date after the change', (v) => ({ 'If-None-Match': '"x"', 'If-Modified-Since': v.date }), 200],
    ['the Last-Modified date', (v) => ({ 'If-Modified-Since': v.date }), 304],
    ['a later date', () => ({ 'If-Modified-Since': new Date(Date.now() + 86400000).toUTCString() }), 304],
    ['an earlier date', (v) => ({ 'If-Modified-Since': new Date(Date.parse(v.date) - 1000).toUTCString() }), 200],
    ['a date that is none', () => ({ 'If-Modified-Since': 'yesterday' }), 200],
  ];
  for (const [what, send, status] of revalidations) {
    test(`a request with ${what} gets ${status}`, async () => {
      const first = await get(isolated.port, '/page.js', { headers: { 'Accept-Encoding': 'gzip' } });
      const validators = { etag: first.headers.etag, date: first.headers['last-modified'] };
      const r = await get(isolated.port, '/page.js', { headers: { 'Accept-Encoding': 'gzip', ...send(validators) } });
      assert.equal(r.status, status);
      if (status === 304) {
        assert.equal(r.body.length, 0);
        assert.equal(r.headers.etag, first.headers.etag);
        assert.equal(r.headers['cache-control'], 'no-cache');
        assert.equal(r.headers['cross-origin-embedder-policy'], 'require-corp');
      } else {
        assert.deepEqual(zlib.gunzipSync(r.body), Buffer.from(files['page.js']));
      }
    });
  }

  test('a changed file gets a new ETag, and a full answer to the old one', async () => {
    const file = path.join(site, 'data.json');
    const first = await get(isolated.port, '/data.json');
    fs.writeFileSync(file, '{"rows": [1]}\n');
    fs.utimesSync(file, new Date(), new Date(Date.now() + 5000));
    try {
      const r = await get(isolated.port, '/data.json', { headers: { 'If-None-Match': first.headers.etag } });
      assert.equal(r.status, 200);
      assert.notEqual(r.headers.etag, first.headers.etag);
      assert.equal(r.body.toString(), '{"rows": [1]}\n');
    } finally {
      fs.writeFileSync(file, files['data.json']);
    }
  });
});

describe('compression', () => {
  // [path, Accept-Encoding, the coding expected]
  const cases = [
    ['/page.js', 'gzip, deflate, br', 'br'],
    ['/page.js', 'gzip, deflate', 'gzip'],
    ['/zimbrook.wasm', 'gzip', 'gzip'],
    ['/zimbrook.wasm', 'br', 'br'],
    ['/index.html', 'br;q=1.0, gzip;q=0.5', 'br'],
    ['/index.html', 'br;q=0.5, gzip;q=1.0', 'gzip'],
    ['/page.js', 'br;q=0, gzip', 'gzip'],
    ['/page.css', '*', 'br'],
    ['/page.css', '*, br;q=0', 'gzip'],
    ['/page.js', 'gzip;q=0', null],
    ['/page.js', 'deflate', null],
    ['/page.js', undefined, null],
    ['/picture.png', 'gzip, br', null],
  ];
  const decode = { br: zlib.brotliDecompressSync, gzip: zlib.gunzipSync };
  for (const [target, accept, coding] of cases) {
    test(`${target} with Accept-Encoding ${accept} is sent ${coding ?? 'as it is'}`, async () => {
      const r = await get(isolated.port, target, { headers: accept ? { 'Accept-Encoding': accept } : {} });
      assert.equal(r.status, 200);
      assert.equal(r.headers['content-encoding'], coding ?? undefined);
      assert.equal(r.headers['content-length'], String(r.body.length));
      const name = target === '/' ? 'index.html' : target.slice(1);
      assert.deepEqual(coding ? decode[coding](r.body) : r.body, Buffer.from(files[name]));
      assert.equal(r.headers['cross-origin-embedder-policy'], 'require-corp');
    });
  }

  test('a file changed since it was compressed is compressed again', async () => {
    const file = path.join(site, 'data.json');
    const first = await get(isolated.port, '/data.json', { headers: { 'Accept-Encoding': 'br' } });
    fs.writeFileSync(file, '{"rows": [2, 3]}\n');
    fs.utimesSync(file, new Date(), new Date(Date.now() + 7000));
    try {
      const r = await get(isolated.port, '/data.json', { headers: { 'Accept-Encoding': 'br' } });
      assert.equal(zlib.brotliDecompressSync(first.body).toString(), files['data.json']);
      assert.equal(zlib.brotliDecompressSync(r.body).toString(), '{"rows": [2, 3]}\n');
    } finally {
      fs.writeFileSync(file, files['data.json']);
    }
  });
});

describe('refusals', () => {
  const cases = [
    ['/missing.js', 404],
    ['/sub', 404],
    ['/../etc/passwd', 403],
    ['/../secret.txt', 403],
    ['/%2e%2e/secret.txt', 403],
    ['/%2E%2E%2Fsecret.txt', 403],
    ['/sub/../../secret.txt', 403],
    ['/..%5csecret.txt', 400],
    ['/link.txt', 403],
    ['/up/secret.txt', 403],
    ['/%zz', 400],
    ['/page.js%00.png', 400],
  ];
  for (const [target, status] of cases) {
    test(`${target} gives ${status}`, async () => {
      const r = await get(isolated.port, target);
      assert.equal(r.status, status);
      assert.ok(!r.body.toString().includes(secret));
      assert.ok(!r.body.toString().includes('root:'));
    });
  }

  for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS']) {
    test(`${method} gives 405`, async () => {
      const r = await get(isolated.port, '/index.html', { method });
      assert.equal(r.status, 405);
      assert.equal(r.headers.allow, 'GET, HEAD');
    });
  }
});

describe('the command line', () => {
  test('--help shows the usage', async () => {
    const child = run(['--help']);
    assert.deepEqual(await child.exited, { code: 0, signal: null });
    assert.match(child.output, /^Usage: node tools\/serve-web\.mjs .*--no-isolation/s);
  });

  const bad = [
    [['--port', 'eighty'], 2, /--port needs a number/],
    [['--port', '70000'], 2, /--port needs a number/],
    [['--port'], 2, /--port needs a value/],
    [['--verbose'], 2, /unknown option "--verbose"/],
    [['--log=yes'], 2, /--log takes no value/],
    [['--dir', '/nonexistent/zimbrook'], 1, /no folder \/nonexistent\/zimbrook/],
  ];
  for (const [args, code, message] of bad) {
    test(`${args.join(' ')} fails with ${code}`, async () => {
      const child = run(args);
      assert.deepEqual(await child.exited, { code, signal: null });
      assert.match(child.errors, message);
      assert.equal(child.output, '');
    });
  }

  test('--log writes a line for each answer, with the bytes that went out', async () => {
    const { child, port } = await start(['--dir', site, '--log']);
    try {
      const agent = new http.Agent({ keepAlive: true });
      const sent = [];
      for (const target of ['/page.js', '/missing.js', '/zimbrook.wasm']) {
        sent.push(
          await new Promise((resolve) =>
            http.get({ port, host: '127.0.0.1', path: target, agent, headers: { 'Accept-Encoding': 'gzip' } }, (r) => {
              let bytes = 0;
              r.on('data', (c) => (bytes += c.length)).on('end', () => resolve({ status: r.statusCode, bytes }));
            }),
          ),
        );
      }
      agent.destroy();
      const until = Date.now() + 10000;
      while (child.output.split('\n').length < 5 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
      const lines = child.output.split('\n').slice(1, 4);
      assert.deepEqual(
        lines.map((line) => line.split(' ').slice(0, 3).join(' ')),
        ['200 GET /page.js', '404 GET /missing.js', '200 GET /zimbrook.wasm'],
      );
      // The bytes counted are the body's and its headers'.
      lines.forEach((line, i) => {
        const bytes = Number(line.split(' ')[3]);
        assert.ok(bytes > sent[i].bytes && bytes < sent[i].bytes + 1000, `${line}: body ${sent[i].bytes} bytes`);
      });
    } finally {
      child.kill('SIGTERM');
      await child.exited;
    }
  });

  test('a port in use is said so', async () => {
    const child = run(['--dir', site, `--port=${isolated.port}`]);
    assert.deepEqual(await child.exited, { code: 1, signal: null });
    assert.match(child.errors, new RegExp(`port ${isolated.port} is in use`));
  });

  test('SIGINT ends it cleanly, with a connection open', async () => {
    const { child, port } = await start(['--dir', site]);
    const agent = new http.Agent({ keepAlive: true });
    await new Promise((resolve) => http.get({ port, host: '127.0.0.1', path: '/', agent }, (r) => r.resume().on('end', resolve)));
    child.kill('SIGINT');
    assert.deepEqual(await child.exited, { code: 0, signal: null });
    agent.destroy();
  });
});

#!/usr/bin/env node
// Serves the web build of Zimbrook. Its threads share memory, which a browser
// allows only to a cross-origin isolated page: hence the two headers below
// (the page's service worker adds them itself where a host cannot). Files
// whose name carries a content hash (name.0123456789.ext, as the build
// names them) are cached for good; the rest is revalidated, and an
// unchanged file is answered with 304.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pipeline } from 'node:stream';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const repository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const usage = `Usage: node tools/serve-web.mjs [--dir DIR] [--port N] [--host H] [--no-isolation] [--log]

Serves the Zimbrook web page from DIR, cross-origin isolated, so that its
threads can share memory.

  --dir DIR        the folder to serve (default: build-web/site in the repository)
  --port N         the port to listen on, 0 for any free one (default: 8080)
  --host H         the address to listen on (default: 127.0.0.1)
  --no-isolation   leave out Cross-Origin-Opener-Policy and
                   Cross-Origin-Embedder-Policy, to see what the page says
                   without them
  --log            write a line on standard output for each request
                   answered: the status, the method, the path and the bytes
                   sent (headers and body)
  --help           show this and exit
`;

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
};
// PNG is compressed already.
const compressible = new Set(['.html', '.js', '.mjs', '.css', '.json', '.webmanifest', '.svg', '.txt', '.wasm']);
// A name the build gave a hash of the file's content never names other bytes.
const hashedName = /\.[0-9a-f]{10}\.[^./]+$/;
const forever = 'public, max-age=31536000, immutable';

class UsageError extends Error {}

function parseArguments(argv) {
  const options = {
    dir: path.join(repository, 'build-web', 'site'),
    port: 8080,
    host: '127.0.0.1',
    isolation: true,
    log: false,
    help: false,
  };
  for (let i = 0; i < argv.length; i++) {
    let name = argv[i];
    let value;
    const eq = name.indexOf('=');
    if (name.startsWith('--') && eq > 0) [name, value] = [name.slice(0, eq), name.slice(eq + 1)];
    const takeValue = () => {
      if (value === undefined) {
        if (i + 1 >= argv.length) throw new UsageError(`${name} needs a value`);
        value = argv[++i];
      }
      return value;
    };
    const noValue = () => {
      if (value !== undefined) throw new UsageError(`${name} takes no value`);
    };
    switch (name) {
      case '--dir':
        options.dir = path.resolve(takeValue());
        break;
      case '--port': {
        const text = takeValue();
        if (!/^\d{1,5}$/.test(text) || Number(text) > 65535) {
          throw new UsageError(`--port needs a number from 0 to 65535, not "${text}"`);
        }
        options.port = Number(text);
        break;
      }
      case '--host':
        options.host = takeValue();
        if (!options.host) throw new UsageError('--host needs an address');
        break;
      case '--no-isolation':
        noValue();
        options.isolation = false;
        break;
      case '--log':
        noValue();
        options.log = true;
        break;
      case '--help':
      case '-h':
        noValue();
        options.help = true;
        break;
      default:
        throw new UsageError(`unknown option "${argv[i]}"`);
    }
  }
  return options;
}

// The coding to send a compressible file in: brotli or gzip, whichever the
// client rates higher (brotli, the smaller, on a tie), or none.
function chooseCoding(header = '') {
  const named = new Map();
  for (const part of header.split(',')) {
    const [coding, ...parameters] = part.toLowerCase().split(';').map((s) => s.trim());
    const q = parameters.find((p) => p.startsWith('q='));
    const value = q ? Number(q.slice(2)) : 1;
    named.set(coding, Number.isNaN(value) ? 0 : value);
  }
  // A coding named outright is rated as named (q=0 refuses it), the rest as *.
  const rating = (coding) => named.get(coding) ?? named.get('*') ?? 0;
  const [br, gzip] = [rating('br'), rating('gzip')];
  if (br <= 0 && gzip <= 0) return null;
  return br >= gzip ? 'br' : 'gzip';
}

// Each file compressed once a coding and version, at the best ratio, as a
// static host does it ahead of time: the compressed bytes of the last version.
const compressedFiles = new Map();
async function compressed(real, stat, coding) {
  const key = `${coding}:${real}`;
  const version = `${stat.size}:${stat.mtimeMs}`;
  const known = compressedFiles.get(key);
  if (known && known.version === version) return known.body;
  const content = await fs.promises.readFile(real);
  const body = await new Promise((resolve, reject) => {
    const done = (error, result) => (error ? reject(error) : resolve(result));
    if (coding === 'br') {
      zlib.brotliCompress(content, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11, [zlib.constants.BROTLI_PARAM_SIZE_HINT]: content.length } }, done);
    } else {
      zlib.gzip(content, { level: 9 }, done);
    }
  });
  compressedFiles.set(key, { version, body });
  return body;
}

// The validator of a file's bytes: weak, as the same bytes go out compressed or not.
const etagOf = (stat) => `W/"${stat.size.toString(16)}-${Math.floor(stat.mtimeMs).toString(16)}"`;

// Whether the client's copy is the file as it stands: If-None-Match when it
// is sent, else If-Modified-Since (to the second, as HTTP dates go).
function unchanged(request, stat, etag) {
  const match = request.headers['if-none-match'];
  if (match !== undefined) {
    const opaque = (tag) => tag.trim().replace(/^W\//, '');
    return match.split(',').some((tag) => tag.trim() === '*' || opaque(tag) === opaque(etag));
  }
  const since = Date.parse(request.headers['if-modified-since'] ?? '');
  return !Number.isNaN(since) && Math.floor(stat.mtimeMs / 1000) * 1000 <= since;
}

// The file a request path names inside root, or the status that refuses it.
async function locate(url, root) {
  let wanted;
  try {
    wanted = decodeURIComponent(url.split(/[?#]/, 1)[0]);
  } catch {
    return 400;
  }
  if (!wanted.startsWith('/') || wanted.includes('\0') || wanted.includes('\\')) return 400;
  if (wanted.split('/').includes('..')) return 403;
  if (wanted.endsWith('/')) wanted += 'index.html';
  let real;
  try {
    real = await fs.promises.realpath(path.join(root, wanted));
  } catch {
    return 404;
  }
  // A link may lead out of the folder even when the path does not.
  const inside = root.endsWith(path.sep) ? root : root + path.sep;
  if (!real.startsWith(inside)) return 403;
  const stat = await fs.promises.stat(real).catch(() => null);
  if (!stat || !stat.isFile()) return 404;
  return { real, stat };
}

async function respond(request, response, root, isolation) {
  const headers = {
    'Cache-Control': 'no-cache',
    'Cross-Origin-Resource-Policy': 'same-origin',
    'X-Content-Type-Options': 'nosniff',
  };
  if (isolation) {
    headers['Cross-Origin-Opener-Policy'] = 'same-origin';
    headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
  }
  const head = request.method === 'HEAD';
  const refuse = (status, extra = {}) => {
    const body = `${status} ${http.STATUS_CODES[status]}\n`;
    response.writeHead(status, {
      ...headers,
      'Content-Type': 'text/plain; charset=utf-8',
      'Content-Length': Buffer.byteLength(body),
      ...extra,
    });
    response.end(head ? undefined : body);
  };

  if (request.method !== 'GET' && !head) return refuse(405, { Allow: 'GET, HEAD' });
  const found = await locate(request.url, root);
  if (typeof found === 'number') return refuse(found);

  const extension = path.extname(found.real).toLowerCase();
  const coding = compressible.has(extension) ? chooseCoding(request.headers['accept-encoding']) : null;
  const etag = etagOf(found.stat);
  const out = {
    ...headers,
    'Content-Type': types[extension] ?? 'application/octet-stream',
    'Last-Modified': found.stat.mtime.toUTCString(),
    ETag: etag,
  };
  if (hashedName.test(path.basename(request.url.split(/[?#]/, 1)[0]))) out['Cache-Control'] = forever;
  if (compressible.has(extension)) out.Vary = 'Accept-Encoding';
  if (unchanged(request, found.stat, etag)) {
    delete out['Content-Type'];
    response.writeHead(304, out);
    return response.end();
  }
  if (!coding) {
    out['Content-Length'] = found.stat.size;
    response.writeHead(200, out);
    if (head) return response.end();
    return pipeline(fs.createReadStream(found.real), response, (error) => {
      if (error) response.destroy();
    });
  }
  const body = await compressed(found.real, found.stat, coding);
  out['Content-Encoding'] = coding;
  out['Content-Length'] = body.length;
  response.writeHead(200, out);
  response.end(head ? undefined : body);
}

function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`serve-web: ${error.message}\nTry --help.\n`);
    process.exit(2);
  }
  if (options.help) {
    process.stdout.write(usage);
    return;
  }

  let root;
  try {
    root = fs.realpathSync(options.dir);
    if (!fs.statSync(root).isDirectory()) throw new Error('not a folder');
  } catch {
    process.stderr.write(`serve-web: there is no folder ${options.dir} to serve (is the web build made?)\n`);
    process.exit(1);
  }

  const server = http.createServer((request, response) => {
    if (options.log) {
      // What went out on the connection for this answer: its headers and body.
      const socket = request.socket;
      const before = socket.bytesWritten;
      response.on('finish', () => {
        process.stdout.write(`${response.statusCode} ${request.method} ${request.url} ${socket.bytesWritten - before}\n`);
      });
    }
    respond(request, response, root, options.isolation).catch((error) => {
      process.stderr.write(`serve-web: ${request.url}: ${error.message}\n`);
      if (!response.headersSent) response.writeHead(500);
      response.end();
    });
  });
  server.on('error', (error) => {
    const where = `${options.host} port ${options.port}`;
    const reasons = {
      EADDRINUSE: `${where} is in use already; choose another with --port N`,
      EACCES: `no permission to listen on ${where}`,
      EADDRNOTAVAIL: `${options.host} is not an address of this machine`,
      ENOTFOUND: `no such host: ${options.host}`,
    };
    process.stderr.write(`serve-web: ${reasons[error.code] ?? error.message}\n`);
    process.exit(1);
  });
  server.listen(options.port, options.host, () => {
    const { port } = server.address();
    const host = options.host.includes(':') ? `[${options.host}]` : options.host;
    process.stdout.write(`Serving Zimbrook on http://${host}:${port}/\n`);
  });
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => {
      server.close(() => process.exit(0));
      server.closeAllConnections();
    });
  }
}

main();

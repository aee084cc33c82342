#!/usr/bin/env node
// Makes the web site from the build's files: every file but the page
// (index.html), the service worker (service-worker.js) and the web app
// manifest (manifest.webmanifest) gets its content's hash in its name
// (zimbrook.wasm becomes zimbrook.0123456789.wasm), so that a browser may
// keep it for good, and every text file that names another file is
// rewritten to name the hashed one. Those three keep their names: the
// browser asks for them by name and revalidates them. The service worker is
// told the site's version and the files it keeps for playing offline.
//
// A page (an .html file) names images of at most 1 KB as data: URLs
// instead, and holds its stylesheets itself: a request fewer each. A file
// that is only ever written into others that way is not a file of the site.
//
// A new file joins by being put into the build's folder (the page's own
// files in web/ are copied there); whichever text files name it get the
// hashed name written in. Files named by nothing are hashed too.
//
// Usage: node tools/make-site.mjs FROM TO
//   FROM  the folder the build put the files in
//   TO    the site's folder; files of an earlier site in it that are no
//         longer part of it are removed, unchanged ones are left untouched
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const fixedNames = ['index.html', 'service-worker.js', 'manifest.webmanifest'];
const textExtensions = new Set(['.html', '.js', '.mjs', '.css', '.json', '.webmanifest', '.svg', '.txt']);
// The browser fetches icons itself when it needs them, and keeps an
// installed app's icons: the service worker does not keep them.
const imageExtensions = new Set(['.png', '.ico', '.svg', '.jpg', '.webp', '.gif']);
const imageTypes = { '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml', '.jpg': 'image/jpeg', '.webp': 'image/webp', '.gif': 'image/gif' };
// An image this small costs more as a request of its own than its bytes do:
// a page names it as a data: URL (the page's icon, which every visit fetches).
const inlineLimit = 1024;
const stylesheetLink = /<link rel="stylesheet" href="([^"]+)">/g;
// Where the service worker's source holds the site's description.
const siteLine = /^const site = .*;$/m;

export class SiteError extends Error {}

const hashOf = (content) => crypto.createHash('sha256').update(content).digest('hex').slice(0, 10);
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Where a text names the file: the whole name, not part of a longer name
// (zimbrook.js is not in zimbrook.json, nor in window.zimbrook.js).
const reference = (name) => new RegExp(`(?<![\\w$.-])${escape(name)}(?![\\w$-]|\\.\\w)`, 'g');

function hashedName(name, content) {
  const extension = path.extname(name);
  return `${name.slice(0, name.length - extension.length)}.${hashOf(content)}${extension}`;
}

// name -> content (Buffer) -> name -> {name, content} of the finished site.
export function makeSite(files) {
  if (!files.has('index.html')) throw new SiteError('there is no index.html');
  const isText = (name) => textExtensions.has(path.extname(name).toLowerCase());
  const hashed = [...files.keys()].filter((name) => !fixedNames.includes(name)).sort();
  const patterns = new Map(hashed.map((name) => [name, reference(name)]));
  const named = (text, self) => hashed.filter((other) => other !== self && text.search(patterns.get(other)) >= 0);

  // Each file after the files it names, since their hashed names are part of its content.
  const names = new Map(); // original -> hashed
  const output = new Map();
  const linked = new Set(); // named by their hashed names somewhere
  const inlined = new Set(); // written into a page somewhere
  const rewrite = (name) => {
    const content = files.get(name);
    if (!isText(name)) return content;
    let text = content.toString('utf8');
    const page = path.extname(name) === '.html';
    if (page) {
      text = text.replace(stylesheetLink, (link, href) => {
        if (!names.has(href)) return link;
        inlined.add(href);
        return `<style>\n${output.get(names.get(href)).toString('utf8')}</style>`;
      });
    }
    const inline = (other) => page && imageExtensions.has(path.extname(other)) && files.get(other).length <= inlineLimit;
    for (const other of named(text, name)) {
      let url = names.get(other);
      if (inline(other)) {
        url = `data:${imageTypes[path.extname(other)]};base64,${files.get(other).toString('base64')}`;
        inlined.add(other);
      } else {
        linked.add(other);
      }
      text = text.replace(patterns.get(other), url);
    }
    return Buffer.from(text);
  };
  const visiting = [];
  const visit = (name) => {
    if (names.has(name)) return;
    if (visiting.includes(name)) {
      throw new SiteError(`${visiting.slice(visiting.indexOf(name)).join(' -> ')} -> ${name} name each other in a ring, so none of them can carry the hash of the others`);
    }
    visiting.push(name);
    if (isText(name)) for (const other of named(files.get(name).toString('utf8'), name)) visit(other);
    visiting.pop();
    const content = rewrite(name);
    const finished = hashedName(name, content);
    names.set(name, finished);
    output.set(finished, content);
  };
  for (const name of hashed) visit(name);

  for (const name of fixedNames.filter((n) => files.has(n) && n !== 'service-worker.js')) output.set(name, rewrite(name));
  for (const name of inlined) {
    if (linked.has(name)) continue;
    output.delete(names.get(name));
    names.delete(name);
  }
  if (files.has('service-worker.js')) {
    const source = rewrite('service-worker.js').toString('utf8');
    if (!siteLine.test(source)) throw new SiteError('service-worker.js has no line "const site = ...;" for the site to be written into');
    // The version changes with any file of the site, so that a changed site
    // installs a new service worker with a cache of its own.
    const digest = crypto.createHash('sha256');
    for (const [name, content] of [...output].sort(([a], [b]) => (a < b ? -1 : 1))) digest.update(`${name}\0${content.length}\0`).update(content);
    const kept = ['./', ...[...names.values()].filter((name) => !imageExtensions.has(path.extname(name).toLowerCase())).sort()];
    const site = { version: digest.digest('hex').slice(0, 10), files: kept };
    output.set('service-worker.js', Buffer.from(source.replace(siteLine, () => `const site = ${JSON.stringify(site)};`)));
  }
  return output;
}

export function readFolder(folder) {
  const files = new Map();
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    if (!entry.isFile()) throw new SiteError(`${path.join(folder, entry.name)} is not a file: the site is one folder of files`);
    files.set(entry.name, fs.readFileSync(path.join(folder, entry.name)));
  }
  return files;
}

// Writes the site into `to`, leaving files that are already as they should
// be untouched (a server's validators for them stay the same) and removing
// the rest.
export function writeSite(site, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const [name, content] of site) {
    const file = path.join(to, name);
    const old = fs.existsSync(file) ? fs.readFileSync(file) : null;
    if (old && old.equals(content)) continue;
    fs.writeFileSync(`${file}.tmp`, content);
    fs.renameSync(`${file}.tmp`, file);
  }
  for (const entry of fs.readdirSync(to, { withFileTypes: true })) {
    if (entry.isFile() && !site.has(entry.name)) fs.rmSync(path.join(to, entry.name));
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const [from, to, ...rest] = process.argv.slice(2);
  if (!from || !to || rest.length) {
    process.stderr.write('usage: node tools/make-site.mjs FROM TO\n');
    process.exit(2);
  }
  try {
    if (!fs.statSync(from, { throwIfNoEntry: false })?.isDirectory()) throw new SiteError(`there is no folder ${from}`);
    writeSite(makeSite(readFolder(from)), to);
  } catch (error) {
    if (!(error instanceof SiteError)) throw error;
    process.stderr.write(`make-site: ${error.message}\n`);
    process.exit(1);
  }
}

// Zimbrook's service worker. It keeps the site, so that the page loads and
// plays with no network after one visit, and it gives the page's own files
// the two headers that make the page cross-origin isolated, which its
// threads need to share memory: a host that cannot send them still serves a
// page that plays. The page installs it and, on a host without the headers,
// reloads itself once through it.
'use strict';

// The site's version and the files kept for playing offline ('./' is the
// page); the build writes them in.
const site = { version: 'unbuilt', files: ['./'] };

const cachePrefix = 'zimbrook-';
const cacheName = cachePrefix + site.version;
const scope = new URL(self.registration.scope);
const page = new URL('./', scope).href;

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      // On the first visit the page has just fetched most of these: the
      // browser's HTTP cache answers, rather than the network a second time.
      // The page itself is taken from there too then, but checked with the
      // server when a new version replaces an old one.
      const first = !self.registration.active;
      const cache = await caches.open(cacheName);
      await Promise.all(
        site.files.map(async (file) => {
          const url = new URL(file, scope).href;
          const response = await fetch(url, { cache: url !== page ? 'default' : first ? 'force-cache' : 'no-cache' });
          if (!response.ok) throw new Error(`${url}: ${response.status} ${response.statusText}`);
          await cache.put(url, response);
        }),
      );
      await self.skipWaiting();
    })(),
  );
});

// The new version's cache replaces the old ones.
self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name.startsWith(cachePrefix) && name !== cacheName) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || !request.url.startsWith(scope.href)) return;
  event.respondWith(answer(request));
});

const isPage = (url) => {
  const bare = new URL(url);
  bare.search = '';
  bare.hash = '';
  return bare.href === page || bare.href === `${page}index.html`;
};

async function answer(request) {
  const cache = await caches.open(cacheName);
  if (request.mode === 'navigate' || isPage(request.url)) {
    // The page from the server when it can be reached, so that a new version
    // shows at once (an unchanged page costs a 304); else the kept one.
    try {
      const response = await fetch(request);
      if (response.ok && isPage(request.url)) await cache.put(page, response.clone());
      return isolated(response);
    } catch (error) {
      const kept = isPage(request.url) ? await cache.match(page) : undefined;
      if (!kept) throw error;
      return isolated(kept);
    }
  }
  // Every other file has its content's hash in its name: a kept one is current.
  const kept = await cache.match(request);
  return isolated(kept ?? (await fetch(request)));
}

// The response with the page's isolation headers added.
function isolated(response) {
  if (response.type === 'opaque' || response.type === 'opaqueredirect' || response.status === 0) return response;
  const headers = new Headers(response.headers);
  headers.set('Cross-Origin-Opener-Policy', 'same-origin');
  headers.set('Cross-Origin-Embedder-Policy', 'require-corp');
  return new Response(response.body, { status: response.status, statusText: response.statusText, headers });
}

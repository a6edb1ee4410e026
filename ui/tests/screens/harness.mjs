// Shared pieces of the screen tests: a tiny static server for the built page, headless
// Chromium through playwright-core, and a recording fake of the desktop shell's bridge.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DIST = join(UI_DIR, 'dist');
export const CHROMIUM = '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff': 'font/woff',
};

/** Serves `root` on 127.0.0.1 with the page's fallback to index.html; answers {url, close}.  */
export async function serveStatic(root = DIST) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = join(root, path);
    if (!file.startsWith(root)) {
      res.writeHead(404).end('nao encontrado');
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('dir');
    } catch {
      file = join(root, 'index.html');
    }
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export function skipReason() {
  if (!existsSync(CHROMIUM)) return 'chromium nao instalado (scripts/setup-deps)';
  if (!existsSync(join(DIST, 'index.html'))) return 'ui/dist nao existe: rode o build antes';
  return null;
}

/** Launches Debian's Chromium headless with a fresh profile; answers {browser, close}.  */
export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'tavrilen-ui-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context: browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Local storage that keeps the first-run wizard closed, for openWithFake's `before`.  */
export const NO_WIZARD = 'localStorage.setItem("tavrilen.wizard.done","1");';

/** One static server and one browser for a test file: started before its tests (unless the file
    is skipped), ended after them. The answer's `server` and `browser` are set once started.  */
export function sharedBrowser(skip) {
  const shared = { server: null, browser: null };
  before(async () => {
    if (skip) return;
    shared.server = await serveStatic();
    shared.browser = await launch();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/** The recording fake of the shell bridge, run in the page before its scripts. Scripted
    answers live in window.__fake: snapshot (the full snapshot object), refuse (command kind ->
    error text), replies (command kind -> the host's reply), shell (other shell command -> its
    answer, or {reject: text}), answer (shell command name -> function of the args answering a
    promise or a value), calls (every invoke, in order), listeners (every listen; emit(event,
    payload) calls them).  */
export function fakeBridgeScript(initialSnapshot) {
  return `(() => {
    const fake = { snapshot: ${JSON.stringify(initialSnapshot)}, refuse: {}, replies: {}, shell: {}, calls: [], offline: false, wave: null, listeners: [] };
    fake.emit = (event, payload) => fake.listeners.filter((l) => l.event === event).forEach((l) => l.handler({ event, payload }));
    window.__fake = fake;
    window.__TAVRILEN__ = {
      invoke(name, args) {
        fake.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
        if (fake.answer && fake.answer[name]) return Promise.resolve().then(() => fake.answer[name](args ?? {}));
        if (name === 'waveform') return Promise.resolve(fake.wave);
        if (Object.prototype.hasOwnProperty.call(fake.shell, name)) {
          const v = fake.shell[name];
          return v && v.reject !== undefined ? Promise.reject(v.reject) : Promise.resolve(v && v.value !== undefined ? v.value : v);
        }
        if (name === 'pick_folder') return Promise.resolve(null);
        if (name !== 'host_call') return Promise.reject('command ' + name + ' not found');
        const cmd = args.cmd;
        if (cmd.cmd === 'snapshot') {
          if (fake.offline) return Promise.reject('o motor foi encerrado');
          return Promise.resolve({ type: 'snapshot', data: JSON.parse(JSON.stringify(fake.snapshot)) });
        }
        if (fake.refuse[cmd.cmd]) return Promise.reject(fake.refuse[cmd.cmd]);
        if (fake.replies[cmd.cmd]) return Promise.resolve(JSON.parse(JSON.stringify(fake.replies[cmd.cmd])));
        return Promise.resolve({ type: 'ok' });
      },
      listen(event, handler) {
        const l = { event, handler };
        fake.listeners.push(l);
        return Promise.resolve(() => { const i = fake.listeners.indexOf(l); if (i >= 0) fake.listeners.splice(i, 1); });
      },
      unlisten() {},
    };
  })();`;
}

/** The commands the page sent through host_call, snapshots left out.  */
export async function sentCommands(page) {
  return page.evaluate(() =>
    window.__fake.calls.filter((c) => c.name === 'host_call' && c.args.cmd.cmd !== 'snapshot').map((c) => c.args.cmd),
  );
}

export async function clearCalls(page) {
  await page.evaluate(() => {
    window.__fake.calls.length = 0;
  });
}

export async function setSnapshot(page, patch) {
  await page.evaluate((p) => {
    const merge = (a, b) => {
      for (const [k, v] of Object.entries(b)) {
        if (v && typeof v === 'object' && !Array.isArray(v) && a[k] && typeof a[k] === 'object') merge(a[k], v);
        else a[k] = v;
      }
    };
    merge(window.__fake.snapshot, p);
  }, patch);
}

/** Polls `fn` until it answers a truthy value or `ms` pass; answers the last value.  */
export async function waitFor(fn, ms = 3000) {
  const end = Date.now() + ms;
  let v;
  while (Date.now() < end) {
    v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
  return v;
}

/** Opens the built page with the fake bridge holding `snapshot`; `before` runs in the page
    before its scripts too (local storage, for instance).  */
export async function openWithFake(context, url, snapshot, before = '') {
  const page = await context.newPage();
  await page.addInitScript(fakeBridgeScript(snapshot) + before);
  await page.goto(url);
  await page.waitForSelector('.transport');
  return page;
}

/** Waits until the page sent at least `n` commands (snapshots left out) and answers them.  */
export async function commandsAfter(page, n = 1) {
  await waitFor(async () => (await sentCommands(page)).length >= n);
  await new Promise((r) => setTimeout(r, 150));
  return sentCommands(page);
}

/** Delivers a shell event to the page's listeners.  */
export async function emit(page, event, payload) {
  await page.evaluate(
    ([e, p]) => {
      for (const l of [...window.__fake.listeners]) if (l.event === e) l.handler({ event: e, payload: p });
    },
    [event, payload],
  );
}

/** A mono 16-bit PCM WAV of `n` silent samples at `rate`: the samples start at byte 44.  */
export function monoWav16(n, rate) {
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  return buf;
}

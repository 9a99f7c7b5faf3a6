// Drives the hub's pages in Debian's chromium. The hub side is
// corvanta_browser_host (the real UI server and page API dispatcher over fake
// devices, a real database in a fresh HOME); this side gives each page the
// page API through a test-only binding, runs the scripts the hub forwards, and
// saves screenshots when CORVANTA_SCREENSHOTS names a folder.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, beforeEach } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';

export class Hub {
  static async start() {
    const program = process.env.CORVANTA_BROWSER_HOST;
    if (!program) throw new Error('CORVANTA_BROWSER_HOST names no program (run the tests through ctest)');
    const home = mkdtempSync(path.join(tmpdir(), 'corvanta-browser-'));
    const child = spawn(program, [], {
      env: { ...process.env, HOME: home, LOG_MODE: '' },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const hub = new Hub(child, home);
    await hub.ready;
    return hub;
  }

  constructor(child, home) {
    this.child = child;
    this.home = home;
    this.pending = new Map();
    this.nextId = 0;
    this.page = null;
    this.ready = new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error(`browser host ended early (${code})`)));
      readline.createInterface({ input: child.stdout }).on('line', (line) => {
        const message = JSON.parse(line);
        if (message.op === 'ready') {
          this.url = message.url;
          this.pageScript = message.page_script;
          resolve();
        } else if (message.op === 'reply') {
          const waiting = this.pending.get(message.id);
          this.pending.delete(message.id);
          if (waiting) (message.ok ? waiting.resolve : waiting.reject)(message.ok ? message.text : new Error(message.text));
        } else if (message.op === 'script' && this.page) {
          // What the hub runs in its window; a page without an event bus ignores it.
          this.page.evaluate(message.script).catch(() => {});
        }
      });
    });
  }

  // Every request is answered; one that is not within 30 s fails the test
  // instead of hanging it.
  request(op, fields = {}) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`browser host did not answer "${op}"`));
      }, 30000);
      const done = (settle) => (value) => { clearTimeout(timer); settle(value); };
      this.pending.set(id, { resolve: done(resolve), reject: done(reject) });
      this.child.stdin.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  }

  fixture(fixture) { return this.request('fixture', fixture); }
  publish(event) { return this.request('publish', { event }); }
  settings(values) { return this.request('settings', { values }); }
  update(info) { return this.request('update', { info }); }
  async calls() { return JSON.parse(await this.request('calls')); }

  async close() {
    await this.request('quit').catch(() => {});
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve() : this.child.once('exit', resolve)));
    rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
}

// A new page on `route` of the hub. withApi: the page gets the page API, as in
// the hub's window; without it the page is in a plain browser.
export async function openPage(browser, hub, route, { withApi = true } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  if (withApi) {
    await context.exposeBinding('__corvantaPost', (source, text) =>
      hub.request('call', { page: source.page.url(), text }));
    await context.addInitScript(
      `window.hub = window.hub || {}; window.hub.post = (text) => window.__corvantaPost(text);\n${hub.pageScript}`);
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  hub.page = page;
  page.on('load', () => hub.request('loaded').catch(() => {}));
  const response = await page.goto(new URL(route, hub.url).href);
  return { context, page, response, errors };
}

export async function screenshot(page, name) {
  const folder = process.env.CORVANTA_SCREENSHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, `${name}.png`), fullPage: true });
}

// One hub and one browser for the tests of a file; before each test the hub
// gets `fixture` and `settings` again. open() gives a new page, closed at the end.
export function hubSuite({ fixture, settings }) {
  const suite = { hub: null, browser: null, opened: [] };
  before(async () => {
    suite.hub = await Hub.start();
    suite.browser = await launchBrowser();
  });
  after(async () => {
    for (const { context } of suite.opened) await context.close().catch(() => {});
    await suite.browser?.close();
    await suite.hub?.close();
  });
  beforeEach(async () => {
    await suite.hub.fixture(fixture);
    await suite.hub.settings(settings);
    await suite.hub.update({});
  });
  suite.open = async (route = '/dashboard', options) => {
    const view = await openPage(suite.browser, suite.hub, route, options);
    suite.opened.push(view);
    return view;
  };
  return suite;
}

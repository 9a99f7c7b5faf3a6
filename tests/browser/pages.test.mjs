// Every page as a user meets it: the screens list at small and large window
// sizes, an accessibility check (axe-core) of every page in both themes, the
// German pages free of English leftovers, and the shared layout's skip link,
// notices, delete dialog and icon.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { hubSuite, screenshot } from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const suite = hubSuite({ fixture: { real_groups: true }, settings: { language: 'en', app_theme: 'light' } });

// Every page of the navigation, the rule editor (new and stored rule), the
// saved-settings page and a screen's viewer.
let screens = 0;
const addScreen = (name) => suite.hub.request('add_screen', { name: `${name} ${++screens}` });

async function everyPage() {
  await addScreen('Hall');
  const seeded = JSON.parse(await suite.hub.request('rules_seed', {
    states: [{ name: 'Guests', type: 'bool', default: false }, { name: 'Counter', type: 'int', default: 0 }],
    rules: [
      { name: 'Evening', events: [{ type: 'state_changed', state_id: '@state:Guests' }] },
      { name: 'Night', enabled: false, events: [{ type: 'state_changed', state_id: '@state:Counter' }] },
    ],
  }));
  const list = await suite.open('/virtual_screens');
  const screenId = await list.page.locator('.entry.screen').first().getAttribute('data-screen-id');
  await list.context.close();
  return [
    '/dashboard', '/rules', '/rules/create', `/rules/${seeded.rules.Evening}/edit`, '/rooms', '/virtual_screens',
    '/mobile_devices', '/audio_files', '/image_files', '/keypad_stickers', '/settings_overview', '/settings_saved',
    '/about', '/privacy_and_data', `/virtual_screens/${screenId}/view`,
  ];
}

// Waits until the page's scripts have filled it: no "Loading…" placeholder left.
// A page that keeps polling is checked as it stands after a few seconds.
async function settle(page) {
  await page.waitForLoadState('networkidle', { timeout: 2000 }).catch(() => {});
  await page.waitForFunction(() => ![...document.querySelectorAll('.empty')].some((node) => /^(Loading…|Wird geladen…)$/.test(node.textContent)),
    null, { timeout: 2000 }).catch(() => {});
}

async function axeViolations(page) {
  await page.addScriptTag({ content: AXE_SOURCE });
  const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return results.violations
    .filter((violation) => ['critical', 'serious'].includes(violation.impact))
    .map((violation) => `${violation.id} (${violation.impact}): ${violation.nodes.slice(0, 3).map((node) => node.target.join(' ')).join(' | ')}`);
}

describe('layout of the screens list', () => {
  for (const [width, height] of [[800, 600], [1280, 800]]) {
    test(`rows fit and the list shows at ${width}×${height}`, async () => {
      for (const name of ['Kitchen display', 'A screen with a rather long name for the hall']) await addScreen(name);
      const { page, context } = await suite.open('/virtual_screens');
      await page.setViewportSize({ width, height });
      await page.locator('.entry.screen').nth(2).waitFor();
      await screenshot(page, `screens-${width}x${height}`);
      const boxes = await page.locator('.entry.screen').evaluateAll((rows) => rows.map((row) => {
        const box = row.getBoundingClientRect();
        const remove = row.querySelector('.screen-delete').getBoundingClientRect();
        return { top: box.top, height: box.height, right: box.right, deleteRight: remove.right, deleteBottom: remove.bottom };
      }));
      for (const box of boxes) {
        assert.ok(box.height < 140, `a row is ${box.height}px high`);
        assert.ok(box.right <= width, `a row ends at ${box.right}px`);
        assert.ok(box.deleteRight <= width, `Delete ends at ${box.deleteRight}px`);
      }
      // The first row is in view without scrolling.
      assert.ok(boxes[0].top + boxes[0].height <= height, `the first row ends at ${boxes[0].top + boxes[0].height}px`);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true, 'no sideways scrolling');
      await context.close();
    });
  }
});

describe('accessibility', () => {
  test('axe-core finds no critical or serious violation on any page in either theme', async () => {
    const pages = await everyPage();
    const { page } = await suite.open('/about');
    const found = [];
    for (const theme of ['light', 'dark']) {
      await suite.hub.settings({ app_theme: theme });
      for (const route of pages) {
        await page.goto(new URL(route, suite.hub.url).href);
        await settle(page);
        for (const violation of await axeViolations(page)) found.push(`${theme} ${route.replace(/[0-9a-f-]{36}/, '<id>')}: ${violation}`);
      }
    }
    assert.deepEqual(found, []);
  });

  test('axe-core finds no critical or serious violation on the phone dashboard in either colour scheme', async () => {
    const token = await suite.hub.request('phone_token', { name: 'Pixel' });
    const { page } = await suite.open('/about', { withApi: false });
    const found = [];
    for (const colorScheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme });
      await page.goto(new URL(`/lan/mobile/dashboard?token=${encodeURIComponent(token)}`, suite.hub.url).href);
      // A switched-on item: its button shows the accent colour.
      await page.locator('button.item-toggle[aria-pressed="true"]:not([disabled])').first().waitFor();
      await screenshot(page, `phone-dashboard-${colorScheme}`);
      for (const violation of await axeViolations(page)) found.push(`${colorScheme}: ${violation}`);
    }
    assert.deepEqual(found, []);
  });

  test('a skip link is the first stop and leads past the navigation', async () => {
    const { page } = await suite.open('/rooms');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => ({ text: document.activeElement.textContent, href: document.activeElement.getAttribute('href') }));
    assert.deepEqual(focused, { text: 'Skip to content', href: '#content' });
    assert.equal(await page.locator('.skip-link').isVisible(), true);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'content');
  });

  test('the delete dialog lists what uses an item and its button says Delete', async () => {
    const { page } = await suite.open('/rooms');
    const answer = page.evaluate(() => window.hubPage.confirm('"Chime" is being used by:',
      { items: ['Morning', 'Door bell'], after: 'Delete it anyway?' }));
    const dialog = page.locator('#confirm-dialog');
    await dialog.locator('.dialog-list').waitFor();
    assert.deepEqual(await dialog.locator('.dialog-list li').allTextContents(), ['Morning', 'Door bell']);
    await dialog.getByRole('button', { name: 'Delete' }).click();
    assert.equal(await answer, true);
  });

  test('notices do not pile up and stay clear of the row buttons', async () => {
    const { page } = await suite.open('/virtual_screens');
    await page.locator('.entry.screen').first().waitFor();
    await page.evaluate(() => {
      for (let i = 0; i < 6; ++i) window.hubPage.notify(`Failed ${i}`, 'error');
      window.hubPage.notify('Failed 5', 'error');
    });
    assert.deepEqual(await page.locator('#notices .notice').allTextContents(), ['Failed 3', 'Failed 4', 'Failed 5']);
    const overlaps = await page.evaluate(() => {
      const notices = [...document.querySelectorAll('#notices .notice')].map((n) => n.getBoundingClientRect());
      return [...document.querySelectorAll('.row-actions button')].filter((button) => {
        const b = button.getBoundingClientRect();
        return notices.some((n) => b.left < n.right && n.left < b.right && b.top < n.bottom && n.top < b.bottom);
      }).length;
    });
    assert.equal(overlaps, 0);
    await page.locator('#notices .notice').first().click();
    assert.equal(await page.locator('#notices .notice').count(), 2, 'a click closes a notice');
  });

  test('the page icon is served where every page links it', async () => {
    const { page } = await suite.open('/about');
    const href = await page.locator('link[rel="icon"]').getAttribute('href');
    const answers = await page.evaluate(async (link) => {
      const direct = await fetch(link);
      const redirected = await fetch('/favicon.ico');
      return [direct.status, direct.headers.get('content-type'), redirected.status, new URL(redirected.url).pathname];
    }, href);
    assert.deepEqual(answers, [200, 'image/vnd.microsoft.icon', 200, href]);
  });

  test('the rule list highlights Rules while a rule is edited', async () => {
    const { page } = await suite.open('/rules/create');
    for (const route of ['/rules/create', '/rules']) {
      await page.goto(new URL(route, suite.hub.url).href);
      assert.equal(await page.locator('.main-nav a[aria-current="page"]').getAttribute('data-route'), 'rule_list', route);
    }
  });
});

// English texts the German pages once showed.
const ENGLISH = [
  'Set value', 'Show pairing code', 'Skip to content', 'No devices configured', 'Open Settings', 'Room states',
  'screen on', 'screen off', 'screen toggle', 'play gif', 'Image file', 'Virtual Screens', 'Sync mode needs',
  'Turning Smart home off', "Plays the sounds", 'Lets key presses',
];

describe('German pages', () => {
  test('show none of the English texts, and the state types in words', async () => {
    await suite.hub.settings({ language: 'de' });
    await suite.hub.fixture({ real_groups: true, devices: false });
    await suite.hub.settings({ hue_enabled: false, awair_enabled: false, divoom_enabled: false });
    const pages = await everyPage();
    const { page } = await suite.open('/about');
    const found = [];
    for (const route of pages) {
      await page.goto(new URL(route, suite.hub.url).href);
      await settle(page);
      const text = await page.evaluate(() => document.body.innerText);
      for (const english of ENGLISH) if (text.includes(english)) found.push(`${route}: "${english}"`);
    }
    assert.deepEqual(found, []);

    await page.goto(new URL('/rules', suite.hub.url).href);
    await page.locator('.state-row .state-type').first().waitFor();
    const badges = await page.locator('.state-row .state-type').allTextContents();
    assert.deepEqual(badges.sort(), ['Ja/Nein', 'Zahl']);
    // No room has states: no heading over an empty list.
    assert.equal(await page.locator('.room-states-title').isVisible(), false);
  });

  test('address the user formally, also without the hub window', async () => {
    await suite.hub.settings({ language: 'de' });
    const { page } = await suite.open('/virtual_screens', { withApi: false });
    const notice = await page.locator('#no-page-api').textContent();
    assert.match(notice, /öffnen Sie/);
    assert.doesNotMatch(notice, /Öffne sie/);
  });
});

// The page shell in chromium: navigation to every page, the two themes, and
// the shared page helpers (event bus, notices, confirm dialog, forgery token,
// translation map, QR codes, colour picker).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { COLORS, FIXTURE } from './fixture.mjs';
import { hubSuite, screenshot } from './harness.mjs';

// The page list: every page the navigation leads to, by route name and path.
const PAGES = [
  ['dashboard', '/dashboard'],
  ['rule_list', '/rules'],
  ['rooms_settings', '/rooms'],
  ['virtual_screens', '/virtual_screens'],
  ['mobile_devices', '/mobile_devices'],
  ['audio_file_list', '/audio_files'],
  ['image_file_list', '/image_files'],
  ['keypad_sticker_list', '/keypad_stickers'],
  ['settings_overview', '/settings_overview'],
  ['about', '/about'],
  ['privacy_and_data', '/privacy_and_data'],
];

const suite = hubSuite({ fixture: FIXTURE, settings: { language: 'en', app_theme: 'light' } });
const open = (route, options) => suite.open(route, options);

describe('page shell', () => {
  test('the navigation reaches every page of the page list', async () => {
    const { page } = await open();
    const links = await page.locator('.main-nav a').evaluateAll((anchors) =>
      anchors.map((a) => [a.dataset.route, new URL(a.href).pathname]));
    assert.deepEqual(links, PAGES);
    assert.equal(await page.locator('.main-nav a[aria-current="page"]').getAttribute('data-route'), 'dashboard');
    for (const [route, path] of PAGES) {
      await page.goto(new URL('/dashboard', suite.hub.url).href);
      const [response] = await Promise.all([
        page.waitForNavigation(),
        page.locator(`.main-nav a[data-route="${route}"]`).click(),
      ]);
      assert.equal(new URL(page.url()).pathname, path, route);
      // Pages still being built answer 501; none is missing from the URL table.
      assert.ok([200, 501].includes(response.status()), `${route}: ${response.status()}`);
    }
  });

  test('the theme follows the settings', async () => {
    const colours = {};
    for (const theme of ['light', 'dark']) {
      await suite.hub.settings({ app_theme: theme });
      const { page } = await open();
      assert.equal(await page.locator('html').getAttribute('data-theme'), theme);
      colours[theme] = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      await screenshot(page, `theme-${theme}`);
    }
    assert.notEqual(colours.light, colours.dark);
  });

  test('forwarded events reach the subscribers of their type and of every type', async () => {
    const { page } = await open();
    const seen = await page.evaluate(() => {
      const got = [];
      window.eventBus.subscribe('key_press', (event) => got.push(`key:${event.key_name}`));
      window.eventBus.subscribe('*', (event) => got.push(`any:${event.type}`));
      window.eventBus.subscribe('key_press', () => { throw new Error('a failing subscriber'); });
      window.eventBus.publish({ type: 'key_press', key_name: 'a' });
      window.eventBus.publish({ type: 'time' });
      window.eventBus.publish({ no_type: true });
      return got;
    });
    assert.deepEqual(seen, ['key:a', 'any:key_press', 'any:time']);
  });

  test('notices, confirm dialogs and the translation map', async () => {
    const { page } = await open();
    await page.evaluate(() => window.hubPage.notify('Saved it', 'info', 0));
    await page.locator('#notices .notice', { hasText: 'Saved it' }).waitFor();

    for (const [button, expected] of [['Delete', true], ['Cancel', false]]) {
      const answer = page.evaluate(() => window.hubPage.confirm('Delete the kitchen?'));
      await page.locator('#confirm-dialog .dialog-message', { hasText: 'Delete the kitchen?' }).waitFor();
      await page.locator('#confirm-dialog').getByRole('button', { name: button }).click();
      assert.equal(await answer, expected, button);
    }

    const texts = await page.evaluate(() => [
      window.hubPage.gettext('Something went wrong.'),
      window.hubPage.gettext('Not in the map'),
      window.hubPage.format('Delete {name}?', { name: 'Hall' }),
      window.hubPage.format('%(n)s icons selected', { n: 3 }),
    ]);
    assert.deepEqual(texts, ['Something went wrong.', 'Not in the map', 'Delete Hall?', '3 icons selected']);
  });

  test('unsafe requests pass the forgery check only with the page token', async () => {
    const { page } = await open();
    const statuses = await page.evaluate(async () => {
      const url = '/rules/00000000-0000-0000-0000-000000000001/toggle';
      const plain = await fetch(url, { method: 'POST' });
      const withToken = await window.hubPage.fetchWithCsrf(url, { method: 'POST' });
      return [plain.status, withToken.status, await withToken.text()];
    });
    // With the token the request reaches the view, which finds no such rule.
    assert.deepEqual(statuses, [403, 404, '{"success": false, "error": "Not found"}']);
  });

  test('QR codes are drawn module by module with a quiet zone', async () => {
    const { page } = await open();
    const pixels = await page.evaluate(() => {
      const canvas = document.createElement('canvas');
      window.hubPage.renderQr(canvas, [[1, 0], [0, 1]], 2);
      const ctx = canvas.getContext('2d');
      const dark = (x, y) => ctx.getImageData(x, y, 1, 1).data[0] < 128;
      // Quiet zone of 4 modules at 2 pixels each: the matrix starts at 8.
      return { size: canvas.width, corner: dark(0, 0), first: dark(8, 8), second: dark(10, 8), last: dark(10, 10) };
    });
    assert.deepEqual(pixels, { size: 20, corner: false, first: true, second: false, last: true });
  });

  test('the colour picker offers every family and hands over the chosen colour', async () => {
    const { page } = await open();
    const picked = await page.evaluate((groups) => new Promise((resolve) => {
      const picker = window.hubPage.colorPicker(groups, resolve);
      document.body.appendChild(picker);
      picker.querySelector('.color-swatch[data-hex="#ffffff"]').click();
    }), COLORS);
    assert.equal(picked, '#ffffff');
    const families = await page.locator('.color-family-name').allTextContents();
    assert.deepEqual(families, ['Reds', 'Neutrals / Whites']);
  });

  test('a page without the page API shows its notice, a page with it does not', async () => {
    for (const withApi of [true, false]) {
      const { page, errors } = await open('/dashboard', { withApi });
      await page.waitForLoadState('load');
      assert.equal(await page.locator('#no-page-api').isVisible(), !withApi, `withApi ${withApi}`);
      assert.deepEqual(errors, []);
    }
  });
});

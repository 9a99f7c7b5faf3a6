// The settings page in chromium: the first-run banner, a valid save reaching
// the stored record, field errors in English and German with their summary
// and focus, stored keys kept off the page, the Hue search and key buttons against fake bridges, and the
// phone pairing code from the page API.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { hubSuite, screenshot } from './harness.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const PAIRING = { success: true, qr_modules: [[1, 0, 1], [0, 1, 0], [1, 0, 1]], firewall_ok: false };
const suite = hubSuite({
  fixture: { replies: { get_hub_pairing_code: PAIRING } },
  settings: { language: 'en', app_theme: 'light' },
});

async function settingsPage(options) {
  await suite.hub.request('fresh_settings');
  await suite.hub.settings({ language: options?.language || 'en', app_theme: options?.theme || 'light' });
  return suite.open('/settings_overview', options);
}
const stored = async () => JSON.parse(await suite.hub.request('stored_settings'));
const fieldErrors = (page, name) => page.locator(`[data-field="${name}"] .errorlist li`).allTextContents();

describe('settings page', () => {
  test('a valid save stores the values, ends the first run and shows the confirmation', async () => {
    const { page, response, errors } = await settingsPage();
    assert.equal(response.status(), 200);
    assert.equal(await page.locator('#first-run-banner').isVisible(), true);
    await screenshot(page, 'settings-first-run');

    await page.selectOption('#id_app_theme', 'dark');
    await page.uncheck('#id_lan_enabled');
    await Promise.all([page.waitForURL('**/settings_saved'), page.click('#settings-save')]);
    assert.match(await page.locator('h1').textContent(), /Settings saved/);
    const record = await stored();
    assert.equal(record.app_theme, 'dark');
    assert.equal(record.lan_enabled, false);
    assert.equal(record.has_completed_initial_settings, true);

    const again = await suite.open('/settings_overview');
    assert.equal(await again.page.locator('#first-run-banner').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('a rejected save shows the errors beside their fields, in English and in German', async () => {
    const cases = [
      { language: 'en', message: /Hue IP Address is required when/, save: 'Save' },
      { language: 'de', message: /erforderlich/, save: 'Speichern' },
    ];
    for (const c of cases) {
      const { page } = await settingsPage({ language: c.language });
      assert.equal((await page.locator('#settings-save').textContent()).trim(), c.save);
      await page.check('#id_hue_enabled');
      await page.fill('#id_hue_api_key', 'A'.repeat(40));
      await Promise.all([page.waitForNavigation(), page.click('#settings-save')]);
      const messages = await fieldErrors(page, 'hue_ip');
      assert.equal(messages.length, 1, c.language);
      assert.match(messages[0], c.message);
      // The posted switch stays on; nothing was stored.
      assert.equal(await page.isChecked('#id_hue_enabled'), true);
      assert.equal((await stored()).hue_enabled, false);
      assert.equal(await page.locator('#first-run-banner').isVisible(), true);
      await screenshot(page, `settings-errors-${c.language}`);
    }
  });

  test('a rejected save says so at the top, links to the field and puts the focus on it', async () => {
    const cases = [
      { language: 'en', theme: 'light', heading: 'The settings were not saved.' },
      { language: 'de', theme: 'dark', heading: 'Die Einstellungen wurden nicht gespeichert.' },
    ];
    for (const c of cases) {
      const { page } = await settingsPage({ language: c.language, theme: c.theme });
      // Two fields in error, far down the page.
      await page.check('#id_hue_enabled');
      await page.fill('#id_hue_api_key', 'A'.repeat(40));
      await page.check('#id_awair_enabled');
      await Promise.all([page.waitForNavigation(), page.click('#settings-save')]);

      // The summary comes first on the page and names the fields by their
      // labels, in the page's order.
      const summary = page.locator('#error-summary');
      assert.equal(await page.locator('.settings-page > :first-child').getAttribute('id'), 'error-summary', c.language);
      assert.equal((await summary.locator('h2').textContent()).trim(), c.heading);
      const links = summary.locator('a');
      assert.deepEqual(await links.evaluateAll((all) => all.map((link) => link.getAttribute('href'))),
        ['#id_hue_ip', '#id_awair_api_key'], c.language);
      const label = (await page.locator('label[for="id_hue_ip"]').textContent()).replace(/:$/, '');
      assert.equal(await links.first().textContent(), label);
      assert.match(await summary.locator('li').first().textContent(), new RegExp(`^${label}: .+`));

      // The field in error has the focus, in view, and says what is wrong with it.
      const focused = () => page.evaluate(() => {
        const control = document.activeElement;
        const box = control.getBoundingClientRect();
        return { id: control.id, inView: box.top >= 0 && box.bottom <= window.innerHeight };
      });
      assert.deepEqual(await focused(), { id: 'id_hue_ip', inView: true }, c.language);
      assert.equal(await page.getAttribute('#id_hue_ip', 'aria-invalid'), 'true');
      assert.match(await page.getAttribute('#id_hue_ip', 'aria-describedby'), /\berrors_hue_ip\b/);
      await screenshot(page, `settings-refused-${c.language}-${c.theme}`);

      // From elsewhere on the page, the summary's link leads back to the field.
      await page.focus('#id_language');
      await links.first().click();
      assert.deepEqual(await focused(), { id: 'id_hue_ip', inView: true }, c.language);

      await page.addScriptTag({ content: AXE_SOURCE });
      const results = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
      const serious = results.violations.filter((violation) => ['critical', 'serious'].includes(violation.impact));
      assert.deepEqual(serious.map((violation) => violation.id), [], `${c.language} ${c.theme}`);
    }
  });

  test('the address input refuses a malformed address with the form message', async () => {
    const { page } = await settingsPage();
    await page.fill('#id_hue_ip', '192.168.1.256');
    await page.click('#settings-save');
    const message = await page.locator('#id_hue_ip').evaluate((input) => input.validationMessage);
    assert.equal(message, 'Please enter a valid IP address');
    assert.equal(new URL(page.url()).pathname, '/settings_overview');
  });

  test('stored keys never reach the page', async () => {
    const hueKey = 'Hk3y0123456789abcdefABCDEF0123456789xyz0';
    const awairKey = 'aaaaaaaaaaaa.bbbbbbbbbbbbbbbbbb.cccccccccccccccc';
    await suite.hub.request('fresh_settings');
    await suite.hub.request('store_keys', { hue_api_key: hueKey, awair_api_key: awairKey });
    const { page } = await suite.open('/settings_overview');
    const html = await page.content();
    assert.equal(html.includes(hueKey), false);
    assert.equal(html.includes(awairKey), false);
    for (const input of ['#id_hue_api_key', '#id_awair_api_key']) {
      assert.equal(await page.inputValue(input), '', input);
      assert.match(await page.getAttribute(input, 'placeholder'), /Stored/);
    }
    // Saving with the inputs left empty keeps the keys.
    await Promise.all([page.waitForURL('**/settings_saved'), page.click('#settings-save')]);
    assert.equal((await stored()).hue_api_key_stored, true);
  });

  test('the Hue buttons fill the address from discovery and the key from the bridge', async () => {
    const bridge = JSON.parse(await suite.hub.request('hue_bridge'));
    const { page, errors } = await settingsPage();
    await page.click('#hue-search-ip');
    await page.waitForFunction(() => document.getElementById('id_hue_ip').value !== '');
    assert.equal(await page.inputValue('#id_hue_ip'), bridge.address);

    // Before the link button is pressed the bridge refuses, and the page says so.
    await suite.hub.request('hue_link_button', { pressed: false });
    await page.fill('#id_hue_ip', '127.0.0.1');
    await page.click('#hue-search-key');
    await page.locator('.notice-error', { hasText: 'Please press the link button on your Hue Bridge first' }).waitFor();
    assert.equal(await page.inputValue('#id_hue_api_key'), '');

    await suite.hub.request('hue_link_button', { pressed: true });
    await page.click('#hue-search-key');
    await page.waitForFunction(() => document.getElementById('id_hue_api_key').value !== '');
    assert.equal(await page.inputValue('#id_hue_api_key'), bridge.app_key);
    // Nothing is stored until the page is saved.
    assert.equal((await stored()).hue_api_key_stored, false);
    await screenshot(page, 'settings-hue');
    assert.deepEqual(errors, []);
  });

  test('the phone pairing section draws the code and warns about the firewall', async () => {
    const { page } = await settingsPage();
    await page.locator('#pairing-qr:not([hidden])').waitFor();
    assert.equal(await page.locator('#pairing-firewall').isVisible(), true);
    assert.match(await page.locator('#pairing-hint').textContent(), /Scan this code/);
    const calls = await suite.hub.calls();
    assert.ok(calls.some((call) => call.method === 'get_hub_pairing_code'));
  });
});

// The dashboard in chromium: cards grouped by room, commands reaching the fake
// devices through the page API, live updates from forwarded events, the update
// notice, the page in a plain browser and in German.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FIXTURE } from './fixture.mjs';
import { hubSuite, screenshot } from './harness.mjs';

const suite = hubSuite({
  fixture: FIXTURE,
  settings: { language: 'en', app_theme: 'light', hue_enabled: true, awair_enabled: true, divoom_enabled: false },
});
async function dashboard(options) {
  const view = await suite.open('/dashboard', options);
  if (options?.withApi !== false) await view.page.locator('.card').first().waitFor();
  return view;
}

const card = (page, deviceId, itemId) => page.locator(`.card[data-device-id="${deviceId}"][data-item-id="${itemId}"]`);

describe('dashboard', () => {
  test('shows the fake devices grouped by room, with readings and offline badges', async () => {
    const { page, response, errors } = await dashboard();
    assert.equal(response.status(), 200);
    const groups = await page.locator('section.room').evaluateAll((rooms) =>
      rooms.map((room) => ({
        name: room.querySelector('h2').textContent,
        cards: [...room.querySelectorAll('.card-title')].map((title) => title.textContent),
        readings: [...room.querySelectorAll('.room-readings dd')].map((value) => value.textContent),
      })));
    assert.deepEqual(groups, [
      { name: 'Living room', cards: ['Ceiling', 'Kettle'], readings: ['21.5 °C', 'Present'] },
      { name: 'Office', cards: ['Office air'], readings: ['640 ppm'] },
      { name: 'Unassigned', cards: ['Hall motion', 'Hall switch', 'Pixel', 'Hall screen'], readings: [] },
    ]);
    // Offline items carry the badge; only the Awair's display stays usable.
    assert.equal(await card(page, 'pixoo-1', 'screen-1').locator('.badge-offline').textContent(), 'Offline');
    assert.equal(await card(page, 'pixoo-1', 'screen-1').locator('.item-toggle').isDisabled(), true);
    assert.equal(await card(page, 'awair', 'awair-1').locator('.badge-offline').count(), 1);
    assert.equal(await card(page, 'awair', 'awair-1').locator('.item-toggle').isDisabled(), false);
    assert.match(await card(page, 'awair', 'awair-1').locator('.hint').textContent(), /Display controls still work/);
    // Controls by kind: a colour light has all of its own.
    const light = card(page, 'hue', 'light-1');
    for (const control of ['.item-toggle', '.brightness', '.color-button', '.color-temperature']) {
      assert.equal(await light.locator(control).count(), 1, control);
    }
    assert.equal(await card(page, 'hue', 'sensor-1').locator('.item-toggle').count(), 0);
    assert.equal(await card(page, 'awair', 'awair-1').locator('select.display-mode option').count(), 7);
    assert.equal(await page.locator('[data-integration]').count(), 2);
    await screenshot(page, 'dashboard-light');
    assert.deepEqual(errors, []);
  });

  test('each control reaches the command table of its device through the page API', async () => {
    const { page } = await dashboard();
    const cases = [
      {
        name: 'toggle of a plug that is off',
        act: () => card(page, 'hue', 'plug-1').locator('.item-toggle').click(),
        call: { device: 'hue', method: 'turn_on_plug', item: 'plug-1' },
      },
      {
        name: 'brightness of a light',
        act: () => card(page, 'hue', 'light-1').locator('.brightness').fill('35'),
        call: { device: 'hue', method: 'set_brightness', item: 'light-1', args: { brightness: 35 } },
      },
      {
        name: 'colour temperature of a light',
        act: () => card(page, 'hue', 'light-1').locator('.color-temperature').fill('420'),
        call: { device: 'hue', method: 'set_color_temperature', item: 'light-1', args: { mirek: 420 } },
      },
      {
        name: 'colour from a family',
        act: async () => {
          await card(page, 'hue', 'light-1').locator('.color-button').click();
          const swatch = card(page, 'hue', 'light-1').locator('.color-swatch').nth(1);
          picked = await swatch.getAttribute('data-hex');
          await swatch.click();
        },
        call: () => ({ device: 'hue', method: 'set_color', item: 'light-1', args: { color: picked } }),
      },
      {
        name: 'display mode of an air monitor',
        act: async () => {
          await card(page, 'awair', 'awair-1').locator('select.display-mode').selectOption('humid');
          await card(page, 'awair', 'awair-1').getByRole('button', { name: 'Set Mode' }).click();
        },
        call: { device: 'awair', method: 'set_mode', item: 'awair-1', args: { mode: 'humid' } },
      },
    ];
    let picked = null;
    const callsOf = async (method) => (await suite.hub.calls()).filter((call) => call.method === method);
    for (const c of cases) {
      const method = typeof c.call === 'function' ? 'set_color' : c.call.method;
      const before = (await callsOf(method)).length;
      await c.act();
      let calls = [];
      for (let tries = 0; tries < 100 && calls.length <= before; ++tries) {
        calls = await callsOf(method);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const expected = typeof c.call === 'function' ? c.call() : c.call;
      assert.equal(calls.length, before + 1, c.name);
      assert.equal(calls.at(-1).device, expected.device, c.name);
      assert.equal(calls.at(-1).item, expected.item, c.name);
      if (expected.args) assert.deepEqual(calls.at(-1).args, expected.args, c.name);
    }
    // The toggled plug shows its new state once the devices-updated event is in.
    await page.waitForSelector('.card[data-item-id="plug-1"][data-on="true"]');
    await screenshot(page, 'dashboard-after-commands');
  });

  test('a refused command shows its message', async () => {
    const { page } = await dashboard();
    await suite.hub.request('script', { device: 'hue', method: 'turn_on_plug', outcome: 'refused' });
    await card(page, 'hue', 'plug-1').locator('.item-toggle').click();
    await page.locator('.notice-error', { hasText: 'Failed to update Kettle' }).waitFor();
    assert.equal(await card(page, 'hue', 'plug-1').getAttribute('data-on'), 'false');
  });

  test('published item events change the cards without a reload', async () => {
    const { page } = await dashboard();
    await page.evaluate(() => { window.stillTheSamePage = true; });
    const light = card(page, 'hue', 'light-1');
    assert.equal(await light.getAttribute('data-on'), 'true');

    await suite.hub.publish({ type: 'light', device_id: 'hue', item_id: 'light-1', is_on: false });
    await page.waitForSelector('.card[data-item-id="light-1"][data-on="false"]');
    assert.equal(await light.locator('.card-state').textContent(), 'Off');

    await suite.hub.publish({ type: 'sensor', device_id: 'hue', item_id: 'sensor-1', temperature: 19.4 });
    await page.waitForSelector('.card[data-item-id="sensor-1"] [data-reading="temperature"]');
    assert.equal(await card(page, 'hue', 'sensor-1').locator('[data-reading="temperature"] dd').textContent(), '19.4 °C');

    // A devices-updated event brings in what changed on the hub.
    await suite.hub.request('add_screen', { name: 'Porch screen' });
    await suite.hub.publish({ type: 'devices_updated' });
    await page.locator('.card-title', { hasText: 'Porch screen' }).waitFor();
    assert.equal(await page.evaluate(() => window.stillTheSamePage), true);
  });

  test('system switches show the status and switch through the page API', async () => {
    const { page } = await dashboard();
    const keyboard = page.locator('#switch-keyboard');
    await page.waitForSelector('#switch-smart-home[aria-checked="true"]');
    assert.equal(await keyboard.getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('[data-state-for="keyboard_active"]').textContent(), 'Keyboard not activated');
    await keyboard.click();
    await page.waitForSelector('#switch-keyboard[aria-checked="true"]');
  });

  test('item switches are named after their item', async () => {
    const { page } = await dashboard();
    for (const name of ['Ceiling: Turn off', 'Kettle: Turn on']) {
      assert.equal(await page.getByRole('switch', { name, exact: true }).count(), 1, name);
    }
  });

  test('the audio state is what the player finds, from the first page on', async () => {
    const cases = [
      { available: false, running: true, text: 'Audio output unavailable' },
      { available: true, running: true, text: 'Active' },
      { available: false, running: false, text: 'Audio not activated' },
    ];
    for (const c of cases) {
      await suite.hub.request('audio_output', { available: c.available, running: c.running });
      const { page } = await dashboard();
      const state = page.locator('[data-state-for="audio_active"]');
      await page.waitForFunction(() => document.querySelector('[data-state-for="audio_active"]').textContent !== '');
      assert.equal(await state.textContent(), c.text, JSON.stringify(c));
    }
  });

  test('with Smart home off the keyboard shows off and its switch waits for Smart home', async () => {
    const { page } = await dashboard();
    const keyboard = page.locator('#switch-keyboard');
    await page.waitForSelector('#switch-smart-home[aria-checked="true"]');
    const wasOn = (await keyboard.getAttribute('aria-checked')) === 'true';
    if (!wasOn) await keyboard.click();
    await page.waitForSelector('#switch-keyboard[aria-checked="true"]');
    await page.locator('#switch-smart-home').click();
    await page.waitForSelector('#switch-smart-home[aria-checked="false"]');
    // The keyboard manager still runs, but no key press reaches anything.
    assert.equal(await keyboard.getAttribute('aria-checked'), 'false');
    assert.equal(await keyboard.isDisabled(), true);
    assert.equal(await page.locator('[data-state-for="keyboard_active"]').textContent(), 'Keyboard not activated');

    await page.locator('#switch-smart-home').click();
    await page.waitForSelector('#switch-keyboard[aria-checked="true"]:not([disabled])');
    if (!wasOn) {
      await keyboard.click();
      await page.waitForSelector('#switch-keyboard[aria-checked="false"]');
    }
  });

  test('with no items the page says that no devices are configured', async () => {
    await suite.hub.fixture({ ...FIXTURE, devices: false });
    await suite.hub.settings({ hue_enabled: false, awair_enabled: false });
    const view = await suite.open('/dashboard');
    await view.page.locator('#rooms .empty', { hasText: 'No devices configured' }).waitFor();
  });

  test('the update notice offers the new version and reports the update', async () => {
    const info = { latest_version: '0.0.31', installer_url: 'https://www.tarnwick.example/setup.exe', installer_filename: 'setup.exe', update_available: true, check_ok: true };
    const downloaded = { success: true, path: '/home/user/.config/Tarnwick Corvanta/temp_installers/setup.exe' };
    for (const [reply, status] of [
      [downloaded, `The installer was downloaded to ${downloaded.path}. Run it to install the update.`],
      [{ success: false, error: 'Download failed.' }, 'Update failed.'],
    ]) {
      await suite.hub.update(info);
      await suite.hub.fixture({ ...FIXTURE, replies: { ...FIXTURE.replies, run_update: reply } });
      const { page } = await dashboard();
      assert.equal(await page.locator('#update-notice .update-version').textContent(), '0.0.31');
      await page.locator('#update-button').click();
      await page.waitForFunction(() => document.getElementById('update-status').textContent !== 'Downloading...');
      assert.equal(await page.locator('#update-status').textContent(), status);
      const calls = (await suite.hub.calls()).filter((call) => call.method === 'run_update');
      assert.deepEqual(calls.at(-1).args, [info.installer_url, info.installer_filename]);
    }
  });

  test('in a plain browser the page shows its notice instead of failing', async () => {
    const { page, response, errors } = await dashboard({ withApi: false });
    assert.equal(response.status(), 200);
    await page.locator('#no-page-api').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#switch-keyboard').isDisabled(), true);
    assert.equal(await page.locator('.card').count(), 0);
    await screenshot(page, 'dashboard-without-page-api');
    assert.deepEqual(errors, []);
  });

  test('the German dashboard shows German texts', async () => {
    await suite.hub.settings({ language: 'de' });
    const { page, response } = await dashboard();
    assert.equal(response.headers()['content-language'], 'de');
    assert.equal(await page.locator('html').getAttribute('lang'), 'de');
    assert.equal(await page.locator('#system-title').textContent(), 'System');
    assert.equal(await page.locator('.switch-row .switch-label').first().textContent(), 'Smart Home');
    assert.equal(await page.locator('[data-route="rule_list"]').textContent(), 'Regeln');
    assert.equal(await page.locator('[data-route="dashboard"]').textContent(), 'Übersicht');
    assert.equal(await card(page, 'hue', 'light-1').locator('.card-state').textContent(), 'Ein');
    assert.equal(await page.locator('section.room h2').last().textContent(), 'Nicht zugeordnet');
    assert.equal(await page.locator('section.room .room-readings dd').nth(1).textContent(), 'Anwesend');
    await screenshot(page, 'dashboard-de');
  });
});

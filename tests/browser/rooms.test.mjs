// The rooms, virtual screens, paired phones and screen viewer pages in
// chromium against the real room service, screen group and phone group over
// the host's database (host_rooms.cpp): lists, creation, renaming, ordering
// and deletion land in the stored rows, and refusals show as translated notices.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { hubSuite, screenshot } from './harness.mjs';

const suite = hubSuite({ fixture: { real_groups: true }, settings: { language: 'en', app_theme: 'light' } });
const stored = async () => JSON.parse(await suite.hub.request('stored'));

const confirmDialog = async (page) => page.locator('#confirm-dialog .dialog-ok').click();
const lastNotice = (page, text) => page.locator('#notices .notice-error', { hasText: text }).waitFor();

// The rooms list is shown again after each change.
const settled = (page) => page.locator('#room-list[aria-busy="false"]').waitFor();
async function createRoom(page, name) {
  await settled(page);
  await page.fill('#room-create-name', name);
  await page.click('#room-create button[type="submit"]');
  await settled(page);
}
const roomNames = (page) => page.locator('#room-list .room-name').allTextContents();
const room = (page, name) => page.locator('.room-editor', { has: page.locator('.room-name', { hasText: new RegExp(`^${name}$`) }) });

describe('rooms page', () => {
  test('creates, orders, sets up and deletes rooms in the database', async () => {
    const { page, errors } = await suite.open('/rooms');
    await page.locator('#room-list .empty').waitFor();

    await createRoom(page, 'Kitchen');
    await room(page, 'Kitchen').waitFor();
    await createRoom(page, 'Attic');
    await room(page, 'Attic').waitFor();
    assert.deepEqual(await roomNames(page), ['Kitchen', 'Attic']);

    // Refusals of the service, by code, as texts of the page.
    for (const [name, text] of [['kitchen', 'A room named kitchen already exists'], ['  ', 'Name is required']]) {
      await createRoom(page, name);
      await lastNotice(page, text);
    }

    await room(page, 'Attic').locator('.room-header .move-up').click();
    await settled(page);
    assert.deepEqual(await roomNames(page), ['Attic', 'Kitchen']);
    assert.deepEqual((await stored()).rooms, ['Attic', 'Kitchen']);

    // Occupancy timeout: out of range refused, in range kept.
    const kitchen = room(page, 'Kitchen');
    await kitchen.locator('.timeout-input').fill('61');
    await kitchen.locator('.occupancy-timeout button').click();
    await lastNotice(page, 'Timeout must be 1-60 minutes');
    await settled(page);
    await kitchen.locator('.timeout-input').fill('15');
    await kitchen.locator('.occupancy-timeout button').click();
    await settled(page);
    assert.equal(await kitchen.locator('.timeout-input').inputValue(), '15');

    // Dashboard properties survive the re-read.
    await kitchen.locator('[data-property="co2"] input').check();
    await settled(page);
    assert.equal(await kitchen.locator('[data-property="co2"] input').isChecked(), true);

    // Items: placed, then taken out again.
    await kitchen.locator('.member-choice').selectOption({ label: 'Ceiling' });
    await kitchen.locator('.member-add button').click();
    await settled(page);
    await kitchen.locator('.member', { hasText: 'Ceiling' }).waitFor();
    assert.deepEqual((await stored()).memberships, ['Kitchen/hue/light-1']);
    // The item is no longer offered to another room.
    assert.equal(await room(page, 'Attic').locator('.member-choice option', { hasText: 'Ceiling' }).count(), 0);
    await screenshot(page, 'rooms');
    await kitchen.locator('.member-remove').click();
    await settled(page);
    await kitchen.locator('.room-members .empty').waitFor();
    assert.deepEqual((await stored()).memberships, []);

    // Delete asks first; cancelling keeps the room.
    await room(page, 'Attic').locator('.room-delete').click();
    await page.locator('#confirm-dialog button[value="cancel"]').click();
    await room(page, 'Attic').locator('.room-delete').click();
    await confirmDialog(page);
    await room(page, 'Attic').waitFor({ state: 'detached' });
    assert.deepEqual((await stored()).rooms, ['Kitchen']);
    assert.deepEqual(errors, []);
  });

  test('a reading comes from the average or from one chosen sensor of the room', async () => {
    await suite.hub.request('item_field', { device: 'hue', item: 'sensor-1', field: 'temperature', value: 21.5 });
    const { page } = await suite.open('/rooms');
    await createRoom(page, 'Hall');
    const hall = room(page, 'Hall');
    await hall.locator('.property-sources .empty').waitFor();
    await hall.locator('.member-choice').selectOption({ label: 'Hall motion' });
    await hall.locator('.member-add button').click();
    await settled(page);

    const temperature = hall.locator('.property-sources select[data-property="temperature"]');
    assert.deepEqual(await temperature.locator('option').allTextContents(), ['Average', 'Hall motion']);
    for (const [label, source] of [['Hall motion', { mode: 'item', device_id: 'hue', item_id: 'sensor-1' }], ['Average', { mode: 'average' }]]) {
      await temperature.selectOption({ label });
      await settled(page);
      assert.deepEqual((await stored()).sources.Hall, { temperature: source });
      assert.equal(await temperature.locator('option:checked').textContent(), label);
    }
  });

  test('refusals are shown in German', async () => {
    await suite.hub.settings({ language: 'de' });
    const { page } = await suite.open('/rooms');
    await createRoom(page, 'Küche');
    await room(page, 'Küche').waitFor();
    await createRoom(page, 'küche');
    await lastNotice(page, 'Ein Raum namens küche existiert bereits');
  });

  test('without the page API the stored rooms are listed and nothing can be changed', async () => {
    const { page } = await suite.open('/rooms');
    await createRoom(page, 'Den');
    await room(page, 'Den').waitFor();
    const plain = await suite.open('/rooms', { withApi: false });
    assert.deepEqual(await roomNames(plain.page), ['Den']);
    assert.equal(await plain.page.locator('#no-page-api').isVisible(), true);
    assert.equal(await plain.page.locator('#room-create button').isDisabled(), true);
  });
});

describe('virtual screens page', () => {
  const screen = (page, name) => page.locator('.entry.screen', { has: page.locator('.entry-name', { hasText: new RegExp(`^${name}$`) }) });

  test('creates, renames and deletes screens; a screen that rules use stays', async () => {
    const { page, errors } = await suite.open('/virtual_screens');
    await screen(page, 'Hall screen').waitFor();

    await page.fill('#screen-create-name', ' Lobby ');
    await page.click('#screen-create button[type="submit"]');
    await screen(page, 'Lobby').waitFor();
    await page.fill('#screen-create-name', 'lobby');
    await page.click('#screen-create button[type="submit"]');
    await lastNotice(page, 'A virtual screen named lobby already exists');

    await screen(page, 'Lobby').locator('.screen-rename').click();
    await page.fill('.rename-input', 'Foyer');
    await page.click('.rename-form button[type="submit"]');
    await screen(page, 'Foyer').waitFor();
    assert.deepEqual((await stored()).screens, ['Hall screen', 'Foyer']);

    const ruleId = await suite.hub.request('add_screen_rule', { name: 'Morning', screen: 'Hall screen' });
    await screen(page, 'Hall screen').locator('.screen-delete').click();
    await confirmDialog(page);
    const inUse = page.locator('#screen-in-use');
    await inUse.waitFor();
    assert.match(await inUse.textContent(), /This screen is used in 1 rule\(s\)/);
    assert.equal(new URL(await inUse.locator('a', { hasText: 'Morning' }).getAttribute('href'), suite.hub.url).pathname,
      `/rules/${ruleId}/edit`);
    assert.deepEqual((await stored()).screens, ['Hall screen', 'Foyer']);

    await screen(page, 'Foyer').locator('.screen-delete').click();
    await confirmDialog(page);
    await screen(page, 'Foyer').waitFor({ state: 'detached' });
    assert.deepEqual((await stored()).screens, ['Hall screen']);
    assert.deepEqual(errors, []);
  });

  test('forwarded screen updates switch the on/off mark', async () => {
    const { page } = await suite.open('/virtual_screens');
    const row = screen(page, 'Hall screen');
    await row.waitFor();
    const id = await row.getAttribute('data-screen-id');
    assert.equal(await row.locator('.power').textContent(), 'On');
    await suite.hub.publish({ type: 'virtual_screen_updated', item_id: id, is_on: false });
    await row.locator('.power', { hasText: 'Off' }).waitFor();
  });
});

describe('screen viewer', () => {
  test('shows the name, the picture or black as the screen changes', async () => {
    const list = await suite.open('/virtual_screens');
    const id = await list.page.locator('.entry.screen').first().getAttribute('data-screen-id');
    const { page, response, errors } = await suite.open(`/virtual_screens/${id}/view`);
    assert.equal(response.status(), 200);
    await page.locator('#screen-idle', { hasText: 'Hall screen' }).waitFor();

    const cases = [
      { event: { is_on: true, image_url: '/static/favicon.ico' }, on: 'true', image: '/static/favicon.ico', idle: false },
      { event: { is_on: false }, on: 'false', image: null, idle: false },
      { event: { is_on: true }, on: 'true', image: null, idle: true },
    ];
    for (const c of cases) {
      await suite.hub.publish({ type: 'virtual_screen_updated', item_id: id, ...c.event });
      await page.waitForFunction((on) => document.getElementById('screen').dataset.on === on, c.on);
      const shown = await page.evaluate(() => ({
        image: document.getElementById('screen-image').hidden ? null : document.getElementById('screen-image').getAttribute('src'),
        idle: !document.getElementById('screen-idle').hidden,
      }));
      assert.deepEqual(shown, { image: c.image, idle: c.idle }, JSON.stringify(c.event));
    }
    // Updates of other screens change nothing.
    await suite.hub.publish({ type: 'virtual_screen_updated', item_id: 'another', is_on: false });
    await page.waitForTimeout(200);
    assert.equal(await page.locator('#screen').getAttribute('data-on'), 'true');
    assert.deepEqual(errors, []);
  });
});

describe('viewer windows', () => {
  test('the screens page asks the hub for a viewer and shows when none can open', async () => {
    const { page } = await suite.open('/virtual_screens');
    await page.locator('.entry.screen .screen-view').first().click();
    // The test host opens no further windows.
    await lastNotice(page, 'Failed to open viewer');
  });

  test('Escape in a viewer asks the hub to leave full screen', async () => {
    await suite.hub.fixture({}); // the recording groups
    const id = (await stored()).screen_ids['Hall screen'];
    const { page } = await suite.open(`/virtual_screens/${id}/view`);
    await page.locator('#screen-idle').waitFor();
    await page.keyboard.press('Escape');
    let calls = [];
    for (let tries = 0; tries < 50 && !calls.length; tries += 1) {
      calls = (await suite.hub.calls()).filter((call) => call.method === 'exit_virtual_screen_fullscreen');
      if (!calls.length) await page.waitForTimeout(50);
    }
    assert.deepEqual(calls, [{ method: 'exit_virtual_screen_fullscreen', args: [id] }]);
  });
});

describe('paired phones page', () => {
  const phone = (page, name) => page.locator('.entry.phone', { has: page.locator('.entry-name', { hasText: new RegExp(`^${name}$`) }) });

  test('lists, renames and deletes paired phones in the database', async () => {
    await suite.hub.request('add_phone', { name: 'Ben', seen: false });
    await suite.hub.request('add_phone', { name: 'Anna', seen: true });
    const { page, errors } = await suite.open('/mobile_devices');
    await phone(page, 'Anna').waitFor();
    assert.deepEqual(await page.locator('.entry.phone .entry-name').allTextContents(), ['Anna', 'Ben']);
    assert.equal(await phone(page, 'Ben').locator('.seen-last').textContent(), 'Never');
    assert.notEqual(await phone(page, 'Anna').locator('.seen-last').textContent(), 'Never');

    await phone(page, 'Ben').locator('.phone-rename').click();
    await page.fill('.rename-input', 'anna');
    await page.click('.rename-form button[type="submit"]');
    await lastNotice(page, 'A mobile device named anna already exists');
    await page.fill('.rename-input', 'Carl');
    await page.click('.rename-form button[type="submit"]');
    await phone(page, 'Carl').waitFor();
    assert.deepEqual((await stored()).phones, ['Anna', 'Carl']);

    await phone(page, 'Anna').locator('.phone-delete').click();
    await confirmDialog(page);
    await phone(page, 'Anna').waitFor({ state: 'detached' });
    assert.deepEqual((await stored()).phones, ['Carl']);
    await screenshot(page, 'mobile-devices');
    assert.deepEqual(errors, []);
  });
});

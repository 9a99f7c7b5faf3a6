// The rule editor in chromium against the real rule editor group and rules
// manager over the host's fake devices: a rule built in the page, saved,
// triggered by a device event until its actions reach the devices and the
// state store, reopened with every field as it was; the save refusals; key
// recording.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FIXTURE } from './fixture.mjs';
import { hubSuite, screenshot } from './harness.mjs';

// The rooms whose properties rules may use.
const ROOM_CHOICES = [{
  id: 'r-living', name: 'Living room',
  properties: [{ key: 'temperature', state_id: 's-temp', type: 'float', label_key: 'Temperature', unit: '°C', available: true }],
}];

const suite = hubSuite({
  fixture: { replies: { ...FIXTURE.replies, list_rooms_for_rules: ROOM_CHOICES } },
  settings: { language: 'en', app_theme: 'light', hue_enabled: true, awair_enabled: true, divoom_enabled: false },
});

async function editor(route = '/rules/create') {
  const view = await suite.open(route);
  await view.page.locator('#save-rule').waitFor();
  return view;
}

// Chooses `value` in a select once the page has filled it with that choice.
async function choose(select, value) {
  await select.locator(`option[value="${value}"]`).waitFor({ state: 'attached' });
  await select.selectOption(value);
}

// The value of a control once it holds one (pickers fill in after look-ups).
const settled = (locator) => until('a filled control', () => locator.inputValue({ timeout: 1000 }).catch(() => ''));

// What a control or a text shows once the pickers have filled in: the value
// of an input or select, else the text; polls until it is `expected` or 5 s pass.
async function shownValue(locator, expected) {
  let last = 'nothing';
  await until(`${locator}`, async () => {
    last = await locator.first()
      .evaluate((n) => (n instanceof HTMLInputElement || n instanceof HTMLSelectElement ? n.value : n.textContent), null, { timeout: 1000 })
      .catch(() => 'nothing');
    return last === expected;
  }, 5000).catch(() => {});
  return last;
}

async function until(what, probe, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function saveAndWait(page) {
  await page.locator('#save-rule').click();
  await page.locator('.notice-success, #rule-error:not([hidden])').first().waitFor();
  assert.equal(await page.locator('#rule-error').isVisible() ? await page.locator('#rule-error').textContent() : '', '');
}

describe('rule editor', () => {
  test('a rule built in the page runs on a device event and reopens with every field', async () => {
    const hub = suite.hub;
    const stateId = await hub.request('add_state', { name: 'Mode', state_type: 'int', default: 0 });
    const { page, errors } = await editor();
    await page.locator('#rule-name').fill('Ceiling dims when switched on');
    await page.locator('#rule-group').fill('Kitchen');
    await page.locator('#rule-description').fill('Evening comfort');

    // Trigger: the ceiling light switching on.
    await page.locator('[data-add-trigger="device"]').click();
    const trigger = page.locator('.trigger').first();
    await choose(trigger.locator('.device-select'), 'hue');
    await choose(trigger.locator('.item-select'), 'light-1');
    await choose(trigger.locator('.attribute-select'), 'is_on');
    await choose(trigger.locator('select.value-input'), 'true');

    // One condition group: the event says "on", then a one-second wait.
    await page.locator('#conditions .add-group').click();
    const group = page.locator('#conditions .condition-group').first();
    await group.locator('.condition-kind').selectOption('event');
    await group.locator('.add-condition').click();
    await group.locator('.event-path').fill('is_on');
    await group.locator('.condition[data-type="event"] .value-input').fill('true');
    await group.locator('.condition-kind').selectOption('delay');
    await group.locator('.add-condition').click();
    await group.locator('.delay-seconds').fill('1');

    // Actions: a light command with a parameter, then a state change.
    await page.locator('[data-add-action="device_action"]').click();
    const command = page.locator('.action').nth(0);
    await choose(command.locator('.device-select'), 'hue');
    await choose(command.locator('.item-select'), 'light-1');
    await choose(command.locator('.command-select'), 'set_brightness');
    await command.locator('[data-parameter="brightness"]').fill('35');
    await page.locator('[data-add-action="set_state"]').click();
    const change = page.locator('.action').nth(1);
    await choose(change.locator('.state-select'), stateId);
    await change.locator('.value-input').fill('3');
    await saveAndWait(page);
    await screenshot(page, 'rule-editor-built');
    assert.match(page.url(), /\/rules\/[0-9a-f-]{36}\/edit$/);

    // The device event runs the rule: both actions arrive after the wait.
    await hub.publish({ type: 'light', device_id: 'hue', item_id: 'light-1', is_on: true });
    const run = await until('the light command', async () =>
      (await hub.calls()).find((call) => call.method === 'set_brightness' && call.item === 'light-1'));
    assert.deepEqual({ device: run.device, args: run.args }, { device: 'hue', args: { brightness: 35 } });
    assert.equal(await until('the state change', async () => {
      const value = await hub.request('state_value', { name: 'Mode' });
      return value === '3' && value;
    }), '3');

    // Reopened, every field shows what was saved.
    const reopened = await editor(page.url());
    const p = reopened.page;
    assert.equal(await p.locator('#rule-name').inputValue(), 'Ceiling dims when switched on');
    assert.equal(await p.locator('#rule-group').inputValue(), 'Kitchen');
    assert.equal(await p.locator('#rule-description').inputValue(), 'Evening comfort');
    assert.equal(await p.locator('#rule-enabled').isChecked(), true);
    const shown = p.locator('.trigger').first();
    assert.equal(await settled(shown.locator('.device-select')), 'hue');
    assert.equal(await settled(shown.locator('.item-select')), 'light-1');
    assert.equal(await settled(shown.locator('.attribute-select')), 'is_on');
    assert.equal(await settled(shown.locator('select.value-input')), 'true');
    assert.equal(await shown.locator('.picker-note').textContent(), 'Fires when Ceiling changes');
    const conditions = p.locator('#conditions .condition');
    assert.deepEqual(await conditions.evaluateAll((nodes) => nodes.map((node) => node.dataset.type)), ['event', 'delay']);
    assert.equal(await p.locator('#conditions .event-path').inputValue(), 'is_on');
    assert.equal(await p.locator('#conditions .condition[data-type="event"] .value-input').inputValue(), 'true');
    assert.equal(await p.locator('#conditions .delay-seconds').inputValue(), '1');
    const first = p.locator('.action').nth(0);
    assert.equal(await settled(first.locator('.device-select')), 'hue');
    assert.equal(await settled(first.locator('.item-select')), 'light-1');
    assert.equal(await settled(first.locator('.command-select')), 'set_brightness');
    assert.equal(await settled(first.locator('[data-parameter="brightness"]')), '35');
    const second = p.locator('.action').nth(1);
    assert.equal(await settled(second.locator('.state-select')), stateId);
    assert.equal(await second.locator('.state-op').inputValue(), 'set');
    assert.equal(await settled(second.locator('.value-input')), '3');
    await screenshot(p, 'rule-editor-reopened');

    // Testing runs the actions at once, and the page tells how they went.
    await p.locator('#test-actions').click();
    await p.locator('.notice-success', { hasText: 'Action test result: Passed' }).waitFor();
    assert.deepEqual([...errors, ...reopened.errors], []);
  });

  test('a stored rule of every kind opens showing its fields and saves back unchanged', async () => {
    const hub = suite.hub;
    const mode = await hub.request('add_state', { name: 'Mode', state_type: 'int', default: 0 });
    const delay = (seconds) => ({ type: 'delay', seconds });
    const stored = {
      name: 'Everything', description: '', group: '', is_enabled: false,
      events: [
        { type: 'light', device_id: 'hue', item_id: 'light-1', is_on: true },
        { type: 'time', year: '*', month: '*', day: '*', hour: [7, 19], minute: [30], day_of_week: [6, 7] },
        { type: 'key_press', key_code: 38, key_name: 'a' },
        { type: 'state_changed', state_id: mode },
        { type: 'room_property_changed', room_id: 'r-living', property_key: 'temperature' },
      ],
      conditions: [
        [
          { operator: 'greater_than', type: 'device', device_id: 'hue', item_id: 'light-1', attribute: 'brightness', value: 50 },
          { operator: 'equals', type: 'time', year: '*', month: '*', day: '*', hour: 7, minute: '*', day_of_week: 6 },
        ],
        [
          { operator: 'less_than', type: 'state', state_id: mode, value: 5 },
          { operator: 'greater_than', type: 'room_property', room_id: 'r-living', property_key: 'temperature', value: 24.5 },
          { operator: 'not_equals', type: 'event', event_path: 'color_xy.x', value: 0.3 },
          delay(30),
        ],
      ],
      actions: [
        { conditions: [[delay(5)]], type: 'device_action', device_id: 'hue', item_id: 'light-1', method: 'set_brightness', parameters: { brightness: 35 } },
        { conditions: [], type: 'audio', file_ids: ['sound-a', 'sound-b'], playback_mode: 'random' },
        { conditions: [], type: 'set_state', state_id: mode, op: 'increment', value: null, amount: 2 },
        { conditions: [], type: 'notification', message: 'Hello', notification_type: 'info' },
      ],
    };
    const { page: seeder } = await editor();
    const saved = await seeder.evaluate((data) => window.hubPage.call('save_rule', data), stored);
    assert.equal(saved.success, true, JSON.stringify(saved));
    const before = JSON.parse(await hub.request('rule_json', { name: 'Everything' }));

    const { page, errors } = await editor(`/rules/${saved.rule_id}/edit`);
    const trigger = (n) => page.locator('.trigger').nth(n);
    const group = (n) => page.locator('#conditions .condition-group').nth(n);
    const action = (n) => page.locator('.action').nth(n);
    const shown = [
      [trigger(0).locator('.attribute-select'), 'is_on'],
      [trigger(1).locator('.time-hour'), '7, 19'],
      [trigger(1).locator('.time-minute'), '30'],
      [trigger(2).locator('.recorded-key'), 'a (38)'],
      [trigger(3).locator('.state-select'), mode],
      [trigger(4).locator('.property-select'), 'temperature'],
      [group(0).locator('.attribute-select'), 'brightness'],
      [group(0).locator('.operator').first(), 'greater_than'],
      [group(0).locator('.value-input'), '50'],
      [group(0).locator('.time-hour'), '7'],
      [group(0).locator('.time-day_of_week'), '6'],
      [group(1).locator('.condition[data-type="state"] .value-input'), '5'],
      [group(1).locator('.condition[data-type="room_property"] .value-input'), '24.5'],
      [group(1).locator('.event-path'), 'color_xy.x'],
      [group(1).locator('.delay-seconds'), '30'],
      [action(0).locator('.action-conditions .delay-seconds'), '5'],
      [action(1).locator('.playback-mode'), 'random'],
      [action(2).locator('.state-op'), 'increment'],
      [action(2).locator('.value-input'), '2'],
      [action(3).locator('.notification-message'), 'Hello'],
    ];
    for (const [locator, expected] of shown) assert.equal(await shownValue(locator, expected), expected, `${locator}`);
    assert.deepEqual(await trigger(1).locator('.weekday input:checked').evaluateAll((boxes) => boxes.map((b) => b.value)), ['6', '7']);
    assert.equal(await action(1).locator('.sound-list li').count(), 2);
    assert.equal(await page.locator('#rule-enabled').isChecked(), false);

    await saveAndWait(page);
    assert.deepEqual(JSON.parse(await hub.request('rule_json', { name: 'Everything' })), before);
    assert.deepEqual(errors, []);
  });

  test('a sound that cannot play fails the action test, named with its reason', async () => {
    const hub = suite.hub;
    await hub.request('sound_output', { available: false });
    const { page: seeder } = await editor();
    const saved = await seeder.evaluate((data) => window.hubPage.call('save_rule', data), {
      name: 'Chime on a', description: '', group: '', is_enabled: true,
      events: [{ type: 'key_press', key_code: 38, key_name: 'a' }],
      conditions: [],
      actions: [
        { conditions: [], type: 'notification', message: 'Chimed', notification_type: 'info' },
        { conditions: [], type: 'audio', file_ids: ['sound-a'], playback_mode: 'sequential' },
      ],
    });
    assert.equal(saved.success, true, JSON.stringify(saved));

    const { page, errors } = await editor(`/rules/${saved.rule_id}/edit`);
    await page.locator('#test-actions').click();
    const notice = page.locator('.notice-error', { hasText: 'Action test result: Failed' });
    await notice.waitFor();
    // The notification ran; only the sound is named.
    assert.equal(await notice.textContent(), 'Action test result: Failed — Play sound: no audio output');
    assert.equal(await page.locator('.notice-success').count(), 0);

    await suite.hub.settings({ language: 'de' });
    const german = await editor(`/rules/${saved.rule_id}/edit`);
    await german.page.locator('#test-actions').click();
    await german.page.locator('.notice-error', { hasText: 'Ton abspielen: keine Audioausgabe' }).waitFor();
    assert.deepEqual([...errors, ...german.errors], []);
  });

  test('save refusals name what is missing', async () => {
    // A stored rule whose name the duplicate case takes.
    const { page: first } = await editor();
    await first.locator('#rule-name').fill('Taken');
    await first.locator('[data-add-trigger="time"]').click();
    await first.locator('[data-add-action="notification"]').click();
    await saveAndWait(first);

    const cases = [
      { name: 'no name', fill: { name: '', trigger: true, action: true }, error: 'Rule name is required' },
      { name: 'no trigger', fill: { name: 'A', trigger: false, action: true }, error: 'At least one trigger is required' },
      { name: 'no action', fill: { name: 'A', trigger: true, action: false }, error: 'At least one action is required' },
      { name: 'a taken name', fill: { name: 'Taken', trigger: true, action: true }, error: 'A rule named Taken already exists' },
    ];
    const { page } = await editor();
    for (const { name, fill, error } of cases) {
      await page.reload();
      await page.locator('#rule-name').fill(fill.name);
      if (fill.trigger) await page.locator('[data-add-trigger="time"]').click();
      if (fill.action) await page.locator('[data-add-action="notification"]').click();
      await page.locator('#save-rule').click();
      await page.locator('#rule-error:not([hidden])').waitFor();
      assert.equal(await page.locator('#rule-error').textContent(), error, name);
    }
  });

  test('actions and conditions that cannot run are refused, with their empty fields marked', async () => {
    const hub = suite.hub;
    const mode = await hub.request('add_state', { name: 'Mode', state_type: 'int', default: 0 });
    const { page, errors } = await editor();
    const error = page.locator('#rule-error');
    const refused = async (expected) => {
      await page.locator('#save-rule').click();
      await until(`the refusal "${expected}"`, async () => (await error.isVisible()) && (await error.textContent()) === expected);
      assert.match(page.url(), /\/rules\/create$/, 'nothing was saved');
      return page.locator('[aria-invalid="true"]');
    };
    await page.locator('#rule-name').fill('Incomplete');
    await page.locator('[data-add-trigger="time"]').click();

    // A picture action: no item, then no command, then no picture.
    await page.locator('[data-add-action="picture"]').click();
    const picture = page.locator('.action').first();
    assert.equal(await picture.locator('.kind').textContent(), 'Show picture');
    assert.equal(await picture.locator('.device-select').getAttribute('aria-required'), 'true');
    await choose(picture.locator('.device-select'), 'virtual_screen');
    await picture.locator('.item-select').waitFor();
    const marked = await refused('Show picture: fill in the marked fields');
    assert.deepEqual(await marked.evaluateAll((nodes) => nodes.map((n) => n.className)), ['item-select']);
    await picture.locator('.item-select option').nth(1).waitFor({ state: 'attached' });
    await picture.locator('.item-select').selectOption({ index: 1 });
    await picture.locator('.command-select').waitFor();
    assert.deepEqual(await (await refused('Show picture: fill in the marked fields')).evaluateAll((nodes) => nodes.map((n) => n.className)),
      ['command-select']);
    // The only picture command is named for what it does.
    assert.deepEqual(await picture.locator('.command-select option').allTextContents(), ['Choose...', 'show picture']);
    await choose(picture.locator('.command-select'), 'playgif');
    assert.equal(await picture.locator('.parameter > span').textContent(), 'Image file');
    await picture.locator('.image-select').waitFor();
    assert.deepEqual(await (await refused('Show picture: fill in the marked fields')).evaluateAll((nodes) => nodes.map((n) => n.className)),
      ['image-select']);
    await picture.locator('.remove').first().click();

    // A state action that sets a value, without the value.
    await page.locator('[data-add-action="set_state"]').click();
    const change = page.locator('.action').first();
    await choose(change.locator('.state-select'), mode);
    const value = change.locator('.value-input');
    await value.waitFor();
    assert.equal(await (await refused('State change: fill in the marked fields')).count(), 1);
    assert.equal(await value.getAttribute('aria-invalid'), 'true');
    await value.fill('4');
    assert.equal(await value.getAttribute('aria-invalid'), null);

    // A state condition without its state, then a device command without its command.
    await page.locator('#conditions .add-group').click();
    const group = page.locator('#conditions .condition-group').first();
    await group.locator('.condition-kind').selectOption('state');
    await group.locator('.add-condition').click();
    await refused('State: fill in the marked fields');
    await choose(group.locator('.state-select'), mode);
    await group.locator('.value-input').fill('2');
    await page.locator('[data-add-action="device_action"]').click();
    const command = page.locator('.action').nth(1);
    await choose(command.locator('.device-select'), 'hue');
    await choose(command.locator('.item-select'), 'light-1');
    await command.locator('.command-select').waitFor();
    await refused('Device command: fill in the marked fields');
    await choose(command.locator('.command-select'), 'turn_on_light');

    await saveAndWait(page);
    assert.match(page.url(), /\/rules\/[0-9a-f-]{36}\/edit$/);
    const stored = JSON.parse(await hub.request('rule_json', { name: 'Incomplete' }));
    assert.deepEqual(stored.actions.map((action) => action.method || action.op), ['set', 'turn_on_light']);
    assert.equal(stored.actions[0].value, 4);
    assert.deepEqual(errors, []);
  });

  test('a condition without its value, a key trigger without a key and a reference the hub lacks are refused', async () => {
    const hub = suite.hub;
    const away = await hub.request('add_state', { name: 'Away', state_type: 'bool', default: false });
    const stored = async (name, events, actions) => {
      const { page: seeder } = await editor();
      const saved = await seeder.evaluate((data) => window.hubPage.call('save_rule', data), {
        name, description: '', group: '', is_enabled: true, events, conditions: [], actions,
      });
      assert.equal(saved.success, true, JSON.stringify(saved));
      return `/rules/${saved.rule_id}/edit`;
    };
    const time = { type: 'time', year: '*', month: '*', day: '*', hour: [7], minute: [0], day_of_week: '*' };
    const command = (itemId, method) => ({ conditions: [], type: 'device_action', device_id: 'hue', item_id: itemId, method, parameters: {} });
    const cases = [
      {
        name: 'a state condition left without its value',
        build: async (page) => {
          await page.locator('[data-add-trigger="time"]').click();
          await page.locator('[data-add-action="notification"]').click();
          await page.locator('#conditions .add-group').click();
          const group = page.locator('#conditions .condition-group').first();
          await group.locator('.condition-kind').selectOption('state');
          await group.locator('.add-condition').click();
          await choose(group.locator('.state-select'), away);
          await group.locator('select.value-input').waitFor();
        },
        error: 'State: fill in the marked fields',
        marked: ['value-input'],
      },
      {
        name: 'a key trigger without a key',
        build: async (page) => {
          await page.locator('[data-add-trigger="key_press"]').click();
          await page.locator('[data-add-action="notification"]').click();
        },
        error: 'Key to trigger rule: fill in the marked fields',
        marked: ['button record-key'],
      },
      {
        name: 'an item the device no longer has',
        route: () => stored('Gone item', [time], [command('faa10584-0000-4000-8000-000000000001', 'turn_on_light')]),
        build: async (page) => { await page.locator('.action .item-select option[data-missing="true"]').waitFor({ state: 'attached' }); },
        error: 'Device command: the marked fields name something that no longer exists',
        marked: ['item-select'],
      },
      {
        name: 'a command the item no longer takes',
        route: () => stored('Gone command', [time], [command('light-1', 'beam_me_up')]),
        build: async (page) => { await page.locator('.action .command-select option[data-missing="true"]').waitFor({ state: 'attached' }); },
        error: 'Device command: the marked fields name something that no longer exists',
        marked: ['command-select'],
      },
    ];
    for (const c of cases) {
      const route = c.route ? await c.route() : '/rules/create';
      const { page, errors } = await editor(route);
      await page.locator('#rule-name').fill(`Refused: ${c.name}`);
      await c.build(page);
      await page.locator('#save-rule').click();
      const error = page.locator('#rule-error');
      await until(`the refusal of ${c.name}`, async () => (await error.isVisible()) && (await error.textContent()) === c.error);
      assert.deepEqual(await page.locator('[aria-invalid="true"]').evaluateAll((nodes) => nodes.map((n) => n.className)), c.marked, c.name);
      assert.equal(await page.locator('.notice-success').count(), 0, c.name);
      const names = Object.keys(JSON.parse(await hub.request('rules_stored')).rules);
      assert.ok(!names.includes(`Refused: ${c.name}`), `${c.name}: nothing was saved`);
      assert.deepEqual(errors, [], c.name);
    }
  });

  test('a stored picture action keeps its label; what the hub lacks is named by kind, never by id', async () => {
    const missingImage = '0badc0de-0000-4000-8000-00000000beef';
    const missingItem = 'faa10584-0000-4000-8000-000000000001';
    const { page: seeder } = await editor();
    const saved = await seeder.evaluate((data) => window.hubPage.call('save_rule', data), {
      name: 'Picture', description: '', group: '', is_enabled: true,
      events: [{ type: 'light', device_id: 'hue', item_id: missingItem, is_on: true }],
      conditions: [],
      actions: [{ conditions: [], type: 'device_action', device_id: 'virtual_screen', item_id: 'gone', method: 'playgif', parameters: { image_id: missingImage } }],
    });
    assert.equal(saved.success, true, JSON.stringify(saved));
    const { page, errors } = await editor(`/rules/${saved.rule_id}/edit`);
    const action = page.locator('.action').first();
    assert.equal(await action.locator('.kind').textContent(), 'Show picture');
    assert.equal(await shownValue(action.locator('.item-select option:checked'), 'Missing item'), 'Missing item');
    assert.equal(await shownValue(page.locator('.trigger .item-select option:checked'), 'Missing item'), 'Missing item');
    assert.doesNotMatch(await page.locator('.rule-editor').textContent(), /faa10584|0badc0de|gone/);
    assert.deepEqual(errors, []);
  });

  test('the editor reads in order and every select has a name', async () => {
    const hub = suite.hub;
    const mode = await hub.request('add_state', { name: 'Guests', state_type: 'int', default: 0 });
    const { page, errors } = await editor();
    const addGroup = page.locator('#conditions .add-group');
    assert.equal(await addGroup.textContent(), 'Add Condition Group');
    await addGroup.click();
    assert.equal(await addGroup.textContent(), 'Add Another Condition Group');
    const group = page.locator('#conditions .condition-group').first();
    assert.equal(await group.locator('.add-condition').textContent(), 'Add Condition');
    await group.locator('.condition-kind').selectOption('state');
    await group.locator('.add-condition').click();
    assert.equal(await group.locator('.add-condition').textContent(), 'Add Another Condition');
    await choose(group.locator('.state-select'), mode);
    await group.locator('.value-input').waitFor();
    // What each row shows, left to right: the subject, the operator, the value.
    const order = (root, selectors) => root.evaluate((node, list) =>
      [...node.querySelectorAll(list.join(', '))].map((n) => list.find((s) => n.matches(s))), selectors);
    assert.deepEqual(await order(group.locator('.condition'), ['.state-select', '.operator', '.value-input']),
      ['.state-select', '.operator', '.value-input']);
    await page.locator('[data-add-action="set_state"]').click();
    const change = page.locator('.action').first();
    await choose(change.locator('.state-select'), mode);
    await change.locator('.value-input').waitFor();
    assert.deepEqual(await order(change.locator('.picker').first(), ['.state-select', '.state-op', '.value-input']),
      ['.state-select', '.state-op', '.value-input']);
    await page.locator('[data-add-action="audio"]').click();

    for (const name of ['Operator', 'Condition type', 'Operation', 'Add sound', 'Playback mode']) {
      assert.equal(await page.getByRole('combobox', { name, exact: true }).count() >= 1, true, name);
    }

    // The name refusal goes once a name is typed.
    await page.locator('#save-rule').click();
    await page.locator('#rule-error:not([hidden])').waitFor();
    assert.equal(await page.locator('#rule-error').textContent(), 'Rule name is required');
    await page.locator('#rule-name').pressSequentially('Guests');
    assert.equal(await page.locator('#rule-error').isVisible(), false);
    assert.deepEqual(errors, []);
  });

  test('in German the commands, their fields and the screens device are German', async () => {
    await suite.hub.settings({ language: 'de' });
    const { page, errors } = await editor();
    await page.locator('[data-add-action="device_action"]').click();
    const action = page.locator('.action').first();
    await choose(action.locator('.device-select'), 'virtual_screen');
    assert.equal(await action.locator('.device-select option[value="virtual_screen"]').textContent(), 'Virtuelle Bildschirme');
    await action.locator('.item-select option').nth(1).waitFor({ state: 'attached' });
    await action.locator('.item-select').selectOption({ index: 1 });
    await action.locator('.command-select option[value="playgif"]').waitFor({ state: 'attached' });
    assert.deepEqual(await action.locator('.command-select option').allTextContents(),
      ['Auswählen...', 'Bildschirm ein', 'Bildschirm aus', 'Bildschirm umschalten', 'Bild anzeigen']);
    await action.locator('.command-select').selectOption('playgif');
    assert.equal(await action.locator('.parameter > span').textContent(), 'Bilddatei');
    assert.deepEqual(errors, []);
  });

  test('in a plain browser the editor shows its notice and nothing can be pressed', async () => {
    const { page, errors } = await suite.open('/rules/create', { withApi: false });
    await page.locator('#save-rule').waitFor();
    assert.equal(await page.locator('#no-page-api').isVisible(), true);
    await until('disabled buttons', async () => (await page.locator('#save-rule').isDisabled()));
    for (const selector of ['#save-rule', '[data-add-trigger="time"]', '[data-add-action="picture"]', '#rule-name']) {
      assert.equal(await page.locator(selector).isDisabled(), true, selector);
    }
    assert.equal(await page.locator('.rule-save a.button').isEnabled(), true);
    assert.deepEqual(errors, []);
  });

  test('in German the page and its script speak German', async () => {
    await suite.hub.settings({ language: 'de' });
    const { page } = await editor();
    await page.locator('[data-add-trigger="device"]').click();
    assert.equal(await page.locator('.trigger .kind').textContent(), 'Gerät');
    assert.equal(await page.locator('.trigger .remove').textContent(), 'Auslöser entfernen');
    await page.locator('#save-rule').click();
    assert.equal(await page.locator('#rule-error').textContent(), 'Regelname ist erforderlich');
  });

  test('key recording with Smart home off says so at once', async () => {
    const hub = suite.hub;
    await hub.request('keyboard', { running: true });
    await hub.request('smart_home', { running: false });
    const { page, errors } = await editor();
    await page.locator('[data-add-trigger="key_press"]').click();
    const trigger = page.locator('.trigger').first();
    await trigger.locator('.record-key').click();
    await until('the refusal', async () => (await trigger.locator('.record-status').textContent()) === 'Recording a key needs Smart home on');
    assert.equal(await trigger.locator('.record-key').textContent(), 'Record Key');
    assert.equal(await trigger.locator('.recorded-key').textContent(), 'No key selected');
    assert.deepEqual(errors, []);
  });

  test('key recording shows the refusal, then the recorded key', async () => {
    const hub = suite.hub;
    const { page } = await editor();
    await page.locator('[data-add-trigger="key_press"]').click();
    const trigger = page.locator('.trigger').first();
    await trigger.locator('.record-key').click();
    await until('the refusal', async () => (await trigger.locator('.record-status').textContent()) === 'Keyboard not activated');

    await hub.request('keyboard', { running: true });
    await trigger.locator('.record-key').click();
    await until('the recording', async () => (await trigger.locator('.record-key').textContent()) === 'Recording...');
    // The recording subscribes just after the page's call arrives; press until it answers.
    await until('the recorded key', async () => {
      await hub.request('press_key', { key_code: 38, key_name: 'a' });
      return (await trigger.locator('.recorded-key').textContent()) === 'a (38)';
    });
  });
});

// The rule list in chromium against the real rule routes, rules-pack views and
// a real state manager (host_rules.cpp): row actions, the pack download and
// upload with its refusal message, and the states panel from creating a state
// to deleting it, with live values from forwarded events.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FIXTURE } from './fixture.mjs';
import { hubSuite, screenshot } from './harness.mjs';

const suite = hubSuite({ fixture: FIXTURE, settings: { language: 'en', app_theme: 'light' } });

const MISSING_SOUND = '0badc0de-0000-4000-8000-00000000dead';

async function seed(fields) {
  return JSON.parse(await suite.hub.request('rules_seed', fields));
}
async function stored() {
  return JSON.parse(await suite.hub.request('rules_stored'));
}
async function rulesPage() {
  const view = await suite.open('/rules');
  await view.page.locator('#state-list').waitFor();
  return view;
}
const ruleNames = (page) => page.locator('.rule-row .rule-name').allTextContents();
const row = (page, name) => page.locator(`.rule-row[data-rule-name="${name}"]`);
const stateRow = (page, name) => page.locator('.state-row').filter({ has: page.locator('.state-name', { hasText: new RegExp(`^${name}$`) }) });
const lastError = (page) => page.locator('#notices .notice-error').last();
async function confirmDialog(page, answer) {
  const dialog = page.locator('#confirm-dialog');
  await dialog.waitFor({ state: 'visible' });
  await dialog.locator(answer === 'ok' ? 'button[value="ok"]' : 'button[value="cancel"]').click();
}

describe('rule list', () => {
  test('rows show missing references; switch, copy and delete change the stored rules', async () => {
    await seed({
      states: [{ name: 'Counter', type: 'int', default: 0 }],
      rules: [
        { name: 'Porch light', group: 'Outside', events: [{ type: 'state_changed', state_id: '@state:Counter' }] },
        { name: 'Broken', actions: [{ type: 'audio', file_ids: [MISSING_SOUND], playback_mode: 'order', conditions: [] }] },
      ],
    });
    const { page, errors } = await rulesPage();
    assert.deepEqual(await ruleNames(page), ['Broken', 'Porch light']);
    assert.equal(await page.locator('#rule-count').textContent(), '2');
    assert.deepEqual(await row(page, 'Broken').locator('.missing-ref').allTextContents(), ['Missing audio']);
    assert.equal(await row(page, 'Porch light').locator('.missing-ref').count(), 0);
    await screenshot(page, 'rule-list');

    // Switch off, then on again: the stored value follows each click.
    const toggle = row(page, 'Porch light').locator('.rule-toggle');
    for (const expected of [false, true]) {
      await toggle.click();
      await page.waitForFunction(([name, value]) =>
        document.querySelector(`.rule-row[data-rule-name="${name}"] .rule-toggle`).getAttribute('aria-checked') === value,
      ['Porch light', String(expected)]);
      assert.equal((await stored()).rules['Porch light'].enabled, expected);
    }

    // A copy heads the list after the reload and says so.
    await Promise.all([page.waitForEvent('load'), row(page, 'Porch light').locator('.rule-copy').click()]);
    assert.deepEqual(await ruleNames(page), ['Porch light - Copy (1)', 'Broken', 'Porch light']);
    assert.equal(await page.locator('#notices .notice').last().textContent(), 'Rule copied');
    assert.equal((await stored()).rules['Porch light - Copy (1)'].group, 'Outside');

    // Delete asks first; cancelling keeps the rule.
    await row(page, 'Broken').locator('.rule-delete').click();
    await confirmDialog(page, 'cancel');
    assert.ok((await stored()).rules.Broken);
    await row(page, 'Broken').locator('.rule-delete').click();
    await confirmDialog(page, 'ok');
    await row(page, 'Broken').waitFor({ state: 'detached' });
    assert.equal(await page.locator('#rule-count').textContent(), '2');
    assert.equal((await stored()).rules.Broken, undefined);
    assert.deepEqual(errors, []);
  });

  test('a downloaded pack uploads back; a file that is no pack is refused with its message', async () => {
    await seed({
      states: [{ name: 'Mode', type: 'str', default: 'day', group: 'Home' }],
      rules: [{ name: 'Pack rule', events: [{ type: 'state_changed', state_id: '@state:Mode' }] }],
    });
    const { page, errors } = await rulesPage();
    const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#export-pack').click()]);
    assert.match(download.suggestedFilename(), /^tarnwick_rules_\d{8}_\d{6}\.twpack$/);
    const packPath = await download.path();

    // Refused files leave the list as it is and show the import's own text.
    const refusals = [
      { what: 'empty file', buffer: Buffer.alloc(0), message: 'Not a Tarnwick rules pack' },
      { what: 'other bytes', buffer: Buffer.from('PK\u0003\u0004 not sealed'), message: 'Not a Tarnwick rules pack' },
    ];
    for (const refusal of refusals) {
      // Both refusals have one text: each is looked for among fresh notices.
      await page.evaluate(() => document.getElementById('notices').replaceChildren());
      await page.locator('#import-pack-file').setInputFiles({ name: 'x.twpack', mimeType: 'application/octet-stream', buffer: refusal.buffer });
      await page.locator('#notices .notice-error', { hasText: refusal.message }).waitFor();
      assert.deepEqual(await ruleNames(page), ['Pack rule'], refusal.what);
    }

    // Emptied, then filled again from the downloaded pack.
    await suite.hub.fixture(FIXTURE);
    assert.deepEqual((await stored()).rules, {});
    await page.reload();
    assert.deepEqual(await ruleNames(page), []);
    assert.equal(await page.locator('#no-rules').isVisible(), true);
    await Promise.all([page.waitForEvent('load'), page.locator('#import-pack-file').setInputFiles(packPath)]);
    await page.locator('#notices .notice', { hasText: 'Rules pack imported' }).waitFor();
    assert.equal(await page.locator('#notices .notice').last().textContent(),
      'Rules pack imported. Added: 1 rule, 1 state, 0 sounds, and 0 pictures. Already on this hub, skipped: 0 rules, 0 states, 0 sounds, and 0 pictures.');
    assert.deepEqual(await ruleNames(page), ['Pack rule']);
    await stateRow(page, 'Mode').waitFor();
    assert.equal(await stateRow(page, 'Mode').locator('.state-value').textContent(), 'day');
    assert.deepEqual(errors, []);
  });

  test('an import says what it added and what it skipped, counted in the page language', async () => {
    await seed({
      states: [{ name: 'Mode', type: 'str', default: 'day' }, { name: 'Guests', type: 'int', default: 0 }],
      rules: [{ name: 'Pack rule', events: [{ type: 'state_changed', state_id: '@state:Mode' }, { type: 'state_changed', state_id: '@state:Guests' }] }],
    });
    const { page, errors } = await rulesPage();
    const pack = Buffer.from(await page.evaluate(async () => {
      const response = await fetch('/rules/export_pack');
      return [...new Uint8Array(await response.arrayBuffer())];
    }));
    const importPack = async (view) => {
      await Promise.all([view.waitForEvent('load'),
        view.locator('#import-pack-file').setInputFiles({ name: 'rules.twpack', mimeType: 'application/octet-stream', buffer: pack })]);
      await view.locator('#notices .notice', { hasText: /Rules pack imported|Regelpaket importiert/ }).waitFor();
      return view.locator('#notices .notice').last().textContent();
    };

    // Into the hub that made it: everything is there already.
    assert.equal(await importPack(page),
      'Rules pack imported. Added: 0 rules, 0 states, 0 sounds, and 0 pictures. Already on this hub, skipped: 1 rule, 2 states, 0 sounds, and 0 pictures.');
    // Into an empty hub, then once more.
    await suite.hub.fixture(FIXTURE);
    await page.reload();
    assert.equal(await importPack(page),
      'Rules pack imported. Added: 1 rule, 2 states, 0 sounds, and 0 pictures. Already on this hub, skipped: 0 rules, 0 states, 0 sounds, and 0 pictures.');
    assert.deepEqual(await ruleNames(page), ['Pack rule']);

    await suite.hub.settings({ language: 'de' });
    const german = (await suite.open('/rules')).page;
    assert.equal(await importPack(german),
      'Regelpaket importiert. Hinzugefügt: 0 Regeln, 0 Zustände, 0 Klänge und 0 Bilder. Bereits auf diesem Hub vorhanden und übersprungen: 1 Regel, 2 Zustände, 0 Klänge und 0 Bilder.');
    assert.deepEqual(errors, []);
  });

  test('rules that address devices, items or commands the hub does not have are flagged, never by id', async () => {
    const action = (deviceId, itemId, method = 'turn_on_light') => ({ type: 'device_action', device_id: deviceId, item_id: itemId, method, parameters: {}, conditions: [] });
    await seed({
      rules: [
        { name: 'Here', actions: [action('hue', 'light-1')] },
        { name: 'Other bridge light', actions: [action('hue', 'faa10584-0000-4000-8000-000000000001')] },
        { name: 'No such device', events: [{ type: 'light', device_id: 'elsewhere', item_id: 'light-9', is_on: true }], actions: [] },
        { name: 'No such command', actions: [action('hue', 'light-1', 'beam_me_up')] },
      ],
    });
    const { page, errors } = await rulesPage();
    const badges = async (name) => row(page, name).locator('.missing-ref').allTextContents();
    await row(page, 'No such device').locator('.missing-ref[data-kind="device"]').waitFor();
    await row(page, 'Other bridge light').locator('.missing-ref[data-kind="item"]').waitFor();
    await row(page, 'No such command').locator('.missing-ref[data-kind="command"]').waitFor();
    assert.deepEqual(await badges('Other bridge light'), ['Missing item']);
    assert.deepEqual(await badges('No such device'), ['Missing device']);
    assert.deepEqual(await badges('No such command'), ['Missing command']);
    assert.deepEqual(await badges('Here'), []);
    assert.doesNotMatch(await page.locator('#rule-rows').textContent(), /faa10584|elsewhere/);
    assert.deepEqual(errors, []);
  });

  test('the last run is shown in local time to the minute, today by time only', async () => {
    const earlier = Date.UTC(2025, 2, 1, 12, 5, 33, 120);
    await seed({ rules: [{ name: 'Earlier', last_run: earlier }, { name: 'Just now', last_run: Date.now() }, { name: 'Never' }] });
    const shown = async (page, name) => row(page, name).locator('.rule-last-run').textContent();
    const { page } = await rulesPage();
    // What the reader's clock says, in the page's language.
    const expected = await page.evaluate((ms) => new Intl.DateTimeFormat('en', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms)), earlier);
    assert.equal(await shown(page, 'Earlier'), expected);
    assert.match(expected, /2025/);
    assert.doesNotMatch(expected, /:33|UTC/);
    assert.match(await shown(page, 'Just now'), /^today \d{1,2}:\d{2}(\s[AP]M)?$/);
    assert.equal(await row(page, 'Never').locator('.rule-last-run').count(), 0);

    await suite.hub.settings({ language: 'de' });
    const german = (await rulesPage()).page;
    assert.match(await shown(german, 'Just now'), /^heute \d{2}:\d{2}$/);
    assert.equal(await shown(german, 'Earlier'),
      await german.evaluate((ms) => new Intl.DateTimeFormat('de', { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms)), earlier));
  });

  test('states panel: create, refuse, set, step, reset, edit, delete and watch', async () => {
    const ids = await seed({
      states: [{ name: 'Used', type: 'bool', default: false }],
      room: { name: 'Kitchen', key: 'temperature', value: 21.5 },
      rules: [{ name: 'Uses it', events: [{ type: 'state_changed', state_id: '@state:Used' }] }],
    });
    const { page, errors } = await rulesPage();
    const create = async ({ name, type, fallback = '', group = '', min = '', max = '' }) => {
      await page.fill('#state-new-name', name);
      await page.selectOption('#state-new-type', type);
      await page.fill('#state-new-default', fallback);
      await page.fill('#state-new-group', group);
      if (type === 'int') {
        await page.fill('#state-new-min', min);
        await page.fill('#state-new-max', max);
      }
      await page.click('#state-create-button');
    };

    // Each creation ends (its row shows, the form is reset) before the next is typed.
    for (const state of [
      { name: 'Night', type: 'bool', fallback: 'true', group: 'Home' },
      { name: 'Counter', type: 'int', fallback: '5', group: 'Numbers', min: '0', max: '10' },
      { name: 'Mode', type: 'str', fallback: 'day' },
    ]) {
      await create(state);
      await stateRow(page, state.name).waitFor();
    }
    const groups = await page.locator('.state-group').evaluateAll((nodes) => nodes.map((node) => ({
      group: node.querySelector('.state-group-name').textContent,
      states: [...node.querySelectorAll('.state-row')].map((r) => `${r.querySelector('.state-name').textContent}=${r.querySelector('.state-value').textContent}`),
    })));
    assert.deepEqual(groups, [
      { group: 'Home', states: ['Night=True'] },
      { group: 'Numbers', states: ['Counter=5'] },
      { group: 'No group', states: ['Mode=day', 'Used=False'] },
    ]);
    // Room readings are shown apart and only shown.
    assert.equal(await stateRow(page, 'Kitchen temperature').count(), 0);
    const reading = page.locator(`.room-state[data-state-id="${ids.room_state}"]`);
    assert.equal(await reading.locator('.state-value').textContent(), '21.5');
    assert.equal(await reading.locator('button, input').count(), 0);
    let state = (await stored()).states;
    assert.deepEqual([state.Counter.value, state.Counter.min, state.Counter.max, state.Counter.group], [5, 0, 10, 'Numbers']);

    // Refusals of the create form, each with its text.
    const refusals = [
      { what: 'blank name', name: '   ', type: 'str', message: 'State name is required' },
      { what: 'taken name in other case', name: 'night', type: 'bool', message: 'A state named "night" already exists' },
      { what: 'bounds crossed', name: 'Crossed', type: 'int', min: '9', max: '1', message: 'Minimum cannot be greater than maximum' },
    ];
    for (const refusal of refusals) {
      await create(refusal);
      await lastError(page).filter({ hasText: refusal.message }).waitFor();
    }
    assert.equal(Object.keys((await stored()).states).length, 5);

    // Values: set, step up and down within the bounds, switch, reset.
    const counter = () => stateRow(page, 'Counter');
    const valueOf = async (name) => stateRow(page, name).locator('.state-value').textContent();
    const steps = [
      { what: 'set', act: async () => { await counter().locator('.state-value-input').fill('7'); await counter().locator('.state-set').click(); }, expect: '7' },
      { what: 'step up', act: () => counter().locator('.state-increment').click(), expect: '8' },
      { what: 'step down', act: () => counter().locator('.state-decrement').click(), expect: '7' },
      { what: 'set beyond the bound', act: async () => { await counter().locator('.state-value-input').fill('99'); await counter().locator('.state-set').click(); }, expect: '10' },
      { what: 'reset', act: () => counter().locator('.state-reset').click(), expect: '5' },
    ];
    for (const step of steps) {
      await step.act();
      await page.waitForFunction(([id, text]) =>
        document.querySelector(`.state-row[data-state-id="${id}"] .state-value`)?.textContent === text,
      [(await stored()).states.Counter.id, step.expect]);
      assert.equal((await stored()).states.Counter.value, Number(step.expect), step.what);
    }
    await stateRow(page, 'Night').locator('.state-switch').click();
    await page.waitForFunction(() => [...document.querySelectorAll('.state-row')]
      .some((r) => r.querySelector('.state-name').textContent === 'Night' && r.querySelector('.state-value').textContent === 'False'));
    assert.equal((await stored()).states.Night.value, false);

    // Edit: crossed bounds are refused and change nothing; then every field is saved.
    await counter().locator('.state-edit-open').click();
    await counter().locator('.state-edit-min').fill('6');
    await counter().locator('.state-edit-max').fill('2');
    await counter().locator('.state-save').click();
    await lastError(page).filter({ hasText: 'Minimum cannot be greater than maximum' }).waitFor();
    assert.deepEqual([(await stored()).states.Counter.min, (await stored()).states.Counter.max], [0, 10]);
    await counter().locator('.state-edit-open').click();
    await counter().locator('.state-edit-name').fill('Steps');
    await counter().locator('.state-edit-default').fill('3');
    await counter().locator('.state-edit-group').fill('Counters');
    await counter().locator('.state-edit-min').fill('1');
    await counter().locator('.state-edit-max').fill('4');
    await counter().locator('.state-save').click();
    await stateRow(page, 'Steps').waitFor();
    state = (await stored()).states.Steps;
    assert.deepEqual([state.default, state.group, state.min, state.max, state.value], [3, 'Counters', 1, 4, 4]);
    assert.equal(await stateRow(page, 'Steps').locator('.state-edit').count(), 0);

    // Live values from forwarded events: a user state (what the user is
    // typing stays) and a room reading.
    await stateRow(page, 'Steps').locator('.state-value-input').fill('3');
    await suite.hub.publish({ type: 'state_changed', state_id: state.id, value: 2 });
    await page.waitForFunction((id) =>
      document.querySelector(`.state-row[data-state-id="${id}"] .state-value`)?.textContent === '2', state.id);
    assert.equal(await stateRow(page, 'Steps').locator('.state-value-input').inputValue(), '3');
    await suite.hub.publish({ type: 'state_changed', state_id: ids.room_state, value: 23.5 });
    await page.waitForFunction((id) =>
      document.querySelector(`.room-state[data-state-id="${id}"] .state-value`)?.textContent === '23.5', ids.room_state);

    // Delete: a state that a rule uses stays; another goes after confirming.
    await stateRow(page, 'Used').locator('.state-delete').click();
    await lastError(page).filter({ hasText: 'State "Used" is used by these rules and cannot be deleted: Uses it' }).waitFor();
    assert.ok((await stored()).states.Used);
    await stateRow(page, 'Mode').locator('.state-delete').click();
    await confirmDialog(page, 'ok');
    await stateRow(page, 'Mode').waitFor({ state: 'detached' });
    assert.equal((await stored()).states.Mode, undefined);
    await screenshot(page, 'rule-list-states');
    assert.deepEqual(errors, []);
  });

  test('German texts and a plain browser without the page API', async () => {
    await suite.hub.settings({ language: 'de' });
    await seed({ rules: [{ name: 'Lampe', actions: [{ type: 'audio', file_ids: [MISSING_SOUND], conditions: [] }] }] });
    const { page, errors } = await suite.open('/rules', { withApi: false });
    assert.equal(await row(page, 'Lampe').locator('.missing-ref').textContent(), 'Audio fehlt');
    assert.equal(await page.locator('#no-page-api').isVisible(), true);
    assert.equal(await page.locator('#state-create-button').isDisabled(), true);
    // Row actions need no page API.
    await row(page, 'Lampe').locator('.rule-delete').click();
    assert.equal(await page.locator('#confirm-dialog .dialog-message').textContent(), 'Regel „Lampe“ löschen?');
    await confirmDialog(page, 'ok');
    await row(page, 'Lampe').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
  });
});

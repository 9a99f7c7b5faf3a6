// The rule list: row actions (switch on or off, copy, delete) over the rule
// routes, the rules-pack download and upload, and the states panel, which
// creates, edits and watches the user's states through the page API and keeps
// their values current from forwarded "state_changed" events.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;
  const NOTICE_KEY = 'rule-list-notice';

  const { el } = page;
  const language = document.documentElement.lang || 'en';

  // The form of a counted text: `one` ("%(n)s rule") or `other` ("%(n)s
  // rules"), each translated, chosen by the plural rules of the page's language.
  const plurals = new Intl.PluralRules(language);
  const ngettext = (one, other, n) => page.format(T(plurals.select(n) === 'one' ? one : other), { n });
  const listOf = (parts) => new Intl.ListFormat(language, { style: 'long', type: 'conjunction' }).format(parts);

  // POSTs to a rule route; resolves with the reply object, rejects with a
  // message for a refusal or a failed request.
  const postJson = async (url, body) => {
    let reply;
    try {
      const response = await page.fetchWithCsrf(url, { method: 'POST', body });
      reply = await response.json();
    } catch (error) {
      throw new Error(T('Something went wrong.'));
    }
    if (!reply || reply.success !== true) throw new Error((reply && reply.error) || T('Something went wrong.'));
    return reply;
  };

  // A notice that survives the reload that follows a change of the list.
  const noticeAfterReload = (message) => {
    try {
      sessionStorage.setItem(NOTICE_KEY, message);
    } catch (error) {
      // no session storage: the notice is lost, the change is not
    }
    window.location.reload();
  };

  // --- Rule rows ----------------------------------------------------------------
  const rows = document.getElementById('rule-rows');
  const ruleRows = () => [...rows.querySelectorAll('.rule-row')];
  const showCount = () => {
    const count = ruleRows().length;
    document.getElementById('rule-count').textContent = String(count);
    document.getElementById('no-rules').hidden = count > 0;
  };

  const toggleRule = async (row, button) => {
    button.disabled = true;
    try {
      const reply = await postJson(button.dataset.url);
      button.setAttribute('aria-checked', reply.is_enabled ? 'true' : 'false');
      row.classList.toggle('rule-disabled', !reply.is_enabled);
    } catch (error) {
      page.showError(error);
    } finally {
      button.disabled = false;
    }
  };

  const copyRule = async (button) => {
    button.disabled = true;
    try {
      await postJson(button.dataset.url);
      noticeAfterReload(T('Rule copied'));
    } catch (error) {
      button.disabled = false;
      page.showError(error);
    }
  };

  const deleteRule = async (row, button) => {
    const name = row.dataset.ruleName;
    if (!(await page.confirm(page.format(T('Delete rule "%(name)s"?'), { name })))) return;
    button.disabled = true;
    try {
      await postJson(button.dataset.url);
      row.remove();
      showCount();
      page.notify(T('Rule deleted'), 'success');
    } catch (error) {
      button.disabled = false;
      page.showError(error);
    }
  };

  rows.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    const row = button && button.closest('.rule-row');
    if (!row) return;
    if (button.classList.contains('rule-toggle')) toggleRule(row, button);
    else if (button.classList.contains('rule-copy')) copyRule(button);
    else if (button.classList.contains('rule-delete')) deleteRule(row, button);
  });

  // --- Rules pack upload --------------------------------------------------------
  // What an import added and what it left alone because the hub had it already.
  const COUNTED = [['rules', '%(n)s rule', '%(n)s rules'], ['states', '%(n)s state', '%(n)s states'],
    ['audio', '%(n)s sound', '%(n)s sounds'], ['images', '%(n)s picture', '%(n)s pictures']];
  const importSummary = (counts) => {
    const counted = (suffix) => listOf(COUNTED.map(([kind, one, other]) => {
      const n = Number(counts[`${kind}_${suffix}`]) || 0;
      return ngettext(one, other, n);
    }));
    return page.format(T('Rules pack imported. Added: %(added)s. Already on this hub, skipped: %(skipped)s.'),
      { added: counted('added'), skipped: counted('skipped') });
  };

  const packForm = document.getElementById('import-pack-form');
  const packInput = document.getElementById('import-pack-file');
  packInput.addEventListener('change', async () => {
    const file = packInput.files && packInput.files[0];
    if (!file) return;
    const body = new FormData();
    body.append('pack', file, file.name);
    packInput.value = '';
    try {
      const reply = await postJson(packForm.action, body);
      noticeAfterReload(importSummary(reply.data || {}));
    } catch (error) {
      page.showError(error);
    }
  });

  // --- Missing devices, items and commands -------------------------------------
  // A rule made on another hub, or one whose device lost an item, may address
  // what this hub does not have. Such rows get the same kind of badge as a
  // missing sound or state, one per kind: the device, the item, the command.
  // A device that lists no items (not connected yet) is not judged by its
  // items, nor an item by its commands unless it takes commands here.
  const DEVICE_ISSUES = [['device', 'Missing device'], ['item', 'Missing item'], ['command', 'Missing command']];
  const pairsOf = (row, key) => {
    try {
      const pairs = JSON.parse(row.dataset[key] || '[]');
      return Array.isArray(pairs) ? pairs : [];
    } catch (error) {
      return [];
    }
  };
  const markMissingDevices = async () => {
    const wanted = ruleRows().map((row) => [row, pairsOf(row, 'deviceItems'), pairsOf(row, 'deviceCommands')])
      .filter(([, items, commands]) => items.length || commands.length);
    if (!wanted.length) return;
    const ids = (list) => new Set((Array.isArray(list) ? list : []).map((entry) => entry && entry.id));
    const devices = new Set([...ids(await page.call('get_trigger_devices')), ...ids(await page.call('get_action_devices'))]);
    const known = new Map();
    // Per device: its item ids, and the command names of each item that takes commands.
    const knownOf = async (deviceId) => {
      if (!known.has(deviceId)) {
        const [triggers, actions] = await Promise.all([
          page.call('get_trigger_items', deviceId).catch(() => []), page.call('get_action_items', deviceId).catch(() => [])]);
        const commands = new Map((Array.isArray(actions) ? actions : []).filter((item) => item && item.id)
          .map((item) => [item.id, new Set((item.commands || []).map((command) => command && command.method))]));
        known.set(deviceId, { items: new Set([...ids(triggers), ...ids(actions)]), commands });
      }
      return known.get(deviceId);
    };
    for (const [row, items, commands] of wanted) {
      const issues = new Set();
      for (const [deviceId, itemId] of [...items, ...commands]) {
        if (!devices.has(deviceId)) {
          issues.add('device');
          continue;
        }
        const device = await knownOf(deviceId);
        if (device.items.size && !device.items.has(itemId)) issues.add('item');
      }
      for (const [deviceId, itemId, method] of commands) {
        if (!devices.has(deviceId)) continue;
        const taken = (await knownOf(deviceId)).commands.get(itemId);
        if (taken && !taken.has(method)) issues.add('command');
      }
      const anchor = row.querySelector('.rule-description, .rule-usage');
      for (const [kind, label] of DEVICE_ISSUES) {
        if (!issues.has(kind) || row.querySelector(`.missing-ref[data-kind="${kind}"]`)) continue;
        anchor.before(el('span', { className: 'badge badge-warning missing-ref', 'data-kind': kind, text: T(label) }), ' ');
      }
    }
  };

  // --- Last run ---------------------------------------------------------------------
  // In the reader's time zone and language, to the minute; today's runs by time only.
  const showLastRuns = () => {
    const now = new Date();
    const time = new Intl.DateTimeFormat(language, { hour: '2-digit', minute: '2-digit' });
    const dateTime = new Intl.DateTimeFormat(language, { dateStyle: 'medium', timeStyle: 'short' });
    for (const node of document.querySelectorAll('.rule-last-run[data-epoch-ms]')) {
      const ms = Number(node.dataset.epochMs);
      if (!node.dataset.epochMs || !Number.isFinite(ms)) continue;
      const when = new Date(ms);
      node.textContent = when.toDateString() === now.toDateString()
        ? page.format(T('today %(time)s'), { time: time.format(when) })
        : dateTime.format(when);
    }
  };
  showLastRuns();
  if (page.hasApi()) markMissingDevices().catch(() => {});

  // --- States panel -------------------------------------------------------------
  const stateList = document.getElementById('state-list');
  const createForm = document.getElementById('state-create');
  const readJson = (id) => {
    const node = document.getElementById(id);
    try {
      return node ? JSON.parse(node.textContent) : [];
    } catch (error) {
      return [];
    }
  };
  let states = readJson('states-data');
  let editing = null; // id of the state whose edit form is open

  const formatValue = (value) => {
    if (value === null || value === undefined) return '–';
    if (typeof value === 'boolean') return value ? T('True') : T('False');
    return String(value);
  };

  const STATE_ERRORS = {
    state_name_required: () => T('State name is required'),
    state_name_exists: (reply) => page.format(T('A state named "%(name)s" already exists'), (reply.params || {})),
    state_readonly: () => T('This state is read-only'),
    state_bounds_invalid: () => T('Minimum cannot be greater than maximum'),
    state_not_found: () => T('State not found or value not valid'),
  };
  // Runs one page call of the states group; resolves with the reply on
  // success, shows the refusal and resolves null otherwise.
  const stateCall = async (method, ...args) => {
    try {
      const reply = await page.call(method, ...args);
      if (reply && reply.success) return reply;
      const known = reply && STATE_ERRORS[reply.error_code];
      page.notify(known ? known(reply) : T((reply && reply.error) || 'Something went wrong.'), 'error');
    } catch (error) {
      page.showError(error);
    }
    return null;
  };

  // Texts of the form into the value a state of `type` holds.
  const parseValue = (type, text) => {
    const trimmed = String(text).trim();
    if (type === 'bool') return ['true', '1', 'on', 'yes'].includes(trimmed.toLowerCase());
    if (type === 'int') return trimmed === '' ? 0 : (/^[+-]?\d+$/.test(trimmed) ? Number(trimmed) : trimmed);
    return String(text);
  };
  const boundOf = (text) => (String(text).trim() === '' ? null : String(text).trim());

  const refresh = async () => {
    try {
      const list = await page.call('list_states');
      states = (list || []).filter((state) => !state.room);
    } catch (error) {
      page.showError(error);
    }
    render();
  };

  // Rules on this page that use the state.
  const rulesUsing = (stateId) =>
    ruleRows()
      .filter((row) => (row.dataset.stateIds || '').split(',').includes(stateId))
      .map((row) => row.dataset.ruleName);

  const deleteState = async (state) => {
    const users = rulesUsing(state.id);
    if (users.length) {
      page.notify(page.format(T('State "%(name)s" is used by these rules and cannot be deleted: %(rules)s'),
        { name: state.name, rules: users.join(', ') }), 'error');
      return;
    }
    if (!(await page.confirm(page.format(T('Delete state "%(name)s"?'), { name: state.name })))) return;
    if (await stateCall('delete_state', state.id)) await refresh();
  };

  const valueControls = (state) => {
    if (state.readonly || !page.hasApi()) return null;
    const controls = el('span', { className: 'state-controls' });
    if (state.state_type === 'bool') {
      controls.append(el('button', {
        type: 'button', className: 'switch state-switch', role: 'switch',
        'aria-checked': state.value ? 'true' : 'false', 'aria-label': state.name,
        onclick: async () => { if (await stateCall('set_state_value', state.id, !state.value)) await refresh(); },
      }));
      return controls;
    }
    const input = el('input', {
      className: 'state-value-input', type: state.state_type === 'int' ? 'number' : 'text',
      'aria-label': T('Value'), value: state.value === null ? '' : String(state.value),
    });
    if (state.state_type === 'int') {
      input.step = '1';
      controls.append(
        el('button', { type: 'button', className: 'button state-decrement', text: '−', 'aria-label': '−1',
          onclick: async () => { if (await stateCall('increment_state', state.id, -1)) await refresh(); } }),
        el('button', { type: 'button', className: 'button state-increment', text: '+', 'aria-label': '+1',
          onclick: async () => { if (await stateCall('increment_state', state.id, 1)) await refresh(); } }));
    }
    controls.append(input, el('button', {
      type: 'button', className: 'button state-set', text: T('Set value'),
      onclick: async () => {
        if (await stateCall('set_state_value', state.id, parseValue(state.state_type, input.value))) await refresh();
      },
    }));
    return controls;
  };

  const editForm = (state) => {
    const name = el('input', { className: 'state-edit-name', 'aria-label': T('Name'), maxlength: '100', value: state.name });
    const fallback = el('input', {
      className: 'state-edit-default', 'aria-label': T('Default'),
      value: state.default_value === null ? '' : String(state.default_value),
    });
    const group = el('input', { className: 'state-edit-group', 'aria-label': T('Group'), list: 'state-group-names', maxlength: '100', value: state.group });
    const isInt = state.state_type === 'int';
    const min = el('input', { className: 'state-edit-min', type: 'number', step: '1', 'aria-label': T('Minimum'),
      value: state.min_value === null ? '' : String(state.min_value) });
    const max = el('input', { className: 'state-edit-max', type: 'number', step: '1', 'aria-label': T('Maximum'),
      value: state.max_value === null ? '' : String(state.max_value) });
    const save = async (event) => {
      event.preventDefault();
      // Each changed property is one call; the first refusal stops the rest.
      const steps = [];
      if (name.value !== state.name) steps.push(() => stateCall('rename_state', state.id, name.value));
      const newDefault = parseValue(state.state_type, fallback.value);
      if (newDefault !== state.default_value) steps.push(() => stateCall('update_state_default', state.id, newDefault));
      if (group.value !== state.group) steps.push(() => stateCall('set_state_group', state.id, group.value));
      const bounds = [boundOf(min.value), boundOf(max.value)];
      const current = [state.min_value === null ? null : String(state.min_value), state.max_value === null ? null : String(state.max_value)];
      if (isInt && (bounds[0] !== current[0] || bounds[1] !== current[1])) {
        steps.push(() => stateCall('set_state_bounds', state.id, bounds[0], bounds[1]));
      }
      for (const step of steps) {
        if (!(await step())) {
          await refresh();
          return;
        }
      }
      editing = null;
      await refresh();
    };
    return el('form', { className: 'state-edit', onsubmit: save },
      name, fallback, group, isInt ? min : null, isInt ? max : null,
      el('button', { type: 'submit', className: 'button button-primary state-save', text: T('Save') }),
      el('button', { type: 'button', className: 'button state-cancel', text: T('Cancel'),
        onclick: () => { editing = null; render(); } }));
  };

  // The type badge in words, as the create form names the types.
  const STATE_TYPE_WORDS = { bool: 'Yes/No', int: 'Number', float: 'Number', str: 'Text' };
  const stateRow = (state) => {
    const row = el('div', { className: 'state-row', 'data-state-id': state.id, 'data-state-type': state.state_type },
      el('span', { className: 'state-name', text: state.name }),
      el('span', { className: 'badge state-type', text: T(STATE_TYPE_WORDS[state.state_type] || state.state_type) }),
      el('span', { className: 'state-value', text: formatValue(state.value) }),
      state.state_type === 'int' && (state.min_value !== null || state.max_value !== null)
        ? el('span', { className: 'state-bounds', text: `[${state.min_value ?? '–'} … ${state.max_value ?? '–'}]` })
        : null,
      el('span', { className: 'state-default', text: `${T('Default')}: ${formatValue(state.default_value)}` }),
      valueControls(state));
    if (!state.readonly && page.hasApi()) {
      row.append(el('span', { className: 'state-actions' },
        el('button', { type: 'button', className: 'button state-reset', text: T('Reset'),
          onclick: async () => { if (await stateCall('reset_state', state.id)) await refresh(); } }),
        el('button', { type: 'button', className: 'button state-edit-open', text: T('Edit'),
          onclick: () => { editing = state.id; render(); } }),
        el('button', { type: 'button', className: 'button button-danger state-delete', text: T('Delete'),
          onclick: () => deleteState(state) })));
    }
    if (editing === state.id) row.append(editForm(state));
    return row;
  };

  function render() {
    const groups = new Map();
    for (const state of [...states].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))) {
      if (!groups.has(state.group)) groups.set(state.group, []);
      groups.get(state.group).push(state);
    }
    const names = [...groups.keys()].sort((a, b) => (a === '' ? 1 : b === '' ? -1 : a < b ? -1 : a > b ? 1 : 0));
    stateList.replaceChildren(...(states.length ? names.map((group) =>
      el('div', { className: 'state-group', 'data-group': group },
        el('h3', { className: 'state-group-name', text: group || T('No group') }),
        ...groups.get(group).map(stateRow)))
      : [el('p', { className: 'empty', text: T('No states yet.') })]));
    const datalist = document.getElementById('state-group-names');
    datalist.replaceChildren(...names.filter((group) => group !== '').map((group) => el('option', { value: group })));
  }

  // The create form: bounds only for numbers.
  const typeSelect = document.getElementById('state-new-type');
  const showBounds = () => {
    for (const id of ['state-new-min', 'state-new-max']) document.getElementById(id).hidden = typeSelect.value !== 'int';
  };
  typeSelect.addEventListener('change', showBounds);
  showBounds();
  createForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const type = typeSelect.value;
    const field = (id) => document.getElementById(id).value;
    const isInt = type === 'int';
    const reply = await stateCall('create_state', field('state-new-name'), type,
      parseValue(type, field('state-new-default')), field('state-new-group'),
      isInt ? boundOf(field('state-new-min')) : null, isInt ? boundOf(field('state-new-max')) : null);
    if (!reply) return;
    createForm.reset();
    showBounds();
    await refresh();
  });

  // Room readings: shown as they come, never edited here.
  const showRoomValue = (node, value) => {
    node.dataset.value = JSON.stringify(value);
    node.querySelector('.state-value').textContent = formatValue(value);
  };
  for (const node of document.querySelectorAll('.room-state')) {
    try {
      showRoomValue(node, JSON.parse(node.dataset.value));
    } catch (error) {
      // left as the server wrote it
    }
  }

  window.eventBus.subscribe('state_changed', (event) => {
    for (const node of document.querySelectorAll(`.room-state[data-state-id="${CSS.escape(event.state_id)}"]`)) {
      showRoomValue(node, event.value);
    }
    const state = states.find((candidate) => candidate.id === event.state_id);
    if (state) {
      state.value = event.value;
      // Only the shown value changes, so whatever the user is typing stays.
      const row = stateList.querySelector(`.state-row[data-state-id="${CSS.escape(state.id)}"]`);
      if (!row) return render();
      row.querySelector('.state-value').textContent = formatValue(state.value);
      const toggle = row.querySelector('.state-switch');
      if (toggle) toggle.setAttribute('aria-checked', state.value ? 'true' : 'false');
    } else if (page.hasApi() && !document.querySelector(`.room-state[data-state-id="${CSS.escape(event.state_id)}"]`)) {
      refresh();
    }
  });

  if (!page.hasApi()) for (const control of createForm.elements) control.disabled = true;
  render();
  showCount();
  try {
    const notice = sessionStorage.getItem(NOTICE_KEY);
    if (notice) {
      sessionStorage.removeItem(NOTICE_KEY);
      page.notify(notice, 'success');
    }
  } catch (error) {
    // no session storage
  }

  // --- Rules pack download ------------------------------------------------------
  // The desktop window saves the pack through its own save dialog and names the
  // file it wrote; a browser follows the link.
  const exportPack = document.getElementById('export-pack');
  if (exportPack && page.inDesktopWindow() && page.hasApi()) {
    exportPack.addEventListener('click', async (event) => {
      event.preventDefault();
      if (exportPack.getAttribute('aria-busy') === 'true') return;
      exportPack.setAttribute('aria-busy', 'true');
      try {
        const reply = await page.call('export_rules_pack');
        if (reply && reply.success) page.showSaveOutcome({ path: reply.path });
        else if (!(reply && reply.cancelled)) page.showSaveOutcome({ error: (reply && reply.error) || T('Something went wrong.') });
      } catch (error) {
        page.showError(error);
      } finally {
        exportPack.removeAttribute('aria-busy');
      }
    });
  }
})();

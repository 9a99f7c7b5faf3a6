// The rule editor: triggers, the rule's condition groups and its actions,
// edited in place on the rule's JSON (read from the page's rule-data block
// when a stored rule is opened) and saved through the page API's save_rule.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;
  const F = window.ruleEditorFields;
  const { el, labelled, required, choiceSelect, lookups } = F;

  const readRule = () => {
    const block = document.getElementById('rule-data');
    const stored = block ? JSON.parse(block.textContent) : {};
    return {
      id: stored.id || '',
      name: stored.name || '',
      description: stored.description || '',
      group: stored.group || '',
      is_enabled: stored.is_enabled !== false,
      events: Array.isArray(stored.events) ? stored.events : [],
      conditions: Array.isArray(stored.conditions) ? stored.conditions : [],
      actions: Array.isArray(stored.actions) ? stored.actions : [],
    };
  };
  const rule = readRule();

  // Picture actions are device actions whose command takes a picture; they
  // keep their own label and offer only such commands, also when reopened.
  const pictureActions = new WeakSet();
  const isPictureCommand = (action) => action.method === 'playgif'
    || (action.parameters !== null && typeof action.parameters === 'object' && 'image_id' in action.parameters);
  for (const action of rule.actions) {
    if (action && action.type === 'device_action' && isPictureCommand(action)) pictureActions.add(action);
  }

  // --- Triggers -----------------------------------------------------------------
  const DEVICE_EVENTS = new Set(['light', 'plug', 'sensor', 'switch']);
  const TRIGGER_LABELS = {
    device: 'Device', time: 'Time', key_press: 'Key to trigger rule', state_changed: 'State change',
    room_property_changed: 'Room property',
  };
  // A device trigger has no type until its item is chosen.
  const kindOfTrigger = (trigger) => (DEVICE_EVENTS.has(trigger.type) || (!trigger.type && 'device_id' in trigger) ? 'device' : trigger.type);
  const newTrigger = (kind) => {
    switch (kind) {
      case 'device': return { type: '', device_id: '', item_id: '' };
      case 'time': return { type: 'time', year: '*', month: '*', day: '*', hour: [7], minute: [0], day_of_week: '*' };
      case 'key_press': return { type: 'key_press', key_code: null, key_name: null };
      case 'state_changed': return { type: 'state_changed', state_id: '' };
      default: return { type: 'room_property_changed', room_id: '', property_key: '' };
    }
  };

  // The watched value of a device trigger: a reading field of the event, or
  // the press type of a switch's last press.
  const deviceTrigger = (trigger) => {
    const box = el('div', { className: 'picker' });
    const attributeOf = (item) => {
      if (trigger.type === 'switch') return trigger.last_event && trigger.last_event.press_type ? 'press_type' : '';
      const attributes = item ? item.attributes || [] : [];
      const set = attributes.find((a) => trigger[a.id] !== undefined && trigger[a.id] !== null);
      return set ? set.id : '';
    };
    const clearAttributes = () => {
      for (const key of Object.keys(trigger)) {
        if (!['type', 'device_id', 'item_id'].includes(key)) delete trigger[key];
      }
    };
    F.devicePicker(box, trigger, {
      attributeOf,
      setAttribute: (id, descriptor) => {
        clearAttributes();
        if (!id) return;
        const initial = descriptor && descriptor.type === 'bool' ? true
          : descriptor && descriptor.type === 'selection' ? ((descriptor.options || [])[0] || {}).id ?? null
            : descriptor && typeof descriptor.current_value === 'number' ? descriptor.current_value : null;
        if (trigger.type === 'switch') trigger.last_event = { press_type: initial, button_id: null, updated: null };
        else trigger[id] = initial;
      },
      allowAny: true,
      // Only items whose changes are published as events can trigger.
      itemFilter: (item) => Boolean(item.event_type) || item.id === trigger.item_id,
      itemChanged: (item) => { trigger.type = item && item.event_type ? item.event_type : ''; },
      // Every change of the item fires the rule; "Only if" narrows it down.
      note: (item) => page.format(T('Fires when {name} changes'), { name: item.name }),
      valueSlot: (descriptor) => {
        const id = descriptor ? descriptor.id : attributeOf(null);
        const current = trigger.type === 'switch' ? (trigger.last_event || {}).press_type : trigger[id];
        return [labelled(T('Value'), F.valueInput(F.fromDescriptor(descriptor), current, (value) => {
          if (trigger.type === 'switch') trigger.last_event = { ...(trigger.last_event || {}), press_type: value };
          else trigger[id] = value;
        }))];
      },
    });
    return box;
  };

  // A time field of a trigger: "*" or a list of whole numbers, typed as "7, 19".
  const listInput = (trigger, key, className) => {
    const input = el('input', { type: 'text', className, placeholder: T('any'), inputmode: 'numeric' });
    input.value = Array.isArray(trigger[key]) ? trigger[key].join(', ') : '';
    input.addEventListener('input', () => {
      const numbers = input.value.split(/[\s,]+/).filter(Boolean).map(Number).filter(Number.isInteger);
      trigger[key] = numbers.length ? numbers : '*';
    });
    return input;
  };

  const timeTrigger = (trigger) => {
    const days = Array.isArray(trigger.day_of_week) ? trigger.day_of_week : [];
    const weekdays = el('div', { className: 'weekdays' }, ...F.WEEKDAYS.map((day, index) => {
      const box = el('input', { type: 'checkbox', value: String(index + 1) });
      box.checked = days.includes(index + 1);
      box.addEventListener('change', () => {
        const chosen = [...weekdays.querySelectorAll('input:checked')].map((input) => Number(input.value));
        trigger.day_of_week = chosen.length ? chosen : '*';
      });
      return el('label', { className: 'weekday' }, box, T(day));
    }));
    return el('div', { className: 'picker' },
      labelled(T('Hours'), listInput(trigger, 'hour', 'time-hour')),
      labelled(T('Minutes'), listInput(trigger, 'minute', 'time-minute')),
      labelled(T('Day(s) of month'), listInput(trigger, 'day', 'time-day')),
      labelled(T('On the Month(s)'), listInput(trigger, 'month', 'time-month')),
      labelled(T('Weekday(s)'), weekdays));
  };

  const KEY_ERRORS = {
    'activate smart home first': 'Recording a key needs Smart home on',
    'activate keyboard first in settings': 'Keyboard not activated',
    'timeout - no key recorded': 'No key recorded - try again',
  };
  const RECORD_SECONDS = 20;
  const RECORD_GIVE_UP_MS = (RECORD_SECONDS + 10) * 1000;
  const hasKey = (trigger) => Boolean(trigger.key_name) || (trigger.key_code !== null && trigger.key_code !== undefined);
  const keyTrigger = (trigger) => {
    const shown = el('span', { className: 'recorded-key' });
    const status = el('span', { className: 'record-status', role: 'status' });
    const button = el('button', { type: 'button', className: 'button record-key', text: T('Record Key') });
    // Without a key the button stands for the missing value: a refused save marks it.
    const show = () => {
      shown.textContent = hasKey(trigger)
        ? `${trigger.key_name ?? ''}${trigger.key_code !== null && trigger.key_code !== undefined ? ` (${trigger.key_code})` : ''}`
        : T('No key selected');
      if (hasKey(trigger)) {
        delete button.dataset.needsValue;
        button.removeAttribute('aria-invalid');
      } else {
        button.dataset.needsValue = 'true';
      }
    };
    show();
    button.addEventListener('click', async () => {
      button.disabled = true;
      button.textContent = T('Recording...');
      status.textContent = '';
      try {
        // The hub answers within the recording's 20 seconds; a call that never
        // comes back must not leave the button recording.
        const late = new Promise((resolve) => { setTimeout(() => resolve({ error: 'no answer' }), RECORD_GIVE_UP_MS); });
        const reply = await Promise.race([page.call('key_recording', RECORD_SECONDS), late]);
        if (!reply || reply.error) {
          status.textContent = T(KEY_ERRORS[reply && reply.error] || 'Recording failed');
        } else {
          trigger.key_code = reply.key_code ?? null;
          trigger.key_name = reply.key_name ?? null;
          show();
        }
      } catch (error) {
        status.textContent = T('Recording failed');
      } finally {
        button.disabled = false;
        button.textContent = T('Record Key');
      }
    });
    return el('div', { className: 'picker' }, shown, button, status);
  };

  const triggerBody = (trigger) => {
    switch (kindOfTrigger(trigger)) {
      case 'device': return deviceTrigger(trigger);
      case 'time': return timeTrigger(trigger);
      case 'key_press': return keyTrigger(trigger);
      case 'state_changed': {
        const box = el('div', { className: 'picker' });
        F.statePicker(box, trigger, { withValue: false });
        return box;
      }
      case 'room_property_changed': {
        const box = el('div', { className: 'picker' });
        F.roomPicker(box, trigger, { withValue: false });
        return box;
      }
      default: return el('code', { text: JSON.stringify(trigger) });
    }
  };

  // Whether `trigger` lacks what its kind needs to fire (beside its marked controls).
  const triggerIncomplete = (trigger) => {
    switch (kindOfTrigger(trigger)) {
      case 'device': return !trigger.device_id || !trigger.item_id || !trigger.type;
      case 'key_press': return !hasKey(trigger);
      case 'state_changed': return !trigger.state_id;
      case 'room_property_changed': return !trigger.room_id || !trigger.property_key;
      default: return false;
    }
  };

  const renderTriggers = () => {
    const list = document.getElementById('triggers');
    list.replaceChildren(...rule.events.map((trigger, index) => {
      const kind = kindOfTrigger(trigger);
      const card = el('div', { className: 'trigger rule-card', 'data-kind': kind },
        el('div', { className: 'card-head' },
          el('span', { className: 'kind', text: index > 0 ? `${T('Or')} · ${T(TRIGGER_LABELS[kind] || kind)}` : T(TRIGGER_LABELS[kind] || kind) }),
          F.removeButton('Remove Trigger', () => { rule.events.splice(index, 1); renderTriggers(); })),
        triggerBody(trigger));
      F.nodeOf.set(trigger, card);
      return card;
    }));
  };

  // --- Actions -------------------------------------------------------------------
  const ACTION_LABELS = {
    device_action: 'Device command', audio: 'Play sound', set_state: 'State change', notification: 'Notification',
  };
  const newAction = (kind) => {
    switch (kind) {
      case 'audio': return { conditions: [], type: 'audio', file_ids: [], playback_mode: 'sequential' };
      case 'set_state': return { conditions: [], type: 'set_state', state_id: '', op: 'set', value: null, amount: 1 };
      case 'notification': return { conditions: [], type: 'notification', message: '', notification_type: 'info' };
      default: {
        const action = { conditions: [], type: 'device_action', device_id: '', item_id: '', method: '', parameters: {} };
        if (kind === 'picture') pictureActions.add(action);
        return action;
      }
    }
  };

  const imageParameter = async (action, parameter) => {
    let images = [];
    try {
      images = await lookups.images();
    } catch {
      page.notify(T('Failed to load image files'), 'error');
    }
    const select = choiceSelect(images.map((image) => [image.id, image.name]), action.parameters[parameter.name],
      (value) => { action.parameters[parameter.name] = value; },
      // Like a missing sound, a missing picture is shown but does not stop a save.
      { missingText: T('Missing image'), className: 'image-select', judged: false });
    // The picture is what the command shows: it cannot run without one.
    required(select);
    select.options[0].textContent = T('Select Image File');
    return select;
  };

  const parameterInput = async (action, parameter) => {
    if (parameter.name === 'image_id') return imageParameter(action, parameter);
    if (!(parameter.name in action.parameters) && parameter.current_value !== undefined) {
      action.parameters[parameter.name] = parameter.current_value;
    }
    const shape = parameter.options
      ? { type: 'selection', options: parameter.options.map((o) => [o.value, o.display_name || o.value]) }
      : { ...parameter, type: parameter.type === 'int' ? 'int' : 'str' };
    const input = F.valueInput(shape, action.parameters[parameter.name], (value) => { action.parameters[parameter.name] = value; });
    return parameter.required ? required(input) : input;
  };

  const deviceAction = (action) => {
    const box = el('div', { className: 'picker' });
    const draw = async () => {
      let devices = [];
      let items = [];
      try {
        devices = await lookups.actionDevices();
        if (action.device_id) items = await lookups.actionItems(action.device_id);
      } catch (error) {
        page.showError(error);
      }
      const item = items.find((candidate) => candidate.id === action.item_id);
      let commands = item ? item.commands || [] : [];
      if (pictureActions.has(action)) commands = commands.filter((c) => (c.parameters || []).some((p) => p.name === 'image_id'));
      const command = commands.find((c) => c.method === action.method);
      const parts = [labelled(T('Device'), required(choiceSelect(devices.map((d) => [d.id, T(d.name)]), action.device_id, (value) => {
        Object.assign(action, { device_id: value, item_id: '', method: '', parameters: {} });
        render();
      }, { missingText: T('Missing device'), className: 'device-select' })))];
      if (action.device_id) {
        parts.push(labelled(T('Item'), required(choiceSelect(items.map((i) => [i.id, i.name]), action.item_id, (value) => {
          Object.assign(action, { item_id: value, method: '', parameters: {} });
          render();
        // A device that lists no items (not connected yet) cannot tell a missing one.
        }, { missingText: T('Missing item'), className: 'item-select', judged: items.length > 0 }))));
      }
      if (item || action.item_id) {
        parts.push(labelled(T('Command'), required(choiceSelect(commands.map((c) => [c.method, T(c.name)]), action.method, (value) => {
          Object.assign(action, { method: value, parameters: {} });
          render();
        }, { missingText: T('Missing command'), className: 'command-select', judged: Boolean(item) }))));
      }
      for (const parameter of command ? command.parameters || [] : []) {
        const input = await parameterInput(action, parameter);
        const control = input.matches('input, select') ? input : input.querySelector('input, select');
        if (control) control.dataset.parameter = parameter.name;
        parts.push(labelled(`${T(parameter.display_name || parameter.name)}${parameter.unit ? ` (${parameter.unit})` : ''}`, input, 'rule-input parameter'));
      }
      box.replaceChildren(...parts);
    };
    const render = () => F.track(draw());
    render();
    return box;
  };

  const audioAction = (action) => {
    const box = el('div', { className: 'picker' });
    const draw = async () => {
      let sounds = [];
      try {
        sounds = await lookups.sounds();
      } catch {
        page.notify(T('Failed to load audio files'), 'error');
      }
      const nameOf = (id) => (sounds.find((s) => s.id === id) || {}).name || T('Missing audio');
      const chosen = el('ol', { className: 'sound-list' }, ...action.file_ids.map((id, index) =>
        el('li', { 'data-file-id': id }, nameOf(id),
          F.removeButton('Remove', () => { action.file_ids.splice(index, 1); render(); }))));
      const adder = choiceSelect(sounds.map((s) => [s.id, s.name]), '', (value) => {
        if (value) action.file_ids.push(value);
        render();
      }, { className: 'sound-select', label: T('Add sound') });
      adder.options[0].textContent = T('Select Audio File(s)');
      // Without a chosen sound the adder is what is missing.
      if (!action.file_ids.length) required(adder);
      const mode = choiceSelect([['sequential', T('In order')], ['random', T('Random')]], action.playback_mode,
        (value) => { action.playback_mode = value; }, { placeholder: false, className: 'playback-mode', label: T('Playback mode') });
      box.replaceChildren(chosen, adder, mode);
    };
    const render = () => F.track(draw());
    render();
    return box;
  };

  const STATE_OPS = [['set', 'Set to'], ['toggle', 'Toggle'], ['increment', 'Increment by'], ['decrement', 'Decrement by']];
  const setStateAction = (action) => {
    const box = el('div', { className: 'picker' });
    // Reads "state, operation, value": the operation stands before what it uses.
    const render = () => {
      const op = () => choiceSelect(STATE_OPS.map(([value, label]) => [value, T(label)]), action.op, (value) => {
        action.op = value;
        render();
      }, { placeholder: false, className: 'state-op', label: T('Operation') });
      const amount = () => (action.op === 'increment' || action.op === 'decrement'
        ? [F.valueInput({ type: 'int' }, action.amount, (value) => { action.amount = value ?? 1; })]
        : []);
      F.statePicker(box, action, { withValue: action.op === 'set', valueRequired: true, between: op, after: amount });
    };
    render();
    return box;
  };

  const notificationAction = (action) => {
    const message = el('input', { type: 'text', className: 'notification-message' });
    message.value = action.message ?? '';
    message.addEventListener('input', () => { action.message = message.value; });
    return el('div', { className: 'picker' }, labelled(T('Message'), message));
  };

  const actionBody = (action) => {
    switch (action.type) {
      case 'device_action': return deviceAction(action);
      case 'audio': return audioAction(action);
      case 'set_state': return setStateAction(action);
      case 'notification': return notificationAction(action);
      default: return el('code', { text: JSON.stringify(action) });
    }
  };

  const actionLabel = (action) => T(pictureActions.has(action) ? 'Show picture' : ACTION_LABELS[action.type] || action.type);

  // Whether `action` lacks what its kind needs to run. The marked controls
  // of its card are checked too (required command parameters).
  const actionIncomplete = (action) => {
    switch (action.type) {
      case 'device_action':
        return !action.device_id || !action.item_id || !action.method
          || (pictureActions.has(action) && !(action.parameters || {}).image_id);
      case 'audio': return !Array.isArray(action.file_ids) || !action.file_ids.length;
      case 'set_state': return !action.state_id || (action.op === 'set' && (action.value === null || action.value === undefined));
      default: return false;
    }
  };

  // The first object of the rule that cannot run as it stands, with the
  // label of its kind, the controls to mark and whether one of them names
  // something that no longer exists; or null. Triggers, the rule's
  // conditions, then each action and its own conditions.
  const firstIncomplete = () => {
    // An action card holds its own conditions: those are judged on their own.
    const judge = (object, incomplete, label, { ownConditionsApart = false } = {}) => {
      const controls = F.problemControls(F.nodeOf.get(object))
        .filter((control) => !(ownConditionsApart && control.closest('.condition')));
      if (!incomplete && !controls.length) return null;
      const missing = F.missingRefs(F.nodeOf.get(object)).some((select) => controls.includes(select));
      return { object, label, controls, missing };
    };
    for (const trigger of rule.events) {
      const found = judge(trigger, triggerIncomplete(trigger), T(TRIGGER_LABELS[kindOfTrigger(trigger)] || kindOfTrigger(trigger)));
      if (found) return found;
    }
    const inGroups = (groups) => {
      for (const group of groups) {
        for (const condition of group) {
          const found = judge(condition, F.conditionIncomplete(condition), F.conditionKindLabel(condition));
          if (found) return found;
        }
      }
      return null;
    };
    const condition = inGroups(rule.conditions);
    if (condition) return condition;
    for (const action of rule.actions) {
      const found = judge(action, actionIncomplete(action), actionLabel(action), { ownConditionsApart: true });
      if (found) return found;
      const own = inGroups(action.conditions || []);
      if (own) return own;
    }
    return null;
  };

  const renderActions = () => {
    const list = document.getElementById('actions');
    list.replaceChildren(...rule.actions.map((action, index) => {
      if (!Array.isArray(action.conditions)) action.conditions = [];
      const own = el('details', { className: 'action-conditions', open: action.conditions.length > 0 },
        el('summary', { text: T('Conditions for this action') }), F.conditionGroupsEditor(action.conditions));
      const card = el('div', { className: 'action rule-card', 'data-type': action.type, 'data-picture': pictureActions.has(action) },
        el('div', { className: 'card-head' }, el('span', { className: 'kind', text: actionLabel(action) }),
          F.removeButton('Remove Action', () => { rule.actions.splice(index, 1); renderActions(); })),
        actionBody(action), own);
      F.nodeOf.set(action, card);
      return card;
    }));
  };

  // --- Saving --------------------------------------------------------------------
  const errorBox = () => document.getElementById('rule-error');
  const showFailure = (text) => {
    const box = errorBox();
    box.textContent = text;
    box.hidden = false;
    page.notify(text, 'error');
  };

  const SAVE_ERRORS = new Set(['Rule name is required', 'At least one trigger is required', 'At least one action is required',
    'A trigger is incomplete', 'A condition is incomplete', 'An action is incomplete']);
  const failureText = (reply) => {
    if (reply && reply.error_code === 'rule_name_exists') {
      return page.format(T('A rule named {name} already exists'), (reply.params || {}));
    }
    const error = reply && reply.error;
    return error ? (SAVE_ERRORS.has(error) ? T(error) : error) : T('Failed to save rule.');
  };

  const ruleData = () => {
    const data = {
      name: document.getElementById('rule-name').value.trim(),
      description: document.getElementById('rule-description').value,
      group: document.getElementById('rule-group').value.trim(),
      is_enabled: document.getElementById('rule-enabled').checked,
      events: rule.events,
      conditions: F.cleanGroups(rule.conditions),
      actions: rule.actions.map((action) => ({ ...action, conditions: F.cleanGroups(action.conditions || []) })),
    };
    if (rule.id) data.id = rule.id;
    return data;
  };

  const save = async () => {
    const button = document.getElementById('save-rule');
    errorBox().hidden = true;
    const data = ruleData();
    // The same checks and texts as the hub's, without a round trip.
    const missing = !data.name ? 'Rule name is required' : !data.events.length ? 'At least one trigger is required'
      : !data.actions.length ? 'At least one action is required' : null;
    if (missing) {
      showFailure(T(missing));
      if (!data.name) document.getElementById('rule-name').focus();
      return;
    }
    // What the pickers are still filling in is judged once it is there.
    await F.settled();
    const incomplete = firstIncomplete();
    if (incomplete) {
      const text = incomplete.missing ? '%(kind)s: the marked fields name something that no longer exists'
        : '%(kind)s: fill in the marked fields';
      showFailure(page.format(T(text), { kind: incomplete.label }));
      const node = F.nodeOf.get(incomplete.object);
      for (const control of incomplete.controls) control.setAttribute('aria-invalid', 'true');
      if (incomplete.controls.length) incomplete.controls[0].focus();
      else if (node) node.scrollIntoView({ block: 'center' });
      return;
    }
    button.disabled = true;
    button.textContent = T('Saving...');
    try {
      const reply = await page.call('save_rule', data);
      if (reply && reply.success) {
        // A new rule is edited from now on: a reload opens the stored rule.
        if (!rule.id && reply.rule_id) {
          const list = document.querySelector('.rule-editor').dataset.ruleListUrl;
          window.history.replaceState(null, '', `${list}/${reply.rule_id}/edit`);
        }
        rule.id = reply.rule_id;
        document.getElementById('test-actions').hidden = false;
        page.notify(T('Rule saved successfully'), 'success');
      } else {
        showFailure(failureText(reply));
      }
    } catch (error) {
      showFailure((error && error.message) || T('Failed to save rule.'));
    } finally {
      button.disabled = false;
      button.textContent = button.dataset.label || T('Save');
    }
  };

  // Why a tried action failed, where the hub could tell.
  const FAILURE_REASONS = {
    no_audio_output: 'no audio output',
    audio_off: 'audio is switched off',
    missing_device: 'missing device',
    device_not_connected: 'device not connected',
    missing_item: 'missing item',
    missing_command: 'missing command',
    item_disabled: 'item is disabled',
    missing_state: 'missing state',
  };

  // "Action test result: Failed — Play sound: no audio output": every failed
  // action by the label the editor shows, with its reason where there is one.
  const reportTest = (success, failed) => {
    if (success) {
      page.notify(`${T('Action test result')}: ${T('Passed')}`, 'success');
      return;
    }
    const named = failed.map(({ index, reason }) => {
      const action = rule.actions[index];
      const label = action ? actionLabel(action) : page.format(T('Action %(n)s'), { n: Number(index) + 1 });
      return FAILURE_REASONS[reason] ? `${label}: ${T(FAILURE_REASONS[reason])}` : label;
    });
    const text = `${T('Action test result')}: ${T('Failed')}`;
    page.notify(named.length ? `${text} — ${named.join('; ')}` : text, 'error', 15000);
  };

  // Runs the saved rule's actions now. The call answers the run's execution
  // id at once; when the actions have ended the hub tells the page how they
  // went, naming the failed ones and why ("rule_test_result"). That notice
  // can come before the call's answer, so the page listens first and keeps
  // what arrives until it knows its execution id.
  const testActions = async () => {
    const button = document.getElementById('test-actions');
    const early = new Map();
    let executionId = null;
    const fromNotice = (notice) => {
      stop();
      reportTest(notice.success === true, Array.isArray(notice.failed) ? notice.failed : []);
    };
    const stop = window.eventBus.subscribe('rule_test_result', (notice) => {
      if (executionId === null) early.set(notice.execution_id, notice);
      else if (notice.execution_id === executionId) fromNotice(notice);
    });
    button.disabled = true;
    try {
      const reply = await page.call('test_rule_actions', rule.id);
      if (typeof reply !== 'string' || !reply) {
        stop();
        page.notify(T('Rule not found or could not start test'), 'error');
        return;
      }
      executionId = reply;
      if (early.has(executionId)) fromNotice(early.get(executionId));
      early.clear();
    } catch (error) {
      stop();
      page.notify(T('Test request failed'), 'error');
    } finally {
      button.disabled = false;
    }
  };

  // In a plain browser nothing here can be saved or tried: every button and
  // field stays disabled, also those the pickers add later.
  const disableWithoutApi = (root) => {
    const disable = () => {
      for (const control of root.querySelectorAll('button, input, select, textarea')) control.disabled = true;
    };
    disable();
    new MutationObserver(disable).observe(root, { childList: true, subtree: true });
  };

  document.addEventListener('DOMContentLoaded', () => {
    const nameInput = document.getElementById('rule-name');
    // The name refusal goes as soon as there is a name.
    nameInput.addEventListener('input', () => {
      const box = errorBox();
      if (!box.hidden && box.textContent === T('Rule name is required') && nameInput.value.trim()) box.hidden = true;
    });
    document.getElementById('rule-name').value = rule.name;
    document.getElementById('rule-description').value = rule.description;
    document.getElementById('rule-group').value = rule.group;
    document.getElementById('rule-enabled').checked = rule.is_enabled;
    document.getElementById('test-actions').hidden = !rule.id;
    const saveButton = document.getElementById('save-rule');
    saveButton.dataset.label = saveButton.textContent;
    for (const button of document.querySelectorAll('[data-add-trigger]')) {
      button.addEventListener('click', () => { rule.events.push(newTrigger(button.dataset.addTrigger)); renderTriggers(); });
    }
    for (const button of document.querySelectorAll('[data-add-action]')) {
      button.addEventListener('click', () => { rule.actions.push(newAction(button.dataset.addAction)); renderActions(); });
    }
    saveButton.addEventListener('click', save);
    document.getElementById('test-actions').addEventListener('click', testActions);
    document.getElementById('conditions').replaceChildren(F.conditionGroupsEditor(rule.conditions));
    renderTriggers();
    renderActions();
    if (!page.hasApi()) disableWithoutApi(document.querySelector('.rule-editor'));
  });
})();

// Building blocks of the rule editor: element helper, the page API look-ups
// (each asked once per page), typed value inputs, device → item → attribute
// pickers and the editor of condition groups, which the rule and every action
// share. Every editor works on the rule's own JSON objects in place, so what
// is saved is exactly what the inputs show and fields the editor does not
// show are kept.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;

  const el = (tag, attrs = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else if (name === 'text') node.textContent = value;
      else if (name === 'value') node.value = value;
      else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else node.setAttribute(name, value === true ? '' : value);
    }
    for (const child of children) if (child !== null && child !== undefined && child !== false) node.append(child);
    return node;
  };

  const labelled = (text, control, className = 'rule-input') => el('label', { className }, el('span', { text }), control);

  // Marks a control (or the input or select inside it) as one the rule
  // cannot run without; save refuses the rule while it is empty.
  const required = (control) => {
    const target = control.matches('input, select, textarea') ? control : control.querySelector('input, select, textarea');
    if (target) {
      target.setAttribute('aria-required', 'true');
      const clear = () => target.removeAttribute('aria-invalid');
      target.addEventListener('input', clear);
      target.addEventListener('change', clear);
    }
    return control;
  };

  // The page node of each edited condition and action object, so that a
  // refusal can point at the card that is incomplete.
  const nodeOf = new WeakMap();

  // The marked controls of `node` that are still empty.
  const emptyRequired = (node) => (node
    ? [...node.querySelectorAll('[aria-required="true"]')].filter((control) => !control.disabled && String(control.value).trim() === '')
    : []);

  // The selects of `node` that still name something the hub no longer has.
  const missingRefs = (node) => (node
    ? [...node.querySelectorAll('select')].filter((select) => !select.disabled
      && select.selectedOptions.length > 0 && select.selectedOptions[0].dataset.missing === 'true')
    : []);

  // Every control of `node` that keeps the rule from running: empty marked
  // fields, references to what no longer exists, and controls that stand
  // for a value not given yet (a key not recorded), in page order.
  const problemControls = (node) => {
    if (!node) return [];
    const found = new Set([...emptyRequired(node), ...missingRefs(node),
      ...node.querySelectorAll('[data-needs-value="true"]')]);
    return [...node.querySelectorAll('input, select, textarea, button')].filter((control) => found.has(control));
  };

  // The pickers fill in after their look-ups; a save waits for those under way.
  const pending = new Set();
  const track = (promise) => {
    pending.add(promise);
    promise.finally(() => pending.delete(promise));
    return promise;
  };
  const settled = () => Promise.allSettled([...pending]);

  // A select of [value, label] pairs with a leading "Choose..." entry. A
  // current value that is not among the choices stays selectable, marked
  // with `missingText`, so a stored rule is never changed by opening it.
  // With `judged` (the default) such a value counts as a reference to
  // something that no longer exists; without it (the choices could not be
  // known, say the items of a device that is not connected) it does not.
  const choiceSelect = (choices, current, onChange, { missingText = '', placeholder = true, className, label, judged = true } = {}) => {
    const select = el('select', { className, 'aria-label': label });
    if (placeholder) select.append(el('option', { value: '', text: T('Choose...') }));
    const values = new Set();
    for (const [value, label] of choices) {
      values.add(String(value));
      select.append(el('option', { value: String(value), text: label }));
    }
    if (current !== undefined && current !== null && current !== '' && !values.has(String(current))) {
      // A reference the hub does not have is named by its kind: its id means nothing to the user.
      const label = missingText || String(current);
      select.append(el('option', { value: String(current), text: label, 'data-missing': judged && Boolean(missingText) ? 'true' : null }));
    }
    select.value = current === undefined || current === null ? '' : String(current);
    select.addEventListener('change', () => onChange(select.value));
    return select;
  };

  // --- Look-ups -----------------------------------------------------------------
  const cache = new Map();
  const once = (key, load) => {
    if (!cache.has(key)) {
      const promise = Promise.resolve().then(load).then((value) => value || []);
      promise.catch(() => cache.delete(key));
      cache.set(key, promise);
    }
    return cache.get(key);
  };
  const fetchList = async (url) => {
    const response = await fetch(url, { headers: { Accept: 'application/json' }, credentials: 'same-origin' });
    if (!response.ok) throw new Error(String(response.status));
    const list = await response.json();
    return Array.isArray(list) ? list : [];
  };
  const lookups = {
    triggerDevices: () => once('td', () => page.call('get_trigger_devices')),
    triggerItems: (deviceId) => once(`ti/${deviceId}`, () => page.call('get_trigger_items', deviceId)),
    actionDevices: () => once('ad', () => page.call('get_action_devices')),
    actionItems: (deviceId) => once(`ai/${deviceId}`, () => page.call('get_action_items', deviceId)),
    states: () => once('states', () => page.call('list_states')),
    rooms: () => once('rooms', () => page.call('list_rooms_for_rules')),
    sounds: () => once('sounds', () => fetchList(document.querySelector('[data-sounds-url]').dataset.soundsUrl)),
    images: () => once('images', () => fetchList(document.querySelector('[data-images-url]').dataset.imagesUrl)),
  };

  // --- Values -------------------------------------------------------------------
  // What a value input offers: {type: "bool" | "int" | "float" | "selection" |
  // "str" | "any", options: [[value, label]], true_name, false_name, min, max, step}.
  const fromDescriptor = (descriptor) => {
    if (!descriptor) return { type: 'any' };
    const shape = { ...descriptor };
    if (descriptor.type === 'selection') shape.options = (descriptor.options || []).map((o) => [o.id, o.name]);
    return shape;
  };
  const fromStateType = (stateType) => ({ type: ['bool', 'int', 'float'].includes(stateType) ? stateType : 'str' });

  // Text typed where any JSON value fits: JSON when it reads as JSON
  // (numbers, true, false, null, quoted text), otherwise the text itself.
  const anyValue = (text) => {
    try {
      return JSON.parse(text);
    } catch {
      return text;
    }
  };
  const anyText = (value) => (typeof value === 'string' ? value : value === undefined ? '' : JSON.stringify(value));

  const valueInput = (shape, current, onChange) => {
    if (shape.type === 'bool') {
      const select = choiceSelect([['true', shape.true_name || T('True')], ['false', shape.false_name || T('False')]],
        current === true ? 'true' : current === false ? 'false' : '', (value) => onChange(value === '' ? null : value === 'true'));
      select.classList.add('value-input');
      return select;
    }
    if (shape.type === 'selection') {
      const select = choiceSelect(shape.options || [], current, (value) => onChange(value));
      select.classList.add('value-input');
      return select;
    }
    if (shape.type === 'int' || shape.type === 'float') {
      const input = el('input', {
        type: 'number', className: 'value-input', min: shape.min, max: shape.max,
        step: shape.step ?? (shape.type === 'int' ? 1 : 'any'),
      });
      input.value = typeof current === 'number' ? String(current) : '';
      input.addEventListener('input', () => {
        if (input.value === '') return onChange(null);
        const number = Number(input.value);
        onChange(shape.type === 'int' ? Math.trunc(number) : number);
      });
      const unit = shape.unit ? el('span', { className: 'unit', text: shape.unit }) : null;
      return unit ? el('span', { className: 'value-with-unit' }, input, unit) : input;
    }
    const input = el('input', { type: 'text', className: 'value-input' });
    input.value = shape.type === 'str' ? (current ?? '') : anyText(current);
    input.addEventListener('input', () => onChange(shape.type === 'str' ? input.value : anyValue(input.value)));
    return input;
  };

  const OPERATORS = [['equals', 'Is'], ['not_equals', 'Is not'], ['greater_than', 'Is greater than'], ['less_than', 'Is less than']];
  const operatorSelect = (object) => {
    if (!object.operator) object.operator = 'equals';
    return choiceSelect(OPERATORS.map(([value, label]) => [value, T(label)]), object.operator,
      (value) => { object.operator = value || 'equals'; }, { placeholder: false, className: 'operator', label: T('Operator') });
  };

  const removeButton = (text, onClick) => el('button', { type: 'button', className: 'button remove', text: T(text), onclick: onClick });

  // --- Device → item → attribute -------------------------------------------------
  // Fills `box` with the pickers of a watched device value. `object` holds
  // device_id and item_id; attributeOf(item) and setAttribute(id, descriptor)
  // read and set the chosen attribute; `valueSlot(descriptor)` builds the
  // rest; `itemFilter` picks the items offered; `note(item)` is a hint below.
  const devicePicker = (box, object, { attributeOf, setAttribute, allowAny, itemChanged, valueSlot, itemFilter = () => true, note }) => {
    const draw = async () => {
      box.replaceChildren(el('span', { className: 'hint', text: '…' }));
      let devices = [];
      let items = [];
      // A device that lists no items (not connected yet) cannot tell a missing one.
      let itemsKnown = false;
      try {
        devices = await lookups.triggerDevices();
        if (object.device_id) {
          const all = await lookups.triggerItems(object.device_id);
          itemsKnown = all.length > 0;
          items = all.filter(itemFilter);
        }
      } catch (error) {
        page.showError(error);
      }
      const item = items.find((candidate) => candidate.id === object.item_id);
      const attributes = item ? item.attributes || [] : [];
      const current = attributeOf(item);
      const descriptor = attributes.find((a) => a.id === current);
      const parts = [
        labelled(T('Device'), required(choiceSelect(devices.map((d) => [d.id, T(d.name)]), object.device_id, (value) => {
          object.device_id = value;
          object.item_id = '';
          setAttribute(null, null);
          render();
        }, { missingText: T('Missing device'), className: 'device-select' }))),
      ];
      if (object.device_id) {
        parts.push(labelled(T('Item'), required(choiceSelect(items.map((i) => [i.id, i.name]), object.item_id, (value) => {
          object.item_id = value;
          setAttribute(null, null);
          if (itemChanged) itemChanged(items.find((candidate) => candidate.id === value));
          render();
        }, { missingText: T('Missing item'), className: 'item-select', judged: itemsKnown }))));
      }
      if (item) {
        const choices = attributes.map((a) => [a.id, a.name]);
        const select = choiceSelect(choices, current, (value) => {
          setAttribute(value || null, attributes.find((a) => a.id === value) || null);
          render();
        }, { placeholder: allowAny, className: 'attribute-select' });
        if (allowAny) select.options[0].textContent = T('Any change');
        else required(select);
        parts.push(labelled(T('Attribute'), select));
      }
      if (item && (descriptor || current)) parts.push(...valueSlot(descriptor));
      if (item && note) parts.push(el('p', { className: 'hint picker-note', text: note(item) }));
      box.replaceChildren(...parts);
    };
    const render = () => track(draw());
    render();
  };

  // --- Conditions -------------------------------------------------------------------
  const TIME_FIELDS = [['hour', 'Hours', 0, 23], ['minute', 'Minutes', 0, 59], ['day', 'Day(s) of month', 1, 31],
    ['month', 'On the Month(s)', 1, 12], ['year', 'Year', 2000, 3000]];
  const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
  const MAX_WAIT = 86400;

  const CONDITION_KINDS = [
    ['device', 'Device value'], ['event', 'Event value'], ['time', 'Time of day'], ['state', 'State'],
    ['room_property', 'Room property'], ['delay', 'Wait'],
  ];
  const newCondition = (type) => {
    switch (type) {
      case 'device': return { operator: 'equals', type, device_id: '', item_id: '', attribute: '', value: null };
      case 'event': return { operator: 'equals', type, event_path: '', value: null };
      case 'time': return { operator: 'equals', type, year: '*', month: '*', day: '*', hour: '*', minute: '*', day_of_week: '*' };
      case 'state': return { operator: 'equals', type, state_id: '', value: null };
      case 'room_property': return { operator: 'equals', type, room_id: '', property_key: '', value: null };
      default: return { type: 'delay', seconds: 0 };
    }
  };

  const conditionKindLabel = (condition) => T((CONDITION_KINDS.find(([k]) => k === condition.type) || [0, condition.type])[1]);

  // Why `condition` cannot be evaluated as it stands: the fields its kind
  // needs; null when it is complete. The page's marked controls are checked
  // beside it (rule editor), so this covers what may not be rendered yet.
  // A compared value must be given: a condition without one never holds.
  const noValue = (value) => value === null || value === undefined || value === '';
  const conditionIncomplete = (condition) => {
    switch (condition.type) {
      case 'device': return !condition.device_id || !condition.item_id || !condition.attribute || noValue(condition.value);
      // Typed as JSON, "null" is a value of an event.
      case 'event': return !String(condition.event_path ?? '').trim() || condition.value === undefined || condition.value === '';
      case 'state': return !condition.state_id || noValue(condition.value);
      case 'room_property': return !condition.room_id || !condition.property_key || noValue(condition.value);
      default: return false;
    }
  };

  const stateChoices = async () => (await lookups.states()).filter((s) => !s.room);

  // One state picker and its typed value. `valueKey` is the field the value
  // goes to; `between()` gives what stands between the state and its value
  // (the operator, say), `after()` what follows; `valueRequired` marks the value.
  const statePicker = (box, object, { valueKey = 'value', withValue = true, valueRequired = false, between, after } = {}) => {
    const draw = async () => {
      let states = [];
      try {
        states = await stateChoices();
      } catch (error) {
        page.showError(error);
      }
      const state = states.find((s) => s.id === object.state_id);
      const select = required(choiceSelect(states.map((s) => [s.id, s.name]), object.state_id, (value) => {
        object.state_id = value;
        render();
      }, { missingText: T('Missing state'), className: 'state-select' }));
      const parts = [labelled(T('State'), select)];
      if (!states.length) parts.push(el('span', { className: 'hint', text: T('No states yet') }));
      if (between) parts.push(between());
      if (withValue && object.state_id) {
        const input = valueInput(state ? fromStateType(state.state_type) : { type: 'any' },
          object[valueKey], (value) => { object[valueKey] = value; });
        parts.push(labelled(T('Value'), valueRequired ? required(input) : input));
      }
      if (after) parts.push(...after());
      box.replaceChildren(...parts);
    };
    const render = () => track(draw());
    render();
  };

  // Room → property pickers; `withValue` adds the compared value, with
  // `between()` (the operator) before it.
  const roomPicker = (box, object, { withValue, between }) => {
    const draw = async () => {
      let rooms = [];
      try {
        rooms = await lookups.rooms();
      } catch (error) {
        page.showError(error);
      }
      const room = rooms.find((r) => r.id === object.room_id);
      const properties = room ? room.properties || [] : [];
      const property = properties.find((p) => p.key === object.property_key);
      const parts = [labelled(T('Room'), required(choiceSelect(rooms.map((r) => [r.id, r.name]), object.room_id, (value) => {
        object.room_id = value;
        object.property_key = '';
        render();
      }, { missingText: T('Missing room'), className: 'room-select' })))];
      if (!rooms.length) parts.push(el('span', { className: 'hint', text: T('No properties available') }));
      if (object.room_id) {
        parts.push(labelled(T('Room property'), required(choiceSelect(
          properties.map((p) => [p.key, `${T(p.label_key || p.key)}${p.unit ? ` (${p.unit})` : ''}`]),
          object.property_key, (value) => { object.property_key = value; render(); }, { className: 'property-select' }))));
      }
      if (withValue && object.property_key) {
        if (between) parts.push(between());
        parts.push(labelled(T('Value'), required(valueInput(property ? fromStateType(property.type) : { type: 'any' },
          object.value, (value) => { object.value = value; }))));
      }
      box.replaceChildren(...parts);
    };
    const render = () => track(draw());
    render();
  };

  const timeFieldInput = (object, key, min, max) => {
    const input = el('input', { type: 'number', min, max, step: 1, placeholder: T('any'), className: `time-${key}` });
    input.value = object[key] === '*' || object[key] === undefined ? '' : String(object[key]);
    input.addEventListener('input', () => { object[key] = input.value === '' ? '*' : Math.trunc(Number(input.value)); });
    return input;
  };

  const conditionBody = (condition) => {
    const box = el('div', { className: 'condition-body' });
    switch (condition.type) {
      case 'device': {
        const slot = el('div', { className: 'picker' });
        devicePicker(slot, condition, {
          attributeOf: () => condition.attribute,
          setAttribute: (id) => { condition.attribute = id || ''; },
          allowAny: false,
          valueSlot: (descriptor) => [operatorSelect(condition),
            labelled(T('Value'), required(valueInput(fromDescriptor(descriptor), condition.value, (value) => { condition.value = value; })))],
        });
        box.append(slot);
        break;
      }
      case 'event': {
        const path = el('input', { type: 'text', className: 'event-path', placeholder: 'motion' });
        path.value = condition.event_path || '';
        path.addEventListener('input', () => { condition.event_path = path.value; });
        box.append(labelled(T('Path in the event'), required(path)), operatorSelect(condition),
          labelled(T('Value'), required(valueInput({ type: 'any' }, condition.value, (value) => { condition.value = value; }))));
        break;
      }
      case 'time': {
        box.append(operatorSelect(condition));
        for (const [key, label, min, max] of TIME_FIELDS) box.append(labelled(T(label), timeFieldInput(condition, key, min, max)));
        box.append(labelled(T('Weekday(s)'), choiceSelect(WEEKDAYS.map((day, index) => [index + 1, T(day)]),
          condition.day_of_week === '*' ? '' : condition.day_of_week,
          (value) => { condition.day_of_week = value === '' ? '*' : Number(value); }, { className: 'time-day_of_week' })));
        break;
      }
      // What is tested comes first, then the operator, then the value.
      case 'state': {
        const slot = el('div', { className: 'picker' });
        box.append(slot);
        statePicker(slot, condition, { valueRequired: true, between: () => operatorSelect(condition) });
        break;
      }
      case 'room_property': {
        const slot = el('div', { className: 'picker' });
        box.append(slot);
        roomPicker(slot, condition, { withValue: true, between: () => operatorSelect(condition) });
        break;
      }
      case 'delay': {
        const seconds = el('input', { type: 'number', min: 0, step: 'any', className: 'delay-seconds' });
        seconds.value = String(condition.seconds ?? 0);
        seconds.addEventListener('input', () => {
          const number = Number(seconds.value || 0);
          condition.seconds = Number.isFinite(number) ? Math.max(0, number) : 0;
        });
        box.append(labelled(T('Wait for'), seconds), el('span', { className: 'unit', text: T('Seconds') }),
          el('p', { className: 'hint', text: T('Waits over 24 hours will be shortened to 24 hours when saved. Wait is for short pauses within a rule; for a set day or time, use Time.') }));
        break;
      }
      default:
        box.append(el('code', { text: JSON.stringify(condition) }));
    }
    return box;
  };

  // The editor of one list of condition groups, changed in place. Groups are
  // alternatives (or); the conditions of a group must all hold (and).
  const conditionGroupsEditor = (groups) => {
    const root = el('div', { className: 'condition-groups' });
    const kindSelect = () => choiceSelect(CONDITION_KINDS.map(([kind, label]) => [kind, T(label)]), 'device', () => {},
      { placeholder: false, className: 'condition-kind', label: T('Condition type') });
    const render = () => {
      root.replaceChildren();
      groups.forEach((group, groupIndex) => {
        if (groupIndex > 0) root.append(el('div', { className: 'group-joiner', text: T('Or') }));
        const box = el('div', { className: 'condition-group' });
        group.forEach((condition, index) => {
          if (index > 0) box.append(el('div', { className: 'condition-joiner', text: T('And') }));
          const node = el('div', { className: 'condition', 'data-type': condition.type },
            el('span', { className: 'kind', text: conditionKindLabel(condition) }),
            conditionBody(condition),
            removeButton('Remove Condition', () => { group.splice(index, 1); render(); }));
          nodeOf.set(condition, node);
          box.append(node);
        });
        const kind = kindSelect();
        box.append(el('div', { className: 'condition-adder' }, kind,
          el('button', { type: 'button', className: 'button add-condition', text: T(group.length ? 'Add Another Condition' : 'Add Condition'),
            onclick: () => { group.push(newCondition(kind.value)); render(); } }),
          removeButton('Remove Group', () => { groups.splice(groupIndex, 1); render(); })));
        root.append(box);
      });
      root.append(el('button', { type: 'button', className: 'button add-group', text: T(groups.length ? 'Add Another Condition Group' : 'Add Condition Group'),
        onclick: () => { groups.push([]); render(); } }));
    };
    render();
    return root;
  };

  // The groups as saved: waits cut to one day.
  const cleanGroups = (groups) => {
    for (const group of groups) {
      for (const condition of group) {
        if (condition.type === 'delay') condition.seconds = Math.min(MAX_WAIT, Number(condition.seconds) || 0);
      }
    }
    return groups;
  };

  window.ruleEditorFields = Object.freeze({
    el, labelled, required, nodeOf, emptyRequired, missingRefs, problemControls, track, settled, choiceSelect, lookups, valueInput, fromDescriptor, fromStateType, anyValue,
    operatorSelect, removeButton, devicePicker, statePicker, roomPicker, timeFieldInput,
    conditionGroupsEditor, cleanGroups, conditionIncomplete, conditionKindLabel, WEEKDAYS,
  });
})();

// The rooms page: create, order and delete rooms, choose what each room shows
// on the dashboard, where its readings come from, how long it stays occupied,
// and which devices belong to it. Everything goes through the room group of
// the page API; the page re-reads the rooms after every change.
(() => {
  'use strict';
  const page = window.hubPage;
  const { el } = page;
  const { act } = window.listPages;
  const T = page.gettext;

  // Property keys with their label ids, in display order.
  const PROPERTIES = [
    ['temperature', 'Temperature'], ['humidity', 'Humidity'], ['co2', 'CO₂'], ['pm25', 'PM2.5'],
    ['voc', 'VOC'], ['light_level', 'Light level'], ['occupancy', 'Occupancy'],
  ];
  const AVERAGED = PROPERTIES.filter(([key]) => key !== 'occupancy');
  // Items that belong to no room: the hub itself and the keys.
  const UNPLACEABLE = new Set(['hub', 'key']);

  const state = { rooms: [], memberships: [], options: {}, items: [] };
  const list = document.getElementById('room-list');
  const itemKey = (deviceId, itemId) => `${deviceId}/${itemId}`;

  // --- Edits ---------------------------------------------------------------
  // The list says it is busy from the call until it shows the rooms again.
  const edit = async (method, args, fallback) => {
    list.setAttribute('aria-busy', 'true');
    const reply = await act(method, args, { fallback });
    await refresh();
    return reply;
  };

  const moveRoom = (index, step) => {
    const ids = state.rooms.map((room) => room.id);
    const [moved] = ids.splice(index, 1);
    ids.splice(index + step, 0, moved);
    return edit('reorder_rooms', [ids], 'Failed to reorder rooms');
  };

  const deleteRoom = async (room, members) => {
    const question = members.length
      ? page.format(T('This room has {count} item(s). They will become unassigned. Delete anyway?'), { count: members.length })
      : page.format(T('Delete {name}?'), { name: room.name });
    if (!(await page.confirm(question))) return;
    await edit('delete_room', [room.id], 'Failed to delete room');
  };

  const moveItem = (room, members, index, step) => {
    const ordered = members.map((m) => ({ device_id: m.device_id, item_id: m.item_id }));
    const [moved] = ordered.splice(index, 1);
    ordered.splice(index + step, 0, moved);
    return edit('reorder_room_items', [room.id, ordered], 'Failed to reorder items');
  };

  // --- One room ------------------------------------------------------------
  const moveButtons = (index, count, move) => [
    el('button', { type: 'button', className: 'button move-up', text: '↑', title: T('Move up'), 'aria-label': T('Move up'),
      disabled: index === 0, onclick: () => move(-1) }),
    el('button', { type: 'button', className: 'button move-down', text: '↓', title: T('Move down'), 'aria-label': T('Move down'),
      disabled: index === count - 1, onclick: () => move(1) }),
  ];

  const dashboardChoices = (room) => {
    const chosen = new Set(room.dashboard_properties || []);
    const boxes = PROPERTIES.map(([key, label]) => {
      const box = el('input', { type: 'checkbox', value: key, checked: chosen.has(key) });
      return el('label', { className: 'choice', 'data-property': key }, box, ` ${T(label)}`);
    });
    const fieldset = el('fieldset', { className: 'dashboard-properties' }, el('legend', { text: T('Shown on the dashboard') }), ...boxes);
    fieldset.addEventListener('change', () => {
      const keys = [...fieldset.querySelectorAll('input:checked')].map((box) => box.value);
      edit('set_room_dashboard_properties', [room.id, keys], 'Failed to save dashboard properties');
    });
    return fieldset;
  };

  const timeoutControl = (room) => {
    const input = el('input', { type: 'number', className: 'timeout-input', min: '1', max: '60', step: '1',
      'aria-label': T('Minutes') });
    input.value = String(room.occupancy_timeout_minutes);
    const save = (event) => {
      event.preventDefault();
      const minutes = input.value.trim() === '' ? null : Number(input.value);
      edit('set_room_occupancy_timeout', [room.id, minutes], 'Failed to save occupancy timeout');
    };
    return el('form', { className: 'occupancy-timeout inline-form', onsubmit: save, novalidate: true },
      el('label', { text: `${T('Timeout')} (${T('Minutes')})` }), input,
      el('button', { type: 'submit', className: 'button', text: T('Save') }));
  };

  const sourceControls = (room) => {
    const options = state.options[room.id] || {};
    const sources = room.property_sources || {};
    const rows = [];
    for (const [key, label] of AVERAGED) {
      const candidates = options[key] || [];
      if (!candidates.length) continue;
      const select = el('select', { 'data-property': key, 'aria-label': T(label) },
        el('option', { value: '', text: T('Average') }),
        ...candidates.map((c) => el('option', { value: itemKey(c.device_id, c.item_id), text: c.name || c.item_id })));
      const source = sources[key] || {};
      select.value = source.mode === 'item' ? itemKey(source.device_id, source.item_id) : '';
      select.addEventListener('change', () => {
        const picked = candidates.find((c) => itemKey(c.device_id, c.item_id) === select.value);
        const chosen = picked ? { mode: 'item', device_id: picked.device_id, item_id: picked.item_id } : { mode: 'average' };
        edit('set_room_property_source', [room.id, key, chosen], 'Failed to save property source');
      });
      rows.push(el('label', { className: 'source-row' }, el('span', { text: T(label) }), select));
    }
    return el('fieldset', { className: 'property-sources' }, el('legend', { text: T('Property sources') }),
      ...(rows.length ? rows : [el('p', { className: 'empty', text: T('No properties available') })]));
  };

  const memberList = (room, members) => {
    const names = new Map(state.items.map((item) => [itemKey(item.device_id, item.item_id), item.name]));
    const rows = members.map((m, index) => el('li', { className: 'member', 'data-device-id': m.device_id, 'data-item-id': m.item_id },
      el('span', { className: 'member-name', text: names.get(itemKey(m.device_id, m.item_id)) || m.item_id }),
      ...moveButtons(index, members.length, (step) => moveItem(room, members, index, step)),
      el('button', { type: 'button', className: 'button member-remove', text: T('Remove from room'),
        onclick: () => edit('assign_item_to_room', [m.device_id, m.item_id], 'Failed to assign item') })));

    const placed = new Set(state.memberships.map((m) => itemKey(m.device_id, m.item_id)));
    const free = state.items.filter((item) => !UNPLACEABLE.has(item.type) && !placed.has(itemKey(item.device_id, item.item_id)));
    const select = el('select', { className: 'member-choice', 'aria-label': T('Add to room') },
      el('option', { value: '', text: T('Choose...') }),
      ...free.map((item) => el('option', { value: itemKey(item.device_id, item.item_id), text: item.name || item.item_id })));
    const add = (event) => {
      event.preventDefault();
      const item = free.find((candidate) => itemKey(candidate.device_id, candidate.item_id) === select.value);
      if (item) edit('assign_item_to_room', [item.device_id, item.item_id, room.id], 'Failed to assign item');
    };
    return el('fieldset', { className: 'room-members' }, el('legend', { text: T('Devices') }),
      rows.length ? el('ul', { className: 'members' }, ...rows) : el('p', { className: 'empty', text: T('No devices in this room') }),
      free.length ? el('form', { className: 'inline-form member-add', onsubmit: add }, select,
        el('button', { type: 'submit', className: 'button', text: T('Add to room') })) : null);
  };

  const roomEditor = (room, index) => {
    const members = state.memberships.filter((m) => m.room_id === room.id)
      .sort((a, b) => a.sort_order - b.sort_order);
    return el('section', { className: 'room room-editor', 'data-room-id': room.id, 'aria-label': room.name },
      el('header', { className: 'room-header' },
        el('h3', { className: 'room-name', text: room.name }),
        el('div', { className: 'row-actions' },
          ...moveButtons(index, state.rooms.length, (step) => moveRoom(index, step)),
          el('button', { type: 'button', className: 'button room-delete', text: T('Delete'),
            onclick: () => deleteRoom(room, members) }))),
      el('div', { className: 'room-settings' }, dashboardChoices(room), sourceControls(room), timeoutControl(room)),
      memberList(room, members));
  };

  const render = () => {
    const nodes = state.rooms.map(roomEditor);
    if (!nodes.length) nodes.push(el('p', { className: 'empty', text: T('No rooms yet') }));
    list.replaceChildren(...nodes);
  };

  // --- Reads -----------------------------------------------------------------
  const refresh = async () => {
    if (!page.hasApi()) return;
    try {
      const [rooms, items] = await Promise.all([page.call('list_rooms', true), page.call('get_all_items_info')]);
      if (rooms && Array.isArray(rooms.rooms)) {
        state.rooms = rooms.rooms;
        state.memberships = rooms.memberships || [];
        state.options = rooms.property_options || {};
      }
      state.items = Array.isArray(items) ? items : [];
      render();
    } catch (error) {
      page.showError(error);
    } finally {
      list.setAttribute('aria-busy', 'false');
    }
  };

  document.getElementById('room-create').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = document.getElementById('room-create-name');
    const reply = await edit('create_room', [input.value], 'Failed to create room');
    if (reply) input.value = '';
  });
  window.eventBus.subscribe('devices_updated', () => refresh());
  refresh();
})();

// The dashboard: system switches, and one card per device item grouped by
// room with the room's readings. Everything is read and changed through the
// page API; forwarded hub events keep the cards current without a reload.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;

  // Display modes of air monitors: label id and the value the device takes.
  const DISPLAY_MODES = [
    ['score', 'score'], ['clock', 'clock'], ['temperature', 'temp'], ['humidity', 'humid'],
    ['co2', 'co2'], ['voc', 'voc'], ['pm2.5', 'pm25'],
  ];
  // Readings of sensors and rooms: key, label id, unit.
  const READINGS = [
    ['temperature', 'Temperature', '°C'], ['humidity', 'Humidity', '%'], ['co2', 'CO₂', 'ppm'],
    ['pm25', 'PM2.5', 'µg/m³'], ['voc', 'VOC', 'ppb'], ['light_level', 'Light level', 'lx'],
    ['score', 'score', ''], ['occupancy', 'Occupancy', ''],
  ];
  const HIDDEN_TYPES = new Set(['hub', 'mobile', 'key']);
  const TOGGLEABLE = new Set(['light', 'plug', 'screen', 'sensor']);

  const state = {
    items: [],
    rooms: { rooms: [], memberships: [], readings: {} },
    deviceTypes: {},
    liveReadings: {}, // "device/item" → readings from sensor events
    colorGroups: null,
    integrations: new Set(),
    // What the user is in the middle of, kept across re-renders.
    modeChoice: {}, // "device/item" → chosen display mode
    openPicker: null, // "device/item" whose colour picker is open
  };
  const keyOf = (deviceId, itemId) => `${deviceId}/${itemId}`;

  const { el } = page;

  const formatReading = (key, value, unit) => {
    if (value === null || value === undefined) return '–';
    if (key === 'occupancy') return value ? T('Present') : T('Empty');
    const number = typeof value === 'number' && !Number.isInteger(value) ? value.toFixed(1) : String(value);
    return unit ? `${number} ${unit}` : number;
  };

  // --- Commands --------------------------------------------------------------
  // Runs a dashboard command; a refused one shows its message.
  const command = async (item, method, ...args) => {
    try {
      const reply = await page.call(method, item.device_id, item.item_id, ...args);
      if (!reply || !reply.success) {
        const failed = method === 'toggle_item' ? T('Toggle failed') : T('Failed');
        page.notify((reply && reply.message) || failed, 'error');
        if (state.deviceTypes[item.device_id] === 'divoom') {
          page.notify(T('Your Pixoo is not responding to the app. Please unplug the display, wait a few seconds, then plug it back in.'), 'warning', 10000);
        }
      }
    } catch (error) {
      page.showError(error);
    }
    await refreshItems();
  };

  // --- Cards -------------------------------------------------------------------
  const readingsOf = (item) => ({ ...item, ...(state.liveReadings[keyOf(item.device_id, item.item_id)] || {}) });

  const controlsUsable = (item) =>
    page.hasApi() && (item.is_connected || state.deviceTypes[item.device_id] === 'awair');

  const toggleControl = (item, usable) => {
    if (!TOGGLEABLE.has(item.type) || !('is_on' in item)) return null;
    const on = item.is_on === true;
    // The item's name first: a list of switches read out is told apart by it.
    const label = `${item.name || item.item_id}: ${on ? T('Turn off') : T('Turn on')}`;
    return el('button', {
      type: 'button', className: 'switch item-toggle', role: 'switch',
      'aria-checked': on ? 'true' : 'false', 'aria-label': label,
      disabled: !usable, onclick: () => command(item, 'toggle_item'),
    });
  };

  const brightnessControl = (item, usable) => {
    if (!('brightness' in item) || !item.supports_brightness) return null;
    const input = el('input', {
      type: 'range', min: '0', max: '100', step: '1', className: 'brightness',
      value: String(Math.round(item.brightness || 0)), disabled: !usable, 'aria-label': T('Brightness'),
    });
    input.addEventListener('change', () => command(item, 'set_item_brightness', Number(input.value)));
    return el('label', { className: 'control' }, el('span', { text: T('Brightness') }), input);
  };

  const colorControl = (item, usable) => {
    if (item.type !== 'light' || !item.supports_color_xy) return null;
    const key = keyOf(item.device_id, item.item_id);
    const holder = el('div', { className: 'color-popover', hidden: true });
    const show = () => {
      holder.replaceChildren(page.colorPicker(state.colorGroups, (hex) => {
        state.openPicker = null;
        holder.hidden = true;
        command(item, 'set_light_color', hex);
      }));
      holder.hidden = false;
    };
    const button = el('button', {
      type: 'button', className: 'button color-button', disabled: !usable, 'aria-expanded': 'false',
      onclick: async () => {
        if (state.openPicker === key) {
          state.openPicker = null;
          holder.hidden = true;
          return;
        }
        try {
          if (!state.colorGroups) state.colorGroups = await page.call('get_colors_grouped');
        } catch (error) { page.showError(error); return; }
        // The card may have been redrawn meanwhile: draw again with the picker open.
        state.openPicker = key;
        render();
      },
    }, el('span', { className: 'color-chip', style: `background:${item.icon_color || 'transparent'}` }), T('Color'));
    if (usable && state.openPicker === key && state.colorGroups) show();
    return el('div', { className: 'control' }, button, holder);
  };

  const temperatureControl = (item, usable) => {
    if (item.type !== 'light' || !item.supports_color_temperature) return null;
    const input = el('input', {
      type: 'range', className: 'color-temperature', min: String(item.mirek_min ?? 153), max: String(item.mirek_max ?? 500),
      step: '1', value: String(item.color_temperature ?? item.mirek_min ?? 153), disabled: !usable,
      'aria-label': T('mirek'),
    });
    input.addEventListener('change', () => command(item, 'set_light_color_temperature', Number(input.value)));
    return el('label', { className: 'control control-temperature' },
      el('span', { text: T('Cool') }), input, el('span', { text: T('Warm') }));
  };

  const modeControl = (item, usable) => {
    if (!item.supports_display_mode) return null;
    const key = keyOf(item.device_id, item.item_id);
    const select = el('select', { className: 'display-mode', disabled: !usable, 'aria-label': T('Set Mode') },
      ...DISPLAY_MODES.map(([label, value]) => el('option', { value, text: T(label) })));
    if (state.modeChoice[key]) select.value = state.modeChoice[key];
    select.addEventListener('change', () => { state.modeChoice[key] = select.value; });
    const button = el('button', {
      type: 'button', className: 'button', disabled: !usable, text: T('Set Mode'),
      onclick: () => command(item, 'set_item_display_mode', select.value),
    });
    return el('div', { className: 'control' }, select, button);
  };

  const readingsList = (item) => {
    const values = readingsOf(item);
    const rows = READINGS.filter(([key]) => values[key] !== undefined && values[key] !== null).map(([key, label, unit]) =>
      el('div', { className: 'reading', 'data-reading': key },
        el('dt', { text: T(label) }), el('dd', { text: formatReading(key, values[key], unit) })));
    if (values.contact !== undefined && values.contact !== null) {
      rows.push(el('div', { className: 'reading', 'data-reading': 'contact' },
        el('dt', { text: T('Connected') }), el('dd', { text: values.contact ? T('On') : T('Off') })));
    }
    return rows.length ? el('dl', { className: 'readings' }, ...rows) : null;
  };

  const card = (item) => {
    const usable = controlsUsable(item);
    const hasOn = 'is_on' in item && item.is_on !== null && item.is_on !== undefined;
    const deviceType = state.deviceTypes[item.device_id];
    const header = el('header', { className: 'card-header' },
      item.type === 'light' ? el('span', { className: 'icon-dot', style: `background:${item.icon_color || 'var(--muted)'}` }) : null,
      el('h3', { className: 'card-title', text: item.name || item.item_id }),
      item.is_connected ? null : el('span', { className: 'badge badge-offline', text: T('Offline') }));
    const body = el('div', { className: 'card-body' },
      hasOn ? el('span', { className: 'card-state', text: item.is_on ? T('On') : T('Off') }) : null,
      toggleControl(item, usable));
    const node = el('article', {
      className: `card card-${item.type}${item.is_connected ? '' : ' card-offline'}`,
      'data-device-id': item.device_id, 'data-item-id': item.item_id, 'data-type': item.type,
      'data-on': hasOn ? String(item.is_on) : null,
    }, header, body,
      brightnessControl(item, usable), colorControl(item, usable), temperatureControl(item, usable),
      modeControl(item, usable), readingsList(item));
    if (deviceType === 'virtual_screen') {
      node.append(el('button', {
        type: 'button', className: 'button view-screen', disabled: !page.hasApi(), text: T('View screen'),
        onclick: () => page.call('open_virtual_screen_viewer', item.item_id).then((reply) => {
          if (reply && reply.success === false) page.notify(reply.error || T('Failed to open viewer'), 'error');
        }, page.showError),
      }));
    }
    if (deviceType === 'awair' && !item.is_connected) {
      node.append(el('p', { className: 'hint', text: T('Display controls still work. Sensor data needs your PC on the same Wi-Fi as this Awair.') }));
    }
    return node;
  };

  // --- Rooms ---------------------------------------------------------------------
  const roomReadings = (room) => {
    const readings = (state.rooms.readings || {})[room.id] || {};
    const rows = (room.dashboard_properties || []).map((key) => {
      const known = READINGS.find(([name]) => name === key);
      const reading = readings[key] || {};
      return el('div', { className: 'reading', 'data-reading': key },
        el('dt', { text: T(known ? known[1] : key) }),
        el('dd', { text: formatReading(key, reading.value, reading.unit ?? (known ? known[2] : '')) }));
    });
    return rows.length ? el('dl', { className: 'readings room-readings' }, ...rows) : null;
  };

  const render = () => {
    const container = document.getElementById('rooms');
    const shown = state.items.filter((item) => !HIDDEN_TYPES.has(item.type));
    const byKey = new Map(shown.map((item) => [keyOf(item.device_id, item.item_id), item]));
    const groups = [];
    const placed = new Set();
    for (const room of state.rooms.rooms || []) {
      const members = (state.rooms.memberships || [])
        .filter((m) => m.room_id === room.id)
        .sort((a, b) => a.sort_order - b.sort_order)
        .map((m) => keyOf(m.device_id, m.item_id))
        .filter((key) => byKey.has(key));
      members.forEach((key) => placed.add(key));
      groups.push({ id: room.id, name: room.name, room, keys: members });
    }
    const rest = shown.map((item) => keyOf(item.device_id, item.item_id)).filter((key) => !placed.has(key));
    if (rest.length) groups.push({ id: '', name: T('Unassigned'), room: null, keys: rest });

    const nodes = [];
    if (!shown.length) {
      const none = state.integrations.size ? 'No Items available, check Settings or join Wifi Network for the device' : 'No devices configured';
      nodes.push(el('p', { className: 'empty', text: T(none) }));
      // Devices come from the links switched on in the settings: say so and lead there.
      const settingsUrl = document.querySelector('.dashboard').dataset.settingsUrl;
      nodes.push(el('p', { className: 'hint empty-help' },
        T('Switch on Philips Hue, Divoom or Awair in the settings to add your devices.'), ' ',
        el('a', { href: settingsUrl, className: 'settings-link', text: T('Open Settings') })));
    } else if (!(state.rooms.rooms || []).length) {
      nodes.push(el('p', { className: 'hint', text: T('Create rooms on the Rooms page') }));
    }
    for (const group of groups) {
      nodes.push(el('section', { className: 'room', 'data-room-id': group.id, 'aria-label': group.name },
        el('header', { className: 'room-header' }, el('h2', { text: group.name }), group.room ? roomReadings(group.room) : null),
        el('div', { className: 'cards' }, ...group.keys.map((key) => card(byKey.get(key))))));
    }
    container.replaceChildren(...nodes);
  };

  // --- Reads -----------------------------------------------------------------------
  let refreshing = null;
  const refreshItems = () => {
    if (!page.hasApi()) return Promise.resolve();
    if (refreshing) return refreshing;
    refreshing = (async () => {
      try {
        const [items, rooms, devices] = await Promise.all([
          page.call('get_all_items_info'), page.call('list_rooms'), page.call('get_available_devices'),
        ]);
        state.items = Array.isArray(items) ? items : [];
        if (rooms && !rooms.error) state.rooms = rooms;
        state.deviceTypes = Object.fromEntries((devices || []).map((device) => [device.id, device.type]));
        render();
      } catch (error) {
        page.showError(error);
      } finally {
        refreshing = null;
      }
    })();
    return refreshing;
  };

  const showStatus = (status) => {
    for (const button of document.querySelectorAll('[data-toggle][data-status]')) {
      const on = Boolean(status && status[button.dataset.status]);
      button.setAttribute('aria-checked', on ? 'true' : 'false');
      // A switch that needs another one on (keys reach nothing while Smart home is off) waits for it.
      const waiting = Boolean(button.dataset.needs) && !(status && status[button.dataset.needs]);
      button.disabled = !page.hasApi() || waiting;
    }
    for (const label of document.querySelectorAll('[data-state-for]')) {
      const on = Boolean(status && status[label.dataset.stateFor]);
      // Switched on, yet nothing to play on: say so rather than "Active".
      const unavailable = on && Boolean(label.dataset.unavailableFor && status[label.dataset.unavailableFor]);
      label.textContent = unavailable ? T(label.dataset.unavailableText)
        : on ? T('Active') : T(label.dataset.offText || 'Inactive');
    }
  };
  const refreshStatus = async () => {
    if (!page.hasApi()) return;
    try {
      showStatus(await page.call('get_system_status'));
    } catch (error) {
      page.showError(error);
    }
  };

  // --- Live updates ------------------------------------------------------------------
  // Item events carry the changed fields of one item; a devices-updated event
  // means the list itself may have changed.
  let pending = null;
  const refreshSoon = () => {
    clearTimeout(pending);
    pending = setTimeout(refreshItems, 150);
  };
  const ITEM_FIELDS = ['is_on', 'brightness', 'color_xy', 'color_temperature', 'color_temperature_valid'];
  const patchItem = (event) => {
    const item = state.items.find((it) => it.device_id === event.device_id && it.item_id === event.item_id);
    if (!item) { refreshSoon(); return; }
    for (const field of ITEM_FIELDS) if (field in event) item[field] = event[field];
    render();
  };
  window.eventBus.subscribe('light', patchItem);
  window.eventBus.subscribe('plug', patchItem);
  window.eventBus.subscribe('sensor', (event) => {
    const key = keyOf(event.device_id, event.item_id);
    const values = { ...(state.liveReadings[key] || {}) };
    for (const [name] of READINGS) if (name in event) values[name] = event[name];
    if ('contact' in event) values.contact = event.contact;
    state.liveReadings[key] = values;
    render();
    refreshSoon(); // room readings follow their sensors
  });
  window.eventBus.subscribe('virtual_screen_updated', (event) => {
    const item = state.items.find((it) => it.device_id === 'virtual_screen' && it.item_id === event.item_id);
    if (item) { item.is_on = event.is_on; render(); }
  });
  window.eventBus.subscribe('devices_updated', () => { refreshSoon(); refreshStatus(); });
  window.eventBus.subscribe('state_changed', refreshSoon);
  window.eventBus.subscribe('settings_changed', refreshStatus);
  // A rule's sound may just have found no output device.
  window.eventBus.subscribe('rule_executed', refreshStatus);

  // --- Start -------------------------------------------------------------------------
  const start = () => {
    for (const badge of document.querySelectorAll('[data-integration]')) state.integrations.add(badge.dataset.integration);
    for (const button of document.querySelectorAll('[data-toggle]')) {
      button.addEventListener('click', async () => {
        try {
          const reply = await page.call(button.dataset.toggle);
          if (reply && !reply.success) page.notify(reply.message || T('Failed'), 'error');
        } catch (error) {
          page.showError(error);
        }
        refreshStatus();
      });
    }
    const update = document.getElementById('update-button');
    if (update) {
      update.disabled = !page.hasApi();
      update.addEventListener('click', async () => {
        const status = document.getElementById('update-status');
        update.disabled = true;
        status.textContent = T('Downloading...');
        try {
          const reply = await page.call('run_update', update.dataset.installerUrl, update.dataset.installerFilename);
          if (!reply || reply.success === false) throw new Error((reply && reply.error) || T('Update failed.'));
          // The installer is not started here: the user runs it.
          status.textContent = page.format(T('The installer was downloaded to %(path)s. Run it to install the update.'),
            { path: reply.path || '' });
        } catch (error) {
          status.textContent = T('Update failed.');
          update.disabled = false;
        }
      });
    }
    if (!page.hasApi()) {
      showStatus(null);
      document.getElementById('rooms').replaceChildren();
      return;
    }
    refreshStatus();
    refreshItems();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();

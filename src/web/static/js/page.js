// Shared script of every hub page: the page-side event bus that forwarded hub
// events arrive on, the page API helper, the forgery-token helper, the page's
// translation map, notices, confirm dialogs, a QR renderer, a colour picker
// and file pickers labelled by the page.
// Plain script, no framework; loaded in <head> before the page's own scripts.
(() => {
  'use strict';

  // --- Event bus ------------------------------------------------------------
  // The hub runs "window.eventBus && window.eventBus.publish(<event>)" in the
  // page for every event it dispatches; subscribers get the event object.
  const subscribers = new Map();
  window.eventBus = Object.freeze({
    publish(event) {
      if (!event || typeof event.type !== 'string') return;
      for (const key of [event.type, '*']) {
        for (const handler of subscribers.get(key) || []) {
          try {
            handler(event);
          } catch (error) {
            console.error('event handler failed', error);
          }
        }
      }
    },
    subscribe(type, handler) {
      if (!subscribers.has(type)) subscribers.set(type, new Set());
      subscribers.get(type).add(handler);
      return () => subscribers.get(type).delete(handler);
    },
  });

  // --- Translation map ------------------------------------------------------
  // Templates fill window.pageTexts with {% transjs %}; ids without an entry
  // are shown as they are.
  const gettext = (id) => {
    const texts = window.pageTexts || {};
    return Object.prototype.hasOwnProperty.call(texts, id) ? texts[id] : id;
  };
  // "%(name)s" and "{name}" placeholders.
  const format = (text, params = {}) =>
    text
      .replace(/%\((\w+)\)s/g, (whole, name) => (name in params ? String(params[name]) : whole))
      .replace(/\{(\w+)\}/g, (whole, name) => (name in params ? String(params[name]) : whole));
  window.gettext = gettext;

  // --- Page API ---------------------------------------------------------------
  // The hub's window defines window.hub.api; a plain browser has none.
  const api = () => (window.hub && window.hub.api) || null;
  const hasApi = () => api() !== null;
  const call = (method, ...args) => {
    const methods = api();
    if (!methods || typeof methods[method] !== 'function') {
      return Promise.reject(new Error(gettext('Something went wrong.')));
    }
    return methods[method](...args);
  };

  // --- Forgery token ---------------------------------------------------------
  const csrfToken = () => {
    const meta = document.querySelector('meta[name="csrf-token"]');
    if (meta && meta.content) return meta.content;
    const cookie = document.cookie.split('; ').find((part) => part.startsWith('csrftoken='));
    return cookie ? decodeURIComponent(cookie.slice('csrftoken='.length)) : '';
  };
  // fetch() on the hub's own origin with the token that unsafe methods need.
  const fetchWithCsrf = (url, options = {}) => {
    const headers = new Headers(options.headers || {});
    headers.set('X-CSRFToken', csrfToken());
    return fetch(url, { ...options, headers, credentials: 'same-origin' });
  };

  // --- Notices and confirm dialogs -------------------------------------------
  // Notices stack at the top of the window, out of the way of the row buttons
  // of the lists; a message already on screen is not shown twice, and only
  // the newest few stay. A notice closes on a click.
  const MAX_NOTICES = 3;
  const notify = (message, kind = 'info', timeoutMs = 5000) => {
    const area = document.getElementById('notices');
    if (!area) return null;
    for (const shown of area.querySelectorAll('.notice')) {
      if (shown.textContent === message && shown.dataset.kind === kind) shown.remove();
    }
    const notice = document.createElement('div');
    notice.className = `notice notice-${kind}`;
    notice.dataset.kind = kind;
    notice.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    notice.textContent = message;
    notice.addEventListener('click', () => notice.remove());
    area.appendChild(notice);
    const shown = area.querySelectorAll('.notice');
    for (let i = 0; i < shown.length - MAX_NOTICES; ++i) shown[i].remove();
    if (timeoutMs > 0) setTimeout(() => notice.remove(), timeoutMs);
    return notice;
  };
  const showError = (error) =>
    notify((error && error.message) || String(error || '') || gettext('Something went wrong.'), 'error');

  // Resolves true when the user confirms. `items` are shown as a list under
  // the message (the rules that use what is being deleted), `after` below it.
  const confirmDialog = (message, { items = [], after = '' } = {}) => {
    const dialog = document.getElementById('confirm-dialog');
    if (!dialog || typeof dialog.showModal !== 'function') {
      return Promise.resolve(window.confirm([message, ...items.map((item) => `• ${item}`), after].filter(Boolean).join('\n')));
    }
    const body = dialog.querySelector('.dialog-message');
    body.replaceChildren(message);
    if (items.length) {
      const list = document.createElement('ul');
      list.className = 'dialog-list';
      for (const item of items) {
        const entry = document.createElement('li');
        entry.textContent = item;
        list.appendChild(entry);
      }
      body.appendChild(list);
    }
    if (after) {
      const tail = document.createElement('p');
      tail.textContent = after;
      body.appendChild(tail);
    }
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
      dialog.returnValue = 'cancel';
      dialog.showModal();
    });
  };

  // --- QR codes ---------------------------------------------------------------
  // Draws a module matrix (rows of 1 = dark, 0 = light, no quiet zone) with a
  // four-module quiet zone, `scale` pixels per module.
  const renderQr = (canvas, modules, scale = 6) => {
    const quiet = 4;
    const size = modules.length;
    const pixels = (size + 2 * quiet) * scale;
    canvas.width = pixels;
    canvas.height = pixels;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, pixels, pixels);
    ctx.fillStyle = '#000000';
    modules.forEach((row, y) =>
      row.forEach((dark, x) => {
        if (dark) ctx.fillRect((x + quiet) * scale, (y + quiet) * scale, scale, scale);
      })
    );
  };

  // --- Colour picker ------------------------------------------------------------
  // `groups` is the grouped colour list ([{family, colors: [{name, hex}]}]);
  // `onPick` gets the chosen "#rrggbb".
  const colorPicker = (groups, onPick) => {
    const picker = document.createElement('div');
    picker.className = 'color-picker';
    for (const group of groups || []) {
      const family = document.createElement('div');
      family.className = 'color-family';
      const title = document.createElement('div');
      title.className = 'color-family-name';
      title.textContent = group.family;
      family.appendChild(title);
      const swatches = document.createElement('div');
      swatches.className = 'color-swatches';
      for (const color of group.colors || []) {
        const swatch = document.createElement('button');
        swatch.type = 'button';
        swatch.className = 'color-swatch';
        swatch.style.background = color.hex;
        swatch.title = color.name;
        swatch.dataset.hex = color.hex;
        swatch.setAttribute('aria-label', color.name);
        swatch.addEventListener('click', () => onPick(color.hex));
        swatches.appendChild(swatch);
      }
      family.appendChild(swatches);
      picker.appendChild(family);
    }
    const custom = document.createElement('div');
    custom.className = 'color-custom';
    const input = document.createElement('input');
    input.type = 'color';
    input.setAttribute('aria-label', gettext('Hex color'));
    const set = document.createElement('button');
    set.type = 'button';
    set.className = 'button';
    set.textContent = gettext('Set');
    set.addEventListener('click', () => onPick(input.value));
    custom.append(input, set);
    picker.appendChild(custom);
    return picker;
  };

  // --- Elements -------------------------------------------------------------------
  // el('button', {className, text, onclick, 'data-x': …}, ...children); false,
  // null and undefined attributes are left out, true ones set empty.
  const el = (tag, attrs = {}, ...children) => {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (name === 'className') node.className = value;
      else if (name === 'text') node.textContent = value;
      else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
      else node.setAttribute(name, value === true ? '' : value);
    }
    for (const child of children) if (child) node.append(child);
    return node;
  };

  // --- Files saved by the desktop window ------------------------------------------
  // Whether the page is in the hub's desktop window, which saves the files a
  // page offers through its own save dialog.
  const inDesktopWindow = () => Boolean(window.hub && window.hub.desktopWindow === true);
  // The notice for a save: {path} written, {error} refused; a cancel says nothing.
  const showSaveOutcome = (outcome) => {
    if (outcome && outcome.path) {
      notify(format(gettext('Saved to %(path)s'), { path: outcome.path }), 'success');
    } else if (outcome && outcome.error) {
      notify(format(gettext('Could not save the file: %(error)s'), { error: outcome.error }), 'error');
    }
  };
  // The window tells how each download of the page ended.
  document.addEventListener('corvanta-download', (event) => {
    try {
      showSaveOutcome(JSON.parse(event.detail));
    } catch (error) {
      // not an outcome of the window
    }
  });

  // --- File pickers ------------------------------------------------------------------
  // A file input draws a button and a status of the browser's own ("Choose
  // Files", "no files selected") in the browser's language, not the page's.
  // An input marked data-file-picker stays in the keyboard order but out of
  // sight: its <label for> of the page is the button, outlined while the input
  // has the focus, and the element its data-file-status names lists the chosen
  // files, or shows that element's data-none text while there are none.
  const OUT_OF_SIGHT = {
    position: 'absolute', width: '1px', height: '1px', margin: '-1px', padding: '0', border: '0',
    overflow: 'hidden', clipPath: 'inset(50%)', whiteSpace: 'nowrap', opacity: '0',
  };
  const filePicker = (input) => {
    if (input.dataset.filePickerReady) return;
    input.dataset.filePickerReady = 'true';
    input.hidden = false;
    Object.assign(input.style, OUT_OF_SIGHT);
    const status = input.dataset.fileStatus ? document.getElementById(input.dataset.fileStatus) : null;
    const showChosen = () => {
      if (!status) return;
      const names = [...(input.files || [])].map((file) => file.name);
      status.textContent = names.length ? names.join(', ') : status.dataset.none || '';
    };
    const showFocus = (on) => {
      for (const label of input.labels || []) {
        label.style.outline = on ? '2px solid var(--accent)' : '';
        label.style.outlineOffset = on ? '2px' : '';
      }
    };
    input.addEventListener('focus', () => showFocus(true));
    input.addEventListener('blur', () => showFocus(false));
    input.addEventListener('change', showChosen);
    // A reset empties the input after its event has run.
    if (input.form) input.form.addEventListener('reset', () => setTimeout(showChosen));
    showChosen();
  };
  document.addEventListener('DOMContentLoaded', () => {
    for (const input of document.querySelectorAll('input[type="file"][data-file-picker]')) filePicker(input);
  });

  window.hubPage = Object.freeze({
    api, hasApi, call, gettext, format, csrfToken, fetchWithCsrf,
    notify, showError, confirm: confirmDialog, renderQr, colorPicker, el,
    inDesktopWindow, showSaveOutcome, filePicker,
  });

  // The skip link's target takes the focus, so the next Tab goes on from the
  // page's content rather than from the navigation.
  document.addEventListener('DOMContentLoaded', () => {
    const content = document.getElementById('content');
    if (content && !content.hasAttribute('tabindex')) content.setAttribute('tabindex', '-1');
  });

  // Pages whose controls need the page API say so with data-needs-page-api;
  // in a plain browser they show the notice and keep their controls disabled.
  document.addEventListener('DOMContentLoaded', () => {
    if (hasApi() || !document.querySelector('[data-needs-page-api]')) return;
    document.body.classList.add('without-page-api');
    const notice = document.getElementById('no-page-api');
    if (notice) notice.hidden = false;
  });
})();

// The keypad sticker designer: the sticker library (create, edit, delete),
// sheet projects (placements with copies, saved by name) and the export of
// the sheet being edited as PNG, a ZIP of PNG pages or PDF. Everything the
// page starts with is embedded as JSON blocks; changes go through the
// designer's JSON routes.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;
  const root = document.getElementById('sticker-designer');
  if (!root) return;

  const readData = (id, fallback) => {
    const node = document.getElementById(id);
    try {
      return node ? JSON.parse(node.textContent) : fallback;
    } catch (error) {
      return fallback;
    }
  };

  const state = {
    stickers: readData('stickers-data', []),
    groups: readData('sticker-groups-data', []),
    projects: readData('projects-data', []),
    images: readData('image-files-data', []),
    colorGroups: readData('color-groups-data', []),
    emptySheet: readData('default-project-data', { stickers: [] }),
    editing: null, // id of the sticker in the editor; '' for a new one
    sheet: null, // {id, name, placements}
  };

  const urls = {
    stickers: root.dataset.stickersUrl,
    sticker: (id) => `${root.dataset.stickersUrl}/${id}`,
    projects: root.dataset.projectsUrl,
    project: (id) => `${root.dataset.projectsUrl}/${id}`,
    export: root.dataset.exportUrl,
  };

  const el = page.el;

  // A JSON route's data; throws with the reply's error text.
  const send = async (url, method, body, failure) => {
    const options = { method, headers: { 'Content-Type': 'application/json' } };
    if (body !== undefined) options.body = JSON.stringify(body);
    const response = await page.fetchWithCsrf(url, options);
    let reply = null;
    try {
      reply = await response.json();
    } catch (error) {
      reply = null;
    }
    if (!response.ok || !reply || !reply.success) {
      throw new Error((reply && reply.error) || T(failure));
    }
    return reply.data;
  };

  const stickerById = (id) => state.stickers.find((sticker) => sticker.id === id);
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

  // --- Previews ----------------------------------------------------------------
  const SCALE = 4; // screen pixels per millimetre
  const drawPreview = (box, sticker) => {
    const turned = sticker.rotate_90;
    const width = turned ? sticker.height_mm : sticker.width_mm;
    const height = turned ? sticker.width_mm : sticker.height_mm;
    box.style.position = 'relative';
    box.style.width = `${width * SCALE}px`;
    box.style.height = `${height * SCALE}px`;
    box.style.background = sticker.bg_color;
    box.style.borderRadius = sticker.rounded_corners ? `${sticker.corner_radius_mm * SCALE}px` : '0';
    box.style.outline = sticker.cut_border ? `${Math.max(1, sticker.cut_border_width_mm * SCALE)}px solid #000` : 'none';
    const img = box.querySelector('img') || box.appendChild(el('img', { alt: '' }));
    const url = sticker.image_url || (state.images.find((image) => image.id === sticker.image_id) || {}).url;
    img.hidden = !url;
    if (url) {
      img.src = url;
      const inset = sticker.icon_inset_mm * SCALE;
      img.style.position = 'absolute';
      img.style.inset = `${inset}px`;
      img.style.width = `calc(100% - ${2 * inset}px)`;
      img.style.height = `calc(100% - ${2 * inset}px)`;
      img.style.objectFit = sticker.icon_fit === 'cover' ? 'cover' : 'contain';
      img.style.objectPosition = `${(sticker.icon_offset_x + 1) * 50}% ${(sticker.icon_offset_y + 1) * 50}%`;
    }
  };

  // --- Library -------------------------------------------------------------------
  const renderLibrary = () => {
    const cards = document.getElementById('sticker-cards');
    cards.replaceChildren();
    if (state.stickers.length === 0) {
      cards.append(el('p', { className: 'empty', text: T('No stickers yet.') }));
      return;
    }
    const groups = new Map();
    for (const sticker of state.stickers) {
      const key = sticker.group || '';
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(sticker);
    }
    const keys = [...groups.keys()].sort((a, b) => (a === '' ? 1 : b === '' ? -1 : a < b ? -1 : a > b ? 1 : 0));
    for (const key of keys) {
      const section = el('div', { className: 'sticker-group' }, el('h3', { text: key || T('No group') }));
      for (const sticker of groups.get(key)) {
        const preview = el('div', { className: 'sticker-preview' });
        drawPreview(preview, sticker);
        section.append(
          el('div', { className: 'sticker-card', 'data-sticker-id': sticker.id },
            preview,
            el('span', { className: 'sticker-name', text: sticker.name }),
            el('button', { type: 'button', className: 'button edit-sticker', text: T('Edit Sticker'),
              onclick: () => openEditor(sticker) }),
            el('button', { type: 'button', className: 'button add-to-sheet', text: T('Add to sheet'),
              onclick: () => addPlacement(sticker.id) }))
        );
      }
      cards.append(section);
    }
    const list = document.getElementById('sticker-group-list');
    list.replaceChildren(...state.groups.map((group) => el('option', { value: group })));
  };

  // --- Editor --------------------------------------------------------------------
  const form = document.getElementById('sticker-form');
  const editor = document.getElementById('sticker-editor');
  const DEFAULTS = {
    name: '', group: '', width_mm: 11, height_mm: 13, image_id: '', bg_color: '#ffffff',
    rounded_corners: true, corner_radius_mm: 1, cut_border: true, cut_border_width_mm: 0.25,
    icon_inset_mm: 0, icon_fit: 'contain', icon_offset_x: 0, icon_offset_y: 0, rotate_90: false,
  };
  const NUMBERS = ['width_mm', 'height_mm', 'corner_radius_mm', 'cut_border_width_mm', 'icon_inset_mm',
    'icon_offset_x', 'icon_offset_y'];
  const FLAGS = ['rounded_corners', 'cut_border', 'rotate_90'];

  const fillImages = () => {
    const select = document.getElementById('sticker-image');
    select.replaceChildren(el('option', { value: '', text: T('No icon') }),
      ...state.images.map((image) => el('option', { value: image.id, text: image.name })));
  };

  const formValues = () => {
    const values = {};
    for (const key of Object.keys(DEFAULTS)) {
      const field = form.elements[key];
      if (!field) continue;
      if (FLAGS.includes(key)) values[key] = field.checked;
      else if (NUMBERS.includes(key)) values[key] = field.value === '' ? DEFAULTS[key] : Number(field.value);
      else values[key] = field.value;
    }
    return values;
  };

  const refreshPreview = () => drawPreview(document.getElementById('sticker-preview'), formValues());

  const openEditor = (sticker) => {
    const values = { ...DEFAULTS, ...(sticker || {}) };
    state.editing = sticker ? sticker.id : '';
    for (const key of Object.keys(DEFAULTS)) {
      const field = form.elements[key];
      if (!field) continue;
      if (FLAGS.includes(key)) field.checked = Boolean(values[key]);
      else field.value = values[key];
    }
    document.getElementById('editor-title').textContent = sticker ? T('Edit Sticker') : T('New sticker');
    document.getElementById('delete-sticker').hidden = !sticker;
    editor.hidden = false;
    refreshPreview();
    document.getElementById('sticker-name').focus();
  };

  const closeEditor = () => {
    editor.hidden = true;
    state.editing = null;
  };

  const saveSticker = async (event) => {
    event.preventDefault();
    const isNew = !state.editing;
    try {
      const data = await send(isNew ? urls.stickers : urls.sticker(state.editing), 'POST', formValues(),
        'Failed to save sticker.');
      const saved = data.sticker;
      state.stickers = state.stickers.filter((sticker) => sticker.id !== saved.id).concat([saved]).sort(byName);
      if (saved.group && !state.groups.includes(saved.group)) state.groups = [...state.groups, saved.group].sort();
      closeEditor();
      renderLibrary();
      renderSheet();
      page.notify(T('Sticker saved.'), 'success');
    } catch (error) {
      page.showError(error);
    }
  };

  const deleteSticker = async () => {
    const sticker = stickerById(state.editing);
    if (!sticker) return;
    if (!(await page.confirm(page.format(T('Delete {name}?'), { name: sticker.name })))) return;
    try {
      await send(urls.sticker(sticker.id), 'DELETE', undefined, 'Failed to delete sticker.');
      state.stickers = state.stickers.filter((item) => item.id !== sticker.id);
      // The server took the sticker off every saved sheet; the open one follows.
      if (state.sheet) state.sheet.placements = state.sheet.placements.filter((p) => p.sticker_id !== sticker.id);
      const reply = await send(urls.projects, 'GET', undefined, 'Failed to delete sticker.');
      state.projects = reply.projects;
      closeEditor();
      renderLibrary();
      renderSheetList();
      renderSheet();
      page.notify(T('Sticker deleted.'), 'success');
    } catch (error) {
      page.showError(error);
    }
  };

  // --- Sheets -------------------------------------------------------------------
  const copyOf = (payload) => ((payload && payload.stickers) || []).map((p) => ({ ...p }));

  const openSheet = (project) => {
    state.sheet = project
      ? { id: project.id, name: project.name, placements: copyOf(project.project_json) }
      : { id: null, name: T('Untitled sheet'), placements: copyOf(state.emptySheet) };
    document.getElementById('sheet-name').value = state.sheet.name;
    renderSheetList();
    renderSheet();
  };

  const renderSheetList = () => {
    const select = document.getElementById('sheet-select');
    const options = state.projects.map((project) => el('option', { value: project.id, text: project.name }));
    if (!state.sheet || !state.sheet.id) options.unshift(el('option', { value: '', text: state.sheet ? state.sheet.name : '' }));
    select.replaceChildren(...options);
    select.value = (state.sheet && state.sheet.id) || '';
  };

  const renderSheet = () => {
    const body = document.getElementById('sheet-placements');
    body.replaceChildren();
    const placements = state.sheet ? state.sheet.placements : [];
    if (placements.length === 0) {
      body.append(el('tr', {}, el('td', { colspan: 3, className: 'empty', text: T('The sheet is empty.') })));
    }
    placements.forEach((placement, index) => {
      const sticker = stickerById(placement.sticker_id);
      const copies = el('input', { type: 'number', min: 0, value: placement.copies, className: 'placement-copies',
        'aria-label': T('Copies') });
      copies.addEventListener('input', () => {
        placement.copies = Math.max(0, Math.trunc(Number(copies.value) || 0));
      });
      body.append(el('tr', { 'data-sticker-id': placement.sticker_id },
        el('td', { text: sticker ? sticker.name : placement.sticker_id }),
        el('td', {}, copies),
        el('td', {}, el('button', { type: 'button', className: 'button remove-placement', text: T('Remove'),
          onclick: () => { placements.splice(index, 1); renderSheet(); } }))));
    });
  };

  const addPlacement = (stickerId) => {
    if (!state.sheet) openSheet(null);
    state.sheet.placements.push({ sticker_id: stickerId, copies: 1 });
    renderSheet();
  };

  const sheetBody = () => ({
    name: document.getElementById('sheet-name').value,
    project_json: { stickers: state.sheet.placements },
  });

  const saveSheet = async () => {
    try {
      const isNew = !state.sheet.id;
      const data = await send(isNew ? urls.projects : urls.project(state.sheet.id), 'POST', sheetBody(),
        'Failed to save sheet.');
      const saved = data.project;
      state.projects = [saved, ...state.projects.filter((project) => project.id !== saved.id)];
      openSheet(saved);
      page.notify(T('Sheet saved.'), 'success');
    } catch (error) {
      page.showError(error);
    }
  };

  const deleteSheet = async () => {
    if (!state.sheet.id) {
      openSheet(null);
      return;
    }
    const name = state.sheet.name;
    if (!(await page.confirm(page.format(T('Delete {name}?'), { name })))) return;
    try {
      await send(urls.project(state.sheet.id), 'DELETE', undefined, 'Failed to delete sheet.');
      state.projects = state.projects.filter((project) => project.id !== state.sheet.id);
      openSheet(state.projects[0] || null);
      page.notify(T('Sheet deleted.'), 'success');
    } catch (error) {
      page.showError(error);
    }
  };

  // --- Export ---------------------------------------------------------------------
  const fileNameOf = (response, fallback) => {
    const match = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
    return match ? match[1] : fallback;
  };

  // Sheets the desktop window is saving, oldest first: each outcome it tells
  // frees the oldest one's data.
  const savingUrls = [];
  document.addEventListener('corvanta-download', () => {
    const url = savingUrls.shift();
    if (url) URL.revokeObjectURL(url);
  });

  const exportSheet = async () => {
    const button = document.getElementById('export-sheet');
    button.disabled = true;
    const notice = page.notify(T('Exporting…'), 'info', 0);
    try {
      const body = {
        ...sheetBody(),
        format: document.getElementById('export-format').value,
        all: document.getElementById('export-all').checked,
        page: Number(document.getElementById('export-page').value) || 1,
      };
      const response = await page.fetchWithCsrf(urls.export, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
      if (!response.ok) {
        let reply = null;
        try {
          reply = await response.json();
        } catch (error) {
          reply = null;
        }
        throw new Error((reply && reply.error) || T('Export failed'));
      }
      const blob = await response.blob();
      const link = el('a', { href: URL.createObjectURL(blob), download: fileNameOf(response, 'stickers') });
      document.body.appendChild(link);
      link.click();
      link.remove();
      if (page.inDesktopWindow()) {
        // The window saves the file through its save dialog and tells how
        // that went (page.js shows it); the data stays until then.
        savingUrls.push(link.href);
      } else {
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        page.notify(T('Export complete'), 'success');
      }
    } catch (error) {
      page.showError(error);
    } finally {
      if (notice) notice.remove();
      button.disabled = false;
    }
  };

  // --- Palette ------------------------------------------------------------------------
  // The palette arrives as the colour vocabulary names it (English family
  // labels, CSS colour keywords); tooltips and screen readers get the names of
  // window.colorNames, in the page's language.
  const paletteInPageLanguage = (groups) => {
    const names = window.colorNames || {};
    const named = (text) => (Object.prototype.hasOwnProperty.call(names, text) ? names[text] : text);
    return (groups || []).map((group) => ({
      ...group,
      family: named(group.family),
      colors: (group.colors || []).map((color) => ({ ...color, name: named(color.name) })),
    }));
  };

  // --- Wiring -------------------------------------------------------------------------
  document.getElementById('new-sticker').addEventListener('click', () => openEditor(null));
  document.getElementById('cancel-sticker').addEventListener('click', closeEditor);
  document.getElementById('delete-sticker').addEventListener('click', deleteSticker);
  form.addEventListener('submit', saveSticker);
  form.addEventListener('input', refreshPreview);
  form.addEventListener('change', refreshPreview);
  document.getElementById('sticker-palette').append(page.colorPicker(paletteInPageLanguage(state.colorGroups), (hex) => {
    form.elements.bg_color.value = hex;
    refreshPreview();
  }));
  document.getElementById('sheet-select').addEventListener('change', (event) => {
    openSheet(state.projects.find((project) => project.id === event.target.value) || null);
  });
  document.getElementById('new-sheet').addEventListener('click', () => openSheet(null));
  document.getElementById('sheet-name').addEventListener('input', (event) => {
    state.sheet.name = event.target.value;
  });
  document.getElementById('save-sheet').addEventListener('click', saveSheet);
  document.getElementById('delete-sheet').addEventListener('click', deleteSheet);
  document.getElementById('export-sheet').addEventListener('click', exportSheet);

  fillImages();
  renderLibrary();
  openSheet(state.projects[0] || null);
})();

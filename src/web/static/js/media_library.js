// The sound and picture library pages: the file list (play or view, rename,
// delete with a warning when rules use the file), uploads, category and tag
// edits of several files, and the maker's catalog (preview and import).
// The page data comes from the JSON block #library-data.
(() => {
  'use strict';
  const page = window.hubPage;
  const t = page.gettext;
  const JSON_HEADERS = { Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest' };

  const el = (tag, props = {}, children = []) => {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === 'dataset') Object.assign(node.dataset, value);
      else if (key in node) node[key] = value;
      else node.setAttribute(key, value);
    }
    node.append(...children);
    return node;
  };

  // The envelope of a JSON view; failures carry its error text.
  const envelope = async (response) => {
    let body = null;
    try {
      body = await response.json();
    } catch (error) {
      throw new Error(t('Something went wrong.'));
    }
    if (!body || body.success !== true) throw new Error((body && body.error) || t('Something went wrong.'));
    return body.data;
  };
  const postJson = (url, value) =>
    page.fetchWithCsrf(url, {
      method: 'POST',
      headers: { ...JSON_HEADERS, 'Content-Type': 'application/json' },
      body: JSON.stringify(value),
    }).then(envelope);

  document.addEventListener('DOMContentLoaded', () => {
    const root = document.getElementById('media-library');
    const dataBlock = document.getElementById('library-data');
    if (!root || !dataBlock) return;
    const { config, files: initialFiles } = JSON.parse(dataBlock.textContent);
    const isAudio = config.media_type === 'audio';
    const files = new Map(initialFiles.map((file) => [file.id, file]));
    const installed = new Set(config.installed || []);
    const list = document.getElementById('library-files');
    const player = new Audio();
    let playingButton = null;

    // --- playing ---------------------------------------------------------------
    // A play that cannot sound says so. The hub knows whether the PC has a
    // sound output at all (while its sound is switched on); the page's player
    // only that it gave up.
    const NO_OUTPUT = 'Play sound: no audio output';
    const CANNOT_PLAY = 'Play sound: the sound could not be played';
    const noOutput = async () => {
      if (!page.hasApi()) return false;
      try {
        const status = await page.call('get_system_status');
        return Boolean(status && status.audio_output_unavailable);
      } catch (error) {
        return false;
      }
    };
    const stopPlaying = () => {
      player.pause();
      if (playingButton) playingButton.textContent = t('Play');
      playingButton = null;
    };
    const playFailed = async (button) => {
      if (!button || playingButton !== button) return; // stopped, or another sound took over
      stopPlaying();
      page.notify(t((await noOutput()) ? NO_OUTPUT : CANNOT_PLAY), 'error');
    };
    let asking = false; // a play waits for the hub's word on the output
    const togglePlay = async (button, url) => {
      if (playingButton === button) {
        stopPlaying();
        return;
      }
      if (asking) return;
      asking = true;
      const missing = await noOutput();
      asking = false;
      if (missing) {
        page.notify(t(NO_OUTPUT), 'error');
        return;
      }
      stopPlaying();
      player.src = url;
      playingButton = button;
      button.textContent = t('Stop');
      // A pause or a newer sound interrupts play() with an AbortError: no failure.
      player.play().catch((error) => {
        if (!error || error.name !== 'AbortError') playFailed(button);
      });
    };
    player.addEventListener('ended', stopPlaying);
    player.addEventListener('error', () => playFailed(playingButton));

    // --- the file list -----------------------------------------------------------
    // Shipped categories and tags show in the page's language (window.assetLabels).
    const labels = window.assetLabels || {};
    const label = (text) => (Object.prototype.hasOwnProperty.call(labels, text) ? labels[text] : text);
    const metaText = (file) =>
      [label(file.category), ...(file.tags || []).map((tag) => `#${label(tag)}`)].filter(Boolean).join(' ');

    const fileRow = (file) => {
      const row = el('li', { className: 'library-file', dataset: { id: file.id } });
      const select = el('input', { type: 'checkbox', className: 'file-select', 'aria-label': t('Select') });
      const name = el('span', { className: 'file-name', textContent: file.name });
      const preview = isAudio
        ? el('button', { type: 'button', className: 'button file-play', textContent: t('Play'), disabled: !file.url })
        : el('a', { className: 'file-view', href: file.url, target: '_blank', rel: 'noopener' }, [
            // The picture is the link's only content: its text names the link.
            el('img', { className: 'file-thumb', src: file.url, alt: file.name, loading: 'lazy' }),
          ]);
      if (isAudio) preview.addEventListener('click', () => togglePlay(preview, file.url));
      const details = el('span', { className: 'file-meta', textContent: metaText(file) });
      const rename = el('button', { type: 'button', className: 'button file-rename', textContent: t('Rename') });
      rename.addEventListener('click', () => startRename(row, file.id));
      const remove = el('button', { type: 'button', className: 'button file-delete', textContent: t('Delete') });
      remove.addEventListener('click', () => deleteFile(file.id));
      row.append(select, preview, name);
      if (isAudio) row.append(el('span', { className: 'file-duration', textContent: file.duration || '' }));
      row.append(details, rename, remove);
      return row;
    };

    const render = () => {
      stopPlaying();
      list.replaceChildren(...[...files.values()].map(fileRow));
      if (files.size === 0) list.append(el('li', { className: 'empty', textContent: t('No files yet.') }));
    };
    // New rows go first, as the list is newest first.
    const addFiles = (rows) => {
      const rest = [...files.entries()];
      files.clear();
      for (const row of rows) files.set(row.id, row);
      for (const [id, row] of rest) if (!files.has(id)) files.set(id, row);
      render();
    };
    const updateFiles = (rows) => {
      for (const row of rows) files.set(row.id, { ...files.get(row.id), ...row });
      render();
    };

    // --- rename ------------------------------------------------------------------
    const startRename = (row, id) => {
      const file = files.get(id);
      const input = el('input', { type: 'text', className: 'rename-input', value: file.name, maxLength: 100 });
      const save = el('button', { type: 'button', className: 'button button-primary rename-save', textContent: t('Save') });
      const cancel = el('button', { type: 'button', className: 'button rename-cancel', textContent: t('Cancel') });
      const form = el('span', { className: 'rename-form' }, [input, save, cancel]);
      row.querySelector('.file-name').replaceWith(form);
      input.focus();
      const submit = () =>
        postJson(config.metadata_url, { ids: [id], name: input.value, category: file.category, tags: file.tags })
          .then((data) => updateFiles(data.files))
          .catch(page.showError);
      save.addEventListener('click', submit);
      cancel.addEventListener('click', render);
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') submit();
        if (event.key === 'Escape') render();
      });
    };

    // --- delete ------------------------------------------------------------------
    const deleteFile = async (id) => {
      const file = files.get(id);
      let message = page.format(t('Delete {name}?'), { name: file.name });
      let details = {};
      try {
        const usage = await fetch(`/api/resource_usage/${config.media_type}/${id}/`, { headers: JSON_HEADERS }).then(envelope);
        if (usage.rules.length > 0) {
          message = page.format(t('"%(name)s" is being used by:'), { name: file.name });
          details = { items: usage.rules.map((rule) => rule.name), after: t('Delete it anyway?') };
        }
      } catch (error) {
        page.showError(error);
        return;
      }
      if (!(await page.confirm(message, details))) return;
      try {
        const response = await page.fetchWithCsrf(file.delete_url, { method: 'POST' });
        if (!response.ok) throw new Error(t('Something went wrong.'));
        files.delete(id);
        if (file.catalog_filename) {
          installed.delete(file.catalog_filename);
          markInstalled();
        }
        render();
      } catch (error) {
        page.showError(error);
      }
    };

    // --- uploads -----------------------------------------------------------------
    const form = document.getElementById('upload-form');
    const input = document.getElementById('upload-input');
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      if (!input.files.length) {
        page.notify(t('Select files first.'), 'warning');
        return;
      }
      const button = document.getElementById('upload-button');
      button.disabled = true;
      const notice = page.notify(t('Uploading…'), 'info', 0);
      try {
        const data = await page
          .fetchWithCsrf(form.action, { method: 'POST', headers: JSON_HEADERS, body: new FormData(form) })
          .then(envelope);
        addFiles(data.files);
        page.notify(page.format(t('Uploaded: %(names)s'), { names: data.files.map((f) => f.name).join(', ') }));
        form.reset();
      } catch (error) {
        page.showError(error);
      } finally {
        if (notice) notice.remove();
        button.disabled = false;
      }
    });

    // --- category and tags of the selected files ------------------------------------
    document.getElementById('batch-apply').addEventListener('click', () => {
      const ids = [...list.querySelectorAll('.file-select:checked')].map((box) => box.closest('.library-file').dataset.id);
      if (!ids.length) {
        page.notify(t('Select files first.'), 'warning');
        return;
      }
      const category = document.getElementById('batch-category').value;
      const tags = document.getElementById('batch-tags').value.split(',').map((tag) => tag.trim()).filter(Boolean);
      postJson(config.metadata_url, { ids, category, tags })
        .then((data) => {
          updateFiles(data.files);
          page.notify(t('Saved.'));
        })
        .catch(page.showError);
    });

    // --- the maker's catalog ---------------------------------------------------------
    const catalogList = document.getElementById('catalog-items');
    const catalogStatus = document.getElementById('catalog-status');
    const showStatus = (text) => {
      catalogStatus.textContent = text;
      catalogStatus.hidden = !text;
    };
    const markInstalled = () => {
      for (const button of catalogList.querySelectorAll('.catalog-import')) {
        const done = installed.has(button.dataset.filename);
        button.disabled = done;
        button.textContent = done ? t('Installed') : t('Import');
      }
    };
    const importItem = (item, button) => {
      button.disabled = true;
      postJson(config.import_url, {
        filename: item.filename, filepath: item.filepath, category: item.category, tags: item.tags,
      })
        .then((row) => {
          installed.add(item.filename);
          addFiles([row]);
          page.notify(page.format(t('Imported: %(name)s'), { name: item.filename }));
        })
        .catch(page.showError)
        .finally(markInstalled);
    };
    const catalogRow = (item) => {
      let preview;
      if (isAudio) {
        preview = el('button', { type: 'button', className: 'button catalog-preview', textContent: t('Play') });
        preview.addEventListener('click', () => togglePlay(preview, item.preview_url));
      } else {
        preview = el('img', { className: 'catalog-preview catalog-thumb', src: item.preview_url, alt: '', loading: 'lazy' });
      }
      const importButton = el('button', { type: 'button', className: 'button catalog-import', dataset: { filename: item.filename } });
      importButton.addEventListener('click', () => importItem(item, importButton));
      return el('li', { className: 'catalog-item', dataset: { filename: item.filename } }, [
        preview,
        el('span', { className: 'catalog-name', textContent: item.filename }),
        el('span', { className: 'file-meta', textContent: metaText(item) }),
        importButton,
      ]);
    };
    document.getElementById('catalog-open').addEventListener('click', async () => {
      showStatus(t('Loading…'));
      catalogList.replaceChildren();
      try {
        const items = await fetch(config.catalog_url, { headers: JSON_HEADERS }).then(envelope);
        for (const item of items) if (item.installed) installed.add(item.filename);
        catalogList.replaceChildren(...items.map(catalogRow));
        markInstalled();
        showStatus(items.length ? '' : t('Nothing in the catalog.'));
      } catch (error) {
        showStatus(error.message || t('Could not load catalog.'));
      }
    });

    render();
  });
})();

// Helpers of the pages that list and edit stored things through the page API
// (rooms, virtual screens, paired phones): the translated text of a refused
// reply, calls that show their refusals, an inline rename row and list filling.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;

  const { el } = page;

  // The message ids of the refusals the pages show, by error code or by the
  // service's own text. Name clashes name the name as typed.
  const BY_CODE = {
    room_name_required: () => T('Name is required'),
    room_name_exists: (reply) => page.format(T('A room named {name} already exists'), { name: (reply.params || {}).name || '' }),
    room_not_found: () => T('Room not found'),
    invalid_timeout: () => T('Timeout must be 1-60 minutes'),
  };
  const BY_TEXT = new Set([
    'Name is required', 'Room not found', 'Virtual screen not found', 'Mobile device not found', 'Invalid screen id',
  ]);

  // The text to show for a refused reply; `nameExists` is the message id for
  // the code "name_exists" ({name}), `fallback` the id for anything unknown.
  const refusalText = (reply, { nameExists, name, fallback } = {}) => {
    if (!reply || typeof reply !== 'object') return T(fallback || 'Something went wrong.');
    if (reply.error_code && BY_CODE[reply.error_code]) return BY_CODE[reply.error_code](reply);
    if (reply.error_code === 'name_exists' && nameExists) return page.format(T(nameExists), { name });
    if (BY_TEXT.has(reply.error)) return T(reply.error);
    return reply.error ? `${T(fallback || 'Failed')}: ${reply.error}` : T(fallback || 'Failed');
  };

  // Calls `method`; a refused reply or a failed call is shown as an error
  // notice. Resolves the reply when it succeeded, else null.
  const act = async (method, args, texts = {}) => {
    try {
      const reply = await page.call(method, ...args);
      if (reply && reply.success === false) {
        page.notify(refusalText(reply, texts), 'error');
        return null;
      }
      return reply;
    } catch (error) {
      page.notify(texts.fallback ? `${T(texts.fallback)}: ${error.message || error}` : String(error.message || error), 'error');
      return null;
    }
  };

  // Replaces `nameNode`'s content with a text input and Save / Cancel;
  // `save(name)` resolves true when the new name was taken.
  const renameInline = (nameNode, current, save) => {
    const input = el('input', { type: 'text', className: 'rename-input', maxlength: '100', 'aria-label': T('Name') });
    input.value = current;
    const restore = () => nameNode.replaceChildren(document.createTextNode(current));
    const submit = async (event) => {
      event.preventDefault();
      if (await save(input.value)) return;
      input.focus();
    };
    const form = el('form', { className: 'rename-form', onsubmit: submit },
      input,
      el('button', { type: 'submit', className: 'button button-primary', text: T('Save') }),
      el('button', { type: 'button', className: 'button', text: T('Cancel'), onclick: restore }));
    nameNode.replaceChildren(form);
    input.focus();
    input.select();
  };

  // An inline rename of `entry` ({id, name}) through `method` (id, name);
  // `after` runs once the new name was taken.
  const renameAction = (method, { nameExists, fallback }, after) => (entry, nameNode) =>
    renameInline(nameNode, entry.name, async (name) => {
      const reply = await act(method, [entry.id, name], { nameExists, name: name.trim(), fallback });
      if (reply) await after();
      return Boolean(reply);
    });

  // Fills `list` with one row per entry of the list that `method` answers,
  // or with `emptyId` when there is none; empty in a plain browser.
  const fillList = async (list, method, row, emptyId) => {
    if (!page.hasApi()) {
      list.replaceChildren();
      return;
    }
    try {
      const entries = await page.call(method);
      const rows = (Array.isArray(entries) ? entries : []).map(row);
      list.replaceChildren(...(rows.length ? rows : [el('li', { className: 'empty', text: T(emptyId) })]));
    } catch (error) {
      page.showError(error);
    }
  };

  // In a plain browser nothing on these pages can act: their controls stay disabled.
  if (!page.hasApi()) {
    for (const control of document.querySelectorAll('[data-needs-page-api] :is(input, button, select)')) control.disabled = true;
  }

  window.listPages = Object.freeze({ refusalText, act, renameInline, renameAction, fillList });
})();

// The virtual screens page: list, create, rename and delete the stored
// screens and open a screen's viewer window, through the page API. A screen
// that rules still use is not deleted: the page names those rules instead.
// Screen updates forwarded from the hub keep the on/off marks current.
(() => {
  'use strict';
  const page = window.hubPage;
  const { el } = page;
  const { act } = window.listPages;
  const T = page.gettext;
  const root = document.querySelector('.screens-page');
  const list = document.getElementById('screen-list');
  const inUse = document.getElementById('screen-in-use');
  const NAME_EXISTS = 'A virtual screen named {name} already exists';
  const NIL = '00000000-0000-0000-0000-000000000000';

  const ruleLink = (rule) =>
    el('li', {}, el('a', { href: root.dataset.ruleEditUrl.replace(NIL, rule.id), text: rule.name }));

  const showInUse = (rules) => {
    inUse.querySelector('.in-use-message').textContent =
      page.format(T('This screen is used in {count} rule(s). Remove it from those rules first.'), { count: rules.length });
    inUse.querySelector('.in-use-rules').replaceChildren(...rules.map(ruleLink));
    inUse.hidden = false;
  };

  const rename = window.listPages.renameAction('rename_virtual_screen', { nameExists: NAME_EXISTS, fallback: 'Failed to rename virtual screen' }, () => refresh());

  const remove = async (screen) => {
    if (!(await page.confirm(page.format(T('Delete {name}?'), { name: screen.name })))) return;
    inUse.hidden = true;
    let reply;
    try {
      reply = await page.call('delete_virtual_screen', screen.id);
    } catch (error) {
      page.notify(`${T('Failed to delete virtual screen')}: ${error.message || error}`, 'error');
      return;
    }
    if (reply && reply.error_code === 'in_use') showInUse(reply.rules || []);
    else if (reply && reply.success === false) page.notify(window.listPages.refusalText(reply, { fallback: 'Failed to delete virtual screen' }), 'error');
    await refresh();
  };

  const row = (screen) => {
    const nameNode = el('span', { className: 'entry-name', text: screen.name });
    return el('li', { className: 'entry screen', 'data-screen-id': screen.id },
      el('span', { className: `badge power ${screen.is_on ? 'badge-on' : 'badge-off'}`, text: screen.is_on ? T('On') : T('Off') }),
      nameNode,
      el('div', { className: 'row-actions' },
        el('button', { type: 'button', className: 'button screen-view', text: T('View screen'),
          onclick: () => act('open_virtual_screen_viewer', [screen.id], { fallback: 'Failed to open viewer' }) }),
        el('button', { type: 'button', className: 'button screen-rename', text: T('Rename'), onclick: () => rename(screen, nameNode) }),
        el('button', { type: 'button', className: 'button screen-delete', text: T('Delete'), onclick: () => remove(screen) })));
  };

  const refresh = () => window.listPages.fillList(list, 'list_virtual_screens', row, 'No virtual screens yet');

  document.getElementById('screen-create').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = document.getElementById('screen-create-name');
    const reply = await act('create_virtual_screen', [input.value],
      { nameExists: NAME_EXISTS, name: input.value.trim(), fallback: 'Failed to create virtual screen' });
    if (reply) input.value = '';
    await refresh();
  });
  window.eventBus.subscribe('virtual_screen_updated', (event) => {
    const badge = list.querySelector(`[data-screen-id="${CSS.escape(String(event.item_id))}"] .power`);
    if (!badge) return;
    badge.className = `badge power ${event.is_on ? 'badge-on' : 'badge-off'}`;
    badge.textContent = event.is_on ? T('On') : T('Off');
  });
  window.eventBus.subscribe('devices_updated', () => refresh());
  refresh();
})();

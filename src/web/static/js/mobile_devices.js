// The paired phones page: list, rename and delete paired phones through the
// page API. Deleting a phone revokes its access.
(() => {
  'use strict';
  const page = window.hubPage;
  const { el } = page;
  const { act } = window.listPages;
  const T = page.gettext;
  const list = document.getElementById('phone-list');
  const NAME_EXISTS = 'A mobile device named {name} already exists';

  // Stored times are UTC ISO texts; shown in the page's locale.
  const when = (text) => {
    if (!text) return T('Never');
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? text : date.toLocaleString(document.documentElement.lang || undefined);
  };

  const rename = window.listPages.renameAction('rename_mobile_device', { nameExists: NAME_EXISTS, fallback: 'Failed to rename mobile device' }, () => refresh());

  const remove = async (phone) => {
    if (!(await page.confirm(page.format(T('Delete {name}?'), { name: phone.name })))) return;
    await act('delete_mobile_device', [phone.id], { fallback: 'Failed to delete mobile device' });
    await refresh();
  };

  const row = (phone) => {
    const nameNode = el('span', { className: 'entry-name', text: phone.name });
    return el('li', { className: 'entry phone', 'data-phone-id': phone.id },
      el('span', { className: `badge status ${phone.is_connected ? 'badge-on' : 'badge-offline'}`,
        text: phone.is_connected ? T('Connected') : T('Offline') }),
      nameNode,
      el('dl', { className: 'entry-times' },
        el('dt', { text: T('Registered') }), el('dd', { className: 'registered', text: when(phone.registered) }),
        el('dt', { text: T('Last seen') }), el('dd', { className: 'seen-last', text: when(phone.seen_last) })),
      el('div', { className: 'row-actions' },
        el('button', { type: 'button', className: 'button phone-rename', text: T('Rename'), onclick: () => rename(phone, nameNode) }),
        el('button', { type: 'button', className: 'button phone-delete', text: T('Delete'), onclick: () => remove(phone) })));
  };

  const refresh = () => window.listPages.fillList(list, 'list_mobile_devices', row, 'No paired phones yet');

  window.eventBus.subscribe('devices_updated', () => refresh());
  refresh();
})();

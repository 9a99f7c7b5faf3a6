// The settings page: the browser's own checks with the form's messages, a
// refused save's errors brought into view, the Hue bridge search and key
// buttons beside their inputs, and the phone pairing code drawn from the page
// API.
(() => {
  'use strict';
  const page = window.hubPage;
  const T = page.gettext;

  // Inputs carry their message in data-validation-message; the browser shows
  // it in place of its own when the pattern does not match.
  const useFormMessages = (form) => {
    for (const input of form.querySelectorAll('input[data-validation-message]')) {
      input.addEventListener('invalid', () => {
        if (input.validity.patternMismatch) input.setCustomValidity(input.dataset.validationMessage);
      });
      input.addEventListener('input', () => input.setCustomValidity(''));
    }
  };

  // Sends one search and hands the reply's data to `done`; errors become notices.
  const search = async (button, options, done) => {
    const label = button.textContent;
    button.disabled = true;
    button.textContent = T('Searching...');
    try {
      const response = await page.fetchWithCsrf(button.dataset.url, options);
      let reply = null;
      try {
        reply = await response.json();
      } catch (error) {
        reply = null;
      }
      if (!reply || !reply.success) throw new Error((reply && reply.error) || T('Something went wrong.'));
      done(reply.data || {});
    } catch (error) {
      page.showError(error);
    } finally {
      button.disabled = false;
      button.textContent = label;
    }
  };

  const setupHue = () => {
    const address = document.getElementById('id_hue_ip');
    const key = document.getElementById('id_hue_api_key');
    const findButton = document.getElementById('hue-search-ip');
    const keyButton = document.getElementById('hue-search-key');
    if (!address || !key || !findButton || !keyButton) return;
    address.after(findButton);
    key.after(keyButton);

    findButton.addEventListener('click', () =>
      search(findButton, { method: 'GET' }, (data) => {
        address.value = data.hue_ip || '';
        address.setCustomValidity('');
        page.notify(T('Hue Bridge found.'), 'info');
      })
    );
    keyButton.addEventListener('click', () =>
      search(
        keyButton,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ hue_ip: address.value.trim() }),
        },
        (data) => {
          key.value = data.hue_api_key || '';
          page.notify(T('API key received. Save the settings to keep it.'), 'info');
        }
      )
    );
  };

  // What the form's own help texts leave unsaid, by field name: notes shown
  // under the control and read with it.
  const FIELD_NOTES = {
    sound_enabled: ['help', "Plays the sounds that your rules ask for through this PC's speakers."],
    keycontroller_enabled: ['help', "Lets key presses on this PC's keyboard start your rules, even while another program is in front."],
    sync_enabled: ['note', 'Sync mode needs a sign-in with your Tarnwick account, which this version does not have yet. The choice is kept for later.'],
  };
  const describeFields = (form) => {
    for (const field of form.querySelectorAll('.form-field[data-field]')) {
      const name = field.dataset.field;
      const control = field.querySelector('input, select');
      const help = field.querySelector('.help-text');
      const [kind, text] = FIELD_NOTES[name] || [];
      if (kind === 'help' && help && !help.textContent.trim()) help.textContent = T(text);
      if (kind === 'note') {
        const note = document.createElement('p');
        note.className = 'field-note';
        note.id = `note_${name}`;
        note.textContent = T(text);
        (help || control).after(note);
      }
      if (!control) continue;
      const ids = [];
      if (help && help.textContent.trim()) {
        help.id = `help_${name}`;
        ids.push(help.id);
      }
      if (kind === 'note') ids.push(`note_${name}`);
      if (ids.length) control.setAttribute('aria-describedby', ids.join(' '));
    }
  };

  // A refused save: every field in error is marked invalid and described by
  // its messages; the summary above the form leads to them, and the first one
  // takes the focus, so the failure is in view wherever the field is.
  const showRefusedSave = (form) => {
    for (const field of form.querySelectorAll('.form-field[data-field]')) {
      const errors = field.querySelector('.errorlist');
      const control = field.querySelector('input, select');
      if (!errors || !control) continue;
      errors.id = `errors_${field.dataset.field}`;
      control.setAttribute('aria-invalid', 'true');
      const described = (control.getAttribute('aria-describedby') || '').split(' ').filter(Boolean);
      control.setAttribute('aria-describedby', [errors.id, ...described].join(' '));
    }
    const summary = document.getElementById('error-summary');
    if (!summary) return;
    const focusField = (id) => {
      const control = document.getElementById(id);
      if (!control) return false;
      control.focus({ preventScroll: true });
      control.scrollIntoView({ block: 'center' });
      return true;
    };
    const links = [...summary.querySelectorAll('a[data-field-id]')];
    for (const link of links) {
      link.addEventListener('click', (event) => {
        if (focusField(link.dataset.fieldId)) event.preventDefault();
      });
    }
    if (links.length) focusField(links[0].dataset.fieldId);
  };

  // The pairing code of the hub for phones, drawn as a QR code.
  const showPairingCode = async ({ reveal = false } = {}) => {
    const hint = document.getElementById('pairing-hint');
    const canvas = document.getElementById('pairing-qr');
    const firewall = document.getElementById('pairing-firewall');
    if (!hint || !canvas) return;
    if (!page.hasApi()) {
      hint.textContent = T('Pairing a phone needs the Tarnwick Corvanta window.');
      return;
    }
    try {
      const reply = await page.call('get_hub_pairing_code');
      if (!reply || !reply.success) {
        canvas.hidden = true;
        firewall.hidden = true;
        hint.textContent = T((reply && reply.error) || 'Something went wrong.');
        return;
      }
      page.renderQr(canvas, reply.qr_modules || []);
      canvas.hidden = false;
      hint.textContent = T('Scan this code with the Tarnwick app to pair your phone.');
      firewall.textContent = T('The firewall may block your phone. Allow incoming connections for this program.');
      firewall.hidden = reply.firewall_ok !== false;
      if (reveal) canvas.scrollIntoView({ block: 'nearest' });
    } catch (error) {
      page.showError(error);
    }
  };
  // The hub calls this once a phone has used the code shown, so that the
  // next one appears.
  window.refreshHubPairingQr = () => {
    showPairingCode();
  };

  document.addEventListener('DOMContentLoaded', () => {
    const form = document.getElementById('settings-form');
    if (form) {
      useFormMessages(form);
      describeFields(form);
    }
    setupHue();
    // The pairing code belongs with the mobile app's section, not under the form.
    const pairing = document.getElementById('phone-pairing');
    const mobileSection = document.getElementById('sync-access');
    if (pairing && mobileSection) mobileSection.after(pairing);
    const show = document.getElementById('pairing-show');
    if (show) {
      // Without the page API there is no code to show: say so instead of a dead button.
      show.disabled = !page.hasApi();
      show.addEventListener('click', () => showPairingCode({ reveal: true }));
    }
    showPairingCode();
    // Last, once the sections are where they stay.
    if (form) showRefusedSave(form);
  });
})();

// The page of a virtual screen's viewer window: black while the screen is
// off, its current picture (fitted, animations kept) while it is on, and the
// screen's name while it is on without a picture. It reads the screen's state
// once through the page API and then follows the screen updates the hub
// forwards. Escape asks the hub to take the window out of full screen.
(() => {
  'use strict';
  const page = window.hubPage;
  const screen = document.getElementById('screen');
  if (!screen) return;
  const id = screen.dataset.screenId;
  const image = document.getElementById('screen-image');
  const idle = document.getElementById('screen-idle');

  const show = ({ is_on: isOn, image_url: url }) => {
    const on = isOn !== false;
    screen.dataset.on = on ? 'true' : 'false';
    const picture = on && typeof url === 'string' && url !== '' ? url : null;
    if (picture && image.getAttribute('src') !== picture) image.src = picture;
    if (!picture) image.removeAttribute('src');
    image.hidden = !picture;
    idle.hidden = !on || Boolean(picture);
  };

  window.eventBus.subscribe('virtual_screen_updated', (event) => {
    if (String(event.item_id) === id) show(event);
  });

  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && page.hasApi()) page.call('exit_virtual_screen_fullscreen', id).catch(() => {});
  });

  if (page.hasApi()) {
    page.call('get_virtual_screen_state', id)
      .then((reply) => { if (reply && reply.success && reply.screen) show(reply.screen); })
      .catch(() => {});
  }
})();

// The sound and picture libraries in chromium: uploads (and a refused one),
// renaming, deleting with the warning for files that rules use, category and
// tag edits of several files, and the maker's catalog (preview, import, the
// message when the site cannot be reached) against a fake site on 127.0.0.1.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { hubSuite, screenshot } from './harness.mjs';

const suite = hubSuite({ fixture: { replies: {} }, settings: { language: 'en', app_theme: 'light' } });

// A silent 16-bit mono wave at 48000 Hz: stored as it is, no conversion needed.
function wave(frames = 4800) {
  const data = frames * 2;
  const buffer = Buffer.alloc(44 + data);
  buffer.write('RIFF', 0);
  buffer.writeUInt32LE(36 + data, 4);
  buffer.write('WAVEfmt ', 8);
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(1, 20);
  buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(48000, 24);
  buffer.writeUInt32LE(96000, 28);
  buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34);
  buffer.write('data', 36);
  buffer.writeUInt32LE(data, 40);
  return buffer;
}
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000a49444154789c63000100000500010d0a2db40000000049454e44ae426082',
  'hex');

const row = (page, name) => page.locator('.library-file', { has: page.locator('.file-name', { hasText: name }) });
const names = (page) => page.locator('.library-file .file-name').allTextContents();
const storedFiles = async () => JSON.parse(await suite.hub.request('media_files'));

async function upload(page, files) {
  await page.setInputFiles('#upload-input', files);
  await page.click('#upload-button');
}
async function answerDialog(page, button) {
  const message = await page.locator('#confirm-dialog .dialog-message').textContent();
  await page.locator('#confirm-dialog').getByRole('button', { name: button }).click();
  return message;
}

describe('media library', () => {
  test('sounds: upload, rename, and delete with the warning when a rule uses the file', async () => {
    const { page, errors } = await suite.open('/audio_files');
    await page.locator('.library-files .empty').waitFor();

    await upload(page, [
      { name: 'chime.wav', mimeType: 'audio/wav', buffer: wave() },
      { name: 'knock.wav', mimeType: 'audio/wav', buffer: wave() },
    ]);
    await row(page, 'knock').waitFor();
    assert.deepEqual(await names(page), ['chime', 'knock']);
    assert.equal(await row(page, 'chime').locator('.file-duration').textContent(), '0.10 sec');

    // Text under a sound's name is refused and nothing is added.
    await upload(page, [{ name: 'notes.wav', mimeType: 'audio/wav', buffer: Buffer.from('just some text') }]);
    await page.locator('.notice-error', { hasText: 'Invalid file type.' }).waitFor();
    assert.deepEqual(await names(page), ['chime', 'knock']);

    await row(page, 'chime').locator('.file-rename').click();
    await page.locator('.rename-input').fill('Door chime');
    await page.locator('.rename-save').click();
    await row(page, 'Door chime').waitFor();
    assert.deepEqual((await storedFiles()).audio.map((file) => file.name).sort(), ['Door chime', 'knock']);

    const id = await row(page, 'Door chime').getAttribute('data-id');
    await suite.hub.request('media_rule', { name: 'Ring at night', ref: id });
    await row(page, 'Door chime').locator('.file-delete').click();
    await page.locator('#confirm-dialog[open]').waitFor();
    await screenshot(page, 'media-delete-warning');
    const warning = await answerDialog(page, 'Cancel');
    assert.match(warning, /"Door chime" is being used by:/);
    assert.match(warning, /Ring at night/);
    assert.equal((await storedFiles()).audio.length, 2);

    await row(page, 'Door chime').locator('.file-delete').click();
    await page.locator('#confirm-dialog[open]').waitFor();
    await answerDialog(page, 'Delete');
    await row(page, 'Door chime').waitFor({ state: 'detached' });

    await row(page, 'knock').locator('.file-delete').click();
    await page.locator('#confirm-dialog[open]').waitFor();
    assert.equal(await answerDialog(page, 'Delete'), 'Delete knock?');
    await page.locator('.library-files .empty').waitFor();
    assert.deepEqual((await storedFiles()).audio, []);
    assert.deepEqual(errors, []);
  });

  test('a sound that cannot play says why, in the page language', async () => {
    const { page, errors } = await suite.open('/audio_files');
    await page.locator('.library-files .empty').waitFor();
    await upload(page, [{ name: 'chime.wav', mimeType: 'audio/wav', buffer: wave() }]);
    await row(page, 'chime').waitFor();
    const play = async (message) => {
      await row(page, 'chime').locator('.file-play').click();
      await page.locator('.notice-error', { hasText: message }).waitFor();
      assert.equal(await row(page, 'chime').locator('.file-play').textContent(), 'Play', message);
    };
    // No sound output on the PC: the hub says so before the page plays.
    await suite.hub.request('audio_output', { available: false, running: true });
    await play('Play sound: no audio output');
    await suite.hub.settings({ language: 'de' });
    await page.reload();
    await row(page, 'chime').locator('.file-play').click();
    await page.locator('.notice-error', { hasText: 'Ton abspielen: keine Audioausgabe' }).waitFor();

    // An output, but the page cannot load the sound.
    await suite.hub.settings({ language: 'en' });
    await suite.hub.request('audio_output', { available: true, running: true });
    await page.route('**/media/**', (route) => route.fulfill({ status: 404, body: '' }));
    await page.reload();
    await play('Play sound: the sound could not be played');
    assert.deepEqual(errors, []);
  });

  test('pictures: catalog preview and import, then category and tags of several files', async () => {
    const { page, errors } = await suite.open('/image_files');
    await page.click('#catalog-open');
    await page.locator('.catalog-item').nth(1).waitFor();
    const sun = page.locator('.catalog-item[data-filename="Sun.png"]');
    await page.waitForFunction(() => document.querySelector('.catalog-item[data-filename="Sun.png"] img').naturalWidth === 1);

    // A catalog file that is not a picture is served inert on this origin.
    const pageSrc = await page.locator('.catalog-item[data-filename="Page.png"] img').getAttribute('src');
    const preview = await page.request.get(new URL(pageSrc, suite.hub.url).href);
    assert.equal(preview.headers()['content-type'], 'application/octet-stream');
    assert.equal(preview.headers()['x-content-type-options'], 'nosniff');
    assert.equal(preview.headers()['content-security-policy'], 'sandbox');

    await sun.locator('.catalog-import').click();
    await row(page, 'Sun.png').waitFor();
    assert.equal(await sun.locator('.catalog-import').textContent(), 'Installed');
    assert.equal(await sun.locator('.catalog-import').isDisabled(), true);
    const [imported] = (await storedFiles()).image;
    assert.equal(imported.catalog_filename, 'Sun.png');
    assert.equal(imported.category, 'Sky');

    // The installed mark comes back with the page.
    await page.reload();
    await page.click('#catalog-open');
    await sun.locator('.catalog-import', { hasText: 'Installed' }).waitFor();

    await upload(page, [{ name: 'moon.png', mimeType: 'image/png', buffer: PNG }]);
    await row(page, 'moon').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('.file-thumb')].every((img) => img.naturalWidth === 1));
    for (const name of ['moon', 'Sun.png']) await row(page, name).locator('.file-select').check();
    await page.fill('#batch-category', 'Night');
    await page.fill('#batch-tags', 'dark, calm,');
    await page.click('#batch-apply');
    await page.locator('.library-file .file-meta', { hasText: 'Night #dark #calm' }).nth(1).waitFor();
    for (const file of (await storedFiles()).image) {
      assert.equal(file.category, 'Night');
      assert.deepEqual(file.tags, ['dark', 'calm']);
    }
    await screenshot(page, 'media-pictures');
    assert.deepEqual(errors, []);
    assert.equal(await page.evaluate(() => window.owned), undefined);
  });

  test('an unreachable catalog site is told on the page', async () => {
    await suite.hub.request('media_catalog', { down: true });
    const { page, errors } = await suite.open('/audio_files');
    await page.click('#catalog-open');
    await page.locator('#catalog-status', { hasText: 'Could not reach the asset catalog. Check your internet connection.' }).waitFor();
    assert.equal(await page.locator('.catalog-item').count(), 0);
    assert.deepEqual(errors, []);
  });
});

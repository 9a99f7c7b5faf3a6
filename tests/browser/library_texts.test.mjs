// German pages of the libraries in chromium: the categories and tags of the
// shipped sounds and pictures shown in German (and stored as shipped), and
// the file pickers of the library pages and the rules page behind the page's
// own German label, in the keyboard order with their focus in view. The
// sticker palette's colour names are tested with the designer (stickers.test.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FIXTURE } from './fixture.mjs';
import { hubSuite } from './harness.mjs';

const suite = hubSuite({ fixture: FIXTURE, settings: { language: 'de', app_theme: 'light' } });

const meta = (page, name) =>
  page.locator('.library-file', { has: page.locator('.file-name', { hasText: name }) }).locator('.file-meta');
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const outline = (page, label) => label.evaluate((node) => getComputedStyle(node).outlineStyle);

describe('library texts on German pages', () => {
  test('the shipped categories and tags are shown in German and stored as shipped', async () => {
    await suite.hub.request('shipped_assets');
    const pictures = await suite.open('/image_files');
    await meta(pictures.page, 'cloud').waitFor();
    const shown = {};
    for (const name of ['cloud', 'arrow-up', 'heart', 'sun']) shown[name] = await meta(pictures.page, name).textContent();
    assert.deepEqual(shown, {
      cloud: 'Wetter #Wetter #bewölkt', 'arrow-up': 'Pfeile #Pfeil #hoch', heart: 'Symbole #Liebe', sun: '#Wetter #sonnig',
    });

    const sounds = await suite.open('/audio_files');
    await meta(sounds.page, 'chime').waitFor();
    assert.equal(await meta(sounds.page, 'chime').textContent(), 'Benachrichtigungen #Gong #sanft');
    assert.equal(await meta(sounds.page, 'ding-dong').textContent(), 'Türklingeln #Türklingel #zweitönig');

    // A rename sends the stored texts back, not the shown ones.
    const row = sounds.page.locator('.library-file', { has: sounds.page.locator('.file-name', { hasText: 'chime' }) });
    await row.locator('.file-rename').click();
    await sounds.page.locator('.rename-input').fill('Gong');
    await sounds.page.locator('.rename-save').click();
    await meta(sounds.page, 'Gong').waitFor();
    const stored = JSON.parse(await suite.hub.request('media_files')).audio.find((file) => file.name === 'Gong');
    assert.deepEqual([stored.category, stored.tags], ['notifications', ['chime', 'soft']]);
    assert.deepEqual([...pictures.errors, ...sounds.errors], []);
  });

  test('the upload picker is the German label of the page, in the keyboard order, naming the chosen files', async () => {
    const { page, errors } = await suite.open('/audio_files');
    const label = page.locator('label[for="upload-input"]');
    const chosen = page.locator('#upload-chosen');
    assert.equal(await page.getByLabel('Dateien auswählen').getAttribute('id'), 'upload-input');
    assert.equal(await label.textContent(), 'Dateien auswählen');
    assert.equal(await chosen.textContent(), 'Keine Datei ausgewählt');
    // The browser's own button and status are out of sight.
    const box = await page.locator('#upload-input').boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1, JSON.stringify(box));

    // Shift+Tab from the upload button reaches the picker; its label shows the focus.
    assert.equal(await outline(page, label), 'none');
    await page.focus('#upload-button');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusedId(page), 'upload-input');
    assert.equal(await outline(page, label), 'solid');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'upload-button');
    assert.equal(await outline(page, label), 'none');

    await page.setInputFiles('#upload-input', [
      { name: 'a.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') },
      { name: 'b.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') },
    ]);
    assert.equal(await chosen.textContent(), 'a.wav, b.wav');
    await page.evaluate(() => document.getElementById('upload-form').reset());
    await page.waitForFunction(() => document.getElementById('upload-chosen').textContent === 'Keine Datei ausgewählt');
    assert.deepEqual(errors, []);
  });

  test('the rules pack picker is its German label, reached by Tab after the download link', async () => {
    const { page, errors } = await suite.open('/rules');
    const label = page.locator('label[for="import-pack-file"]');
    assert.equal(await page.getByLabel('Regelpaket hochladen').getAttribute('id'), 'import-pack-file');
    await page.focus('#export-pack');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'import-pack-file');
    assert.equal(await outline(page, label), 'solid');
    const box = await page.locator('#import-pack-file').boundingBox();
    assert.ok(box.width <= 1 && box.height <= 1, JSON.stringify(box));
    assert.deepEqual(errors, []);
  });
});

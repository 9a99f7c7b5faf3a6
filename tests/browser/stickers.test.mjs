// The keypad sticker designer in chromium: a sticker made in the editor, put
// on a saved sheet, exported as PDF and PNG, and deleted again, and the
// palette's names on a German page (host_stickers.cpp gives the designer's
// views and one picture on the host's database).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { FIXTURE } from './fixture.mjs';
import { hubSuite, screenshot } from './harness.mjs';

const PICTURE_ID = '7c0ffee0-0000-4000-8000-000000000001';

const suite = hubSuite({ fixture: FIXTURE, settings: { language: 'en', app_theme: 'light' } });
const stored = async () => JSON.parse(await suite.hub.request('stickers'));

// The file the export button downloads: its name and first bytes.
const exported = async (page, format) => {
  await page.selectOption('#export-format', format);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-sheet')]);
  const bytes = readFileSync(await download.path());
  return { name: download.suggestedFilename(), head: bytes.subarray(0, 4).toString('latin1') };
};

describe('sticker designer', () => {
  test('a sticker is made, put on a sheet, exported and deleted', async () => {
    await suite.hub.request('stickers_picture');
    const { page, response, errors } = await suite.open('/keypad_stickers', { withApi: false });
    assert.equal(response.status(), 200);
    assert.equal(await page.locator('#sticker-cards .empty').count(), 1);

    // A refused sticker shows the server's reason and stores nothing.
    await page.click('#new-sticker');
    await page.fill('#sticker-name', '   ');
    await page.click('#save-sticker');
    await page.locator('.notice-error', { hasText: 'Name is required' }).waitFor();
    assert.deepEqual((await stored()).stickers, []);

    await page.fill('#sticker-name', 'Hall light');
    await page.fill('#sticker-group', 'Lights');
    await page.fill('input[name="width_mm"]', '15');
    await page.fill('#sticker-bg', '#336699');
    await page.selectOption('#sticker-image', PICTURE_ID);
    await page.selectOption('select[name="icon_fit"]', 'cover');
    await page.uncheck('input[name="rounded_corners"]');
    await screenshot(page, 'stickers-editor');
    await page.click('#save-sticker');
    await page.locator('.sticker-card', { hasText: 'Hall light' }).waitFor();
    assert.equal(await page.locator('#sticker-editor').isHidden(), true);
    const [sticker] = (await stored()).stickers;
    assert.deepEqual(
      [sticker.name, sticker.group, sticker.width_mm, sticker.height_mm, sticker.bg_color, sticker.image_id,
        sticker.icon_fit, sticker.rounded_corners],
      ['Hall light', 'Lights', 15, 13, '#336699', PICTURE_ID, 'cover', false]);

    // Two placements of it on a named sheet, one with three copies.
    await page.click('.sticker-card .add-to-sheet');
    await page.click('.sticker-card .add-to-sheet');
    await page.locator('.placement-copies').nth(1).fill('3');
    await page.fill('#sheet-name', 'Hall sheet');
    await page.click('#save-sheet');
    await page.locator('.notice-success', { hasText: 'Sheet saved.' }).waitFor();
    const [project] = (await stored()).projects;
    assert.equal(project.name, 'Hall sheet');
    assert.deepEqual(project.project_json.stickers.map((p) => [p.sticker_id, p.copies]),
      [[sticker.id, 1], [sticker.id, 3]]);
    assert.equal(await page.locator('#sheet-select').inputValue(), project.id);
    await screenshot(page, 'stickers-sheet');

    assert.deepEqual(await exported(page, 'pdf'), { name: 'Hall_sheet.pdf', head: '%PDF' });
    assert.deepEqual(await exported(page, 'png'), { name: 'Hall_sheet_1.png', head: '\x89PNG' });

    // Deleting the sticker takes it off the saved sheet and the open one.
    await page.click('.sticker-card .edit-sticker');
    await page.click('#delete-sticker');
    await page.click('#confirm-dialog .dialog-ok');
    await page.locator('#sticker-cards .empty').waitFor();
    const after = await stored();
    assert.deepEqual(after.stickers, []);
    assert.deepEqual(after.projects[0].project_json, { stickers: [] });
    assert.equal(await page.locator('.placement-copies').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('a saved sheet comes back with the page and can be deleted', async () => {
    const first = await suite.open('/keypad_stickers', { withApi: false });
    await first.page.click('#new-sticker');
    await first.page.fill('#sticker-name', 'Fan');
    await first.page.click('#save-sticker');
    await first.page.locator('.sticker-card', { hasText: 'Fan' }).waitFor();
    await first.page.click('.sticker-card .add-to-sheet');
    await first.page.click('#save-sheet');
    await first.page.locator('.notice-success', { hasText: 'Sheet saved.' }).waitFor();

    const { page, errors } = await suite.open('/keypad_stickers', { withApi: false });
    assert.equal(await page.locator('#sheet-name').inputValue(), 'Untitled sheet');
    assert.deepEqual(await page.locator('#sheet-placements td:first-child').allTextContents(), ['Fan']);
    await page.click('#delete-sheet');
    await page.click('#confirm-dialog .dialog-ok');
    await page.locator('.notice-success', { hasText: 'Sheet deleted.' }).waitFor();
    assert.deepEqual((await stored()).projects, []);
    assert.deepEqual(errors, []);
  });

  test('on a German page the palette names its families and colours in German', async () => {
    await suite.hub.settings({ language: 'de', app_theme: 'light' });
    const { page, errors } = await suite.open('/keypad_stickers', { withApi: false });
    await page.click('#new-sticker');
    const swatches = await page.locator('#sticker-palette .color-swatch').evaluateAll((nodes) =>
      nodes.map((node) => ({ hex: node.dataset.hex, label: node.getAttribute('aria-label'), title: node.title })));
    assert.equal(swatches.length, 91);
    const named = Object.fromEntries(swatches.map((swatch) => [swatch.hex, swatch.label]));
    assert.deepEqual([named['#b22222'], named['#fafad2'], named['#ffffff']], ['Ziegelrot', 'Helles Goldrutengelb', 'Weiß']);
    // No swatch is left with a colour keyword of the vocabulary, nor a tooltip other than its name.
    assert.deepEqual(swatches.filter((swatch) => /^[a-z]+$/.test(swatch.label) || swatch.title !== swatch.label), []);
    const families = await page.locator('#sticker-palette .color-family-name').allTextContents();
    assert.deepEqual([families.length, families[0], families[8]], [9, 'Rottöne', 'Neutral- / Weißtöne']);
    // Picking a named colour still sets its hex value.
    await page.getByRole('button', { name: 'Ziegelrot' }).click();
    assert.equal(await page.locator('#sticker-bg').inputValue(), '#b22222');
    assert.deepEqual(errors, []);
  });
});

// The site's pictures in chromium, in-process and through airweb: every
// picture of the main page, the preset dialog, the About dialog and the
// message box loads from the page's own origin in each theme, the marks
// being the theme's own variant; the loading animation shows until the
// generated pieces are in, the gear while the server is away, and a still
// picture replaces either under reduced motion.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { reloadInTheme } from './support/themes.mjs';

const fixture = useBothLinks();
const LINKS = ['in-process', 'airweb'];
const THEME_FOLDERS = [
  ['Square White', 'tevora_white'],
  ['Round White', 'tevora_white'],
  ['Square Dark', 'tevora_dark_highcontrast'],
  ['Round Dark ', 'tevora_dark_highcontrast'],
];
const MARKS = ['onair', 'factory', 'information'];

const connected = (page) => page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);

// Every <img> of the page and every mark's picture (from its sheet): its
// address, how many pixels it covers once loaded, and its alt text.
const pictures = (page) => page.evaluate(async () => {
  // How many pixels a picture covers once decoded (0 for a blank or broken one).
  const covered = (image) => {
    if (!image.complete || image.naturalWidth === 0) return 0;
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) count++;
    return count;
  };
  const load = (src) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(covered(image));
    image.onerror = () => resolve(0);
    image.src = src;
  });
  const images = [...document.images].map((image) => ({
    src: image.currentSrc, width: covered(image), alt: image.getAttribute('alt'),
  }));
  const marks = [];
  for (const element of document.querySelectorAll('.vq-mark')) {
    const found = /url\("?([^")]*)"?\)/.exec(getComputedStyle(element).backgroundImage);
    const src = found ? found[1] : '';
    marks.push({ kind: element.className, src, width: src ? await load(src) : 0, hidden: element.getAttribute('aria-hidden') });
  }
  const loaded = performance.getEntriesByType('resource').map((entry) => entry.name).filter((name) => /\/images\//.test(name));
  return { images, marks, loaded };
});

for (const link of LINKS) {
  describe(`images, ${link}`, () => {
    test('every picture loads from the page\'s origin in each theme, the marks of the theme\'s folder', async () => {
      const origin = fixture.servers.links[link];
      const { context, page, errors } = await loggedInPage(fixture.browser, origin);
      for (const [theme, folder] of THEME_FOLDERS) {
        await reloadInTheme(page, theme);
        await connected(page);
        // The marks: on air (bar and dialog), factory (dialog), information
        // (About heading and the message box of an error).
        await page.locator('.vq-preset-open').click();
        await page.locator('#vq-preset-dialog').waitFor({ state: 'visible' });
        await page.keyboard.press('Escape');
        await page.click('#open-about');
        await page.locator('#vq-about').waitFor({ state: 'visible' });
        await page.keyboard.press('Escape');
        await page.evaluate(() => window.vqclient.send({ set: { processorname: 12 } }));
        await page.locator('#vq-message .vq-mark').waitFor({ state: 'attached' });

        const { images, marks, loaded } = await pictures(page);
        assert.ok(images.some((i) => i.src.endsWith('/images/maker_logo.png')), theme);
        assert.ok(images.some((i) => i.src.endsWith('/images/gear.gif')), theme);
        for (const image of images) {
          assert.ok(image.width > 0, `${theme}: ${image.src} did not load`);
          assert.ok(image.src.startsWith(`${origin}/`), image.src);
          assert.notEqual(image.alt, null, `${image.src} without alt`);
        }
        assert.deepEqual([...new Set(marks.map((m) => m.kind.replace('vq-mark vq-mark-', '')))].sort(), [...MARKS].sort());
        assert.equal(marks.filter((m) => m.kind === 'vq-mark vq-mark-onair').length, 2, 'on air in the bar and the dialog');
        for (const mark of marks) {
          assert.ok(mark.src.startsWith(`${origin}/images/${folder}/`), `${theme}: ${mark.kind} from ${mark.src}`);
          assert.ok(mark.width > 0, `${theme}: ${mark.src} did not load`);
          assert.equal(mark.hidden, 'true');
        }
        const variants = loaded.filter((name) => /\/images\/tevora_/.test(name));
        assert.ok(variants.length >= MARKS.length, `${theme}: ${variants}`);
        assert.deepEqual(variants.filter((name) => !name.includes(`/images/${folder}/`)), [], theme);
      }
      assert.deepEqual(errors.filter((e) => !/generated\/product|favicon/.test(e)), []);
      await context.close();
    });

    for (const motion of ['no-preference', 'reduce']) {
      test(`the loading picture shows until the pieces are in, motion ${motion}`, async () => {
        const origin = fixture.servers.links[link];
        const { context, page, errors } = await loggedInPage(fixture.browser, origin);
        await page.emulateMedia({ reducedMotion: motion });
        // Hold the work area's piece until the loading picture was seen.
        let release;
        const held = new Promise((resolve) => { release = resolve; });
        await page.route('**/generated/work.html', async (route) => { await held; await route.continue(); });
        await page.reload({ waitUntil: 'domcontentloaded' });
        const loading = page.locator('.vq-loading img');
        await loading.waitFor({ state: 'visible' });
        await page.waitForFunction(() => document.querySelector('.vq-loading img').complete);
        const shown = await loading.evaluate((image) => ({ src: image.currentSrc, width: image.naturalWidth, alt: image.alt }));
        assert.ok(shown.src.endsWith(motion === 'reduce' ? '/images/loading.png' : '/images/loading.gif'), shown.src);
        assert.ok(shown.width > 0);
        assert.equal(shown.alt, 'Loading');
        const gear = await page.locator('.vq-reconnecting img').evaluate((image) => image.currentSrc);
        assert.ok(gear.endsWith(motion === 'reduce' ? '/images/gear.png' : '/images/gear.gif'), gear);
        release();
        await connected(page);
        assert.equal(await page.locator('.vq-loading').count(), 0);
        assert.equal(await page.locator('[data-html-include]').count(), 0, 'every piece is in');
        assert.deepEqual(errors.filter((e) => !/generated\/product|favicon/.test(e)), []);
        await context.close();
      });
    }
  });
}

// Each animation's first frame is its still picture, pixel for pixel, and it
// has its eight frames: a broken picture stream decodes to other pixels.
const frameAgainstStill = (page, name) => page.evaluate(async (base) => {
  const mask = (source, width, height) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    context.drawImage(source, 0, 0);
    return Array.from(context.getImageData(0, 0, width, height).data.filter((_, i) => i % 4 === 3), (a) => (a > 127 ? 1 : 0));
  };
  const answer = await fetch(`images/${base}.gif`);
  const decoder = new ImageDecoder({ data: answer.body, type: 'image/gif' });
  await decoder.tracks.ready;
  await decoder.completed;
  const { image } = await decoder.decode({ frameIndex: 0 });
  const still = new Image();
  still.src = `images/${base}.png`;
  await still.decode();
  const frame = mask(image, image.displayWidth, image.displayHeight);
  const expected = mask(still, still.naturalWidth, still.naturalHeight);
  return {
    frames: decoder.tracks.selectedTrack.frameCount,
    differing: frame.filter((bit, i) => bit !== expected[i]).length,
    covered: expected.filter((bit) => bit).length,
  };
}, name);

for (const link of LINKS) {
  test(`the animations decode to their stills and have eight frames, ${link}`, async () => {
    const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
    for (const name of ['loading', 'gear']) {
      const { frames, differing, covered } = await frameAgainstStill(page, name);
      assert.equal(frames, 8, name);
      assert.ok(covered > 100, `${name}: the still covers ${covered} pixels`);
      assert.equal(differing, 0, `${name}: ${differing} pixels differ from the still`);
    }
    await context.close();
  });
}

test('the gear shows while the server is away and goes once the page is back, both links', async () => {
  const pages = [];
  for (const link of LINKS) {
    const { context, page } = await loggedInPage(fixture.browser, fixture.servers.links[link]);
    await connected(page);
    assert.equal(await page.locator('.vq-reconnecting').isHidden(), true, link);
    pages.push({ link, context, page });
  }
  const gears = pages.map(({ link, page }) => page.locator('.vq-reconnecting img').waitFor({ state: 'visible', timeout: 15000 })
    .then(() => page.locator('.vq-reconnecting img').evaluate((image) => image.naturalWidth))
    .then((width) => assert.ok(width > 0, `${link}: the gear is blank`)));
  await fixture.servers.host.restart();
  await Promise.all(gears);
  for (const { link, context, page } of pages) {
    await page.locator('.vq-reconnecting').waitFor({ state: 'hidden', timeout: 15000 });
    await connected(page);
    assert.equal(await page.locator('.vq-reconnecting').isHidden(), true, link);
    await context.close();
  }
});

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

const fixture = useBothLinks();
const LINKS = ['in-process', 'airweb'];
const THEMES = [
  ['Square White', 'tevora_white'],
  ['Round White', 'tevora_white'],
  ['Square Dark', 'tevora_dark_highcontrast'],
  ['Round Dark ', 'tevora_dark_highcontrast'],
];
const MARKS = ['onair', 'factory', 'information'];

const connected = (page) => page.waitForFunction(() => window.vqclient && window.vqclient.socket.readyState === 1);

// Every <img> of the page and every mark's picture (from its sheet): its
// address, whether it loaded, and its alt text.
const pictures = (page) => page.evaluate(async () => {
  const load = (src) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth);
    image.onerror = () => resolve(0);
    image.src = src;
  });
  const images = [...document.images].map((image) => ({
    src: image.currentSrc, width: image.complete ? image.naturalWidth : 0, alt: image.getAttribute('alt'),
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
      for (const [theme, folder] of THEMES) {
        await page.evaluate((name) => localStorage.setItem('theme', name), theme);
        await page.reload();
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

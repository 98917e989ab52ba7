// The line proxy of the page tests: its merge of fixture fragments into a
// description, and airweb behind it serving the merged kinds with the
// processor's live values and the replaced information fields.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { loggedInPage } from './support/airhost.mjs';
import { useBothLinks } from './support/links_fixture.mjs';
import { mergeFragments } from './support/proxy.mjs';

describe('merging fragments', () => {
  const description = '<?xml version="1.0"?>\n<process title="T"><objects><object id="a"><preset/></object></objects>'
    + '<preset><object id="a" object="a"/></preset><vutable/></process>';
  const cases = [
    ['elements of a section go at its end, past a nested element of the same name',
      '<process><preset><object id="b" object="b"/></preset></process>',
      '<preset><object id="a" object="a"/><object id="b" object="b"/></preset>'],
    ['an empty section of the description opens to hold them',
      '<process><vutable><vumeter var="x"/></vutable></process>', '<vutable><vumeter var="x"/></vutable></process>'],
    ['a section the description lacks is added whole',
      '<process><channelbar><iconstate var="y"/></channelbar></process>',
      '<vutable/><channelbar><iconstate var="y"/></channelbar>\n</process>'],
    ['comments and an attribute holding ">" are not tags',
      '<process><!-- <preset> --><objects><object id="c" title="a > b"/></objects></process>',
      '<preset/></object><object id="c" title="a > b"/></objects>'],
  ];
  for (const [name, fragment, expected] of cases) {
    test(name, () => assert.ok(mergeFragments(description, [fragment]).includes(expected),
      mergeFragments(description, [fragment])));
  }

  test('a fragment that does not close its elements is refused', () => {
    assert.throws(() => mergeFragments(description, ['<process><objects><object id="d"></objects></process>']),
      /unbalanced/);
  });
});

describe('airweb behind the proxy', () => {
  const fragment = `<process><objects><object id="proxy_probe"><preset/><vu/>
    <workspace id="process" title="Proxy probe"><config mode="Basic"><row>
      <group><metertext var="bs_user" object_path="vu.in" title="Probe loudness"/></group>
    </row></config></workspace></object></objects>
    <preset><object id="probe" object="proxy_probe" title="Proxy probe"/></preset></process>`;
  const fixture = useBothLinks({ feed: true },
    { proxied: { fragments: [fragment], info: { product: 'Proxied product' } } });

  test('the fragment\'s bloc is in the work area and shows the processor\'s live value', async () => {
    const { context, page, errors } = await loggedInPage(fixture.browser, fixture.servers.web.http);
    const work = await page.evaluate(async () => (await fetch('generated/work.html')).text());
    assert.match(work, /Proxy probe/);
    const probe = page.locator('#settings .ws-group .ws-vumetertext[data-variable="vu.in.bs_user"]');
    await probe.waitFor({ state: 'attached' });
    await page.waitForFunction((element) => /^-?\d+\.\d LUFS$/.test(element.textContent),
      await probe.elementHandle(), { timeout: 3000 });
    const shown = Number.parseFloat(await probe.textContent());
    const real = await fixture.get('vu.in.bs_user');
    assert.equal(typeof real, 'number');
    assert.ok(Math.abs(shown - real) < 10, `page ${shown}, processor ${real}`);
    assert.equal(await page.locator('.vq-product').textContent(), 'Proxied product');
    // The preset bar's pieces are not in the site yet: their includes answer 404.
    assert.deepEqual(errors.filter((e) => !/404/.test(e)), []);
    await context.close();
  });

  test('the in-process server keeps the built-in description', async () => {
    const { context, page } = await loggedInPage(fixture.browser, fixture.servers.host.http);
    const work = await page.evaluate(async () => (await fetch('generated/work.html')).text());
    assert.doesNotMatch(work, /Proxy probe/);
    assert.match(work, /data-variable="preset\.setup\.gate"/);
    await context.close();
  });
});

#!/usr/bin/env node
// The main page with the spectrum, history and MPX power displays shown in
// the meter strip, under live audio, through airweb (the displays come from
// the page tests' fixture description through the line proxy): the page's
// main-thread busy time per second (CDP Performance.getMetrics
// TaskDuration) and the frames each display draws per second; then the
// same page without the displays for comparison. Reports, asserts nothing.
//   BRELVOX_BUILD_DIR=build/release node bench/browser/graphs.mjs [seconds] [refresh ms]
// Needs tests/e2e's packages (npm ci --ignore-scripts there).
import { readFileSync } from 'node:fs';

import { loggedInPage, setVisitorRights, startAirhost } from '../../tests/e2e/support/airhost.mjs';
import { launchBrowser } from '../../tests/e2e/support/browser.mjs';
import { startProxiedAirweb } from '../../tests/e2e/support/proxy.mjs';

const seconds = Number(process.argv[2] || 30);
const refresh = String(process.argv[3] || 20);
const fixture = readFileSync(new URL('../../tests/e2e/fixtures/graphs.xml', import.meta.url), 'utf8');

async function measure(browser, origin, withGraphs) {
  const { context, page } = await loggedInPage(browser, origin);
  await page.evaluate((rate) => localStorage.setItem('refreshrate', rate), refresh);
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length > 0);
  if (withGraphs) await page.waitForFunction(() => document.querySelectorAll('.vq-graph[data-frames]').length > 0);
  await page.waitForTimeout(2000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const frames = () => page.evaluate(() => [...document.querySelectorAll('.vq-strip .pipcontrol > .vq-graph')]
    .map((element) => [element.closest('.pipcontrol').querySelector('.pipdialog').getAttribute('data-title'),
      Number(element.dataset.frames || 0)]));
  const framesStart = await frames();
  const busyStart = await busy();
  const started = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const busyEnd = await busy();
  const elapsed = (Date.now() - started) / 1000;
  const framesEnd = await frames();
  await context.close();
  return {
    busyPercent: ((busyEnd - busyStart) / elapsed) * 100,
    displays: framesEnd.map(([title, count], i) => [title, (count - framesStart[i][1]) / elapsed]),
  };
}

const host = await startAirhost({ feed: true });
const webs = [];
try {
  webs.push(await startProxiedAirweb(host, { fragments: [fixture] }));
  webs.push(await startProxiedAirweb(host, { fragments: [] }));
  await setVisitorRights(host, [host.http, ...webs.map((w) => w.http)], '-');
  const browser = await launchBrowser();
  try {
    console.log(`main page through airweb, ${seconds} s under live audio, refresh ${refresh} ms`);
    const graphs = await measure(browser, webs[0].http, true);
    const plain = await measure(browser, webs[1].http, false);
    console.log(`main thread busy: ${graphs.busyPercent.toFixed(1)} % with the displays, `
      + `${plain.busyPercent.toFixed(1)} % without them`);
    console.log('display                     frames/s');
    for (const [title, rate] of graphs.displays) console.log(`${title.padEnd(26)} ${rate.toFixed(1).padStart(9)}`);
  } finally {
    await browser.close();
  }
} finally {
  for (const web of webs) await web.stop();
  await host.stop();
}

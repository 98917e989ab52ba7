#!/usr/bin/env node
// The main page under live audio in Debian's chromium, in-process and
// through airweb: the socket's round trip of {"change":null} (median and
// 95th percentile), meter updates per second, and the page's main-thread
// busy time per second (CDP Performance.getMetrics TaskDuration). Reports,
// asserts nothing.
//   BRELVOX_BUILD_DIR=build/release node bench/browser/main_page.mjs [seconds] [refresh ms]
// Needs tests/e2e's packages (npm ci --ignore-scripts there).
import { loggedInPage, startBothLinks } from '../../tests/e2e/support/airhost.mjs';
import { launchBrowser } from '../../tests/e2e/support/browser.mjs';

const seconds = Number(process.argv[2] || 30);
const refresh = String(process.argv[3] || 20);

// Times each {"change":null} against its answer (answers come in order) and
// counts the meters' value changes.
function instrument() {
  window.benchRoundTrips = [];
  window.benchMeterUpdates = 0;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      const sent = [];
      const send = this.send.bind(this);
      this.send = (data) => {
        sent.push(String(data) === '{"change":null}' ? performance.now() : null);
        return send(data);
      };
      this.addEventListener('message', () => {
        const at = sent.shift();
        if (typeof at === 'number') window.benchRoundTrips.push(performance.now() - at);
      });
    }
  };
  new MutationObserver((records) => { window.benchMeterUpdates += records.length; })
    .observe(document, { subtree: true, attributes: true, attributeFilter: ['data-value'] });
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

async function measure(browser, origin) {
  const { context, page } = await loggedInPage(browser, origin);
  await page.evaluate((rate) => localStorage.setItem('refreshrate', rate), refresh);
  await page.addInitScript(instrument);
  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll('.vq-vumeter.vq-widget[data-value]').length > 0);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await page.evaluate(() => { window.benchRoundTrips = []; window.benchMeterUpdates = 0; });
  const meters = await page.locator('.wsserverlink-vumeter').count();
  const started = Date.now();
  const busyStart = await busy();
  await page.waitForTimeout(seconds * 1000);
  const busyEnd = await busy();
  const elapsed = (Date.now() - started) / 1000;
  const { trips, updates } = await page.evaluate(() => ({ trips: window.benchRoundTrips, updates: window.benchMeterUpdates }));
  await context.close();
  trips.sort((a, b) => a - b);
  return {
    roundTrips: trips.length,
    median: percentile(trips, 0.5),
    p95: percentile(trips, 0.95),
    meters,
    meterUpdatesPerSecond: updates / elapsed,
    busyPercent: ((busyEnd - busyStart) / elapsed) * 100,
  };
}

const servers = await startBothLinks({ feed: true });
const browser = await launchBrowser();
try {
  console.log(`main page, ${seconds} s under live audio, refresh ${refresh} ms`);
  console.log('link        round trips  median ms  p95 ms  meters  meter updates/s  main thread busy');
  for (const [link, origin] of Object.entries(servers.links)) {
    const r = await measure(browser, origin);
    console.log(`${link.padEnd(11)} ${String(r.roundTrips).padStart(11)}  ${r.median.toFixed(1).padStart(9)}  `
      + `${r.p95.toFixed(1).padStart(6)}  ${String(r.meters).padStart(6)}  ${r.meterUpdatesPerSecond.toFixed(0).padStart(15)}  `
      + `${r.busyPercent.toFixed(1).padStart(14)} %`);
  }
} finally {
  await browser.close();
  await servers.stop();
}

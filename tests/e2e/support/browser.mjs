// Debian's chromium, driven headless through playwright-core. The browser is
// never downloaded: BRELVOX_CHROMIUM names it, else "chromium" on PATH.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';
import { chromium } from 'playwright-core';

// Flags that keep the browser from reaching out or doing more than a test needs.
export const chromiumArgs = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
  '--disable-gpu',
];

function isExecutable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

export function chromiumPath() {
  const named = process.env.BRELVOX_CHROMIUM;
  if (named) {
    if (!isExecutable(named)) throw new Error(`BRELVOX_CHROMIUM=${named} is not an executable file`);
    return named;
  }
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (dir && isExecutable(join(dir, 'chromium'))) return join(dir, 'chromium');
  }
  throw new Error('chromium not found on PATH; install Debian\'s chromium or set BRELVOX_CHROMIUM');
}

export async function launchBrowser() {
  const args = [...chromiumArgs];
  // The sandbox refuses to start as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A page whose script errors and console errors are collected in errors.
export async function newCheckedPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console: ${message.text()}`);
  });
  return { context, page, errors };
}

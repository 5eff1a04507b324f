// Debian's headless Chromium for the page tests, started as each of them needs it: the
// packaged browser (playwright-core fetches none of its own here), with the background work
// that would only slow a test or reach out to the network turned off.
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';

const BROWSER = ['/usr/bin/chromium-headless-shell', '/usr/bin/chromium'].find(existsSync);

export function launchBrowser() {
  return chromium.launch({
    executablePath: BROWSER,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
}

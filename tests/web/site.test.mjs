// The site's pages in a real browser: pchost serve with the demo site, people logging in from
// Debian's headless Chromium (playwright-core), at desktop and phone sizes, each in a browser
// context of their own. PCHOST and PCSUITE_DEMO_SITE name the program and the site (ctest sets
// them); with PCSUITE_SHOTS set, the pages' screenshots are left in that folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { launchBrowser } from './browser.mjs';

const PCHOST = process.env.PCHOST;
const SHOTS = process.env.PCSUITE_SHOTS;
const DESKTOP = { viewport: { width: 1280, height: 900 } };
const PHONE = { ...devices['Pixel 5'], viewport: { width: 390, height: 844 } };
delete PHONE.defaultBrowserType;

let dir, server, site, browser;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'pcsuite-site-web-'));
  cpSync(process.env.PCSUITE_DEMO_SITE, join(dir, 'site'), { recursive: true });
  for (const [user, role] of [['alice', 'person'], ['bob', 'person'], ['root', 'admin']])
    execFileSync(PCHOST, ['passwd', '--role', role, join(dir, 'users'), user], { input: `pw-${user}\n` });
  server = spawn(PCHOST, ['serve', '--users', join(dir, 'users'), '--listen', '0',
                          '--drive', `C:=${join(dir, 'site')}`],
                 { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, XDG_RUNTIME_DIR: dir } });
  site = await new Promise((resolve, reject) => {
    let err = '';
    server.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/the site: (http:\/\/\S+\/)/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`pchost serve ended (${code}): ${err}`)));
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
  if (server) await new Promise((r) => server.exitCode !== null ? r() : server.on('exit', r));
  rmSync(dir, { recursive: true, force: true });
});

async function shot(page, name) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, name + '.png'), fullPage: true });
}

// A person in a browser context of their own, logged in through the login page.
async function person(user, device = DESKTOP) {
  const context = await browser.newContext(device);
  const page = await context.newPage();
  await page.goto(site);
  assert.match(page.url(), /\/login$/);
  await page.fill('#user', user);
  await page.fill('#password', `pw-${user}`);
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  return { context, page };
}

// Each column whose heading stands elsewhere than its cells (a figure at the right under a
// heading at the left), as "Idle: left over right".
const misaligned = (page) => page.$$eval('#list thead th', (heads) => heads.flatMap((th, i) => {
  const td = document.querySelector(`#list tbody tr td:nth-child(${i + 1})`);
  const [h, c] = [th, td].map((e) => getComputedStyle(e).textAlign);
  return td && th.textContent && h !== c ? [`${th.textContent}: ${h} over ${c}`] : [];
}));

const screenText = (page) => page.evaluate(() => document.getElementById('text')?.textContent ?? '');
const waitText = (page, s) => page.waitForFunction(
  (t) => (document.getElementById('text')?.textContent ?? '').includes(t), s, { timeout: 15000 });

test('a wrong password is refused on the login page, and says nothing of who exists', async () => {
  const context = await browser.newContext(PHONE);
  const page = await context.newPage();
  await page.goto(site + 'login');
  await shot(page, 'login-phone');
  await page.fill('#user', 'alice');
  await page.fill('#password', 'not-hers');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  const said = await page.textContent('#message');
  // The name stays for the next try, the password to type again has the focus.
  const fields = () => page.evaluate(() => [document.getElementById('user').value,
                                             document.getElementById('password').value,
                                             document.activeElement.id]);
  assert.deepEqual(await fields(), ['alice', '', 'password']);
  await page.fill('#user', 'nobody');
  await page.fill('#password', 'not-hers');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  assert.equal(await page.textContent('#message'), said);
  assert.deepEqual(await fields(), ['nobody', '', 'password']);
  // A name no one could have is not put back, markup least of all.
  await page.fill('#user', '"><b id="x">');
  await page.fill('#password', 'not-hers');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  assert.equal(await page.textContent('#message'), said);
  assert.equal((await fields())[0], '');
  assert.equal(await page.$('#x'), null);
  assert.match(page.url(), /\/login$/);
  await context.close();
});

test('two people, each on their own machine: neither sees nor types into the other\'s', async () => {
  const alice = await person('alice', DESKTOP);
  const bob = await person('bob', PHONE);
  assert.match(alice.page.url(), /\/m\/alice\/$/);
  assert.match(bob.page.url(), /\/m\/bob\/$/);
  // Past the logo on alice's machine only.
  await alice.page.waitForSelector('#screen');
  await alice.page.keyboard.press('Enter');
  await waitText(alice.page, 'General Ledger');
  await bob.page.waitForTimeout(500);
  assert.ok(!(await screenText(bob.page)).includes('General Ledger'));
  await bob.page.keyboard.press('Enter');
  await waitText(bob.page, 'General Ledger');
  await shot(alice.page, 'machine-desktop');
  await shot(bob.page, 'machine-phone');
  // The screen fits the phone's width.
  const width = await bob.page.evaluate(() => document.getElementById('screen').getBoundingClientRect().right);
  assert.ok(width <= 390, `the screen reaches ${width} px of 390`);
  // Another's machine is as one that does not exist.
  const other = await bob.page.goto(site + 'm/alice/');
  assert.equal(other.status(), 404);
  // A reload, and then a second device, find alice's machine at her menu.
  await alice.page.reload();
  await waitText(alice.page, 'General Ledger');
  const again = await person('alice', PHONE);
  assert.match(again.page.url(), /\/m\/alice\/$/);
  await waitText(again.page, 'General Ledger');
  await Promise.all([alice.context.close(), bob.context.close(), again.context.close()]);
});

test("a person's list makes a second machine and opens it; the administrator's powers one off", async () => {
  const alice = await person('alice');
  await alice.page.goto(site + 'machines');
  await alice.page.waitForSelector('#list tbody tr');
  await Promise.all([alice.page.waitForURL(/\/m\/alice-2\/$/), alice.page.click('#new')]);
  await alice.page.goto(site + 'machines');
  await alice.page.waitForFunction(() => document.querySelectorAll('#list tbody tr').length === 2);
  assert.deepEqual(await alice.page.$$eval('#list tbody tr td:first-child', (t) => t.map((e) => e.textContent)),
                   ['alice', 'alice-2']);
  // Two is as many as a person may have.
  await alice.page.waitForFunction(() => document.getElementById('new').disabled);
  assert.equal(await alice.page.isHidden('#admin-link'), true);
  assert.deepEqual(await misaligned(alice.page), []);
  await shot(alice.page, 'machines-desktop');

  const desk = await person('root');
  await desk.page.goto(site + 'admin');
  await desk.page.waitForSelector('#list tbody tr');
  assert.deepEqual(await misaligned(desk.page), []);
  await desk.context.close();

  const root = await person('root', PHONE);
  await root.page.goto(site + 'admin');
  await root.page.waitForFunction(() => document.querySelectorAll('#list tbody tr').length >= 3);
  const rows = await root.page.$$eval('#list tbody tr', (r) => r.map((e) =>
    [...e.cells].slice(0, 2).map((c) => c.textContent).join(' ')));
  for (const r of ['alice alice', 'alice alice-2', 'bob bob']) assert.ok(rows.includes(r), rows.join(', '));
  assert.match(await root.page.textContent('#list tbody'), /MB/);
  await shot(root.page, 'admin-phone');
  root.page.once('dialog', (d) => d.accept());
  await root.page.click('button[aria-label="Power off alice-2"]');
  await root.page.waitForFunction(() => !document.querySelector('#list tbody').textContent.includes('alice-2'));
  // A person cannot see the list of everyone.
  assert.equal((await alice.page.goto(site + 'admin')).status(), 404);

  // Log out from the machine's page: back at the login, and alice's machines are off.
  await alice.page.goto(site + 'm/alice/');
  await Promise.all([alice.page.waitForNavigation(), alice.page.click('text=Log out')]);
  assert.match(await alice.page.textContent('#message'), /logged out/);
  await root.page.waitForFunction(() => !document.querySelector('#list tbody').textContent.includes('alice'),
                                  null, { timeout: 15000 });
  await Promise.all([alice.context.close(), root.context.close()]);
});

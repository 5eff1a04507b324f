// The site behind a TLS proxy, as docs/deploy.md sets it up: nginx with the document's own
// configuration and a certificate made here, in front of pchost serve, and a person who logs
// in through it in Debian's headless Chromium. PCHOST, PCSUITE_DEMO_SITE and
// PCSUITE_SOURCE_DIR name the program, the site and the source tree (ctest sets them).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import net from 'node:net';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';

const PCHOST = process.env.PCHOST;
const SITE = process.env.PCSUITE_DEMO_SITE;
const SOURCE = process.env.PCSUITE_SOURCE_DIR;
const NGINX = ['/usr/sbin/nginx'].find(existsSync);
const OPENSSL = spawnSync('sh', ['-c', 'command -v openssl']).stdout.toString().trim();
const PROXY = '127.0.0.3';
const missing = !NGINX ? 'nginx is not installed' : !OPENSSL ? 'openssl is not installed' : '';

let dir, serve, nginx, browser, port, namedPort, serveLog = '';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });
}

// The document's nginx configuration (its first block) on this test's ports, certificate and
// server, twice: as it is, and with the proxy's own login of its second block, which names the
// person to the server.
function nginxConf(servePort) {
  const doc = readFileSync(join(SOURCE, 'docs/deploy.md'), 'utf8');
  const blocks = [...doc.matchAll(/```nginx\n([^`]*)```/g)].map((m) => m[1]);
  assert.ok(blocks.length >= 2 && blocks[0].startsWith('# /etc/nginx/conf.d/pcsuite.conf\n'),
            'docs/deploy.md has no nginx configuration');
  const swapped = (text, swaps) => {
    for (const [from, to] of swaps) {
      assert.ok(text.includes(from), `the document's configuration has no "${from}"`);
      text = text.replace(from, to);
    }
    return text;
  };
  const common = [['/etc/ssl/certs/pcsuite.example.org.pem', join(dir, 'cert.pem')],
                  ['/etc/ssl/private/pcsuite.example.org.key', join(dir, 'key.pem')],
                  ['http://127.0.0.1:8081', `http://127.0.0.1:${servePort}`],
                  ['listen 443 ssl;', `listen 127.0.0.1:${port} ssl;`]];
  const plain = swapped(blocks[0], common);
  // The second door is the first's server block with the proxy's login in its location.
  const server = plain.slice(plain.indexOf('server {'));
  const named = swapped(server, [[`listen 127.0.0.1:${port} ssl;`, `listen 127.0.0.1:${namedPort} ssl;`],
                                 ['proxy_set_header X-Remote-User "";', blocks[1].trim()],
                                 ['/etc/nginx/pcsuite.htpasswd', join(dir, 'htpasswd')]]);
  // Everything nginx writes goes to this folder, and it stays in the foreground.
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((t) => `  ${t}_temp_path ${join(dir, t)};`).join('\n');
  return `daemon off;\nworker_processes 1;\npid ${join(dir, 'nginx.pid')};\n` +
    `error_log ${join(dir, 'error.log')};\nevents { worker_connections 64; }\n` +
    `http {\n  access_log ${join(dir, 'access.log')};\n${temp}\n` +
    // The proxy speaks to the server from an address of its own, so that the person's
    // address the server logs can only be the one the proxy told it.
    `  proxy_bind ${PROXY};\n${plain}\n${named}\n}\n`;
}

function startServe(runtime, users) {
  const p = spawn(PCHOST, ['serve', '--drive', `C:=${SITE}`, '--users', users,
                           '--listen', '127.0.0.1:0', '--trusted-proxy', PROXY,
                           '--user-header', 'X-Remote-User'],
                  { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, XDG_RUNTIME_DIR: runtime } });
  return new Promise((resolve, reject) => {
    p.stderr.on('data', (d) => {
      serveLog += d;
      const m = serveLog.match(/the site: http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) resolve({ process: p, port: Number(m[1]) });
    });
    p.on('exit', (code) => reject(new Error(`pchost serve ended (${code}): ${serveLog}`)));
  });
}

// Until nginx answers on its port (or has ended and said why).
async function nginxUp() {
  for (let i = 0; i < 200; i++) {
    if (nginx.exitCode !== null) break;
    const up = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  const log = existsSync(join(dir, 'error.log')) ? readFileSync(join(dir, 'error.log'), 'utf8') : '';
  throw new Error(`nginx did not start: ${log}`);
}

// Waits for the machine's page to show its logo, saying where the page is and what the server
// said when it does not.
async function logo(page) {
  try {
    await page.waitForFunction(() => document.getElementById('screen')?.dataset.mode === '16',
                               null, { timeout: 15000 });
  } catch (e) {
    const body = await page.evaluate(() => document.body?.innerText ?? '');
    throw new Error(`no logo at ${page.url()}: ${body.slice(0, 300)}\n${serveLog}`);
  }
}

before(async () => {
  if (missing) return;
  dir = mkdtempSync(join(tmpdir(), 'pcsuite-proxy-'));
  chmodSync(dir, 0o755);  // nginx's workers, another user under root, read the password file
  const runtime = join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const cert = spawnSync(OPENSSL, ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
                                   '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
                                   '-addext', 'subjectAltName=IP:127.0.0.1',
                                   '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')]);
  assert.equal(cert.status, 0, cert.stderr.toString());
  const users = join(dir, 'users');
  const passwd = spawnSync(PCHOST, ['passwd', users, 'alice'], { input: 'a long pass phrase\n' });
  assert.equal(passwd.status, 0, passwd.stderr.toString());
  // Bob has no password of the server's: he logs in at the proxy only.
  const bob = spawnSync(PCHOST, ['passwd', '--no-password', users, 'bob']);
  assert.equal(bob.status, 0, bob.stderr.toString());
  const apr = spawnSync(OPENSSL, ['passwd', '-apr1', 'bobs words']);
  writeFileSync(join(dir, 'htpasswd'), `bob:${apr.stdout.toString().trim()}\n`);
  serve = await startServe(runtime, users);
  port = await freePort();
  namedPort = await freePort();
  writeFileSync(join(dir, 'nginx.conf'), nginxConf(serve.port));
  nginx = spawn(NGINX, ['-p', dir, '-c', join(dir, 'nginx.conf'), '-e', join(dir, 'error.log')],
                { stdio: 'ignore' });
  await nginxUp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  nginx?.kill('SIGTERM');
  if (serve) {
    const gone = new Promise((r) => serve.process.once('exit', r));
    serve.process.kill('SIGTERM');
    await gone;
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the page over https, the login through the proxy and the screen on its wss connection',
     { skip: missing || false }, async () => {
  const site = `https://127.0.0.1:${port}`;
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const sockets = [];
  page.on('websocket', (ws) => sockets.push(ws.url()));
  await page.goto(site + '/');
  await page.waitForSelector('#password');
  assert.ok(page.url().startsWith(site + '/login'), page.url());
  await page.fill('#user', 'alice');
  await page.fill('#password', 'a long pass phrase');
  await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
  // The first visit makes the person's machine and opens it: its logo, then the MAIN MENU.
  await logo(page);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('text').textContent.includes('MAIN MENU'),
                             null, { timeout: 10000 });
  assert.ok(sockets.length > 0 && sockets.every((u) => u.startsWith(`wss://127.0.0.1:${port}/`)),
            sockets.join(' '));
  // TLS said by the proxy: the login cookie goes back over TLS only, and no script reads it.
  const cookie = (await context.cookies()).find((c) => c.name === 'pcsuite_login');
  assert.ok(cookie?.secure && cookie.httpOnly, JSON.stringify(cookie));
  // The address the server logs is the person's, as the proxy told it, not the proxy's.
  assert.match(serveLog, /login: alice from 127\.0\.0\.1 \(password\)/);
  await context.close();
  // The upgrade went through nginx, not around it (logged once the connection has closed).
  const upgraded = () => /"GET \/m\/alice\/[^"]* HTTP\/1\.1" 101 /.test(readFileSync(join(dir, 'access.log'), 'utf8'));
  for (let i = 0; i < 100 && !upgraded(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(upgraded(), readFileSync(join(dir, 'access.log'), 'utf8'));
});

test('the proxy that logs people in names them; a name a browser sends goes no further',
     { skip: missing || false }, async () => {
  // Through the door with the proxy's login: Bob reaches his machine without a form.
  const named = await browser.newContext({ ignoreHTTPSErrors: true,
                                           httpCredentials: { username: 'bob', password: 'bobs words' } });
  const page = await named.newPage();
  await page.goto(`https://127.0.0.1:${namedPort}/`);
  await logo(page);
  assert.match(page.url(), /\/m\/bob\//);
  assert.match(serveLog, /machine bob of bob is on/);
  await named.close();
  // Through the plain door the header is the browser's own: it names nobody, and Bob's
  // machine is not reached.
  const forged = await browser.newContext({ ignoreHTTPSErrors: true,
                                            extraHTTPHeaders: { 'X-Remote-User': 'bob' } });
  const other = await forged.newPage();
  const answer = await other.goto(`https://127.0.0.1:${port}/m/bob/`);
  assert.ok(answer.status() === 404 || other.url().includes('/login'), `${answer.status()} ${other.url()}`);
  await forged.close();
});

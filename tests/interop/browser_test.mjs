// Drives a real browser (the system's Chromium, headless, through
// playwright-core) against a pier that serves the demo site on port 9000:
// pages, a directory listing, redirects, byte ranges with fetch(), the
// WebSocket echo from the page, and the refusal of a page of another origin.
//
//   node browser_test.mjs <chromium executable> <directory pier serves>
//
// Prints one line per step; on the first mismatch it saves a screenshot of
// the page, prints its path and exits with status 1.

import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [executablePath, servedRoot] = process.argv.slice(2);
if (!executablePath || !servedRoot) {
  console.error('usage: node browser_test.mjs <chromium executable> <served directory>');
  process.exit(2);
}
const base = 'http://127.0.0.1:9000';
const otherOrigin = 'http://localhost:9000';

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function served(name) {
  return fs.readFileSync(path.join(servedRoot, name));
}

// The listing names entries in byte order, directories with a final "/".
function expectedListing(directory) {
  const entries = fs.readdirSync(path.join(servedRoot, directory), { withFileTypes: true });
  const names = entries.map((e) => ({ name: e.name, shown: e.name + (e.isDirectory() ? '/' : '') }));
  names.sort((a, b) => Buffer.compare(Buffer.from(a.name), Buffer.from(b.name)));
  return names.map((n) => n.shown);
}

async function listingLinks(page) {
  return page.$$eval('pre a', (anchors) => anchors.map((a) => a.textContent));
}

async function goto(page, url) {
  const reply = await page.goto(url);
  check(reply !== null, `no reply for ${url}`);
  return reply;
}

const steps = [
  ['index page', async (page) => {
    const reply = await goto(page, base + '/');
    check(reply.status() === 200, `/ answered ${reply.status()}`);
    check(reply.headers()['content-type'] === 'text/html; charset=utf-8',
          `/ typed ${reply.headers()['content-type']}`);
    check((await page.title()) === 'pier is serving this directory', `title is "${await page.title()}"`);
  }],

  ['follow links from the directory listing', async (page) => {
    await goto(page, base + '/');
    await Promise.all([page.waitForURL(base + '/files/'), page.click('text=A directory listing')]);
    const links = await listingLinks(page);
    const expected = expectedListing('files');
    check(JSON.stringify(links) === JSON.stringify(expected),
          `listing shows ${JSON.stringify(links)}, expected ${JSON.stringify(expected)}`);

    for (const name of ['numbers.txt', 'a file with spaces.txt']) {
      const [reply] = await Promise.all([page.waitForNavigation(), page.click(`pre a:text-is("${name}")`)]);
      check(reply.status() === 200, `${name} answered ${reply.status()}`);
      check((await reply.body()).equals(served('files/' + name)), `${name} came with other bytes`);
      await page.goBack();
    }
    const [photo] = await Promise.all([page.waitForNavigation(), page.click('pre a:text-is("photo")')]);
    check(photo.headers()['content-type'] === 'image/png', `a PNG without extension typed ${photo.headers()['content-type']}`);
    check((await photo.body()).equals(served('files/photo')), 'photo came with other bytes');
    await page.goBack();

    const [sub] = await Promise.all([page.waitForNavigation(), page.click('pre a:text-is("sub/")')]);
    check(sub.status() === 200 && (await page.title()) === 'An index page', 'sub/ did not show its index page');
  }],

  ['redirects to the canonical URL', async (page) => {
    const listing = await goto(page, base + '/files');
    check(page.url() === base + '/files/', `/files ended at ${page.url()}`);
    const redirected = listing.request().redirectedFrom();
    check(redirected !== null, '/files was not redirected');
    const first = await redirected.response();
    check(first.status() === 301 && first.headers()['location'] === 'files/',
          `/files first answered ${first.status()} to ${first.headers()['location']}`);

    await goto(page, base + '/files/sub/index.html');
    check(page.url() === base + '/files/sub/', `index.html ended at ${page.url()}`);
    check((await page.title()) === 'An index page', 'the redirect to the directory lost its index page');

    const viaRedirect = await page.evaluate(async () => {
      const reply = await fetch('/files/numbers.txt/', { cache: 'no-store' });
      return { redirected: reply.redirected, url: reply.url, status: reply.status, text: await reply.text() };
    });
    check(viaRedirect.redirected && viaRedirect.url === base + '/files/numbers.txt',
          `numbers.txt/ ended at ${viaRedirect.url} (redirected: ${viaRedirect.redirected})`);
    check(viaRedirect.status === 200 && viaRedirect.text === served('files/numbers.txt').toString(),
          'the file read through the redirect differs');
  }],

  ['byte ranges with fetch()', async (page) => {
    await goto(page, base + '/');
    const ranges = await page.evaluate(async () => {
      async function ranged(url, range) {
        const reply = await fetch(url, { headers: { Range: range }, cache: 'no-store' });
        return {
          status: reply.status,
          contentRange: reply.headers.get('Content-Range'),
          contentType: reply.headers.get('Content-Type'),
          bytes: Array.from(new Uint8Array(await reply.arrayBuffer())),
        };
      }
      return {
        single: await ranged('/files/numbers.txt', 'bytes=10-19'),
        suffix: await ranged('/files/gradient.png', 'bytes=-16'),
        multi: await ranged('/files/numbers.txt', 'bytes=0-1,5-6'),
        beyond: await ranged('/files/numbers.txt', 'bytes=100000-'),
      };
    });
    const text = served('files/numbers.txt');
    const png = served('files/gradient.png');
    check(ranges.single.status === 206, `bytes=10-19 answered ${ranges.single.status}`);
    check(ranges.single.contentRange === `bytes 10-19/${text.length}`, `Content-Range ${ranges.single.contentRange}`);
    check(Buffer.from(ranges.single.bytes).equals(text.subarray(10, 20)), 'bytes 10-19 differ');
    check(ranges.suffix.status === 206 && Buffer.from(ranges.suffix.bytes).equals(png.subarray(png.length - 16)),
          'the last 16 bytes of the PNG differ');
    check(ranges.suffix.contentRange === `bytes ${png.length - 16}-${png.length - 1}/${png.length}`,
          `suffix Content-Range ${ranges.suffix.contentRange}`);

    const boundary = /^multipart\/byteranges; boundary=([0-9a-f]{60})$/.exec(ranges.multi.contentType ?? '');
    check(ranges.multi.status === 206 && boundary, `two ranges answered ${ranges.multi.status} ${ranges.multi.contentType}`);
    const body = Buffer.from(ranges.multi.bytes).toString('latin1');
    const parts = body.split('--' + boundary[1]).slice(1, -1);
    check(parts.length === 2, `multipart body holds ${parts.length} parts`);
    [[0, 1], [5, 6]].forEach(([first, last], i) => {
      const [head, bytes] = parts[i].split('\r\n\r\n');
      check(head.includes(`Content-Range: bytes ${first}-${last}/${text.length}`), `part ${i} head: ${head}`);
      check(bytes === text.subarray(first, last + 1).toString('latin1') + '\r\n', `part ${i} bytes differ`);
    });
    check(ranges.beyond.status === 416, `a range past the end answered ${ranges.beyond.status}`);

    // The demo page's own range button shows the same answer.
    await page.click('#fetchRange');
    await page.waitForFunction(() => !document.getElementById('rangeResult').textContent.startsWith('The answer'));
    const shown = await page.textContent('#rangeResult');
    check(shown.startsWith(`206 Partial Content, Content-Range: bytes 10-19/${text.length}`), `the page shows "${shown}"`);
  }],

  ['WebSocket echo from the demo page', async (page) => {
    await goto(page, base + '/echo.html');
    await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
    await page.click('#sendText');
    await page.click('#sendBinary');
    await page.click('#sendBlob');
    await page.waitForFunction(() => document.querySelectorAll('#log .in, #log .bad').length >= 3, null,
                               { timeout: 20000 });
    const bad = await page.$$eval('#log .bad', (lines) => lines.map((l) => l.textContent));
    check(bad.length === 0, 'the echo page saw: ' + bad.join('; '));
    const lines = await page.$$eval('#log .in', (found) => found.map((l) => l.textContent));
    check(/^← text "hello, pier" in [\d.]+ ms, same$/.test(lines[0]), `first echo: ${lines[0]}`);
    check(/^← binary 1024 bytes .* same$/.test(lines[1]), `second echo: ${lines[1]}`);
    check(/^← binary 262144 bytes .* same$/.test(lines[2]), `third echo: ${lines[2]}`);
    await page.click('#close');
    await page.waitForFunction(() => document.getElementById('state').textContent.startsWith('closed'));
    const state = await page.textContent('#state');
    check(state === 'closed (1000)', `after the page closed the socket: ${state}`);
  }],

  ['WebSocket messages of every kind', async (page) => {
    await goto(page, base + '/echo.html');
    const problems = await page.evaluate(async () => {
      const socket = new WebSocket(`ws://${location.host}/ws`);
      socket.binaryType = 'arraybuffer';
      const replies = [];
      let waiting = null;
      socket.onmessage = (event) => { replies.push(event.data); if (waiting) waiting(); };
      await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
      const next = async () => {
        while (replies.length === 0) await new Promise((resolve) => { waiting = resolve; });
        return replies.shift();
      };
      const large = new Uint8Array(1536 * 1024 + 3);
      for (let i = 0; i < large.length; i++) large[i] = (i * 7 + 3) & 0xff;
      const every = new Uint8Array(256).map((_, i) => i);
      const messages = ['hello from chromium ✓', '', every, new Uint8Array(0), large, 'ü€😀'.repeat(300000)];
      const problems = [];
      for (const sent of messages) {
        socket.send(sent);
        const got = await next();
        const label = typeof sent === 'string' ? `text of ${sent.length} chars` : `binary of ${sent.length} bytes`;
        if (typeof sent === 'string') {
          if (got !== sent) problems.push(label + ' came back different');
        } else if (!(got instanceof ArrayBuffer)) {
          problems.push(label + ' came back as text');
        } else {
          const bytes = new Uint8Array(got);
          if (bytes.length !== sent.length || bytes.some((b, i) => b !== sent[i])) problems.push(label + ' came back different');
        }
      }
      const closed = new Promise((resolve) => { socket.onclose = resolve; });
      socket.close(4002, 'from the browser');
      const event = await closed;
      if (event.code !== 4002 || !event.wasClean) problems.push(`close came back as ${event.code} (clean: ${event.wasClean})`);
      return problems;
    });
    check(problems.length === 0, problems.join('; '));
  }],

  ['a page of another origin is refused', async (page) => {
    // The page comes from localhost; its own socket (same origin) connects,
    // one to 127.0.0.1 carries an Origin that names another host than Host.
    await goto(page, otherOrigin + '/echo.html');
    await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
    const outcome = await page.evaluate(() => new Promise((resolve) => {
      const socket = new WebSocket('ws://127.0.0.1:9000/ws');
      const seen = [];
      socket.onopen = () => seen.push('open');
      socket.onerror = () => seen.push('error');
      socket.onclose = (event) => resolve({ seen, code: event.code });
    }));
    check(!outcome.seen.includes('open'), 'the socket of another origin opened');
    check(outcome.seen.includes('error') && outcome.code === 1006,
          `the refused socket saw ${JSON.stringify(outcome)}`);
  }],
];

const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
const pageErrors = [];
page.on('pageerror', (error) => pageErrors.push(error.message));
let failed = false;
for (const [name, step] of steps) {
  try {
    await step(page);
    check(pageErrors.length === 0, 'uncaught error in the page: ' + pageErrors.join('; '));
    console.log('ok - ' + name);
  } catch (error) {
    failed = true;
    console.error(`not ok - ${name}: ${error.message}`);
    const shot = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'pier-browser-')), 'failure.png');
    try {
      await page.screenshot({ path: shot, fullPage: true });
      console.error(`screenshot of ${page.url()}: ${shot}`);
    } catch (shotError) {
      console.error('no screenshot: ' + shotError.message);
    }
    break;
  }
}
await browser.close();
process.exit(failed ? 1 : 0);

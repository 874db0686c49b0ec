// Talks to the echo endpoint with an independent WebSocket client library:
// text, binary, a message of more than 1 MiB, fragmented messages (with a
// ping between the fragments) and a ping must all come back as they went; a
// close code is echoed without the reason; a message past 64 MiB gets 1009;
// a foreign origin is refused.
// Exits with status 1 and a reason on the first mismatch.

import { WebSocket } from 'ws';

const url = process.argv[2] ?? 'ws://127.0.0.1:9000/ws';

function fail(reason) {
  console.error('interop failure: ' + reason);
  process.exit(1);
}

const timer = setTimeout(() => fail('timed out'), 60000);

const socket = new WebSocket(url, { perMessageDeflate: false });
const pending = [];
socket.on('message', (data, isBinary) => {
  const next = pending.shift();
  if (!next) fail('unexpected message');
  else next({ data, isBinary });
});
socket.on('error', (error) => fail('socket error: ' + error.message));

function nextMessage() {
  return new Promise((resolve) => pending.push(resolve));
}

async function echo(payload, binary) {
  const reply = nextMessage();
  socket.send(payload, { binary });
  const { data, isBinary } = await reply;
  if (isBinary !== binary) fail(`type changed for a ${payload.length}-byte message`);
  const got = Buffer.from(data);
  const sent = Buffer.from(payload);
  if (!got.equals(sent)) fail(`payload of ${sent.length} bytes came back as ${got.length} different bytes`);
}

async function echoFragmented(fragments, binary, pingBetween = false) {
  const reply = nextMessage();
  let pong = null;
  fragments.forEach((fragment, i) => {
    socket.send(fragment, { binary, fin: i === fragments.length - 1 });
    if (pingBetween && i === 0) {
      pong = new Promise((resolve) => socket.once('pong', resolve));
      socket.ping(Buffer.from('between fragments'));
    }
  });
  if (pong && Buffer.from(await pong).toString() !== 'between fragments') fail('pong between fragments differs');
  const { data, isBinary } = await reply;
  if (isBinary !== binary) fail('type changed for a fragmented message');
  if (!Buffer.from(data).equals(Buffer.concat(fragments))) fail('fragmented message came back different');
}

// A second connection closes with an application code and a reason: the
// client must see the same code come back, without the reason. A close
// without a code is answered by one without a code, which the client reports
// as 1005.
function closeWithCode(code, reason, expected = code) {
  return new Promise((resolve) => {
    const other = new WebSocket(url, { perMessageDeflate: false });
    other.on('error', (error) => fail('second socket error: ' + error.message));
    other.on('open', () => other.close(code, reason));
    other.on('close', (gotCode, gotReason) => {
      if (gotCode !== expected) fail(`close ${code} came back as ${gotCode}`);
      if (gotReason.length !== 0) fail(`close reason came back as "${gotReason}"`);
      resolve();
    });
  });
}

// A message past the 64 MiB bound is answered with the close code 1009.
// It goes in two fragments: exactly 64 MiB, then (once a ping sent behind the
// first has come back, so pier has read it all) one byte more. pier then has
// nothing unread when it closes, so its close frame cannot be lost to a reset.
function tooBigIsRefused() {
  return new Promise((resolve) => {
    const other = new WebSocket(url, { perMessageDeflate: false });
    other.on('error', (error) => fail('oversized socket error: ' + error.message));
    other.on('open', () => {
      other.send(Buffer.alloc(64 * 1024 * 1024, 0x61), { binary: true, fin: false });
      other.once('pong', () => other.send(Buffer.from('b'), { binary: true, fin: true }));
      other.ping();
    });
    other.on('message', () => fail('a message past 64 MiB came back'));
    other.on('close', (code) => {
      if (code !== 1009) fail('a message past 64 MiB ended with close ' + code + ' instead of 1009');
      resolve();
    });
  });
}

// A page of another origin must be refused by the handshake with 403.
function refusedFromForeignOrigin() {
  return new Promise((resolve) => {
    const foreign = new WebSocket(url, { perMessageDeflate: false, origin: 'http://elsewhere.test:9000' });
    foreign.on('open', () => fail('a foreign origin was let in'));
    foreign.on('error', () => {});
    foreign.on('unexpected-response', (request, response) => {
      if (response.statusCode !== 403) fail('foreign origin got ' + response.statusCode + ' instead of 403');
      request.destroy();
      resolve();
    });
  });
}

socket.on('open', async () => {
  await closeWithCode(4001, 'custom reason');
  await closeWithCode(undefined, undefined, 1005);
  await tooBigIsRefused();
  await refusedFromForeignOrigin();

  await echo('hello, interop', false);
  await echo('ünïcödé ✓', false);
  await echo(Buffer.from([0, 255, 10, 13, 128]), true);
  await echo(Buffer.alloc(0), true);

  const large = Buffer.alloc(1536 * 1024 + 7);
  for (let i = 0; i < large.length; i++) large[i] = (i * 31 + 7) & 0xff;
  await echo(large, true);
  await echo('x'.repeat(70000), false);

  // A message sent in fragments comes back as one message of the first
  // fragment's type; a ping between two fragments is answered on the way.
  await echoFragmented(['frag', 'men', 'ted ✓'].map((t) => Buffer.from(t)), false);
  const pieces = [0, 1, 2].map((n) => Buffer.alloc(400 * 1024, n + 1));
  await echoFragmented(pieces, true, true);

  const pong = new Promise((resolve) => socket.once('pong', resolve));
  socket.ping(Buffer.from('are you there'));
  const pongData = await pong;
  if (Buffer.from(pongData).toString() !== 'are you there') fail('pong payload differs from the ping');

  socket.once('close', (code) => {
    clearTimeout(timer);
    if (code !== 1000) fail('close code ' + code + ' instead of 1000');
    console.log('interop ok');
    process.exit(0);
  });
  socket.close(1000, 'done');
});

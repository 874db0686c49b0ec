// Talks to the echo endpoint with an independent WebSocket client library:
// text, binary, a message of more than 1 MiB and a ping must all come back
// as they went. Exits with status 1 and a reason on the first mismatch.

import { WebSocket } from 'ws';

const url = process.argv[2] ?? 'ws://127.0.0.1:9000/ws';

function fail(reason) {
  console.error('interop failure: ' + reason);
  process.exit(1);
}

const timer = setTimeout(() => fail('timed out'), 20000);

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

socket.on('open', async () => {
  await echo('hello, interop', false);
  await echo('ünïcödé ✓', false);
  await echo(Buffer.from([0, 255, 10, 13, 128]), true);
  await echo(Buffer.alloc(0), true);

  const large = Buffer.alloc(1536 * 1024 + 7);
  for (let i = 0; i < large.length; i++) large[i] = (i * 31 + 7) & 0xff;
  await echo(large, true);
  await echo('x'.repeat(70000), false);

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

// Talks to pier's echo endpoint from the page's own origin. Echoes come back
// in the order the messages went out, so each reply is checked against the
// oldest message still waiting for its echo.
const log = document.getElementById("log");
const state = document.getElementById("state");
document.getElementById("host").textContent = location.host;

function line(kind, text) {
  const entry = document.createElement("div");
  entry.className = kind;
  entry.textContent = text;
  log.appendChild(entry);
  log.scrollTop = log.scrollHeight;
}

function checksum(bytes) {
  let sum = 0;
  for (const b of bytes) sum = (sum + b) % 65521;
  return sum;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const pending = [];  // { data: string | Uint8Array, sentAt }, oldest first
const reconnect = document.getElementById("reconnect");
let socket = null;

// pier keeps no state between connections, so a new socket after a close
// starts afresh; echoes that were still awaited are forgotten.
function connect() {
  pending.length = 0;
  state.textContent = "connecting…";
  reconnect.hidden = true;
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { state.textContent = "connected"; };
  socket.onclose = (event) => {
    state.textContent = `closed (${event.code})`;
    reconnect.hidden = false;
  };
  socket.onerror = () => line("note", "connection error");
  socket.onmessage = onEcho;
}

function onEcho(event) {
  const sent = pending.shift();
  if (!sent) return line("bad", "an echo that nothing was waiting for");
  const took = (performance.now() - sent.sentAt).toFixed(1);
  if (typeof event.data === "string") {
    const verdict = event.data === sent.data ? "same" : "DIFFERENT";
    line(verdict === "same" ? "in" : "bad", `← text "${event.data}" in ${took} ms, ${verdict}`);
  } else {
    const bytes = new Uint8Array(event.data);
    const verdict = sent.data instanceof Uint8Array && sameBytes(bytes, sent.data) ? "same" : "DIFFERENT";
    line(verdict === "same" ? "in" : "bad",
         `← binary ${bytes.length} bytes (checksum ${checksum(bytes)}) in ${took} ms, ${verdict}`);
  }
}

function send(data, kept, description) {
  if (socket.readyState !== WebSocket.OPEN) return line("note", "not connected");
  pending.push({ data: kept, sentAt: performance.now() });
  socket.send(data);
  line("out", `→ ${description}`);
}

// pier writes every received message to its log as it is, so the demo sends
// printable bytes only: random control bytes would reach the terminal that
// runs pier as escape sequences.
function randomBytes(length) {
  const bytes = new Uint8Array(length);
  for (let at = 0; at < length; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
  for (let i = 0; i < length; i++) bytes[i] = 0x21 + (bytes[i] % 94);
  return bytes;
}

document.getElementById("sendText").onclick = () => {
  const text = document.getElementById("text").value;
  send(text, text, `text "${text}"`);
};
document.getElementById("sendBinary").onclick = () => {
  const bytes = randomBytes(1024);
  send(bytes, bytes, `binary ${bytes.length} bytes (checksum ${checksum(bytes)})`);
};
// The blob is 4096 lines of 64 bytes that say where they are, so that its
// "recv:" entry in pier's log reads as what it is.
function blobPattern() {
  const lines = [];
  const filler = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (let n = 1; n <= 4096; n++) {
    const head = `blob line ${String(n).padStart(4, "0")} of 4096 `;
    lines.push((head + filler + filler).slice(0, 63) + "\n");
  }
  return new TextEncoder().encode(lines.join(""));
}

document.getElementById("sendBlob").onclick = () => {
  const bytes = blobPattern();
  send(new Blob([bytes]), bytes, `blob ${bytes.length} bytes, 4096 lines "blob line 0001 of 4096 …" (checksum ${checksum(bytes)})`);
};
document.getElementById("close").onclick = () => socket.close(1000, "bye from the page");
reconnect.onclick = connect;
connect();

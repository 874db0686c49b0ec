// Talks to pier's echo endpoint from the page's own origin.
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

const socket = new WebSocket(`ws://${location.host}/ws`);
socket.binaryType = "arraybuffer";
const pending = [];  // send times, in order: echoes come back in the order sent

socket.onopen = () => { state.textContent = "connected"; };
socket.onclose = (event) => { state.textContent = `closed (${event.code})`; };
socket.onerror = () => line("note", "connection error");
socket.onmessage = (event) => {
  const took = (performance.now() - pending.shift()).toFixed(1);
  if (typeof event.data === "string") {
    line("in", `← text "${event.data}" in ${took} ms`);
  } else {
    const bytes = new Uint8Array(event.data);
    let sum = 0;
    for (const b of bytes) sum = (sum + b) % 65521;
    line("in", `← binary ${bytes.length} bytes (checksum ${sum}) in ${took} ms`);
  }
};

function send(data, description) {
  if (socket.readyState !== WebSocket.OPEN) return line("note", "not connected");
  pending.push(performance.now());
  socket.send(data);
  line("out", `→ ${description}`);
}

document.getElementById("sendText").onclick = () => {
  const text = document.getElementById("text").value;
  send(text, `text "${text}"`);
};
document.getElementById("sendBinary").onclick = () => {
  const bytes = new Uint8Array(65536);
  crypto.getRandomValues(bytes);
  let sum = 0;
  for (const b of bytes) sum = (sum + b) % 65521;
  send(bytes, `binary ${bytes.length} bytes (checksum ${sum})`);
};

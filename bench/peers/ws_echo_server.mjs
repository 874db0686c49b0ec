// WebSocket echo peer for the benchmark: every message goes straight back to
// its sender with the same type. Port from PORT (default 9003); WORKERS=N
// runs N cluster workers sharing the port (default 1: one process).
import cluster from 'node:cluster';
import { WebSocketServer } from 'ws';

const port = Number(process.env.PORT || 9003);
const workers = Number(process.env.WORKERS || 1);

function serve() {
  const server = new WebSocketServer({ port, perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
  server.on('connection', (socket) => {
    socket.on('message', (data, isBinary) => socket.send(data, { binary: isBinary }));
    socket.on('error', () => socket.terminate());
  });
  server.on('listening', () => console.error(`ws echo listening on ${port} (pid ${process.pid})`));
}

if (workers > 1 && cluster.isPrimary) {
  for (let i = 0; i < workers; i++) cluster.fork();
  cluster.on('exit', (worker, code) => console.error(`worker ${worker.process.pid} ended (${code})`));
} else {
  serve();
}

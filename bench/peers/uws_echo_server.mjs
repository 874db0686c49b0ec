// WebSocket echo peer on uWebSockets.js: every message goes straight back to
// its sender with the same type, compression off. Port from PORT (default
// 9006); THREADS=N runs N worker threads (default 1), each with an App of its
// own listening on the same port, which is how that library uses more than
// one CPU: the kernel spreads the connections over the threads' listeners.
//
// The package falls back to a JavaScript implementation when its native
// module does not load; that would measure something else, so this loads the
// native module itself and exits with the reason when it cannot.
import { createRequire } from 'node:module';
import { Worker, isMainThread, threadId } from 'node:worker_threads';

const port = Number(process.env.PORT || 9006);
const threads = Number(process.env.THREADS || 1);

function loadNative() {
  const require = createRequire(import.meta.url);
  const name = `uws_${process.platform}_${process.arch}_${process.versions.modules}.node`;
  try {
    return require(`@trufflesuite/uws-js-unofficial/binaries/${name}`);
  } catch (error) {
    console.error(`uWebSockets.js does not load here (${name}): ${error.message}`);
    process.exit(3);
  }
}

function serve() {
  const uws = loadNative();
  uws.App()
    .ws('/*', {
      compression: uws.DISABLED,
      maxPayloadLength: 64 * 1024 * 1024,
      // Far above one message in flight per connection, so that no echo is
      // ever dropped for back-pressure.
      maxBackpressure: 256 * 1024 * 1024,
      idleTimeout: 960,
      message: (ws, message, isBinary) => { ws.send(message, isBinary, false); },
    })
    .listen(port, (listenSocket) => {
      if (!listenSocket) {
        console.error(`uWebSockets.js thread ${threadId}: cannot listen on ${port}`);
        process.exit(1);
      }
      console.error(`uWebSockets.js echo listening on ${port} (pid ${process.pid}, thread ${threadId})`);
    });
}

if (isMainThread && threads > 1) {
  loadNative();  // fails here, once, rather than in every thread
  for (let i = 0; i < threads; i++) {
    new Worker(new URL(import.meta.url)).on('error', (error) => {
      console.error(`uWebSockets.js thread failed: ${error.message}`);
      process.exit(1);
    });
  }
} else {
  serve();
}

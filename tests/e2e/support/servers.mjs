// Local servers for the browser tests: free loopback ports, programs that
// serve on them and python's http.server on a directory, each stopped by its
// own process id.
import { spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { connect, createServer } from 'node:net';

// Whether port binds on 127.0.0.1 for TCP and UDP.
async function bindable(port) {
  const tcp = await new Promise((resolve) => {
    const server = createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
  if (!tcp) return false;
  return new Promise((resolve) => {
    const socket = createSocket('udp4');
    socket.once('error', () => { socket.close(); resolve(false); });
    socket.bind(port, '127.0.0.1', () => socket.close(() => resolve(true)));
  });
}

// The ports handed out so far: a program started later takes all of its
// ports at once, so a port free now may already be promised to it.
const given = new Set();

// A port that was free a moment ago, taken below the ephemeral range with
// the next few ports free too, as the C++ tests take theirs, and none of
// them given before.
export async function freePort() {
  for (let attempt = 0; attempt < 200; ++attempt) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    let free = true;
    for (let k = -9; k < 10 && free; ++k) free = !given.has(port + k);
    for (let k = 0; k < 10 && free; ++k) free = await bindable(port + k);
    if (free) {
      given.add(port);
      return port;
    }
  }
  throw new Error('no free port found');
}

async function waitForPort(port, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`server exited with ${child.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`nothing listens on port ${port} after ${timeoutMs} ms`);
}

// Debian's own interpreter, as the other tests take it.
export const python3 = process.env.BRELVOX_PYTHON3 || '/usr/bin/python3';

// A program that serves on port (127.0.0.1) once started: waits until the
// port and the ports of alsoListening answer; stop() ends the program by its
// own process id. idleInput
// gives it a standard input that stays open (input, for the caller to
// write); discardOutput drops its standard output.
export async function startProgram(command, args, port,
  { timeoutMs = 10000, env, idleInput = false, discardOutput = false, alsoListening = [] } = {}) {
  const child = spawn(command, args,
    { stdio: [idleInput ? 'pipe' : 'ignore', discardOutput ? 'ignore' : 'pipe', 'pipe'], env: env || process.env });
  let log = '';
  if (child.stdout) child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  try {
    for (const each of [port, ...alsoListening]) await waitForPort(each, child, timeoutMs);
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`${command}: ${error.message}\n${log}`);
  }
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    log: () => log,
    input: child.stdin,
    pid: child.pid,
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) return resolve();
      child.once('exit', () => resolve());
      process.kill(child.pid, 'SIGTERM');
    }),
  };
}

// python's http.server serving directory on 127.0.0.1.
export async function startStaticServer(directory) {
  const port = await freePort();
  return startProgram(python3, ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', directory],
    port);
}

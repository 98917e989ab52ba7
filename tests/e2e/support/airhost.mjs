// An airhost on loopback ports for the page tests, and airweb in front of its
// JSON port: the two links a page reaches the processor through.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { newCheckedPage } from './browser.mjs';
import { freePort, startProgram } from './servers.mjs';

export const build = process.env.BRELVOX_BUILD_DIR || join('..', '..', 'build', 'release');

// Commands on one connection to the JSON port, after the port secret when
// one is given; gives the decoded answer of the last one.
export function jsonCommand(port, command, { secret, timeoutMs = 5000 } = {}) {
  const lines = [...(secret ? [{ _link: { secret } }] : []), command].map((c) => `${JSON.stringify(c)}\n`);
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let buffer = '';
    const timer = setTimeout(() => { socket.destroy(); reject(new Error('JSON port: no answer')); }, timeoutMs);
    socket.on('connect', () => socket.write(lines.join('')));
    socket.on('data', (chunk) => {
      buffer += chunk;
      const answers = buffer.split('\n');
      if (answers.length <= lines.length) return;
      clearTimeout(timer);
      socket.end();
      try { resolve(JSON.parse(answers[lines.length - 1])); } catch (error) { reject(error); }
    });
    socket.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

// Live audio for raw mode at real-time pace: 4800 stereo float frames every
// 100 ms, 1 kHz bursts (200 ms on, 200 ms off) over noise, at -20 dBFS.
// Gives stop().
export function feedAudio(input) {
  const frames = 4800;
  const amplitude = 0.1;
  let sample = 0;
  let seed = 12345;
  const noise = () => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed / 0x7fffffff * 2 - 1; };
  const chunk = () => {
    const buffer = Buffer.alloc(frames * 8);
    for (let i = 0; i < frames; i++, sample++) {
      const burst = Math.floor(sample / 9600) % 2 === 0 ? Math.sin(2 * Math.PI * 1000 * sample / 48000) : 0;
      const value = amplitude * (0.8 * burst + 0.2 * noise());
      buffer.writeFloatLE(value, i * 8);
      buffer.writeFloatLE(value, i * 8 + 4);
    }
    return buffer;
  };
  let stopped = false;
  input.on('error', () => { stopped = true; });
  const started = Date.now();
  let sent = 0;
  const timer = setInterval(() => {
    // Catch up to real time, never ahead of it.
    while (!stopped && (sent + 1) * 100 <= Date.now() - started + 100) {
      input.write(chunk());
      sent++;
    }
  }, 20);
  return { stop: () => { stopped = true; clearInterval(timer); } };
}

// airhost with a setup account, in raw mode: on an idle input, or live (no
// -d) fed by feedAudio when feed is set; its HTTP, HTTPS and JSON ports.
// stop() ends it and removes its directory.
export async function startAirhost({ user = 'setup', password = 'pw', feed = false } = {}) {
  const directory = mkdtempSync(join(tmpdir(), 'airhost-'));
  const certificate = join(directory, 'certificate.pem');
  const key = join(directory, 'privatekey.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', certificate,
    '-days', '2', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
  mkdirSync(join(directory, 'st'));
  const httpPort = await freePort();
  const httpsPort = await freePort();
  const jsonPort = await freePort();
  const launch = async () => {
    const program = await startProgram(join(build, 'airhost'), ['-r', ...(feed ? [] : ['-d', '0']),
      '-D', join(directory, 'st'), '-j', String(jsonPort), '-w', String(httpPort), '-s', String(httpsPort),
      '-a', `SSL_CERTIFICATE_PATH=${certificate}`, '-a', `SSL_PRIVATE_PATH=${key}`],
    httpPort, { idleInput: true, discardOutput: feed, alsoListening: [jsonPort],
      env: { ...process.env, SETUP_USER: user, SETUP_SECRET: password } });
    return { program, audio: feed ? feedAudio(program.input) : null };
  };
  let running = await launch();
  // The port secret the instance made in its store at the start.
  const secret = readFileSync(join(directory, 'st', 'json-port.secret'), 'utf8').split('\n')[0];
  return {
    directory, httpPort, httpsPort, jsonPort, secret,
    http: `http://127.0.0.1:${httpPort}`,
    https: `https://127.0.0.1:${httpsPort}`,
    log: () => running.program.log(),
    get audio() { return running.audio; },
    // Ends the instance and starts it again on the same ports and store.
    restart: async () => {
      if (running.audio) running.audio.stop();
      await running.program.stop();
      running = await launch();
    },
    stop: async () => {
      if (running.audio) running.audio.stop();
      await running.program.stop();
      rmSync(directory, { recursive: true, force: true });
    },
  };
}

// airweb serving HTTP in front of the JSON port of an airhost.
export async function startAirweb(host) {
  const httpPort = await freePort();
  const web = await startProgram(join(build, 'airweb'), ['-i', '127.0.0.1', '-p', String(host.jsonPort),
    '-w', String(httpPort), '-s', '0', '-a', `JSON_PORT_SECRET=${host.secret}`], httpPort);
  return { httpPort, http: `http://127.0.0.1:${httpPort}`, log: web.log, stop: web.stop };
}

// Sets the rights of visitors who are not logged in, then has each web
// server reload the accounts (a GET of /logincancel does).
export async function setVisitorRights(host, origins, rights) {
  const answer = await jsonCommand(host.jsonPort, { _auth: { set: { unlogged_access: rights } } }, { secret: host.secret });
  if ('ERROR' in answer) throw new Error(JSON.stringify(answer));
  for (const origin of origins) await fetch(`${origin}/logincancel`, { redirect: 'manual' });
}

// An airhost and an airweb in front of it (started by startWeb), visitors
// without rights; links maps each link's name to the origin of its web server.
export async function startBothLinks(options, startWeb = startAirweb) {
  const host = await startAirhost(options);
  let web;
  try {
    web = await startWeb(host);
    await setVisitorRights(host, [host.http, web.http], '-');
  } catch (error) {
    if (web) await web.stop();
    await host.stop();
    throw error;
  }
  return {
    host, web,
    links: { 'in-process': host.http, airweb: web.http },
    stop: async () => { await web.stop(); await host.stop(); },
  };
}

// A checked page of a new context logged in through the login page, on the
// start page.
export async function loggedInPage(browser, origin, user = 'setup', password = 'pw') {
  const checked = await newCheckedPage(browser);
  await checked.page.goto(`${origin}/login.html`);
  await checked.page.fill('#login-username', user);
  await checked.page.fill('#login-password', password);
  await Promise.all([checked.page.waitForNavigation(), checked.page.click('#login-submit')]);
  if (new URL(checked.page.url()).pathname !== '/') throw new Error(`login landed on ${checked.page.url()}`);
  return checked;
}

// The processor's value at a dotted path, read on the JSON port; a numeric
// segment indexes the array that the path before it reads.
export async function processorValue(host, path) {
  const keys = path.split('.');
  const index = keys.findIndex((key) => /^\d+$/.test(key));
  const named = index < 0 ? keys : keys.slice(0, index);
  const get = named.reduceRight((inner, key) => ({ [key]: inner }), null);
  const answer = await jsonCommand(host.jsonPort, { get });
  return keys.reduce((node, key) => (node === null || typeof node !== 'object' ? undefined : node[key]), answer.get);
}

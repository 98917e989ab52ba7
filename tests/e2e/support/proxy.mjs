// A line proxy in front of an airhost's JSON port, for airweb to connect to:
// every line goes through to the instance, except that the answer to
// "_vars_xml" gets the fixture fragments merged into the instance's own
// description and the answer to "_info" gets the given fields replaced. So
// the pages show kinds the built-in description lacks, bound to the real
// processor's paths.
//
// A fragment is a <process> document whose sections (objects, preset,
// settings, statusbar, channelbar, vutable, scales, …) hold elements that
// are appended at the end of the same section of the description; a section
// the description lacks is appended whole.
import { join } from 'node:path';
import { connect, createServer } from 'node:net';

import { build, startBothLinks } from './airhost.mjs';
import { freePort, startProgram } from './servers.mjs';

const TAG = /<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<\?[\s\S]*?\?>|<!DOCTYPE[^>]*>|<(\/?)([A-Za-z_][\w.:-]*)((?:[^>"']|"[^"]*"|'[^']*')*?)(\/?)>/g;

// The children of the root element of an XML text: name, where the element
// starts and ends, and where its content starts and ends (equal for an
// empty element written <name/>, both at the "/").
export function topSections(xml) {
  const sections = [];
  let depth = 0;
  let open = null;
  TAG.lastIndex = 0;
  for (let match; (match = TAG.exec(xml)) !== null;) {
    const [text, closing, name, , empty] = match;
    if (name === undefined) continue;
    if (closing) {
      depth--;
      if (depth === 1 && open && open.name === name) {
        sections.push({ ...open, innerEnd: match.index, end: match.index + text.length });
        open = null;
      }
    } else if (empty) {
      if (depth === 1) {
        const at = match.index + text.length - 2;
        sections.push({ name, start: match.index, innerStart: at, innerEnd: at, end: match.index + text.length,
          empty: true });
      }
    } else {
      if (depth === 1) open = { name, start: match.index, innerStart: match.index + text.length };
      depth++;
    }
  }
  if (depth !== 0) throw new Error('fragment: unbalanced XML');
  return sections;
}

// The description with the sections of each fragment merged in.
export function mergeFragments(description, fragments) {
  let xml = description;
  for (const fragment of fragments) {
    for (const part of topSections(fragment)) {
      const content = fragment.slice(part.innerStart, part.innerEnd);
      const target = topSections(xml).find((s) => s.name === part.name);
      if (!target) {
        const close = xml.lastIndexOf('</');
        xml = `${xml.slice(0, close)}${fragment.slice(part.start, part.end)}\n${xml.slice(close)}`;
      } else if (target.empty) {
        // <name attrs/> becomes <name attrs>content</name>.
        xml = `${xml.slice(0, target.innerStart)}>${content}</${target.name}>${xml.slice(target.end)}`;
      } else {
        xml = `${xml.slice(0, target.innerEnd)}${content}${xml.slice(target.innerEnd)}`;
      }
    }
  }
  return xml;
}

function commandOf(line) {
  try {
    const command = JSON.parse(line);
    return command && typeof command === 'object' ? Object.keys(command)[0] : null;
  } catch {
    return null;
  }
}

// Listens on a free loopback port; each connection gets its own connection
// to targetPort. Answers come back in the order of their lines, as the port
// answers each line with one line. Gives { port, stop() }.
export async function startLineProxy({ targetPort, fragments = [], info = {} }) {
  const rewrite = {
    _vars_xml: (answer) => {
      if (typeof answer._vars_xml === 'string') answer._vars_xml = mergeFragments(answer._vars_xml, fragments);
      return answer;
    },
    _info: (answer) => {
      if (answer._info && typeof answer._info === 'object') Object.assign(answer._info, info);
      return answer;
    },
  };
  const sockets = new Set();
  const server = createServer((client) => {
    const upstream = connect(targetPort, '127.0.0.1');
    sockets.add(client).add(upstream);
    const pending = [];
    let fromClient = '';
    let fromUpstream = '';
    client.on('data', (chunk) => {
      fromClient += chunk;
      const lines = fromClient.split('\n');
      fromClient = lines.pop();
      for (const line of lines) {
        pending.push(rewrite[commandOf(line)] || null);
        upstream.write(`${line}\n`);
      }
    });
    upstream.on('data', (chunk) => {
      fromUpstream += chunk;
      const lines = fromUpstream.split('\n');
      fromUpstream = lines.pop();
      for (const line of lines) {
        const change = pending.shift();
        let out = line;
        if (change) {
          try { out = JSON.stringify(change(JSON.parse(line))); } catch { out = line; }
        }
        client.write(`${out}\n`);
      }
    });
    const close = () => { client.destroy(); upstream.destroy(); sockets.delete(client); sockets.delete(upstream); };
    for (const socket of [client, upstream]) {
      socket.on('error', close);
      socket.on('close', close);
    }
  });
  const port = await freePort();
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port,
    stop: () => new Promise((resolve) => {
      for (const socket of sockets) socket.destroy();
      server.close(() => resolve());
    }),
  };
}

// airweb in front of a line proxy to the airhost's JSON port: what
// startAirweb gives, plus the proxy; stop() ends both.
export async function startProxiedAirweb(host, { fragments = [], info = {} } = {}) {
  const proxy = await startLineProxy({ targetPort: host.jsonPort, fragments, info });
  const httpPort = await freePort();
  let web;
  try {
    web = await startProgram(join(build, 'airweb'), ['-i', '127.0.0.1', '-p', String(proxy.port),
      '-w', String(httpPort), '-s', '0', '-a', `JSON_PORT_SECRET=${host.secret}`], httpPort);
  } catch (error) {
    await proxy.stop();
    throw error;
  }
  return {
    httpPort, http: `http://127.0.0.1:${httpPort}`, log: web.log, proxy,
    stop: async () => { await web.stop(); await proxy.stop(); },
  };
}

// startBothLinks with airweb behind the proxy: an airhost (startAirhost's
// options) and a proxied airweb in front of it, visitors without rights;
// links maps each link's name to the origin of its web server.
export function startProxiedBothLinks(options, { fragments = [], info = {} } = {}) {
  return startBothLinks(options, (host) => startProxiedAirweb(host, { fragments, info }));
}

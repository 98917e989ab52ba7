// What a page's websockets carry, for checks on the commands it sends.

// The frames of the page's sockets, sent and received, with their times and
// the socket's number; fills the returned list as they come.
export function recordSocket(page) {
  const frames = [];
  let sockets = 0;
  page.on('websocket', (socket) => {
    const number = ++sockets;
    socket.on('framesent', (f) => frames.push({ socket: number, dir: 'out', at: Date.now(), text: String(f.payload) }));
    socket.on('framereceived', (f) => frames.push({ socket: number, dir: 'in', at: Date.now(), text: String(f.payload) }));
  });
  return frames;
}

// The commands sent, decoded, leaving out the polls {"change":null}.
export function sentCommands(frames) {
  return frames.filter((f) => f.dir === 'out').map((f) => JSON.parse(f.text)).filter((c) => !('change' in c));
}

// The value at a dotted path of a tree; a numeric segment indexes an array.
export function atPath(tree, path) {
  return path.split('.').reduce((node, key) => (node === null || typeof node !== 'object' ? undefined : node[key]), tree);
}

// The signaling server's texts, as the browser side writes and reads them. The page is
// "browser_" + the pairing id and always writes to "desktop_" + the same id.

const ID_PATTERN = /^[a-km-np-z2-9]{6}(-[a-km-np-z2-9]{6}){3}$/;

// The pairing id from the page's path ("/ID", maybe with a trailing slash), or null.
export function pairingIdFromPath(pathname) {
  const id = String(pathname || '').replace(/^\/+/, '').replace(/\/+$/, '');
  return ID_PATTERN.test(id) ? id : null;
}

export const browserAddress = (id) => 'browser_' + id;
export const desktopAddress = (id) => 'desktop_' + id;

export const registration = (id) => JSON.stringify({ id: browserAddress(id), operation: 'INITIALIZE' });
export const CLOSE = JSON.stringify({ id: '-', operation: 'CLOSE' });

// A signaling message inside a relay envelope: the payload is JSON text in `value`, the
// message is JSON text in `content`.
export function envelope(id, key, payload) {
  const message = JSON.stringify({ key, value: JSON.stringify(payload) });
  return JSON.stringify({ content: message, recipient: desktopAddress(id) });
}

export const offerEnvelope = (id, description) =>
  envelope(id, 'RTCSessionDescription', { type: description.type, sdp: description.sdp });

export const candidateEnvelope = (id, candidate) =>
  envelope(id, 'RTCIceCandidate', {
    candidate: candidate.candidate,
    sdpMid: candidate.sdpMid ?? null,
    sdpMLineIndex: candidate.sdpMLineIndex ?? null,
    usernameFragment: candidate.usernameFragment ?? null,
  });

const isString = (v) => typeof v === 'string';
const optionalString = (v) => v === undefined || v === null || isString(v);

function readIceServers(list) {
  if (!Array.isArray(list)) throw new Error('the ICE server list is not an array');
  return list.map((entry) => {
    if (!entry || !isString(entry.urls) || !isString(entry.username) || !isString(entry.credential))
      throw new Error('an ICE server entry lacks urls, username or credential');
    const server = { urls: [entry.urls] };
    // STUN servers take no credentials; browsers reject empty ones on TURN URLs anyway.
    if (entry.username !== '' || entry.credential !== '') {
      server.username = entry.username;
      server.credential = entry.credential;
    }
    return server;
  });
}

function readDescription(record) {
  if (!record || !isString(record.type) || !isString(record.sdp)) throw new Error('not a session description');
  if (record.type !== 'answer') throw new Error(`a description of type ${record.type} where an answer belongs`);
  return { type: record.type, sdp: record.sdp };
}

function readCandidate(record) {
  if (!record || !isString(record.candidate)) throw new Error('not an ICE candidate');
  if (!optionalString(record.sdpMid) || !optionalString(record.usernameFragment)) throw new Error('bad candidate fields');
  const index = record.sdpMLineIndex;
  if (index !== undefined && index !== null && !(Number.isInteger(index) && index >= 0 && index <= 65535))
    throw new Error('bad sdpMLineIndex');
  return {
    candidate: record.candidate,
    sdpMid: record.sdpMid ?? null,
    sdpMLineIndex: index ?? null,
    usernameFragment: record.usernameFragment ?? null,
  };
}

// The server's own notice that our desktop has just registered; its payload says nothing.
const readNotice = () => ({});

const READERS = {
  iceServers: readIceServers, RTCSessionDescription: readDescription, RTCIceCandidate: readCandidate,
  desktopRegistered: readNotice,
};

// One frame from the server: {key, payload} or {error}.
export function readSignalingMessage(text) {
  try {
    const message = JSON.parse(text);
    if (!message || typeof message !== 'object' || !isString(message.key) || !isString(message.value))
      return { error: 'not a signaling message' };
    const reader = READERS[message.key];
    if (!reader) return { error: `unknown key ${message.key}` };
    return { key: message.key, payload: reader(JSON.parse(message.value)) };
  } catch (error) {
    return { error: String(error && error.message || error) };
  }
}

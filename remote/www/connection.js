// The link to the desktop: the signaling server's WebSocket to find it, then a WebRTC peer
// connection whose data channel carries the input. It keeps trying by itself: a server that
// does not answer is tried again every second or so (that costs it nothing), one that closed
// on us with a growing pause; a desktop that is not there yet gets a new offer every few
// seconds and one at once when the server says it has registered; a peer that goes away
// (or, with the heartbeat, falls silent) is looked for again.
import { BEAT_INTERVAL_MS, Heartbeat, readBeat } from './lib/heartbeat.js';
import {
  MOTION_CHANNEL_OPTIONS, MOTION_CONFIRMATION, MOTION_LABEL, OPEN_WAIT_MS, SequencedSender,
} from './lib/motion_channel.js';
import {
  CLOSE, candidateEnvelope, offerEnvelope, readSignalingMessage, registration,
} from './lib/signaling.js';

const ANSWER_WAIT_MS = 5000;     // an offer nobody answered: the desktop is not registered
const CONNECT_WAIT_MS = 20000;   // answered but never connected
const RETRY_MIN_MS = 500;
const RETRY_MAX_MS = 8000;
// A server that never answered (stopped, restarting, out of reach) is tried again at most
// this far apart: a refused connection costs it nothing, and a restarted one has the page
// back within about a second of listening.
const UNREACHABLE_RETRY_MAX_MS = 1000;
// After the server said the desktop registered: an offer that meets a desktop still
// setting up is dropped there, so one more follows this soon when none was answered.
const REGISTERED_ANSWER_WAIT_MS = 1000;
// Looked for this long without an answer: the computer is probably off, or was restarted
// and shows a new link.
const ABSENT_MS = 30000;
// Beats on the motion channel: a lost one holds nothing back there, and four a second keep
// a few lost in a row far from the silence limit.
const MOTION_BEAT_INTERVAL_MS = 250;

function sendOn(channel, text, log) {
  if (!channel || channel.readyState !== 'open') return false;
  try {
    channel.send(text);
    return true;
  } catch (error) {
    log('send failed', error);
    return false;
  }
}

// States: "server" (connecting to the server), "unreachable" (the server, on the computer
// or elsewhere, did not answer: still trying), "waiting" (for the desktop), "pairing" (the
// desktop answered), "connected"; "absent" is shown instead of "server" or "waiting" once no
// desktop has answered for 30 s (still trying), and "nowebrtc" ends it all in a browser
// that cannot make peer connections.
export class DesktopLink {
  // onLatency(ms | null, loss | null): the round trip to the desktop, null when there is none
  // to show, and the share of messages lost lately (0 to 1) when the motion channel tells.
  constructor({ id, url, onState, onMessage, onOpen, onClosed = () => {}, onLatency = () => {}, log = () => {} }) {
    this.onClosed = onClosed;
    this.onLatency = onLatency;
    this.id = id;
    this.url = url;
    this.onState = onState;
    this.onMessage = onMessage;
    this.onOpen = onOpen;
    this.log = log;
    this.ws = null;
    this.pc = null;
    this.channel = null;
    this.heartbeat = null;
    this.sequenced = null;  // the motion channel's sender, while it is open
    this.switching = null;  // {beat, sender}: the motion channel is open, sequenced input not yet
    this.motionChannel = null;
    this.iceServers = null;
    this.retryMs = RETRY_MIN_MS;
    this.unreachableRetryMs = RETRY_MIN_MS / 2;
    this.timers = new Set();
    this.state = null;
    this.shownState = null;
    this.absent = false;
    this.absentTimer = null;
    this.stopped = false;
  }

  start() {
    this.stopped = false;
    this.absent = false;
    this.absentTimer = null;
    if (typeof RTCPeerConnection !== 'function') {
      this.noWebRtc();
      return;
    }
    this.connectServer();
  }

  // Nothing to wait for: say so, and stop.
  noWebRtc() {
    this.stop();
    this.setState('nowebrtc');
  }

  // Ends everything, for a page that is being left.
  stop() {
    this.stopped = true;
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
    this.closePeer();
    this.closeServer();
  }

  // With the motion channel open, input goes sequenced on both channels (lib/motion_channel.js).
  send(text) {
    return this.sequenced ? this.sequenced.send(text) : this.sendReliable(text);
  }

  sendReliable(text) {
    return sendOn(this.channel, text, this.log);
  }

  get bufferedAmount() {
    return this.channel ? this.channel.bufferedAmount : 0;
  }

  setState(state) {
    const looking = state === 'server' || state === 'waiting';
    if (!looking) {
      this.cancel(this.absentTimer);
      this.absentTimer = null;
      this.absent = false;
    } else if (!this.absent && this.absentTimer === null && !this.stopped) {
      // From the first moment of looking, across reconnections, until a desktop answers.
      this.absentTimer = this.later(ABSENT_MS, () => {
        this.absentTimer = null;
        this.absent = true;
        this.showState();
      });
    }
    this.state = state;
    this.showState();
  }

  showState() {
    const looking = this.state === 'server' || this.state === 'waiting';
    const shown = this.absent && looking ? 'absent' : this.state;
    if (shown === this.shownState) return;
    this.shownState = shown;
    this.onState(shown);
  }

  later(ms, action) {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      if (!this.stopped) action();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  cancel(timer) {
    clearTimeout(timer);
    this.timers.delete(timer);
  }

  connectServer() {
    if (this.stopped || this.ws) return;
    // A server that could not be reached stays so in the page's words until it answers.
    if (this.state !== 'unreachable') this.setState('server');
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch (error) {
      this.log('cannot open the signaling connection', error);
      this.retryServer();
      return;
    }
    this.ws = ws;
    this.iceServers = null;
    let opened = false;
    ws.onopen = () => {
      opened = true;
      this.unreachableRetryMs = RETRY_MIN_MS / 2;
      ws.send(registration(this.id));
    };
    ws.onmessage = (event) => this.onSignaling(ws, event.data);
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      // Once the peers talk directly the server is no longer needed.
      if (this.state !== 'connected') {
        this.closePeer();
        this.retryServer(opened ? 'server' : 'unreachable');
      }
    };
  }

  // state: 'server', or 'unreachable' when the connection never opened.
  retryServer(state = 'server') {
    this.setState(state);
    let wait;
    if (state === 'unreachable') {
      wait = this.unreachableRetryMs;
      this.unreachableRetryMs = Math.min(UNREACHABLE_RETRY_MAX_MS, this.unreachableRetryMs * 2);
    } else {
      wait = this.retryMs;
      this.retryMs = Math.min(RETRY_MAX_MS, this.retryMs * 2);
    }
    this.later(wait, () => this.connectServer());
  }

  closeServer() {
    const ws = this.ws;
    if (!ws) return;
    this.ws = null;
    try {
      if (ws.readyState === WebSocket.OPEN) ws.send(CLOSE);
      ws.close();
    } catch {
      // already closing
    }
  }

  onSignaling(ws, data) {
    if (this.ws !== ws || typeof data !== 'string') return;
    const message = readSignalingMessage(data);
    if (message.error) {
      this.log('ignored a signaling message:', message.error);
      return;
    }
    if (message.key === 'iceServers') {
      this.retryMs = RETRY_MIN_MS;
      this.iceServers = message.payload;
      if (!this.pc) this.offer();
    } else if (message.key === 'RTCSessionDescription') {
      this.applyAnswer(message.payload);
    } else if (message.key === 'RTCIceCandidate') {
      this.addCandidate(message.payload);
    } else if (message.key === 'desktopRegistered') {
      this.desktopRegistered();
    }
  }

  // The server says our desktop has just registered (it was restarted, or so was the
  // server): an offer now instead of at the next try, unless one is already answered.
  desktopRegistered() {
    if (this.iceServers === null || (this.pc && this.answered)) return;
    this.offer(REGISTERED_ANSWER_WAIT_MS);
  }

  // answerWaitMs: how long before another offer, when nobody answers this one.
  async offer(answerWaitMs = ANSWER_WAIT_MS) {
    if (this.stopped || !this.ws || this.iceServers === null) return;
    this.closePeer();
    this.setState('waiting');
    let pc;
    let channel;
    try {
      pc = new RTCPeerConnection({ iceServers: this.iceServers });
      channel = pc.createDataChannel('input', { ordered: true });
    } catch (error) {
      if (typeof RTCPeerConnection !== 'function') {
        this.noWebRtc();
        return;
      }
      // Refused for now (too many connections in this browser, say): the retry follows.
      this.log('could not make a peer connection', error);
      if (pc) pc.close();
      this.peerGone();
      return;
    }
    this.pc = pc;
    this.channel = channel;
    this.sequenced = null;
    this.heartbeat = new Heartbeat({
      // Beats go where a lost one holds nothing back, and more often there.
      send: (text) => this.pc === pc && (this.sequenced ? this.sequenced.sendCounted(text) : this.sendReliable(text)),
      interval: () => (this.sequenced ? MOTION_BEAT_INTERVAL_MS : BEAT_INTERVAL_MS),
      onSilence: () => {
        if (this.pc !== pc) return;
        this.log('the desktop fell silent');
        this.peerGone();
      },
      onLatency: (ms) => {
        if (this.pc !== pc) return;
        if (this.sequenced) this.sequenced.setRoundTrip(ms);
        this.onLatency(ms, this.sequenced ? this.sequenced.loss() : null);
      },
    });
    const heartbeat = this.heartbeat;
    this.answered = false;
    this.pendingCandidates = [];
    pc.onicecandidate = (event) => {
      if (event.candidate && event.candidate.candidate && this.pc === pc && this.ws && this.ws.readyState === WebSocket.OPEN)
        this.ws.send(candidateEnvelope(this.id, event.candidate));
    };
    pc.onconnectionstatechange = () => {
      if (this.pc !== pc) return;
      if (pc.connectionState === 'failed' || pc.connectionState === 'closed') this.peerGone();
    };
    channel.onopen = () => {
      if (this.pc !== pc) return;
      this.cancel(this.connectTimer);
      this.retryMs = RETRY_MIN_MS;
      this.setState('connected');
      // The desktop leaves the server once connected; so does the page, freeing its address.
      this.closeServer();
      this.onOpen();
    };
    channel.onmessage = (event) => {
      if (this.pc !== pc || typeof event.data !== 'string') return;
      if (this.switching && readBeat(event.data) === this.switching.beat) {
        this.sequenced = this.switching.sender;
        this.switching = null;
      }
      if (event.data === MOTION_CONFIRMATION) this.openMotionChannel(pc, heartbeat);
      else if (!heartbeat.take(event.data)) this.onMessage(event.data);
    };
    channel.onclose = () => {
      if (this.pc === pc) this.peerGone();
    };
    try {
      await pc.setLocalDescription(await pc.createOffer());
      if (this.pc !== pc || !this.ws || this.ws.readyState !== WebSocket.OPEN) return;
      this.ws.send(offerEnvelope(this.id, pc.localDescription));
    } catch (error) {
      this.log('could not make an offer', error);
      this.peerGone();
      return;
    }
    // Nobody answers while the desktop is not registered: offer again.
    this.connectTimer = this.later(answerWaitMs, () => {
      if (this.pc === pc && !this.answered) this.offer();
    });
  }

  // The desktop confirmed the motion channel. A browser that cannot open it, or a channel
  // that is not open in time or closes, leaves the reliable channel carrying everything.
  openMotionChannel(pc, heartbeat) {
    if (this.motionChannel) return;
    let channel;
    try {
      channel = pc.createDataChannel(MOTION_LABEL, MOTION_CHANNEL_OPTIONS);
    } catch (error) {
      this.log('no motion channel: everything goes by the reliable channel', error);
      return;
    }
    this.motionChannel = channel;
    const sender = new SequencedSender({
      sendReliable: (text) => this.sendReliable(text),
      sendMotion: (text) => sendOn(channel, text, () => {}),
    });
    const giveUp = this.later(OPEN_WAIT_MS, () => {
      if (this.pc !== pc || channel.readyState === 'open') return;
      this.log('the motion channel did not open: everything goes by the reliable channel');
      channel.close();
    });
    // Input sent plain until now may still be on its way on the reliable channel, and an
    // event's copy on the motion channel would overtake it there. So sequenced input starts
    // once the desktop has answered a beat sent behind that input: the reliable channel keeps
    // its order, so the desktop has taken everything before the beat.
    channel.onopen = () => {
      this.cancel(giveUp);
      if (this.pc === pc) this.switching = { beat: heartbeat.beat(), sender };
    };
    channel.onmessage = (event) => {
      if (this.pc !== pc || typeof event.data !== 'string') return;
      if (!heartbeat.take(event.data)) sender.take(event.data);
    };
    channel.onclose = () => {
      sender.stop();
      if (this.sequenced === sender) this.sequenced = null;
      if (this.switching && this.switching.sender === sender) this.switching = null;
    };
  }

  async applyAnswer(description) {
    const pc = this.pc;
    if (!pc || this.answered || pc.signalingState !== 'have-local-offer') return;
    this.answered = true;
    this.setState('pairing');
    this.cancel(this.connectTimer);
    this.connectTimer = this.later(CONNECT_WAIT_MS, () => {
      if (this.pc === pc && this.state !== 'connected') this.peerGone();
    });
    try {
      await pc.setRemoteDescription(description);
      const early = this.pendingCandidates;
      this.pendingCandidates = [];
      for (const candidate of early) await this.addCandidate(candidate);
    } catch (error) {
      this.log('the answer did not apply', error);
      if (this.pc === pc) this.peerGone();
    }
  }

  async addCandidate(candidate) {
    const pc = this.pc;
    if (!pc) return;
    // Candidates can overtake the answer; they wait for it.
    if (!pc.remoteDescription) {
      this.pendingCandidates.push(candidate);
      return;
    }
    try {
      await pc.addIceCandidate(candidate);
    } catch (error) {
      this.log('ignored a candidate', error);
    }
  }

  closePeer() {
    const pc = this.pc;
    if (!pc) return;
    this.pc = null;
    this.channel = null;
    if (this.sequenced) this.sequenced.stop();
    this.sequenced = null;
    this.switching = null;
    this.motionChannel = null;
    if (this.heartbeat) this.heartbeat.stop();
    this.heartbeat = null;
    this.onLatency(null);
    this.cancel(this.connectTimer);
    try {
      pc.close();
    } catch {
      // already closed
    }
  }

  // The desktop went away or never connected: start over, through the server.
  peerGone() {
    const wasConnected = this.state === 'connected';
    this.closePeer();
    if (this.stopped) return;
    this.setState(this.ws ? 'waiting' : 'server');
    if (wasConnected) this.onClosed();
    // The desktop needs a moment to register again after a session ends.
    const wait = this.retryMs;
    this.retryMs = Math.min(RETRY_MAX_MS, this.retryMs * 2);
    this.later(wait, () => {
      if (this.ws) this.offer();
      else this.connectServer();
    });
  }
}

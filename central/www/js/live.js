// Live values over the broker's websockets listener (mqtt.js's browser build,
// the global "mqtt"). Without an address from /api/config the page lives on
// polling alone. A refused login is told apart from a lost network: the first
// is a setting to fix, the second passes by itself.

export const LINK_NAMES = {
  off: "живые значения: опрос центра",
  connecting: "брокер: подключение…",
  connected: "брокер: на связи",
  offline: "брокер: нет связи",
  refused: "брокер: отказ в подключении",
};

const DECODER = new TextDecoder();

export class Live {
  constructor() {
    this.state = "off";
    this.client = null;
    this.topic = "station/";
    this.liveListeners = new Set();
    this.stateListeners = new Set();
    this.wasConnected = false;
  }

  // credentials: {username, password} from the login form, or nothing. A
  // page reopened on a live session has no password: without one it lives
  // on polling when the centre has logins, and logs in anonymously otherwise.
  start(config, credentials = null, loginsOn = false) {
    if (!config || !config.mqttUrl || typeof mqtt === "undefined" || (loginsOn && !credentials)) {
      this.setState("off");
      return;
    }
    this.topic = config.stationTopic || "station/";
    this.setState("connecting");
    // The broker's ACL says what this login may read (and a viewer may not write).
    this.client = mqtt.connect(config.mqttUrl, {
      ...(credentials ? { username: credentials.username, password: credentials.password } : {}),
      protocolVersion: 5,
      clean: true,
      reconnectPeriod: 2000,
      connectTimeout: 10000,
      clientId: `centre-page-${Math.random().toString(16).slice(2, 10)}`,
    });
    this.client.on("connect", () => {
      const again = this.wasConnected;
      this.wasConnected = true;
      this.client.subscribe(`${this.topic}+/live`, { qos: 0 });
      this.setState("connected", again);
    });
    this.client.on("message", (topic, payload) => this.take(topic, payload));
    this.client.on("offline", () => this.setState("offline"));
    this.client.on("close", () => { if (this.state === "connected") this.setState("offline"); });
    this.client.on("error", (e) => {
      // A CONNACK with a reason code (bad login, not authorised) is a refusal;
      // anything else is the network.
      if (e && typeof e.code === "number" && e.code > 0) this.setState("refused");
    });
  }

  take(topic, payload) {
    if (!topic.startsWith(this.topic) || !topic.endsWith("/live")) return;
    const id = topic.slice(this.topic.length, -"/live".length);
    if (!id || id.includes("/")) return;
    let msg;
    try { msg = JSON.parse(DECODER.decode(payload)); } catch (_) { return; }
    for (const f of this.liveListeners) {
      try { f(id, msg); } catch (e) { console.error(e); }
    }
  }

  setState(s, reconnected = false) {
    if (this.state === s && !reconnected) return;
    this.state = s;
    for (const f of this.stateListeners) {
      try { f(s, reconnected); } catch (e) { console.error(e); }
    }
  }

  // f(stationId, liveMessage); returns the unsubscribe function.
  onLive(f) {
    this.liveListeners.add(f);
    return () => this.liveListeners.delete(f);
  }
  // f(state, reconnected): reconnected is true on a connect after a loss, when
  // a view fetches the interval it missed from the API.
  onState(f) {
    this.stateListeners.add(f);
    return () => this.stateListeners.delete(f);
  }
}

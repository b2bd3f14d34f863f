// The fleet as /api/stations tells it, polled every 2 s, with the newest live
// values from MQTT laid over each station's last slot.
import { getStations } from "./api.js";

const POLL_MS = 2000;

export class Fleet {
  constructor(live) {
    this.stations = new Map(); // id → the API's station object
    this.liveValues = new Map(); // id → {utc, values: {code: value}}
    this.listeners = new Set();
    this.error = null;
    this.loaded = false;
    this.timer = null;
    this.live = live;
    live.onLive((id, msg) => this.takeLive(id, msg));
  }

  start() {
    const tick = async () => {
      try {
        const list = await getStations();
        const ids = new Set();
        for (const s of list) {
          ids.add(s.id);
          this.stations.set(s.id, s);
        }
        for (const id of [...this.stations.keys()]) if (!ids.has(id)) this.stations.delete(id);
        this.error = null;
      } catch (e) {
        this.error = e.message || String(e);
      }
      this.loaded = true;
      this.notify();
      this.timer = setTimeout(tick, POLL_MS);
    };
    tick();
  }

  takeLive(id, msg) {
    if (!msg || !Array.isArray(msg.values) || !Number.isFinite(msg.utc)) return;
    const prev = this.liveValues.get(id);
    if (prev && prev.utc > msg.utc) return;
    const values = {};
    for (const v of msg.values) if (v && typeof v.code === "string") values[v.code] = v.value;
    this.liveValues.set(id, { utc: msg.utc, values });
  }

  // The newest values known of a station: live when newer than its last slot.
  values(id) {
    const s = this.stations.get(id);
    const last = s && s.last ? s.last : null;
    const live = this.liveValues.get(id);
    if (live && (!last || live.utc >= last.utc)) return live;
    return last;
  }

  list() {
    return [...this.stations.values()];
  }

  subscribe(f) {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }

  notify() {
    for (const f of this.listeners) {
      try { f(this); } catch (e) { console.error(e); }
    }
  }
}

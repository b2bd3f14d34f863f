// centrald's HTTP API. Every error answer carries {"error":{"code","message"}};
// its message is what the page shows. Every request carries the page's
// header; a 401 means the session ended and the page goes back to its form.
import { PAGE_HEADERS, sessionEnded } from "./session.js";

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

async function failure(r) {
  if (r.status === 401) sessionEnded();
  let code = "http", message = `HTTP ${r.status}`;
  try {
    const body = await r.json();
    if (body && body.error) {
      code = body.error.code || code;
      message = body.error.message || message;
    }
  } catch (_) { /* not the envelope: the status says it */ }
  return new ApiError(r.status, code, message);
}

function query(params) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null && v !== "") q.set(k, String(v));
  return q.toString();
}

export async function getJson(path, params = {}, signal) {
  const qs = query(params);
  const r = await fetch(qs ? `${path}?${qs}` : path, { signal, cache: "no-store", headers: PAGE_HEADERS });
  if (!r.ok) throw await failure(r);
  return r.json();
}

export async function postJson(path, body) {
  const r = await fetch(path, {
    method: "POST", cache: "no-store",
    headers: { ...PAGE_HEADERS, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw await failure(r);
  return r.json();
}

// {station, user, ok, acknowledged} or an ApiError with the centre's message.
export const acknowledge = (station, reason) => postJson("/api/ack", reason ? { station, reason } : { station });

export const getConfig = () => getJson("/api/config");
export const getStations = (signal) => getJson("/api/stations", {}, signal);
export const getAlarms = (p, signal) => getJson("/api/alarms", p, signal);
export const getRange = (p, signal) => getJson("/api/range", p, signal);

// One channel-day: 86400/T+1 little-endian float32 with NaN for no value.
// Returns {period, slot0, values: Float32Array}.
export async function getDay(station, code, day, signal) {
  const r = await fetch(`/api/day?${query({ station, code, day })}`, { signal, cache: "no-store", headers: PAGE_HEADERS });
  if (!r.ok) throw await failure(r);
  const period = Number(r.headers.get("X-Period"));
  const slot0 = Number(r.headers.get("X-Slot0-Utc"));
  const buf = await r.arrayBuffer();
  return decodeDay(buf, period, slot0);
}

export function decodeDay(buf, period, slot0) {
  if (!(period > 0) || !Number.isFinite(slot0)) throw new Error("the day came without its period or first slot");
  if (buf.byteLength % 4 !== 0) throw new Error(`the day has ${buf.byteLength} bytes, not whole values`);
  const view = new DataView(buf);
  const n = buf.byteLength / 4;
  const values = new Float32Array(n);
  for (let i = 0; i < n; i++) values[i] = view.getFloat32(i * 4, true);
  return { period, slot0, values };
}

export function dayCsvUrl(station, day) {
  return `/api/day.csv?${query({ station, day })}`;
}

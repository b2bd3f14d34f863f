// Values, times and dates as the station shows them: the channel's decimals,
// a decimal comma, dashes for no value.

export const DASH = "—";

// A number with the channel's decimals, or a dash for no value (null, NaN, a
// missing channel).
export function formatValue(v, decimals) {
  if (v === null || v === undefined || typeof v !== "number" || !Number.isFinite(v)) return DASH;
  const d = Number.isInteger(decimals) && decimals >= 0 && decimals <= 6 ? decimals : 1;
  return v.toFixed(d).replace(".", ",").replace(/^-(0(,0*)?)$/, "$1");
}

// A limit of the channel base, shown with the channel's decimals.
export function formatLimit(v, decimals) {
  return formatValue(v, decimals);
}

// "+03:00" → 180 (minutes east of UTC); null when not given or not read.
export function parseOffset(s) {
  const m = /^([+-])(\d{2}):?(\d{2})$/.exec(s || "");
  if (!m) return null;
  const minutes = Number(m[2]) * 60 + Number(m[3]);
  return m[1] === "-" ? -minutes : minutes;
}

// The parts of a UTC moment in a zone of fixed offset (minutes), or in the
// browser's own zone when the offset is unknown.
function parts(utc, offset) {
  if (offset === null || offset === undefined) {
    const d = new Date(utc * 1000);
    return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  }
  const d = new Date((utc + offset * 60) * 1000);
  return [d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()];
}

const two = (n) => String(n).padStart(2, "0");

export function formatClock(utc, offset) {
  if (!Number.isFinite(utc)) return DASH;
  const p = parts(utc, offset);
  return `${two(p[3])}:${two(p[4])}:${two(p[5])}`;
}

// "04.01.2027 12:00:05", as the station's tables write it.
export function formatDateTime(utc, offset) {
  if (!Number.isFinite(utc)) return DASH;
  const p = parts(utc, offset);
  return `${two(p[2])}.${two(p[1])}.${p[0]} ${two(p[3])}:${two(p[4])}:${two(p[5])}`;
}

// A moment for "since …": the time alone when it is today, else with the date.
export function formatSince(utc, offset, now = nowUtc()) {
  if (!Number.isFinite(utc)) return DASH;
  const t = formatDateTime(utc, offset);
  return localDay(utc, offset) === localDay(now, offset) ? t.slice(11) : `${t.slice(0, 5)} ${t.slice(11, 16)}`;
}

// The date (YYYY-MM-DD) of a UTC moment at that offset.
export function localDay(utc, offset) {
  const p = parts(utc, offset);
  return `${p[0]}-${two(p[1])}-${two(p[2])}`;
}

// UTC of local midnight of a day (YYYY-MM-DD) at that offset.
export function midnightUtc(day, offset) {
  const [y, m, d] = day.split("-").map(Number);
  const base = Date.UTC(y, m - 1, d) / 1000;
  if (offset === null || offset === undefined) return new Date(y, m - 1, d).getTime() / 1000;
  return base - offset * 60;
}

export function nowUtc() {
  return Math.floor(Date.now() / 1000);
}

// Journal kinds in the dispatchers' words.
export const KIND_NAMES = {
  high: "выше предела",
  low: "ниже предела",
  normal: "в норме",
  ack: "квитирование",
  link_lost: "нет связи",
  link_restored: "связь восстановлена",
  start: "пуск",
  stop: "останов",
  other: "прочее",
};

export const STATE_NAMES = {
  online: "в работе",
  offline: "нет связи",
  stale: "нет данных",
  stopped: "опрос остановлен",
};

// A channel's alarm colour from its value and limits, as the station's
// panels light them: at or past an alarm limit "alarm", at or past a
// technological limit "warning", otherwise none. No value has no colour.
export function limitState(v, ch) {
  if (v === null || v === undefined || !Number.isFinite(v) || !ch || ch.kind === "discrete") return "";
  if (Number.isFinite(ch.alarmHigh) && v >= ch.alarmHigh) return "alarm";
  if (Number.isFinite(ch.alarmLow) && v <= ch.alarmLow) return "alarm";
  if (Number.isFinite(ch.techHigh) && v >= ch.techHigh) return "warning";
  if (Number.isFinite(ch.techLow) && v <= ch.techLow) return "warning";
  return "";
}

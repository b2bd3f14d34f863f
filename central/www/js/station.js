// One station: every channel with its value, unit, limits and alarm colour;
// a live trend of the chosen channels (today's day from the API first, then
// live samples from the broker, or the centre's last slot when there is no
// broker); the station's journal of today.
import { getDay, getAlarms } from "./api.js";
import { el, Text, toggle } from "./dom.js";
import { formatValue, formatLimit, formatDateTime, formatClock, localDay, midnightUtc, nowUtc, parseOffset,
  STATE_NAMES, KIND_NAMES, limitState, DASH } from "./format.js";
import { makeChart, dayColumn } from "./chart.js";
import { displayName } from "./overview.js";
import { hashOf } from "./route.js";
import { AckControl } from "./ack.js";

const FLUSH_MS = 1000; // live samples reach the chart at this rate, not per message
const JOURNAL_MS = 5000;
const WINDOWS = [["10 мин", 600], ["1 ч", 3600], ["8 ч", 28800], ["сутки", 86400]];

export function defaultTrendCodes(meta) {
  return (meta.channels || []).filter((c) => c.archived && c.kind !== "discrete").slice(0, 3).map((c) => c.code);
}

export class StationView {
  constructor(box, ctx) {
    this.ctx = ctx;
    this.id = ctx.path[1] || "";
    this.box = box;
    this.params = ctx.params;
    this.window = Number(ctx.params.get("window")) || 600;
    this.metaKey = "";
    this.rows = new Map();
    this.chart = null;
    this.data = null;
    this.pending = [];
    this.generation = 0;

    this.title = new Text(this.id);
    this.state = new Text("");
    this.alarmText = new Text("");
    this.message = new Text("");
    this.chartNote = new Text("");
    this.stateBox = el("span", { class: "station-state" }, this.state.node);
    this.lamp = el("span", { class: "lamp" });
    this.historyLink = el("a", { class: "button", id: "history-link", href: hashOf(["history", this.id]) }, "Архив");
    // The engineer's acknowledge button takes this place.
    this.ack = new AckControl(ctx, this.id);
    this.ackSlot = el("span", { class: "ack-slot", id: "ack-slot", dataset: { station: this.id } }, this.ack.box);
    this.table = el("tbody", {});
    this.chartBox = el("div", { class: "chart", id: "station-chart" });
    this.journal = el("ol", { class: "journal", id: "station-journal" });
    const windowButtons = WINDOWS.map(([label, s]) => {
      const b = el("button", { type: "button", class: s === this.window ? "on" : "", dataset: { window: s } }, label);
      b.addEventListener("click", () => {
        this.window = s;
        for (const x of b.parentNode.children) toggle(x, "on", x === b);
        this.saveHash();
        this.flush(true);
      });
      return b;
    });
    box.append(
      el("div", { class: "station-head" },
        el("h1", {}, this.title.node), this.stateBox, this.lamp,
        el("span", { class: "alarm-text" }, this.alarmText.node), this.ackSlot,
        el("span", { class: "spacer" }), this.historyLink),
      el("div", { class: "error", id: "station-error" }, this.message.node),
      el("div", { class: "station-body" },
        el("section", { class: "channels" },
          el("table", { class: "channels-table", id: "channels" },
            el("thead", {}, el("tr", {},
              el("th", { title: "на тренде" }, "тр."), el("th", {}, "код"), el("th", {}, "параметр"),
              el("th", { class: "num" }, "значение"), el("th", {}, "ед."),
              el("th", { class: "num" }, "авар. низ"), el("th", { class: "num" }, "техн. низ"),
              el("th", { class: "num" }, "техн. верх"), el("th", { class: "num" }, "авар. верх"))),
            this.table)),
        el("section", { class: "trend" },
          el("div", { class: "toolbar" }, el("span", {}, "тренд:"), ...windowButtons,
            el("span", { class: "muted" }, this.chartNote.node)),
          this.chartBox,
          el("h2", {}, "Журнал за сегодня"),
          this.journal)));

    this.unsubFleet = ctx.fleet.subscribe(() => this.update());
    this.unsubLive = ctx.live.onLive((id, msg) => { if (id === this.id) this.takeSample(msg.utc, msg.values); });
    this.unsubState = ctx.live.onState((s, again) => { if (s === "connected" && again) this.rebuildChart(); });
    this.flushTimer = setInterval(() => { this.flush(false); this.updateValues(); }, FLUSH_MS);
    this.journalTimer = setInterval(() => this.loadJournal(), JOURNAL_MS);
    if (ctx.fleet.loaded) this.update();
  }

  station() {
    return this.ctx.fleet.stations.get(this.id);
  }

  offset() {
    const s = this.station();
    return s && s.meta ? parseOffset(s.meta.utcOffset) : null;
  }

  trendCodes() {
    const s = this.station();
    const given = this.params.get("trend");
    const codes = given !== null ? given.split(",").filter(Boolean) : defaultTrendCodes(s.meta);
    const known = new Set((s.meta.channels || []).map((c) => c.code));
    return codes.filter((c) => known.has(c));
  }

  saveHash() {
    const p = { window: this.window };
    if (this.params.get("trend") !== null) p.trend = this.params.get("trend");
    history.replaceState(null, "", hashOf(["station", this.id], p));
  }

  update() {
    const s = this.station();
    if (!s) {
      this.message.set(this.ctx.fleet.error ? `центр не отвечает: ${this.ctx.fleet.error}` : `станция «${this.id}» не известна центру`);
      return;
    }
    this.message.set(this.ctx.fleet.error ? `центр не отвечает: ${this.ctx.fleet.error}` : "");
    this.title.set(displayName(s));
    document.title = `${displayName(s)} — диспетчерская`;
    const since = s.state !== "online" && Number.isFinite(s.since) ? ` с ${formatDateTime(s.since, this.offset())}` : "";
    this.state.set((STATE_NAMES[s.state] || s.state || DASH) + since);
    for (const k of ["online", "offline", "stale", "stopped"]) toggle(this.stateBox, k, s.state === k);
    toggle(this.box, "offline", s.state === "offline");
    const a = s.alarms || { active: 0, unacknowledged: 0, list: [] };
    this.alarmText.set(`тревог ${a.active | 0}, не квитировано ${a.unacknowledged | 0}`);
    toggle(this.lamp, "blink", a.unacknowledged > 0);
    toggle(this.lamp, "lit", a.active > 0 && !(a.unacknowledged > 0));
    this.ack.update(s);
    if (!s.meta || !Array.isArray(s.meta.channels)) {
      this.chartNote.set("станция ещё не прислала список каналов");
      return;
    }
    const key = JSON.stringify(s.meta.channels.map((c) => [c.code, c.name, c.unit, c.decimals, c.archived]));
    if (key !== this.metaKey) {
      this.metaKey = key;
      this.buildTable(s.meta);
      this.rebuildChart();
      this.loadJournal();
    }
    this.updateValues();
    // Without the broker the trend follows the centre's last slot.
    if (this.ctx.live.state !== "connected" && s.last) this.takeSample(s.last.utc, s.last.values);
  }

  buildTable(meta) {
    const selected = new Set(this.trendCodes());
    this.rows.clear();
    const rows = meta.channels.map((c) => {
      const value = new Text(DASH);
      const check = el("input", { type: "checkbox", checked: selected.has(c.code), title: "на тренде" });
      check.addEventListener("change", () => this.toggleTrend(c.code, check.checked));
      const d = c.kind === "discrete" ? 0 : c.decimals;
      const tr = el("tr", { dataset: { code: c.code } },
        el("td", {}, check),
        el("td", { class: "code" }, c.code),
        el("td", { class: "name" }, c.name || ""),
        el("td", { class: "num value" }, value.node),
        el("td", { class: "unit" }, c.unit || ""),
        el("td", { class: "num" }, formatLimit(c.alarmLow, d)),
        el("td", { class: "num" }, formatLimit(c.techLow, d)),
        el("td", { class: "num" }, formatLimit(c.techHigh, d)),
        el("td", { class: "num" }, formatLimit(c.alarmHigh, d)));
      this.rows.set(c.code, { channel: c, value, tr, decimals: d });
      return tr;
    });
    this.table.replaceChildren(...rows);
  }

  updateValues() {
    const s = this.station();
    if (!s || !this.rows.size) return;
    const now = this.ctx.fleet.values(this.id);
    const vals = now && now.values ? now.values : {};
    const board = new Map();
    for (const a of (s.alarms && s.alarms.list) || []) if (a && a.code) board.set(a.code, a);
    for (const [code, r] of this.rows) {
      try {
        const v = vals[code];
        r.value.set(formatValue(v, r.decimals));
        const b = board.get(code);
        const st = b ? "alarm" : s.state === "online" ? limitState(v, r.channel) : "";
        toggle(r.tr, "alarm", st === "alarm");
        toggle(r.tr, "warning", st === "warning");
        toggle(r.tr, "unacknowledged", Boolean(b && !b.acknowledged));
        toggle(r.tr, "no-value", v === null || v === undefined);
      } catch (e) {
        console.error(code, e);
      }
    }
  }

  toggleTrend(code, on) {
    const codes = this.trendCodes().filter((c) => c !== code);
    if (on) codes.push(code);
    const order = this.station().meta.channels.map((c) => c.code);
    codes.sort((a, b) => order.indexOf(a) - order.indexOf(b));
    this.params.set("trend", codes.join(","));
    this.saveHash();
    this.rebuildChart();
  }

  async rebuildChart() {
    const s = this.station();
    if (!s || !s.meta) return;
    const gen = ++this.generation;
    if (this.chart) { this.chart.destroy(); this.chart = null; }
    this.data = null;
    this.pending = [];
    const byCode = new Map(s.meta.channels.map((c) => [c.code, c]));
    const codes = this.trendCodes();
    if (!codes.length) { this.chartNote.set("отметьте каналы для тренда"); return; }
    const channels = codes.map((c) => byCode.get(c));
    const offset = this.offset();
    const now = nowUtc();
    const day = localDay(now, offset);
    this.chartNote.set("загрузка…");
    const days = await Promise.allSettled(channels.map((c) =>
      c.archived ? getDay(this.id, c.code, day) : Promise.reject(new Error("не архивируется"))));
    if (gen !== this.generation) return;
    const first = days.find((d) => d.status === "fulfilled");
    const x = [];
    const ys = channels.map(() => []);
    if (first) {
      const { period, slot0 } = first.value;
      // Up to the newest stored slot: live samples continue from there.
      let count = Math.max(0, Math.min(first.value.values.length, Math.floor((now - slot0) / period) + 1));
      const stored = (i) => days.some((d) => d.status === "fulfilled" && !Number.isNaN(d.value.values[i]));
      while (count > 0 && !stored(count - 1)) count--;
      for (let i = 0; i < count; i++) x.push(slot0 + i * period);
      days.forEach((d, k) => {
        ys[k] = d.status === "fulfilled" && d.value.period === period && d.value.slot0 === slot0
          ? dayColumn(d.value.values, count) : new Array(count).fill(null);
      });
    }
    const failed = days.map((d, k) => (d.status === "rejected" ? `${channels[k].code}: ${d.reason.message}` : null)).filter(Boolean);
    this.chartNote.set(failed.join("; "));
    this.data = [x, ...ys];
    this.codes = codes;
    this.chart = makeChart(this.chartBox, channels.map((c) => ({ channel: c })), {
      zone: s.meta.zone, offset, height: 340,
    });
    this.flush(true);
  }

  takeSample(utc, values) {
    if (!this.data || !Number.isFinite(utc)) return;
    const map = {};
    if (Array.isArray(values)) { for (const v of values) if (v) map[v.code] = v.value; }
    else if (values) Object.assign(map, values);
    this.pending.push({ utc, map });
    if (this.pending.length > 5000) this.pending.splice(0, this.pending.length - 5000);
  }

  flush(force) {
    if (!this.chart || !this.data) return;
    const x = this.data[0];
    let added = false;
    for (const p of this.pending) {
      const last = x.length ? x[x.length - 1] : -Infinity;
      if (p.utc <= last) continue; // a sample the day already holds
      x.push(p.utc);
      this.codes.forEach((c, k) => {
        const v = p.map[c];
        this.data[k + 1].push(typeof v === "number" && Number.isFinite(v) ? v : null);
      });
      added = true;
    }
    this.pending = [];
    if (!added && !force) return;
    const u = this.chart.u;
    const end = Math.max(x.length ? x[x.length - 1] : nowUtc(), nowUtc());
    u.batch(() => {
      u.setData(this.data, false);
      u.setScale("x", { min: end - this.window, max: end });
      // Away from the cursor the read-out shows the newest values.
      if (u.cursor.idx === null || u.cursor.idx === undefined || u.cursor.left < 0) u.setLegend({ idx: x.length - 1 });
    });
  }

  async loadJournal() {
    const s = this.station();
    if (!s) return;
    const offset = this.offset();
    const now = nowUtc();
    try {
      const list = await getAlarms({ station: this.id, from: midnightUtc(localDay(now, offset), offset), to: now + 3600, limit: 500 });
      const key = list.length ? `${list.length}:${list[0].utc}:${list[0].text}` : "0";
      if (key === this.journalKey) return;
      this.journalKey = key;
      this.journal.replaceChildren(...(list.length ? list.map((a) =>
        el("li", { class: `kind-${a.kind}` },
          el("span", { class: "when" }, Number.isFinite(a.utc) ? formatClock(a.utc, offset) : a.time || DASH), " ",
          el("span", { class: "kind" }, KIND_NAMES[a.kind] || a.kind || ""), " ",
          el("span", { class: "text" }, a.text || ""))) : [el("li", { class: "muted" }, "записей нет")]));
    } catch (e) {
      this.journal.replaceChildren(el("li", { class: "error" }, `журнал: ${e.message}`));
      this.journalKey = null;
    }
  }

  destroy() {
    this.generation++;
    this.unsubFleet();
    this.unsubLive();
    this.unsubState();
    clearInterval(this.flushTimer);
    clearInterval(this.journalTimer);
    if (this.chart) this.chart.destroy();
    this.chart = null;
    document.title = "Диспетчерская";
  }
}

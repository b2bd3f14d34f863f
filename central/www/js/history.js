// The archive of a station: a day (every slot of /api/day) or a range
// (/api/range: min and max of each bucket as a band, so that no spike is
// lost) of the chosen channels; zoom by a drag, pan by the arrows, back to
// the whole by "Сброс"; the read-out follows the cursor in the channels'
// units; CSV of what is shown, and for a whole day the centre's own table.
import { getDay, getRange, dayCsvUrl } from "./api.js";
import { el, Text } from "./dom.js";
import { formatValue, formatDateTime, localDay, midnightUtc, nowUtc, parseOffset } from "./format.js";
import { makeChart, dayColumn } from "./chart.js";
import { displayName } from "./overview.js";
import { defaultTrendCodes } from "./station.js";
import { hashOf } from "./route.js";


// The shown data as a table for a spreadsheet in the Russian locale: UTF-8
// with a BOM, ";" between cells, a decimal comma, an empty cell for no value,
// CR LF; only the rows whose time lies in [from, to].
export function buildCsv(columns, x, ys, offset, from, to) {
  const lines = [["Дата и время", ...columns.map((c) => c.title)].join(";")];
  for (let i = 0; i < x.length; i++) {
    if (x[i] < from || x[i] > to) continue;
    const cells = [formatDateTime(x[i], offset)];
    columns.forEach((c, k) => {
      const v = ys[k][i];
      cells.push(v === null || v === undefined || !Number.isFinite(v) ? "" : formatValue(v, c.decimals));
    });
    lines.push(cells.join(";"));
  }
  return "\uFEFF" + lines.join("\r\n") + "\r\n";
}

function columnTitle(ch, suffix = "") {
  return `${ch.code} ${ch.name || ""}${ch.unit ? ` [${ch.unit}]` : ""}${suffix}`.replace(/\s+/g, " ").trim();
}

// "2027-01-04T08:30" (a datetime-local in the station's time) → UTC
function localInputToUtc(s, offset) {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})/.exec(s || "");
  if (!m) return NaN;
  return midnightUtc(m[1], offset) + Number(m[2]) * 3600 + Number(m[3]) * 60;
}

function utcToLocalInput(utc, offset) {
  const t = formatDateTime(utc, offset); // DD.MM.YYYY hh:mm:ss
  const [d, hms] = t.split(" ");
  const [dd, mm, yyyy] = d.split(".");
  return `${yyyy}-${mm}-${dd}T${hms.slice(0, 5)}`;
}

export class HistoryView {
  constructor(box, ctx) {
    this.ctx = ctx;
    this.id = ctx.path[1] || "";
    this.params = ctx.params;
    this.box = box;
    this.chart = null;
    this.shown = null; // {columns, x, ys, from, to}
    this.generation = 0;
    this.title = new Text(this.id);
    this.note = new Text("");
    this.channelList = el("div", { class: "channel-picks", id: "history-channels" });
    this.dayInput = el("input", { type: "date", id: "history-day" });
    this.fromInput = el("input", { type: "datetime-local", id: "history-from" });
    this.toInput = el("input", { type: "datetime-local", id: "history-to" });
    this.modeDay = el("input", { type: "radio", name: "mode", value: "day", id: "mode-day" });
    this.modeRange = el("input", { type: "radio", name: "mode", value: "range", id: "mode-range" });
    this.csvLink = el("a", { class: "button", id: "day-csv", href: "#" }, "Таблица суток (центр)");
    this.chartBox = el("div", { class: "chart", id: "history-chart" });
    const button = (label, id, f) => { const b = el("button", { type: "button", id }, label); b.addEventListener("click", f); return b; };
    box.append(
      el("div", { class: "station-head" },
        el("h1", {}, "Архив: ", this.title.node),
        el("a", { class: "button", href: hashOf(["station", this.id]) }, "к станции")),
      el("div", { class: "toolbar" },
        el("label", {}, this.modeDay, " сутки "), this.dayInput,
        el("label", {}, this.modeRange, " период "), this.fromInput, " — ", this.toInput,
        button("Показать", "history-show", () => this.apply()),
        button("◀", "pan-left", () => this.pan(-0.5)),
        button("▶", "pan-right", () => this.pan(0.5)),
        button("Сброс", "zoom-reset", () => this.resetZoom()),
        button("CSV показанного", "csv-shown", () => this.downloadCsv()),
        this.csvLink),
      this.channelList,
      el("div", { class: "muted", id: "history-note" }, this.note.node),
      this.chartBox);
    this.unsub = ctx.fleet.subscribe(() => this.init());
    if (ctx.fleet.loaded) this.init();
  }

  init() {
    if (this.started) return;
    const s = this.ctx.fleet.stations.get(this.id);
    if (!s) { if (this.ctx.fleet.loaded) this.note.set(`станция «${this.id}» не известна центру`); return; }
    if (!s.meta || !Array.isArray(s.meta.channels)) { this.note.set("станция ещё не прислала список каналов"); return; }
    this.started = true;
    this.meta = s.meta;
    this.offset = parseOffset(s.meta.utcOffset);
    this.title.set(displayName(s));
    const codes = this.params.get("codes") !== null ? this.params.get("codes").split(",") : defaultTrendCodes(s.meta);
    this.picks = new Map();
    this.channelList.replaceChildren(...s.meta.channels.filter((c) => c.archived).map((c) => {
      const cb = el("input", { type: "checkbox", checked: codes.includes(c.code), dataset: { code: c.code } });
      this.picks.set(c.code, cb);
      return el("label", { class: "pick", title: c.name || "" }, cb, ` ${c.code}`);
    }));
    const today = localDay(nowUtc(), this.offset);
    const from = Number(this.params.get("from")), to = Number(this.params.get("to"));
    const range = Number.isFinite(from) && Number.isFinite(to) && to > from && this.params.get("from") !== null;
    this.modeRange.checked = range;
    this.modeDay.checked = !range;
    this.dayInput.value = this.params.get("day") || today;
    this.fromInput.value = utcToLocalInput(range ? from : nowUtc() - 7 * 86400, this.offset);
    this.toInput.value = utcToLocalInput(range ? to : nowUtc(), this.offset);
    this.load();
  }

  selectedChannels() {
    return this.meta.channels.filter((c) => this.picks.get(c.code) && this.picks.get(c.code).checked);
  }

  // The controls into the hash (a link reproduces the view), then load.
  apply() {
    const codes = this.selectedChannels().map((c) => c.code).join(",");
    let p;
    if (this.modeRange.checked) {
      const from = localInputToUtc(this.fromInput.value, this.offset);
      const to = localInputToUtc(this.toInput.value, this.offset);
      if (!(to > from)) { this.note.set("конец периода должен быть позже начала"); return; }
      p = { codes, from, to };
    } else {
      p = { codes, day: this.dayInput.value };
    }
    this.params = new URLSearchParams(Object.entries(p));
    history.replaceState(null, "", hashOf(["history", this.id], p));
    this.load();
  }

  async load() {
    const gen = ++this.generation;
    const channels = this.selectedChannels();
    if (this.chart) { this.chart.destroy(); this.chart = null; }
    this.shown = null;
    if (!channels.length) { this.note.set("отметьте каналы"); return; }
    this.note.set("загрузка…");
    const range = this.modeRange.checked;
    const day = this.dayInput.value;
    this.csvLink.href = range ? "#" : dayCsvUrl(this.id, day);
    this.csvLink.hidden = range;
    let series, x = [], ys = [], columns = [], failed = [];
    if (!range) {
      const days = await Promise.allSettled(channels.map((c) => getDay(this.id, c.code, day)));
      if (gen !== this.generation) return;
      const first = days.find((d) => d.status === "fulfilled");
      if (first) {
        const { period, slot0, values } = first.value;
        for (let i = 0; i < values.length; i++) x.push(slot0 + i * period);
        ys = days.map((d) => (d.status === "fulfilled" && d.value.period === period && d.value.slot0 === slot0
          ? dayColumn(d.value.values, values.length) : new Array(values.length).fill(null)));
      }
      failed = days.map((d, k) => (d.status === "rejected" ? `${channels[k].code}: ${d.reason.message}` : null));
      series = channels.map((c) => ({ channel: c }));
      columns = channels.map((c) => ({ title: columnTitle(c), decimals: c.decimals }));
      this.full = first ? [x[0], x[x.length - 1]] : [midnightUtc(day, this.offset), midnightUtc(day, this.offset) + 86400];
    } else {
      const from = Number(this.params.get("from")), to = Number(this.params.get("to"));
      const buckets = Math.max(10, Math.min(10000, Math.round(this.chartBox.clientWidth || 1000)));
      const answers = await Promise.allSettled(channels.map((c) =>
        getRange({ station: this.id, code: c.code, from, to, buckets })));
      if (gen !== this.generation) return;
      const first = answers.find((a) => a.status === "fulfilled");
      if (first) x = first.value.t.slice();
      series = [];
      answers.forEach((a, k) => {
        const c = channels[k];
        const ok = a.status === "fulfilled" && a.value.t.length === x.length;
        ys.push(ok ? a.value.max.map((v) => (v === null ? null : v)) : new Array(x.length).fill(null));
        ys.push(ok ? a.value.min.map((v) => (v === null ? null : v)) : new Array(x.length).fill(null));
        series.push({ channel: c, band: "max", label: `${c.code} макс` }, { channel: c, band: "min", label: `${c.code} мин` });
        columns.push({ title: columnTitle(c, " макс"), decimals: c.decimals }, { title: columnTitle(c, " мин"), decimals: c.decimals });
      });
      failed = answers.map((a, k) => (a.status === "rejected" ? `${channels[k].code}: ${a.reason.message}` : null));
      this.full = [from, to];
    }
    failed = failed.filter(Boolean);
    const stored = ys.some((col) => col.some((v) => v !== null));
    this.note.set(failed.length ? failed.join("; ") : stored ? "" : "За этот период в архиве нет записанных значений");
    this.chart = makeChart(this.chartBox, series, {
      zone: this.meta.zone, offset: this.offset, height: 460,
      onSelect: range ? (min, max) => this.zoomRange(min, max) : null,
    });
    this.chart.u.setData([x, ...ys]);
    this.chart.u.setScale("x", { min: this.full[0], max: this.full[1] });
    this.shown = { columns, x, ys };
  }

  zoomRange(min, max) {
    this.fromInput.value = utcToLocalInput(Math.floor(min), this.offset);
    this.toInput.value = utcToLocalInput(Math.ceil(max), this.offset);
    const p = { codes: this.selectedChannels().map((c) => c.code).join(","), from: Math.floor(min), to: Math.ceil(max) };
    this.params = new URLSearchParams(Object.entries(p));
    history.replaceState(null, "", hashOf(["history", this.id], p));
    this.load();
  }

  xWindow() {
    const u = this.chart && this.chart.u;
    return u ? [u.scales.x.min, u.scales.x.max] : null;
  }

  pan(fraction) {
    const w = this.xWindow();
    if (!w) return;
    const shift = (w[1] - w[0]) * fraction;
    if (this.modeRange.checked) return this.zoomRange(w[0] + shift, w[1] + shift);
    this.chart.u.setScale("x", { min: w[0] + shift, max: w[1] + shift });
  }

  resetZoom() {
    if (!this.chart) return;
    if (this.modeRange.checked) return this.apply();
    this.chart.u.setScale("x", { min: this.full[0], max: this.full[1] });
  }

  csvText() {
    const w = this.xWindow();
    if (!this.shown || !w) return null;
    return buildCsv(this.shown.columns, this.shown.x, this.shown.ys, this.offset, w[0], w[1]);
  }

  downloadCsv() {
    const text = this.csvText();
    if (text === null) return;
    const [a, b] = this.xWindow();
    const stamp = (t) => formatDateTime(Math.round(t), this.offset);
    const dm = (t) => stamp(t).slice(0, 5).replace(".", "");
    const hm = (t) => stamp(t).slice(11, 16).replace(":", "");
    const whole = !this.modeRange.checked && a <= this.full[0] && b >= this.full[1];
    const name = whole ? `${this.id}-${dm(a)}.csv`
      : `${this.id}-${dm(a)}_${hm(a)}-${dm(b) === dm(a) ? "" : dm(b) + "_"}${hm(b)}.csv`;
    const url = URL.createObjectURL(new Blob([text], { type: "text/csv;charset=utf-8" }));
    const link = el("a", { href: url, download: name });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  destroy() {
    this.generation++;
    this.unsub();
    if (this.chart) this.chart.destroy();
    this.chart = null;
  }
}

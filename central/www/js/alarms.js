// The journal of every station in one list, newest first, with a filter by
// station and by kind; both filters stand in the hash.
import { getAlarms } from "./api.js";
import { el, Text } from "./dom.js";
import { KIND_NAMES } from "./format.js";
import { displayName } from "./overview.js";
import { hashOf } from "./route.js";

const REFRESH_MS = 5000;
const LIMIT = 1000;

export class AlarmsView {
  constructor(box, ctx) {
    this.ctx = ctx;
    this.stationSelect = el("select", { id: "alarms-station" }, el("option", { value: "" }, "все станции"));
    this.kindSelect = el("select", { id: "alarms-kind" }, el("option", { value: "" }, "все записи"),
      ...Object.entries(KIND_NAMES).map(([k, name]) => el("option", { value: k }, name)));
    this.station = ctx.params.get("station") || "";
    this.kind = ctx.params.get("kind") || "";
    this.kindSelect.value = this.kind;
    this.note = new Text("");
    this.body = el("tbody", {});
    const changed = () => {
      this.station = this.stationSelect.value;
      this.kind = this.kindSelect.value;
      history.replaceState(null, "", hashOf(["alarms"], { station: this.station, kind: this.kind }));
      this.key = null;
      this.load();
    };
    this.stationSelect.addEventListener("change", changed);
    this.kindSelect.addEventListener("change", changed);
    box.append(
      el("div", { class: "toolbar" }, el("h1", {}, "Журнал станций"), this.stationSelect, this.kindSelect,
        el("span", { class: "muted", id: "alarms-note" }, this.note.node)),
      el("table", { class: "alarms-table", id: "alarms" },
        el("thead", {}, el("tr", {}, el("th", {}, "время станции"), el("th", {}, "станция"), el("th", {}, "код"),
          el("th", {}, "событие"), el("th", { class: "num" }, "предел"), el("th", {}, "запись журнала"))),
        this.body));
    this.unsub = ctx.fleet.subscribe(() => this.fillStations());
    this.fillStations();
    this.timer = setInterval(() => this.load(), REFRESH_MS);
    this.load();
  }

  fillStations() {
    const ids = this.ctx.fleet.list().map((s) => s.id);
    if (this.station && !ids.includes(this.station)) ids.push(this.station);
    const key = ids.join("\u0000");
    if (key === this.stationsKey) return;
    this.stationsKey = key;
    const opts = ids.map((id) => {
      const s = this.ctx.fleet.stations.get(id);
      return el("option", { value: id }, s ? `${displayName(s)} (${id})` : id);
    });
    this.stationSelect.replaceChildren(el("option", { value: "" }, "все станции"), ...opts);
    this.stationSelect.value = this.station;
  }

  async load() {
    try {
      const list = await getAlarms({ station: this.station || undefined, limit: LIMIT });
      const shown = this.kind ? list.filter((a) => a.kind === this.kind) : list;
      const key = `${this.station}|${this.kind}|${shown.length}|${shown.length ? `${shown[0].utc}${shown[0].text}` : ""}`;
      this.note.set(`записей: ${shown.length}${list.length >= LIMIT ? ` (последние ${LIMIT})` : ""}`);
      if (key === this.key) return;
      this.key = key;
      const names = this.ctx.fleet.stations;
      this.body.replaceChildren(...shown.map((a) => {
        const s = names.get(a.station);
        return el("tr", { class: `kind-${a.kind}`, dataset: { station: a.station, kind: a.kind } },
          el("td", { class: "when" }, (a.time || "").replace("T", " ")),
          el("td", {}, s ? displayName(s) : a.station),
          el("td", { class: "code" }, a.code || ""),
          el("td", {}, KIND_NAMES[a.kind] || a.kind || ""),
          el("td", { class: "num" }, Number.isFinite(a.limit) ? String(a.limit).replace(".", ",") : ""),
          el("td", { class: "text" }, a.text || ""));
      }));
    } catch (e) {
      this.note.set(`журнал: ${e.message}`);
      this.key = null;
    }
  }

  destroy() {
    clearInterval(this.timer);
    this.unsub();
  }
}

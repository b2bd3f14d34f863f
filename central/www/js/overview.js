// The fleet at a glance: a tile per station (name, link state, alarm counts
// with a lamp that blinks while an alarm waits for acknowledgement, the first
// analog channels), stations in alarm first, a filter by name. Tiles are made
// once per station and then only their text nodes change.
import { el, Text, toggle } from "./dom.js";
import { formatValue, formatSince, parseOffset, STATE_NAMES, limitState, DASH } from "./format.js";
import { hashOf } from "./route.js";
import { AckControl } from "./ack.js";
import { onTick } from "./blink.js";

const KEY_VALUES = 3;

export function inAlarm(s) {
  return Boolean(s.alarms && (s.alarms.active > 0 || s.alarms.unacknowledged > 0));
}

// Stations in alarm first (unacknowledged before acknowledged), then by name.
export function overviewOrder(a, b) {
  const rank = (s) => (s.alarms && s.alarms.unacknowledged > 0 ? 0 : inAlarm(s) ? 1 : 2);
  return rank(a) - rank(b) || displayName(a).localeCompare(displayName(b), "ru", { numeric: true }) || a.id.localeCompare(b.id);
}

export function displayName(s) {
  return s.name || (s.meta && s.meta.name) || s.id;
}

// The channels a tile shows: the first analog ones of the meta.
export function keyChannels(meta) {
  if (!meta || !Array.isArray(meta.channels)) return [];
  return meta.channels.filter((c) => c && c.kind !== "discrete" && typeof c.code === "string").slice(0, KEY_VALUES);
}

class Tile {
  constructor(id, ctx) {
    this.id = id;
    this.name = new Text(id);
    this.state = new Text("");
    this.since = new Text("");
    this.active = new Text("0");
    this.unack = new Text("0");
    this.lamp = el("span", { class: "lamp", title: "тревоги станции" });
    this.values = el("div", { class: "tile-values" });
    this.rows = []; // {code, value: Text, box}
    this.channelsKey = "";
    this.alarmBox = el("span", { class: "tile-alarms" },
      el("span", { class: "count-active", title: "активных тревог" }, "трев. ", this.active.node),
      el("span", { class: "count-unack", title: "не квитировано" }, " неквит. ", this.unack.node));
    // The place for an engineer's acknowledge button.
    this.ack = new AckControl(ctx, id);
    this.actions = el("span", { class: "tile-actions", dataset: { station: id } }, this.ack.box);
    this.box = el("a", { class: "tile", href: hashOf(["station", id]), dataset: { station: id } },
      el("div", { class: "tile-head" }, el("span", { class: "tile-name" }, this.name.node), this.actions, this.lamp),
      el("div", { class: "tile-state" },
        el("span", { class: "state-text" }, this.state.node),
        el("span", { class: "since" }, this.since.node),
        this.alarmBox),
      this.values);
  }

  update(s, values) {
    this.name.set(displayName(s));
    const title = `${displayName(s)} (${s.id})`;
    if (this.box.title !== title) this.box.title = title;
    this.state.set(STATE_NAMES[s.state] || s.state || DASH);
    for (const k of ["online", "offline", "stale", "stopped"]) toggle(this.box, k, s.state === k);
    const offset = s.meta ? parseOffset(s.meta.utcOffset) : null;
    this.since.set(s.state !== "online" && Number.isFinite(s.since) ? ` с ${formatSince(s.since, offset)}` : "");
    const active = s.alarms ? s.alarms.active | 0 : 0;
    const unack = s.alarms ? s.alarms.unacknowledged | 0 : 0;
    this.active.set(active);
    this.unack.set(unack);
    toggle(this.box, "in-alarm", active > 0 || unack > 0);
    toggle(this.box, "unacknowledged", unack > 0);
    toggle(this.lamp, "blink", unack > 0);
    toggle(this.lamp, "lit", active > 0 && unack === 0);
    this.ack.update(s);

    const channels = keyChannels(s.meta);
    const key = channels.map((c) => `${c.code}\u0000${c.unit}\u0000${c.decimals}`).join("\u0001");
    if (key !== this.channelsKey) {
      this.channelsKey = key;
      this.rows = channels.map((c) => {
        const value = new Text(DASH);
        const box = el("div", { class: "kv", title: c.name || c.code, dataset: { code: c.code } },
          el("span", { class: "kv-code" }, c.code),
          el("span", { class: "kv-value" }, value.node),
          el("span", { class: "kv-unit" }, c.unit || ""));
        return { channel: c, value, box };
      });
      this.values.replaceChildren(...(this.rows.length ? this.rows.map((r) => r.box)
        : [el("div", { class: "muted" }, s.meta ? "нет аналоговых каналов" : "список каналов не получен")]));
    }
    // The slot the values shown are of, for whoever watches the page.
    const utc = values && Number.isFinite(values.utc) ? String(values.utc) : "";
    if (this.box.dataset.utc !== utc) this.box.dataset.utc = utc;
    const vals = values && values.values ? values.values : {};
    for (const r of this.rows) {
      const v = vals[r.channel.code];
      r.value.set(formatValue(v, r.channel.decimals));
      const st = s.state === "online" ? limitState(v, r.channel) : "";
      toggle(r.box, "alarm", st === "alarm");
      toggle(r.box, "warning", st === "warning");
    }
  }
}

export class OverviewView {
  constructor(box, ctx) {
    this.ctx = ctx;
    this.tiles = new Map();
    this.filterText = ctx.params.get("q") || "";
    const input = el("input", { type: "search", id: "filter", placeholder: "фильтр по названию", value: this.filterText });
    input.addEventListener("input", () => {
      this.filterText = input.value;
      history.replaceState(null, "", hashOf([], { q: this.filterText }));
      this.render();
    });
    this.shown = new Text("");
    this.message = new Text("");
    this.grid = el("div", { class: "tiles", id: "tiles" });
    box.append(
      el("div", { class: "toolbar" }, input, el("span", { class: "muted" }, this.shown.node),
        el("span", { class: "error" }, this.message.node)),
      this.grid);
    this.unsubscribe = ctx.fleet.subscribe(() => this.render());
    // Live values between two polls of the list: the tiles of the stations
    // heard from, on the page's next tick (a sample waits 300 ms at most).
    this.dirty = new Set();
    this.unsubscribeLive = ctx.live.onLive((id) => this.dirty.add(id));
    this.stopTicks = onTick(() => this.flush());
    if (ctx.fleet.loaded) this.render();
  }

  flush() {
    if (this.dirty.size === 0) return;
    const fleet = this.ctx.fleet;
    for (const id of this.dirty) {
      const t = this.tiles.get(id);
      const s = fleet.stations.get(id);
      if (t && s) {
        try { t.update(s, fleet.values(id)); } catch (e) { console.error(id, e); }
      }
    }
    this.dirty.clear();
  }

  render() {
    const fleet = this.ctx.fleet;
    this.message.set(fleet.error ? `центр не отвечает: ${fleet.error}` : "");
    const f = this.filterText.trim().toLocaleLowerCase("ru");
    const all = fleet.list();
    const shown = all
      .filter((s) => !f || displayName(s).toLocaleLowerCase("ru").includes(f) || s.id.toLocaleLowerCase("ru").includes(f))
      .sort(overviewOrder);
    for (const id of [...this.tiles.keys()]) if (!fleet.stations.has(id)) this.tiles.delete(id);
    const order = [];
    for (const s of shown) {
      let t = this.tiles.get(s.id);
      if (!t) { t = new Tile(s.id, this.ctx); this.tiles.set(s.id, t); }
      try { t.update(s, fleet.values(s.id)); } catch (e) { console.error(s.id, e); }
      order.push(t.box);
    }
    // Reorder only when the order changed, so that a quiet fleet moves nothing.
    const now = [...this.grid.children];
    if (now.length !== order.length || now.some((e, i) => e !== order[i])) this.grid.replaceChildren(...order);
    this.shown.set(f ? `показано ${shown.length} из ${all.length}` : `станций: ${all.length}`);
  }

  destroy() {
    this.unsubscribe();
    this.unsubscribeLive();
    this.stopTicks();
  }
}

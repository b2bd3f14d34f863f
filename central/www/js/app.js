// The dispatching room's page: a header, one view at a time chosen by the
// hash (#/, #/station/<id>, #/history/<id>?…, #/alarms?…), so that a link
// reproduces what is shown. A view is made on entry and destroyed on leave
// (its timers, charts and listeners with it).
import { getConfig } from "./api.js";
import { el, Text, toggle } from "./dom.js";
import { Fleet } from "./fleet.js";
import { Live, LINK_NAMES } from "./live.js";
import { OverviewView } from "./overview.js";
import { StationView } from "./station.js";
import { HistoryView } from "./history.js";
import { AlarmsView } from "./alarms.js";
import { formatClock, nowUtc } from "./format.js";
import { parseHash } from "./route.js";
import { ROLE_NAMES, logout } from "./session.js";
import { startBlinking, onTick } from "./blink.js";

const live = new Live();
const fleet = new Fleet(live);
// login: {user, role, logins}; user is null when the centre has logins off.
const context = { live, fleet, config: null, login: { user: null, role: "viewer", logins: false } };

function userSlot() {
  const slot = el("span", { class: "user-slot", id: "user-slot" });
  const { user, role, logins } = context.login;
  if (!logins) return slot;
  const out = el("button", { type: "button", id: "logout" }, "Выйти");
  out.addEventListener("click", () => logout());
  slot.append(el("span", { class: "user", id: "user-name", dataset: { role } }, `${user} (${ROLE_NAMES[role] || role})`), out);
  return slot;
}

function header() {
  const link = new Text("");
  const linkBox = el("span", { class: "link", id: "link-state" }, link.node);
  const clock = new Text("");
  const fleetText = new Text("");
  const bar = el("header", { class: "top" },
    el("a", { class: "brand", href: "#/" }, "Диспетчерская"),
    el("nav", {},
      el("a", { href: "#/", id: "nav-overview" }, "Станции"),
      el("a", { href: "#/alarms", id: "nav-alarms" }, "Журнал")),
    el("span", { class: "fleet-summary", id: "fleet-summary" }, fleetText.node),
    el("span", { class: "spacer" }),
    userSlot(),
    linkBox,
    el("span", { class: "clock" }, clock.node));
  const showLink = (s) => {
    link.set(LINK_NAMES[s] || s);
    for (const k of Object.keys(LINK_NAMES)) toggle(linkBox, `link-${k}`, k === s);
  };
  showLink(live.state);
  live.onState(showLink);
  onTick(() => clock.set(formatClock(nowUtc())));
  clock.set(formatClock(nowUtc()));
  fleet.subscribe(() => {
    if (fleet.error) { fleetText.set(`центр: ${fleet.error}`); toggle(bar, "api-error", true); return; }
    toggle(bar, "api-error", false);
    const all = fleet.list();
    const online = all.filter((s) => s.state === "online").length;
    const alarmed = all.filter((s) => s.alarms && (s.alarms.active > 0 || s.alarms.unacknowledged > 0)).length;
    fleetText.set(`станций ${all.length}, в работе ${online}, с тревогами ${alarmed}`);
  });
  return bar;
}

const VIEWS = {
  "": OverviewView,
  station: StationView,
  history: HistoryView,
  alarms: AlarmsView,
};

let current = null;
let main = null;

function route() {
  const { path, params } = parseHash(location.hash);
  const View = VIEWS[path[0] || ""] || OverviewView;
  if (current) {
    try { current.destroy(); } catch (e) { console.error(e); }
    current = null;
  }
  const box = el("div", { class: "view" });
  main.replaceChildren(box);
  current = new View(box, { path, params, ...context });
  document.body.dataset.view = path[0] || "overview";
}

// Called by login.js once the centre knows who is there; password (kept
// only here and in the live feed) logs the page in at the broker.
export async function start(login) {
  const password = login.password;
  context.login = { user: login.user || null, role: login.role || "viewer", logins: Boolean(login.logins) };
  document.body.replaceChildren();
  startBlinking();
  document.body.appendChild(header());
  main = el("main", { id: "main" });
  document.body.appendChild(main);
  try {
    context.config = await getConfig();
  } catch (e) {
    context.config = { mqttUrl: null, stationTopic: "station/" };
  }
  live.start(context.config, context.login.user && password ? { username: context.login.user, password } : null,
    context.login.logins);
  fleet.start();
  window.addEventListener("hashchange", route);
  route();
}

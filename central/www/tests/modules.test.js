// The page's plain functions under node's test runner: what a dispatcher
// reads (values, times, the CSV) and what the page reads from the centre (a
// binary day, the hash of a view).
import test from "node:test";
import assert from "node:assert/strict";

import { formatValue, formatSince, parseOffset, localDay, midnightUtc, limitState, DASH } from "../js/format.js";
import { decodeDay } from "../js/api.js";
import { buildCsv } from "../js/history.js";
import { parseHash, hashOf } from "../js/route.js";
import { overviewOrder, keyChannels } from "../js/overview.js";
import { dayColumn, tzDateFor, rangeOf } from "../js/chart.js";

test("values with the channel's decimals, a decimal comma and dashes for no value", () => {
  const cases = [
    [12.5, 1, "12,5"], [12.25, 0, "12"], [412.5, 2, "412,50"], [-3.14159, 3, "-3,142"],
    [-0.04, 1, "0,0"], [0, 0, "0"], [1e6, 1, "1000000,0"],
    [null, 1, DASH], [undefined, 1, DASH], [NaN, 2, DASH], [Infinity, 1, DASH], ["12", 1, DASH],
  ];
  for (const [v, d, want] of cases) assert.equal(formatValue(v, d), want, `${v} with ${d}`);
});

test("offsets and the station's day and midnight across the date line", () => {
  assert.equal(parseOffset("+03:00"), 180);
  assert.equal(parseOffset("-05:30"), -330);
  assert.equal(parseOffset("Europe/Moscow"), null);
  assert.equal(parseOffset(undefined), null);
  // 2027-01-04 22:30 UTC is already the 5th in Moscow, still the 4th in New York.
  const utc = Date.UTC(2027, 0, 4, 22, 30) / 1000;
  assert.equal(localDay(utc, 180), "2027-01-05");
  assert.equal(localDay(utc, -300), "2027-01-04");
  assert.equal(midnightUtc("2027-01-05", 180), Date.UTC(2027, 0, 4, 21, 0) / 1000);
  assert.equal(midnightUtc("2027-01-04", -300), Date.UTC(2027, 0, 4, 5, 0) / 1000);
  const now = Date.UTC(2027, 0, 4, 12, 0) / 1000;
  assert.equal(formatSince(now - 3600, 180, now), "14:00:00");
  assert.equal(formatSince(now - 86400, 180, now), "03.01 15:00");
});

test("limit colours: at a limit is past it, no value and discrete channels have none", () => {
  const ch = { kind: "analog", alarmLow: 10, techLow: 20, techHigh: 80, alarmHigh: 90 };
  const cases = [[90, "alarm"], [10, "alarm"], [95, "alarm"], [80, "warning"], [20, "warning"], [50, ""], [null, ""], [NaN, ""]];
  for (const [v, want] of cases) assert.equal(limitState(v, ch), want, String(v));
  assert.equal(limitState(5, { ...ch, kind: "discrete" }), "");
});

test("a binary day: little-endian float32, NaN a gap, whole values only", () => {
  const buf = new ArrayBuffer(16);
  const view = new DataView(buf);
  [12.5, NaN, -1.25, 3e38].forEach((v, i) => view.setFloat32(i * 4, v, true));
  const day = decodeDay(buf, 1, 1799000000);
  assert.equal(day.period, 1);
  assert.equal(day.slot0, 1799000000);
  assert.deepEqual(dayColumn(day.values, 4), [12.5, null, -1.25, Math.fround(3e38)]);
  assert.deepEqual(dayColumn(day.values, 2), [12.5, null]);
  assert.throws(() => decodeDay(new ArrayBuffer(6), 1, 0), /6 bytes/);
  assert.throws(() => decodeDay(buf, NaN, 0), /period/);
});

test("the CSV of what is shown: BOM, titles, decimal comma, empty cells, CR LF, only the window", () => {
  const columns = [{ title: "TE1 Вода [°C]", decimals: 1 }, { title: "P1 Давление [кПа]", decimals: 2 }];
  const t0 = Date.UTC(2027, 0, 4, 9, 0, 0) / 1000; // 12:00:00 at +03:00
  const x = [t0, t0 + 1, t0 + 2, t0 + 3];
  const ys = [[12.5, null, 13, 14], [1.234, 2, null, 4]];
  const text = buildCsv(columns, x, ys, 180, t0 + 1, t0 + 2);
  assert.equal(text, "\uFEFFДата и время;TE1 Вода [°C];P1 Давление [кПа]\r\n"
    + "04.01.2027 12:00:01;;2,00\r\n04.01.2027 12:00:02;13,0;\r\n");
});

test("a view's hash comes back as it was made", () => {
  const h = hashOf(["history", "котельная 1"], { codes: "TE1,P1", day: "2027-01-04", empty: "" });
  const back = parseHash(h);
  assert.deepEqual(back.path, ["history", "котельная 1"]);
  assert.equal(back.params.get("codes"), "TE1,P1");
  assert.equal(back.params.get("day"), "2027-01-04");
  assert.equal(back.params.has("empty"), false);
  assert.deepEqual(parseHash("").path, []);
  assert.deepEqual(parseHash("#/station/k%2").path, ["station", "k%2"], "a bad escape stays as it came");
});

test("stations waiting for acknowledgement first, then those in alarm, then by name with numbers in order", () => {
  const s = (id, active, unack) => ({ id, name: `Котельная ${id}`, alarms: { active, unacknowledged: unack } });
  const list = [s("10", 0, 0), s("2", 0, 0), s("7", 1, 0), s("9", 1, 1), s("1", 0, 0)];
  assert.deepEqual(list.sort(overviewOrder).map((x) => x.id), ["9", "7", "1", "2", "10"]);
  const meta = { channels: [{ code: "D1", kind: "discrete" }, { code: "A", kind: "analog" }, { code: "B" }, { code: "C" }, { code: "E" }] };
  assert.deepEqual(keyChannels(meta).map((c) => c.code), ["A", "B", "C"]);
  assert.deepEqual(keyChannels(null), []);
});

test("a channel's scale is its range in either order; a zone falls back to whole-hour offsets", () => {
  assert.deepEqual(rangeOf({ scaleLow: 1000, scaleHigh: 0 }), [0, 1000]);
  assert.equal(rangeOf({ scaleLow: 5, scaleHigh: 5 }), null);
  assert.equal(rangeOf({}), null);
  const local = tzDateFor(null, 330); // no zone and half an hour: the browser's own time
  assert.equal(local(0).getTime(), 0);
});

test("a station's newest values: live samples over the last slot only when newer", async () => {
  const { Fleet } = await import("../js/fleet.js");
  const { Live } = await import("../js/live.js");
  const live = new Live();
  const fleet = new Fleet(live);
  fleet.stations.set("k1", { id: "k1", last: { utc: 100, values: { TE1: 1 } } });
  assert.deepEqual(fleet.values("k1").values, { TE1: 1 });
  const payload = (utc, v) => new TextEncoder().encode(JSON.stringify({ utc, values: [{ index: 0, code: "TE1", value: v }] }));
  live.take("station/k1/live", payload(101, 2));
  assert.deepEqual(fleet.values("k1").values, { TE1: 2 });
  live.take("station/k1/live", payload(99, 3)); // late: the newer one stays
  assert.deepEqual(fleet.values("k1").values, { TE1: 2 });
  fleet.stations.set("k1", { id: "k1", last: { utc: 105, values: { TE1: 4 } } });
  assert.deepEqual(fleet.values("k1").values, { TE1: 4 }, "a newer slot wins over an older live sample");
  // Not a station's live topic, or not JSON: nothing taken.
  live.take("station/k2/sub/live", payload(200, 5));
  live.take("station/k3/live", new TextEncoder().encode("{"));
  live.take("other/k4/live", payload(200, 6));
  assert.equal(fleet.liveValues.size, 1);
  assert.ok(!fleet.values("nobody"), "no values for a station not known");
});

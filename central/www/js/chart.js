// One uPlot chart of channels: a scale per channel in its own range (the
// channel base's scale, so that redraws need no scan of the data), the
// read-out in the channel's units and decimals, time in the station's zone.
// The caller keeps the chart for as long as it is shown and calls destroy()
// when it leaves.
import { el } from "./dom.js";
import { formatValue, DASH } from "./format.js";

// The station's trend colours Line1 … Line8, by channel number.
export const LINE_COLOURS = ["#00ff40", "#e8e8e8", "#3c96ff", "#00e5e5", "#ff8000", "#ffff00", "#e05050", "#ff3030"];

export function colourOf(channel) {
  const i = Number.isInteger(channel.index) ? channel.index : 0;
  return LINE_COLOURS[((i % 8) + 8) % 8];
}

// The zone uPlot draws the time axis in: the station's own, or a fixed
// offset of whole hours, or (neither known) the browser's.
export function tzDateFor(zone, offsetMinutes) {
  let tz = null;
  if (zone) tz = zone;
  else if (Number.isFinite(offsetMinutes) && offsetMinutes % 60 === 0) {
    const h = offsetMinutes / 60;
    tz = h === 0 ? "Etc/UTC" : `Etc/GMT${h > 0 ? "-" : "+"}${Math.abs(h)}`;
  }
  if (!tz) return (ts) => new Date(ts * 1000);
  try {
    new Intl.DateTimeFormat("ru", { timeZone: tz });
  } catch (_) {
    return (ts) => new Date(ts * 1000);
  }
  return (ts) => uPlot.tzDate(new Date(ts * 1000), tz);
}

export function rangeOf(ch) {
  const lo = Number(ch.scaleLow), hi = Number(ch.scaleHigh);
  if (Number.isFinite(lo) && Number.isFinite(hi) && lo !== hi) return [Math.min(lo, hi), Math.max(lo, hi)];
  return null;
}

export function readOut(ch) {
  return (u, v) => (v === null || v === undefined ? DASH : `${formatValue(v, ch.decimals)} ${ch.unit || ""}`.trim());
}

// series: [{channel, label?, band?: "min"|"max", dash?}] in the order of the
// data's y columns. Options: zone, offset, height, onSelect(min, max) for
// zoom-then-fetch, onReset.
export function makeChart(container, series, opt = {}) {
  const tz = tzDateFor(opt.zone, opt.offset);
  const scales = { x: { time: true } };
  const axes = [{ stroke: "#9aa7b4", grid: { stroke: "#2a343e" }, ticks: { stroke: "#2a343e" },
    values: (u, splits) => timeTicks(tz, splits) }];
  const useries = [{ label: "время", value: (u, ts) => (ts == null ? DASH : fmtTs(tz, ts)) }];
  const seen = new Set();
  // Two axes at most: the first channel's on the left, on the right the first
  // channel whose scale or unit differs from it.
  const axisKeys = [];
  series.forEach((s) => {
    const ch = s.channel;
    const key = `y_${ch.code}`;
    if (!seen.has(key)) {
      seen.add(key);
      const range = rangeOf(ch);
      scales[key] = range ? { auto: false, range } : { auto: true };
      const looks = `${range}|${ch.unit || ""}`;
      if (axisKeys.length < 2 && !axisKeys.includes(looks)) {
        axisKeys.push(looks);
        const left = axisKeys.length === 1;
        axes.push({
          scale: key,
          side: left ? 3 : 1,
          stroke: colourOf(ch),
          grid: { show: left, stroke: "#2a343e" },
          ticks: { stroke: "#2a343e" },
          size: 60,
          values: (u, vals) => vals.map((v) => formatValue(v, Math.max(0, Math.min(3, ch.decimals | 0)))),
        });
      }
    }
    useries.push({
      label: s.label || `${ch.code} ${ch.unit ? `[${ch.unit}]` : ""}`.trim(),
      scale: key,
      stroke: colourOf(ch),
      width: 1.5,
      dash: s.band === "min" ? [4, 3] : undefined,
      spanGaps: false,
      points: { show: false },
      value: readOut(ch),
    });
  });
  const bands = [];
  for (let i = 0; i < series.length; i++) {
    if (series[i].band === "max" && series[i + 1] && series[i + 1].band === "min")
      bands.push({ series: [i + 1, i + 2], fill: colourOf(series[i].channel) + "33" });
  }
  const plotBox = el("div", { class: "chart-plot" });
  container.appendChild(plotBox);
  const width = () => Math.max(300, plotBox.clientWidth || container.clientWidth || 800);
  const hooks = {};
  if (opt.onSelect) {
    hooks.setSelect = [(u) => {
      if (u.select.width < 3) return;
      const min = u.posToVal(u.select.left, "x");
      const max = u.posToVal(u.select.left + u.select.width, "x");
      u.setSelect({ left: 0, width: 0, top: 0, height: 0 }, false);
      opt.onSelect(min, max);
    }];
  }
  const u = new uPlot({
    width: width(),
    height: opt.height || 320,
    tzDate: tz,
    scales,
    axes,
    series: useries,
    bands,
    cursor: { drag: { x: true, y: false, setScale: !opt.onSelect } },
    legend: { live: true },
    hooks,
  }, [[], ...series.map(() => [])], plotBox);
  // One observer per chart (one chart per view): the chart follows the width
  // of its box.
  const observer = new ResizeObserver(() => {
    const w = width();
    if (Math.abs(w - u.width) > 2) u.setSize({ width: w, height: u.height });
  });
  observer.observe(plotBox);
  return {
    u,
    destroy() {
      observer.disconnect();
      u.destroy();
      plotBox.remove();
    },
  };
}

// Time axis labels in 24-hour time: seconds when the ticks are closer than a
// minute, the date when a day or more lies between them.
function timeTicks(tz, splits) {
  const step = splits.length > 1 ? splits[1] - splits[0] : 60;
  const two = (n) => String(n).padStart(2, "0");
  return splits.map((ts) => {
    const d = tz(ts);
    if (step >= 86400) return `${two(d.getDate())}.${two(d.getMonth() + 1)}`;
    const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
    if (step < 60) return `${hm}:${two(d.getSeconds())}`;
    return d.getHours() === 0 && d.getMinutes() === 0 ? `${two(d.getDate())}.${two(d.getMonth() + 1)}` : hm;
  });
}

function fmtTs(tz, ts) {
  const d = tz(ts);
  const two = (n) => String(n).padStart(2, "0");
  return `${two(d.getDate())}.${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// Day values (Float32Array with NaN) as a uPlot column: null for no value.
export function dayColumn(values, count) {
  const n = Math.min(count, values.length);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const v = values[i];
    out[i] = Number.isNaN(v) ? null : v;
  }
  return out;
}

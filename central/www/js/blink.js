// The page's one clock for what changes on screen between two answers of the
// centre: every 300 ms the root's class "blink-off" turns (a lamp, an
// unacknowledged channel's code blink by it, 300 ms on and 300 ms off), and
// then every listener runs (the overview puts its live values up, the header
// its clock), so that all of it goes into one frame. A CSS animation would
// recompute the style on every frame; separate timers would each cost one.
const HALF_PERIOD_MS = 300;

let timer = null;
const listeners = new Set();

export function startBlinking(root = document.documentElement) {
  if (timer !== null) return;
  timer = setInterval(() => {
    root.classList.toggle("blink-off");
    for (const f of listeners) {
      try { f(); } catch (e) { console.error(e); }
    }
  }, HALF_PERIOD_MS);
}

// f() on every tick; returns the function that stops it.
export function onTick(f) {
  listeners.add(f);
  return () => listeners.delete(f);
}

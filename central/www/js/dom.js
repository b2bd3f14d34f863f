// Small DOM helpers. Data never goes through innerHTML: every value shown is a
// text node made once and later changed through its data, so that a channel's
// text (a code, a unit from the channel base) can hold any character.

// el("div", {class: "tile", onclick: f}, child, "text", …)
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") e.addEventListener(k.slice(2), v);
    else if (k === "class") e.className = v;
    else if (k === "dataset") Object.assign(e.dataset, v);
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  for (const c of children) append(e, c);
  return e;
}

function append(parent, c) {
  if (c === undefined || c === null || c === false) return;
  if (Array.isArray(c)) c.forEach((x) => append(parent, x));
  else if (c instanceof Node) parent.appendChild(c);
  else parent.appendChild(document.createTextNode(String(c)));
}

// A text node that changes its data only when the text differs, so that an
// unchanged value costs no layout.
export class Text {
  constructor(initial = "") {
    this.node = document.createTextNode(initial);
  }
  set(s) {
    s = String(s);
    if (this.node.data !== s) this.node.data = s;
  }
  get() {
    return this.node.data;
  }
}

// Sets or clears a class, touching the element only on a change.
export function toggle(e, cls, on) {
  if (e.classList.contains(cls) !== Boolean(on)) e.classList.toggle(cls, Boolean(on));
}

export function clear(e) {
  while (e.firstChild) e.removeChild(e.firstChild);
}

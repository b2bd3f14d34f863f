// Views in the hash, so that a link reproduces what is shown.

// "#/history/k1?codes=TE1,P1&day=2027-01-04" → {path: ["history", "k1"], params}
export function parseHash(hash) {
  const h = (hash || "").replace(/^#/, "");
  const [p, q = ""] = h.split("?", 2);
  const path = p.split("/").filter(Boolean).map((s) => { try { return decodeURIComponent(s); } catch (_) { return s; } });
  return { path, params: new URLSearchParams(q) };
}

export function hashOf(path, params) {
  const p = "#/" + path.map(encodeURIComponent).join("/");
  const q = params ? new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== "")).toString() : "";
  return q ? `${p}?${q}` : p;
}


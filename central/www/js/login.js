// The page's entry: who is there, before anything else is fetched. With logins
// on, the centre answers nothing but this module, the page's shell and its
// style until the form's login succeeded; then the libraries and the page
// itself are loaded. The password stays in this module's memory, handed to
// the live feed (the broker takes the same login): never in storage or a URL.
import { PAGE_HEADERS } from "./session.js";

const LIBRARIES = [
  ["link", "vendor/uPlot.min.css"],
  ["script", "vendor/uPlot.iife.min.js"],
  ["script", "vendor/mqtt.min.js"],
];

function load([kind, src]) {
  return new Promise((resolve, reject) => {
    const e = document.createElement(kind);
    if (kind === "link") { e.rel = "stylesheet"; e.href = src; } else { e.src = src; }
    e.onload = resolve;
    e.onerror = () => reject(new Error(`не загружено: ${src}`));
    document.head.appendChild(e);
  });
}

async function whoIsThere() {
  const r = await fetch("/api/session", { headers: PAGE_HEADERS, cache: "no-store" });
  if (r.status === 401) return null;
  if (!r.ok) throw new Error(`центр ответил ${r.status}`);
  return r.json();
}

async function enter(login) {
  await Promise.all(LIBRARIES.map(load));
  const app = await import("./app.js");
  app.start(login);
}

function text(tag, attrs, s) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (s) e.textContent = s;
  return e;
}

function showForm(note = "") {
  const form = text("form", { id: "login-form", class: "login-form", autocomplete: "on" });
  const user = text("input", { id: "login-user", name: "username", autocomplete: "username", required: "" });
  const password = text("input", { id: "login-password", name: "password", type: "password",
    autocomplete: "current-password", required: "" });
  const message = text("div", { id: "login-message", class: "error", role: "alert" }, note);
  const button = text("button", { type: "submit", id: "login-submit" }, "Войти");
  const label = (s, input) => { const l = text("label", {}, s); l.appendChild(input); return l; };
  form.append(text("h1", {}, "Вход в диспетчерскую"), label("Имя", user), label("Пароль", password), button, message);
  const box = text("main", { class: "login" });
  box.appendChild(form);
  document.body.replaceChildren(box);
  user.focus();
  form.addEventListener("submit", async (ev) => {
    ev.preventDefault();
    button.disabled = true;
    message.textContent = "";
    try {
      const r = await fetch("/api/login", {
        method: "POST", cache: "no-store",
        headers: { ...PAGE_HEADERS, "Content-Type": "application/json" },
        body: JSON.stringify({ user: user.value, password: password.value }),
      });
      if (r.ok) {
        const login = await r.json();
        // Only the live feed keeps it; the form forgets it.
        login.password = password.value;
        password.value = "";
        await enter(login);
        return;
      }
      if (r.status === 401) message.textContent = "неверное имя или пароль";
      else if (r.status === 429) message.textContent = `слишком много неудачных попыток: подождите ${r.headers.get("Retry-After") || "немного"} с`;
      else message.textContent = `вход не удался: центр ответил ${r.status}`;
    } catch (e) {
      message.textContent = `центр не отвечает: ${e.message || e}`;
    }
    button.disabled = false;
  });
}

async function main() {
  // A request of the page that finds the session ended brings the form back.
  window.addEventListener("centre-login-needed", () => location.reload(), { once: true });
  try {
    const login = await whoIsThere();
    if (login) await enter(login);
    else showForm();
  } catch (e) {
    showForm(`центр не отвечает: ${e.message || e}`);
  }
}

main();

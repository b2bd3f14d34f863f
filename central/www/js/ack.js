// The engineer's acknowledge button of one station: shown while the station
// has unacknowledged alarms and the login is an engineer's, never to a
// viewer. The centre relays the request to the station, whose journal then
// names the engineer; the result (or why not) stays beside the button until
// the next click. The count itself drops with the station's next alarm state.
import { acknowledge } from "./api.js";
import { el, Text, toggle } from "./dom.js";

const RESULT_SHOWN_MS = 30000;

export class AckControl {
  constructor(ctx, stationId) {
    this.ctx = ctx;
    this.id = stationId;
    this.result = new Text("");
    this.button = el("button", { type: "button", class: "ack-button", dataset: { station: stationId } }, "Квитировать");
    this.resultBox = el("span", { class: "ack-result", dataset: { station: stationId } }, this.result.node);
    this.box = el("span", { class: "ack-control" }, this.button, this.resultBox);
    this.busy = false;
    this.fade = null;
    this.button.addEventListener("click", (ev) => {
      // The button sits inside the station's tile, itself a link.
      ev.preventDefault();
      ev.stopPropagation();
      this.send();
    });
    this.update(null);
  }

  say(text, failed) {
    this.result.set(text);
    this.resultBox.title = text;
    toggle(this.resultBox, "error", failed);
  }

  allowed() {
    return this.ctx.login && this.ctx.login.role === "engineer" && Boolean(this.ctx.login.user);
  }

  update(s) {
    const waiting = Boolean(s && s.alarms && s.alarms.unacknowledged > 0);
    const show = this.allowed() && (waiting || this.busy);
    this.button.hidden = !show;
    if (!this.allowed()) this.box.hidden = true;
    this.button.disabled = this.busy;
  }

  async send() {
    if (this.busy) return;
    this.busy = true;
    this.button.disabled = true;
    clearTimeout(this.fade);
    this.say("квитирование…", false);
    try {
      const a = await acknowledge(this.id);
      this.say(`квитировано тревог: ${a.acknowledged}`, false);
      // A success needs no reading twice; a refusal stays until the next click.
      this.fade = setTimeout(() => this.say("", false), RESULT_SHOWN_MS);
    } catch (e) {
      this.say(`не квитировано: ${e.message || e}`, true);
    }
    this.busy = false;
    this.button.disabled = false;
  }
}

// Logs in to a broker's websockets listener with the page's own MQTT library
// and says how it went, for the broker tests:
//   node mqtt_ws_login.mjs MQTT_MODULE URL CA_FILE [USER PASSWORD]
// Prints "connected" and exits 0 when the broker takes the login, prints
// "refused: REASON" and exits 3 when it refuses it, exits 4 when no answer
// came in 10 s.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [moduleDir, url, caFile, username, password] = process.argv.slice(2);
const mqtt = createRequire(import.meta.url)(moduleDir);
const options = { ca: readFileSync(caFile), reconnectPeriod: 0, connectTimeout: 10000, protocolVersion: 4 };
if (username !== undefined) Object.assign(options, { username, password });

const client = mqtt.connect(url, options);
const timer = setTimeout(() => { console.log("no answer"); process.exit(4); }, 10000);
client.on("connect", () => {
  clearTimeout(timer);
  console.log("connected");
  client.end(true, () => process.exit(0));
});
client.on("error", (e) => {
  clearTimeout(timer);
  console.log(`refused: ${e.code ?? ""} ${e.message}`);
  process.exit(3);
});

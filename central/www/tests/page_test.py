"""The page in headless chromium against the real centre: PostgreSQL,
mosquitto with a websockets listener, centrald serving the page, and two
stations (orvellod on plantsim with the demo's channel base): k1 with every
device answering, k2 with device 3 silent from the start.

Each test asserts on the DOM and saves a screenshot outside the repository
(PAGE_SHOTS_DIR, or a mkdtemp folder whose path is printed).
"""
import csv
import datetime
import json
import os
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from browser import Browser  # noqa: E402

# A silent device's channels in the demo's base (device 3).
SILENT = ["L401", "L402", "D601"]
# An archived channel that moves by some digits a second and has no noise, so
# that a value the page shows lies between the slots around that moment, and a
# stale one does not.
MOVING = "P102"
MOVING_SIGNAL = "P102 wave mean=1.3 amplitude=0.4 period=60"


def api(base, path):
    with urllib.request.urlopen(base + path, timeout=5) as r:
        return json.loads(r.read().decode("utf-8"))


def station_today(meta):
    """The station's date now, by the offset in its meta."""
    sign = -1 if meta["utcOffset"].startswith("-") else 1
    h, m = meta["utcOffset"][1:].split(":")
    offset = datetime.timedelta(hours=int(h), minutes=int(m)) * sign
    return (datetime.datetime.now(datetime.timezone.utc) + offset).strftime("%Y-%m-%d")


def parse_value(text):
    return None if text.strip() == "—" else float(text.replace(",", ".").replace("\u2212", "-"))


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = peers.Scratch()
        cls.started = []
        try:
            cls.postgres = cls.starting(peers.Postgres(cls.scratch))
            cls.broker = cls.starting(peers.Broker(cls.scratch))
            cls.centre = cls.starting(peers.Centrald(cls.scratch, cls.postgres, cls.broker))
            cls.k1 = cls.starting(peers.Station(cls.scratch, cls.broker, "k1", seed=11,
                                                    signals={MOVING: MOVING_SIGNAL}))
            cls.k2 = cls.starting(peers.Station(cls.scratch, cls.broker, "k2", faults=["silent 3"], seed=12))

            def both_online_with_values():
                try:
                    s = {x["id"]: x for x in api(cls.centre.url, "/api/stations")}
                except Exception:
                    return False
                return all(i in s and s[i]["state"] == "online" and s[i]["meta"] and s[i]["last"] for i in ("k1", "k2"))
            if not peers.eventually(both_online_with_values, 60, 0.5):
                raise AssertionError("the stations did not come online at the centre: "
                                     + peers.read(cls.centre.logfile)[-3000:])
            cls.downloads = tempfile.mkdtemp(prefix="page-downloads-", dir=cls.scratch.path)
            cls.browser = Browser()
            cls.browser.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                               {"behavior": "allow", "downloadPath": cls.downloads})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def starting(cls, peer):
        cls.started.append(peer)
        peer.start()
        return peer

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.close()
        for peer in reversed(getattr(cls, "started", [])):
            try:
                peer.stop()
            except Exception as e:
                print(f"stopping {type(peer).__name__}: {e}", file=sys.stderr)
        cls.scratch.remove()

    def open(self, hash_):
        self.browser.open(self.centre.url + "/" + hash_)

    def row_value(self, code):
        return self.browser.text(f'#channels tr[data-code="{code}"] td.value')

    def assertNoPageErrors(self):
        self.assertEqual(self.browser.errors(), [])

    def test_1_both_stations_online_and_a_value_as_the_station_recorded_it(self):
        b = self.browser
        self.open("#/")
        tiles = b.wait(lambda: (lambda t: t if {"k1", "k2"} <= set(t) else None)(
            {e.get_attribute("data-station"): e for e in b.driver.find_elements("css selector", ".tile")}),
            what="both tiles")
        for sid in ("k1", "k2"):
            b.wait(lambda: "в работе" in (tiles[sid].text or ""), what=f"{sid} online")
            self.assertIn("online", tiles[sid].get_attribute("class"))
        # Live values come over the broker's websockets listener.
        b.wait(lambda: b.text("#link-state") == "брокер: на связи", what="the page's broker link")
        b.shot("overview-two-stations")
        # The filter keeps the matching tile only, and the hash keeps the filter.
        b.driver.find_element("css selector", "#filter").send_keys("k2")
        b.wait(lambda: [e.get_attribute("data-station") for e in b.driver.find_elements("css selector", ".tile")]
               == ["k2"], what="only k2 after filtering")
        self.assertIn("q=k2", b.driver.current_url)

        self.open("#/station/k1")
        b.wait(lambda: (self.row_value(MOVING) or "—") != "—", what=f"a value of {MOVING}")
        # The page's value at a moment, then the day file around that moment.
        samples = []
        for _ in range(5):
            text = self.row_value(MOVING)
            samples.append((time.time(), parse_value(text), text))
            time.sleep(1.1)
        b.shot("station-k1")
        time.sleep(3)  # the last of those slots written
        meta = api(self.centre.url, "/api/stations")[0]["meta"]
        channel = next(c for c in meta["channels"] if c["code"] == MOVING)
        table = self.k1.day_table(station_today(meta))
        half_digit = 0.5 * 10 ** -channel["decimals"] + 1e-9
        for t, value, text in samples:
            self.assertIsNotNone(value, text)
            near = []
            for dt in (-3, -2, -1, 0, 1):
                stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(int(t) + dt))
                if MOVING in table.get(stamp, {}):
                    near.append(table[stamp][MOVING])
            self.assertTrue(near, f"the day file holds slots around {time.ctime(t)}")
            self.assertTrue(min(near) - half_digit <= value <= max(near) + half_digit,
                            f"page {text} at {time.ctime(t)}, day file {near}")
        self.assertNoPageErrors()

    def test_2_dashes_for_a_silent_device_and_numbers_for_the_others(self):
        b = self.browser
        self.open("#/station/k2")
        b.wait(lambda: (self.row_value("P101") or "—") != "—", what="k2's answering channels")
        for code in SILENT:
            self.assertEqual(self.row_value(code), "—", code)
            self.assertIn("no-value", b.driver.find_element(
                "css selector", f'#channels tr[data-code="{code}"]').get_attribute("class"))
        self.assertIsNotNone(parse_value(self.row_value("P101")))
        b.shot("station-k2-silent-device")
        # A channel that cannot be drawn (P103 is not archived) is named, and
        # the others are drawn all the same.
        self.open("#/station/k2?trend=P103,P101")
        b.wait(lambda: "P103" in (b.text(".trend .toolbar .muted") or ""), what="the undrawable channel named")
        self.assertTrue(b.driver.find_elements("css selector", "#station-chart canvas"))
        b.wait(lambda: parse_value(b.js(
            "return [...document.querySelectorAll('#station-chart .u-legend .u-value')].map(e => e.textContent)")[2]
            .split(" ")[0]) is not None, what="P101's newest value in the trend's read-out")
        self.assertNoPageErrors()

    def test_3_history_of_today_is_the_day_file(self):
        b = self.browser
        meta = next(s for s in api(self.centre.url, "/api/stations") if s["id"] == "k1")["meta"]
        day = station_today(meta)
        recorded = lambda: sum(1 for v in self.k1.day_table(day).values() if MOVING in v)
        self.assertTrue(peers.eventually(lambda: recorded() >= 20, 60, 1.0), "20 slots in the day file")
        self.open(f"#/history/k1?codes={MOVING}&day={day}")
        b.wait(lambda: b.driver.find_elements("css selector", "#history-chart canvas"), what="the day's chart")
        b.wait(lambda: b.text("#history-note") == "", what="the day loaded")
        fetched = time.time()
        b.shot("history-k1-day")
        before = set(os.listdir(self.downloads))
        b.driver.find_element("css selector", "#csv-shown").click()
        name = b.wait(lambda: next((f for f in set(os.listdir(self.downloads)) - before
                                    if f.endswith(".csv")), None), what="the CSV download")
        with open(os.path.join(self.downloads, name), encoding="utf-8-sig", newline="") as f:
            rows = list(csv.reader(f, delimiter=";"))
        self.assertTrue(rows[0][1].startswith(MOVING), rows[0])
        shown = {}
        for r in rows[1:]:
            d, clock = r[0].split(" ")
            dd, mm, yyyy = d.split(".")
            shown[f"{yyyy}-{mm}-{dd} {clock}"] = None if r[1] == "" else float(r[1].replace(",", "."))
        table = self.k1.day_table(day)
        channel = next(c for c in meta["channels"] if c["code"] == MOVING)
        half_digit = 0.5 * 10 ** -channel["decimals"] + 1e-6
        # Every slot the station had written a few seconds before the page
        # asked: the same value, and a gap where the file has none.
        settled = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(int(fetched) - 3))
        compared = 0
        for stamp, value in shown.items():
            if stamp > settled:
                continue
            recorded = table.get(stamp, {}).get(MOVING)
            if recorded is None:
                self.assertIsNone(value, f"{stamp}: the day file holds nothing there")
            else:
                self.assertIsNotNone(value, f"{stamp}: the day file holds {recorded}")
                self.assertLessEqual(abs(value - recorded), half_digit, stamp)
                compared += 1
        self.assertGreater(compared, 10, "slots of today compared")
        self.assertEqual(len(shown), 86400 // meta["period"] + 1, "the whole day is shown")
        self.assertNoPageErrors()

    def test_4_a_killed_station_goes_offline_on_the_page(self):
        b = self.browser
        self.open("#/")
        tile = '.tile[data-station="k2"]'
        b.wait(lambda: "в работе" in (b.text(tile) or ""), what="k2 online")
        killed = time.monotonic()
        self.k2.kill()
        b.wait(lambda: "нет связи" in (b.text(tile) or ""), timeout=15, what="k2 offline")
        took = time.monotonic() - killed
        print(f"k2 offline on the page {took:.1f} s after SIGKILL", file=sys.stderr)
        element = b.driver.find_element("css selector", tile)
        self.assertIn("offline", element.get_attribute("class"))
        self.assertRegex(element.text, r"с \d\d:\d\d:\d\d", "the time it went")
        self.assertIn("в работе", b.text('.tile[data-station="k1"]'))
        b.shot("overview-k2-offline")
        self.assertNoPageErrors()


if __name__ == "__main__":
    unittest.main(verbosity=2)

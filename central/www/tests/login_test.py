"""Logins and acknowledgement on the page in headless chromium, against the
real centre with every login from one list (scripts/central_users.py): the
broker with its password file and ACL and a websockets listener over TLS,
centrald over HTTPS with its users file, and station k1 (orvellod on
plantsim, taking commands) whose flue gas T203 runs past its upper alarm
limit soon after the start and stays there.

The tests run in order and build on one another: nothing is open without a
login; the alarm shows for a page opened after it began; a viewer has no
button and the broker refuses a viewer's request; an engineer acknowledges.
Screenshots go to PAGE_SHOTS_DIR (or a mkdtemp folder whose path is printed).
"""
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402
from browser import Browser  # noqa: E402

ENGINEER = ("ivanov", "engineer", "Ivanov-pass-1")
VIEWER = ("petrova", "viewer", "Petrova-pass-2")
LOGINS = [("centrald", "historian", "centrald-pass"), ("k1", "station", "k1-pass"), ENGINEER, VIEWER]
# An excursion past the upper alarm limit a few seconds after the start: it
# ramps up over a fifth of its length (the limit crossed about 30 s in) and
# stays past the limit for about a minute and a half more, longer than the run.
EXCURSION = "T203 walk period=300 noise=0.8 excursion=3 excursion_for=150"


def request(url, user=None, password=None, method="GET", body=None, headers=None):
    """(status, headers, parsed JSON body or None)."""
    h = dict(headers or {})
    if user is not None:
        h["Authorization"] = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
    data = json.dumps(body).encode() if body is not None else None
    if data is not None:
        h["Content-Type"] = "application/json"
    req = urllib.request.Request(url, data=data, method=method, headers=h)
    try:
        with urllib.request.urlopen(req, timeout=30, context=peers.https_context()) as r:
            return r.status, r.headers, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        raw = e.read()
        try:
            parsed = json.loads(raw)
        except ValueError:
            parsed = None
        return e.code, e.headers, parsed


class LoginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = peers.Scratch()
        cls.started = []
        cls.browsers = []
        try:
            cls.users = peers.Users(cls.scratch, LOGINS)
            certificates = peers.Certificates(cls.scratch)
            cls.postgres = cls.starting(peers.Postgres(cls.scratch))
            cls.broker = cls.starting(peers.Broker(cls.scratch, cls.users, certificates))
            cls.centre = cls.starting(peers.Centrald(cls.scratch, cls.postgres, cls.broker, cls.users, certificates))
            cls.k1 = cls.starting(peers.Station(cls.scratch, cls.broker, "k1", seed=21, users=cls.users,
                                                signals={"T203": EXCURSION}))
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
        for b in getattr(cls, "browsers", []):
            b.close()
        for peer in reversed(getattr(cls, "started", [])):
            try:
                peer.stop()
            except Exception as e:
                print(f"stopping {type(peer).__name__}: {e}", file=sys.stderr)
        cls.scratch.remove()

    def browser(self):
        b = Browser(test_certificates=True)
        self.browsers.append(b)
        return b

    def api(self, path, login=ENGINEER):
        status, _, body = request(self.centre.url + path, login[0], login[2])
        self.assertEqual(status, 200, body)
        return body

    def k1_state(self):
        return next((s for s in self.api("/api/stations") if s["id"] == "k1"), None)

    def wait_for_alarm(self):
        def alarmed():
            s = self.k1_state()
            return s and s["alarms"] and s["alarms"]["unacknowledged"] > 0
        self.assertTrue(peers.eventually(alarmed, 150, 0.5),
                        "k1 raised no alarm: " + json.dumps(self.k1_state(), ensure_ascii=False)[:2000])

    def page_errors(self, b):
        """The page's errors, but for the 401 of its first question (who is
        there?) that brought the form."""
        return [e for e in b.errors() if not ("/api/session" in e and "401" in e)]

    def log_in(self, b, login):
        b.open(self.centre.url + "/")
        b.wait(lambda: b.driver.find_elements("css selector", "#login-form"), what="the login form")
        b.driver.find_element("css selector", "#login-user").send_keys(login[0])
        b.driver.find_element("css selector", "#login-password").send_keys(login[2])
        b.driver.find_element("css selector", "#login-submit").click()
        b.wait(lambda: login[0] in (b.text("#user-name") or ""), what=f"{login[0]} logged in")

    def test_1_nothing_answers_without_a_login(self):
        base = self.centre.url
        for path in ("/api/stations", "/api/alarms", "/api/config", "/api/session", "/js/app.js",
                     "/vendor/mqtt.min.js"):
            status, headers, body = request(base + path)
            self.assertEqual(status, 401, path)
            self.assertTrue((headers.get("WWW-Authenticate") or "").startswith('Basic realm="centre"'), path)
        status, _, body = request(base + "/api/stations", "ivanov", "Wrong-Guess-77")
        self.assertEqual((status, body["error"]["code"]), (401, "unauthorized"))
        # As curl -u does it.
        status, _, body = request(base + "/api/stations", VIEWER[0], VIEWER[2])
        self.assertEqual(status, 200)
        self.assertIsInstance(body, list)
        # A viewer's acknowledgement, refused by the centre.
        status, _, body = request(base + "/api/ack", VIEWER[0], VIEWER[2], "POST", {"station": "k1"})
        self.assertEqual(status, 403, body)
        self.assertIn("failed login of \"ivanov\" from 127.0.0.1", peers.read(self.centre.logfile))
        self.assertNotIn("Wrong-Guess-77", peers.read(self.centre.logfile))

        b = self.browser()
        b.open(base + "/")
        b.wait(lambda: b.driver.find_elements("css selector", "#login-form"), what="the login form")
        self.assertEqual(b.text("#login-form h1"), "Вход в диспетчерскую")
        self.assertFalse(b.driver.find_elements("css selector", ".tile"))
        b.driver.find_element("css selector", "#login-user").send_keys("ivanov")
        b.driver.find_element("css selector", "#login-password").send_keys("nope")
        b.driver.find_element("css selector", "#login-submit").click()
        b.wait(lambda: b.text("#login-message") == "неверное имя или пароль", what="the refusal")
        b.shot("login-refused")
        # The cookie of a login is out of the page's scripts' reach.
        self.assertEqual(b.js("return document.cookie"), "")

    def test_2_the_alarm_shows_for_a_page_opened_after_it_began(self):
        self.wait_for_alarm()
        time.sleep(2)  # the journal's line of the alarm stored too
        b = self.browser()
        self.log_in(b, VIEWER)
        tile = '.tile[data-station="k1"]'
        b.wait(lambda: any("in-alarm" in (e.get_attribute("class") or "")
                           for e in b.driver.find_elements("css selector", tile)), what="k1's tile in alarm")
        self.assertIn("unacknowledged", b.driver.find_element("css selector", tile).get_attribute("class"))
        # The page's live feed logs in with the viewer's own login.
        b.wait(lambda: b.text("#link-state") == "брокер: на связи", what="the page's broker link")
        # A viewer has no button.
        self.assertFalse([e for e in b.driver.find_elements("css selector", ".ack-button") if e.is_displayed()])
        b.shot("overview-alarm-viewer")
        b.open(self.centre.url + "/#/alarms?station=k1")
        b.wait(lambda: any(r.get_attribute("data-kind") == "high" and "T203" in r.text
                           for r in b.driver.find_elements("css selector", "#alarms tbody tr")),
               what="T203's alarm in the journal list")
        b.shot("alarms-list-t203")
        self.assertEqual(self.page_errors(b), [])
        # The page's own POST with the viewer's session: refused too.
        status = b.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/ack', {method: 'POST', headers: {'X-Centre-Page': '1', 'Content-Type': 'application/json'},
                               body: JSON.stringify({station: 'k1'})}).then(r => done(r.status), e => done(String(e)));
        """)
        self.assertEqual(status, 403)

    def test_3_the_broker_refuses_a_viewers_request(self):
        self.wait_for_alarm()
        before = self.k1_state()["alarms"]["unacknowledged"]
        r = subprocess.run(["mosquitto_pub", "-V", "mqttv5", "-h", "127.0.0.1", "-p", str(self.broker.port),
                            "-u", VIEWER[0], "-P", VIEWER[2], "-q", "1", "-t", "station/k1/cmd/ack",
                            "-m", json.dumps({"user": VIEWER[0]})], capture_output=True, text=True, timeout=30)
        log = peers.eventually(lambda: "Denied PUBLISH" in peers.read(self.broker.logfile)
                               and peers.read(self.broker.logfile), 10)
        self.assertTrue(log, f"mosquitto_pub: {r.returncode} {r.stderr}")
        time.sleep(3)
        self.assertEqual(self.k1_state()["alarms"]["unacknowledged"], before)
        texts = [a["text"] for a in self.api("/api/alarms?station=k1")]
        self.assertFalse([t for t in texts if "центр: petrova" in t], texts)

    def test_4_an_engineer_acknowledges_from_the_page(self):
        self.wait_for_alarm()
        b = self.browser()
        self.log_in(b, ENGINEER)
        button = f'.ack-button[data-station="k1"]'
        b.wait(lambda: any(e.is_displayed() for e in b.driver.find_elements("css selector", button)),
               what="the acknowledge button")
        b.shot("overview-alarm-engineer")
        b.driver.find_element("css selector", button).click()
        result = b.wait(lambda: (lambda t: t if t and t.startswith("квитировано тревог:") else None)(
            b.text('.ack-result[data-station="k1"]')), what="the acknowledgement's result")
        self.assertGreater(int(result.split(":")[1]), 0, result)
        # The alarm state that follows brings the count to 0 on the page.
        tile = '.tile[data-station="k1"]'
        b.wait(lambda: "unacknowledged" not in b.driver.find_element("css selector", tile).get_attribute("class"),
               what="k1 acknowledged on the page")
        b.wait(lambda: b.driver.find_element("css selector", f"{tile} .count-unack").get_attribute("textContent")
               .strip().endswith("0"), what="0 unacknowledged")
        self.assertFalse(any(e.is_displayed() for e in b.driver.find_elements("css selector", button)))
        b.shot("overview-acknowledged")
        # The station's journal names the engineer.
        line = peers.eventually(lambda: next((a["text"] for a in self.api("/api/alarms?station=k1")
                                              if a["kind"] == "ack"), None), 20, 0.5)
        self.assertIsNotNone(line)
        self.assertIn("квитирование (центр: ivanov)", line)
        b.open(self.centre.url + "/#/alarms?station=k1")
        b.wait(lambda: any("квитирование (центр: ivanov)" in r.text
                           for r in b.driver.find_elements("css selector", "#alarms tbody tr")),
               what="the acknowledgement in the journal list")
        b.shot("alarms-list-acknowledged")
        self.assertEqual(self.page_errors(b), [])

    def test_5_logout_ends_the_session(self):
        b = self.browser()
        self.log_in(b, VIEWER)
        b.driver.find_element("css selector", "#logout").click()
        b.wait(lambda: b.driver.find_elements("css selector", "#login-form"), what="the form after logout")
        status = b.driver.execute_async_script("""
            const done = arguments[0];
            fetch('/api/stations', {headers: {'X-Centre-Page': '1'}}).then(r => done(r.status), e => done(String(e)));
        """)
        self.assertEqual(status, 401)

    def test_6_sighup_reads_the_users_file_again_and_stops_nothing(self):
        salt = os.urandom(16)
        digest = hashlib.pbkdf2_hmac("sha256", b"Sidorov-pass-3", salt, 1000)
        line = (f"sidorov:viewer:pbkdf2-sha256$1000${base64.b64encode(salt).decode()}"
                f"${base64.b64encode(digest).decode()}\n")
        with open(self.users.web_users, encoding="utf-8") as f:
            before = f.read()
        # petrova leaves, sidorov comes.
        kept = "".join(l + "\n" for l in before.splitlines() if not l.startswith("petrova:"))
        with open(self.users.web_users, "w", encoding="utf-8") as f:
            f.write(kept + line)
        os.kill(self.centre.proc.pid, signal.SIGHUP)
        self.assertTrue(peers.eventually(lambda: "received SIGHUP" in peers.read(self.centre.logfile), 10))
        status, _, _ = request(self.centre.url + "/api/stations", "sidorov", "Sidorov-pass-3")
        self.assertEqual(status, 200)
        status, _, _ = request(self.centre.url + "/api/stations", VIEWER[0], VIEWER[2])
        self.assertEqual(status, 401)
        self.assertIsNone(self.centre.proc.poll(), "centrald stopped on SIGHUP")


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""Runs scripts/central.sh --for 40 in a scratch working directory and checks
what a user of it relies on: the page's address on a line of its own, a
"login: NAME PASSWORD ROLE" line for centrald and for each station, a broker
that takes the historian's login over TLS (it reads the stations' slots) and
refuses a client without one, the page's websockets address on a line of its
own and in centrald's settings, its listener answering on 127.0.0.1 and not
on 127.0.0.2, the demo stations listed by /api/stations while it ran, a clean
exit, and no process it started left running afterwards (its children, and
anything whose command line or working directory is in its working
directory: PostgreSQL's own workers are found that way).

    central_test.py SOURCE-DIR BUILD-DIR CENTRALD

"""
import base64
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SECONDS = 40
STATIONS = ["st1", "st2", "st3"]


def start_time(pid):
    """The process's start in clock ticks since boot, or None when it is gone;
    with the pid it names one process, whatever reuses the pid later."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = set(), [root]
    while todo:
        for child in children.get(todo.pop(), []):
            if child not in found:
                found.add(child)
                todo.append(child)
    return {(pid, start_time(pid)) for pid in found} - {(pid, None) for pid in found}


def inside(work):
    """Processes whose command line or working directory names the folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            cmdline = open(f"/proc/{entry}/cmdline", "rb").read().replace(b"\0", b" ").decode("utf-8", "replace")
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if work in cmdline or cwd == work or cwd.startswith(work + "/"):
            found.append(f"{entry}: {cmdline.strip()} (in {cwd})")
    return found


def listed_ids(url, user, password):
    request = urllib.request.Request(url + "api/stations")
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    request.add_header("Authorization", "Basic " + token)
    with urllib.request.urlopen(request, timeout=2) as answer:
        return sorted(s["id"] for s in json.load(answer))


def refused_without_login(url):
    try:
        urllib.request.urlopen(url + "api/stations", timeout=2)
    except urllib.error.HTTPError as e:
        return e.code == 401
    return False


def page_shows_online(url, user, password, count):
    """The overview in headless chromium, after the login form: count tiles
    "в работе" within 20 s; the text of the page otherwise."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="central-test-browser-")
    options = Options()
    for a in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1920,1080",
              "--user-data-dir=" + profile]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.get(url)
        deadline = time.monotonic() + 20
        while not driver.find_elements("id", "login-user") and time.monotonic() < deadline:
            time.sleep(0.2)
        driver.find_element("id", "login-user").send_keys(user)
        driver.find_element("id", "login-password").send_keys(password)
        driver.find_element("id", "login-submit").click()
        while time.monotonic() < deadline:
            states = [e.text for e in driver.find_elements("css selector", ".tile .state-text")]
            if states.count("в работе") >= count:
                return ""
            time.sleep(0.3)
        return driver.find_element("tag name", "body").text[:400]
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


LOGIN = re.compile(r"login: (\S+) (\S+) (\S+)")


def upgrade_probe(host, port, ca):
    """A websockets upgrade asked over TLS: the answer's status line, or
    "refused" when nothing listens there."""
    context = ssl.create_default_context(cafile=ca)
    context.check_hostname = False
    try:
        raw = socket.create_connection((host, port), 5)
    except ConnectionRefusedError:
        return "refused"
    with context.wrap_socket(raw) as s:
        s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                  b"Sec-WebSocket-Protocol: mqtt\r\n\r\n")
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(512)
            if not chunk:
                break
            answer += chunk
    return answer.split(b"\r\n", 1)[0].decode("latin-1")


def websockets_checks(work, lines):
    """The page's websockets address: printed, the one centrald's settings
    name, answering over TLS on 127.0.0.1 and on no other address."""
    printed = [l for l in lines if re.fullmatch(r"wss://127\.0\.0\.1:\d+/", l)]
    if not printed:
        return ["no line with the page's websockets address wss://127.0.0.1:PORT/"]
    with open(os.path.join(work, "centrald.ini")) as f:
        if f"WebsocketUrl={printed[0]}\n" not in f.read():
            return [f"centrald.ini's WebsocketUrl is not {printed[0]}"]
    port = int(printed[0].rsplit(":", 1)[1].rstrip("/"))
    ca = os.path.join(work, "tls/ca.crt")
    failures = []
    for host, want in [("127.0.0.1", "HTTP/1.1 101 Switching Protocols"), ("127.0.0.2", "refused")]:
        try:
            got = upgrade_probe(host, port, ca)
        except (OSError, ssl.SSLError) as e:
            got = f"{type(e).__name__}: {e}"
        if got != want:
            failures.append(f"the websockets listener on {host}:{port} answered {got!r}, not {want!r}")
    return failures


def broker_checks(work, logins):
    """What the broker does with the historian's login and with none, over
    TLS with the working directory's authority; a list of failures."""
    port = None
    with open(os.path.join(work, "centrald.ini")) as f:
        for line in f:
            if line.startswith("BrokerPort="):
                port = line.split("=", 1)[1].strip()
    if port is None:
        return ["centrald.ini names no BrokerPort"]
    sub = ["mosquitto_sub", "-h", "127.0.0.1", "-p", port, "--cafile", os.path.join(work, "tls/ca.crt"),
           "-t", "station/st1/values", "-C", "1", "-W", "10"]
    failures = []
    historian = subprocess.run(sub + ["-u", "centrald", "-P", logins["centrald"][0]], capture_output=True, text=True)
    if historian.returncode != 0 or '"slot"' not in historian.stdout:
        failures.append(f"the historian's login read no slot of st1 (status {historian.returncode}: "
                        f"{historian.stderr.strip()})")
    anonymous = subprocess.run(sub, capture_output=True, text=True)
    if anonymous.returncode == 0:
        failures.append("the broker let a client without a login read station/st1/values")
    return failures


def main():
    source, build = sys.argv[1], sys.argv[2]
    if len(sys.argv) < 4 or not sys.argv[3]:
        print("usage: central_test.py SOURCE BUILD CENTRALD")
        return 2
    for program in ["central/centrald", "service/orvellod", "tools/plant_simulator/plantsim"]:
        if not os.access(os.path.join(build, program), os.X_OK):
            print(f"{program} is not built in {build}: build everything before this test")
            return 1

    work = os.path.realpath(tempfile.mkdtemp(prefix="central-run-"))
    failures = []
    try:
        env = dict(os.environ, CENTRAL_WORKDIR=work, CENTRAL_BUILD_DIR=build)
        script = subprocess.Popen([os.path.join(source, "scripts/central.sh"), "--for", str(SECONDS)], cwd=work,
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        lines, url_seen = [], threading.Event()

        def read():
            for line in script.stdout:
                lines.append(line.rstrip("\n"))
                if re.fullmatch(r"http://127\.0\.0\.1:\d+/", lines[-1]):
                    url_seen.set()
        reader = threading.Thread(target=read)
        reader.start()

        started, listed, last, checked = set(), [], None, False
        if url_seen.wait(120):
            url = next(l for l in lines if re.fullmatch(r"http://127\.0\.0\.1:\d+/", l))
            logins = {m[1]: (m[2], m[3]) for m in map(LOGIN.fullmatch, lines) if m}
            want = {"centrald": "historian", "dispatcher": "engineer", **{s: "station" for s in STATIONS}}
            for name, role in want.items():
                if logins.get(name, (None, None))[1] != role:
                    failures.append(f"no line \"login: {name} PASSWORD {role}\" (logins: {sorted(logins)})")
            while script.poll() is None:
                started |= descendants(script.pid)
                if listed != STATIONS and "dispatcher" in logins:
                    try:
                        listed = listed_ids(url, "dispatcher", logins["dispatcher"][0])
                    except (OSError, ValueError, KeyError, TypeError) as e:
                        last = e
                elif not checked and "centrald" in logins:
                    checked = True
                    failures += broker_checks(work, logins)
                    failures += websockets_checks(work, lines)
                    if not refused_without_login(url):
                        failures.append("/api/stations answered without a login")
                    shown = page_shows_online(url, "dispatcher", logins["dispatcher"][0], len(STATIONS))
                    if shown:
                        failures.append(f"the page did not show {len(STATIONS)} stations online: {shown!r}")
                time.sleep(0.5)
        else:
            failures.append("no line with the page's address http://127.0.0.1:PORT/")
        try:
            status = script.wait(SECONDS + 120)
        except subprocess.TimeoutExpired:
            script.kill()
            status = script.wait()
            failures.append(f"the script did not end within {SECONDS + 120} s of --for {SECONDS}")
        reader.join()
        if status != 0:
            failures.append(f"the script ended with status {status}")
        if url_seen.is_set() and listed != STATIONS:
            failures.append(f"/api/stations listed {listed} while it ran, not {STATIONS} (last error: {last})")
        time.sleep(0.5)
        left = sorted(pid for pid, start in started if start_time(pid) == start)
        if left:
            failures.append(f"processes it started are still running: {left}")
        stray = inside(work)
        if stray:
            failures.append("processes still in its working directory:\n  " + "\n  ".join(stray))
        if failures:
            print("\n".join(lines[-60:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

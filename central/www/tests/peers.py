"""The peers of the page's browser tests, each a real program started here and
stopped by its pid: a private PostgreSQL cluster, a mosquitto broker with a
websockets listener for the page, centrald, and stations (orvellod on
plantsim with the demo's channel base). Everything lives in one mkdtemp
folder, which is removed at the end; nothing else is deleted.
"""
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise RuntimeError(f"{variable} does not name a program (ctest sets it: {path!r})")
    return path


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def eventually(check, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while True:
        v = check()
        if v:
            return v
        if time.monotonic() > deadline:
            return v
        time.sleep(step)


def stop(proc, sig=signal.SIGTERM, grace=10.0):
    """Ends one child we started, by its pid: sig, then SIGKILL after grace."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, sig)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
    except ProcessLookupError:
        pass


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Scratch:
    """One mkdtemp folder for the whole run; the peers' folders are inside."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="page-peers-")
        # PostgreSQL runs as its own user and must reach its folders through this one.
        os.chmod(self.path, 0o711)

    def folder(self, name):
        p = os.path.join(self.path, name)
        os.makedirs(p)
        return p

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Postgres:
    """initdb and the server on a Unix socket of its own folder; as root both
    run as the user postgres (setpriv execs in place, so the pid is the
    server's)."""

    PORT = 5432  # names the socket file only: nothing listens on TCP

    def __init__(self, scratch):
        self.bin = os.environ.get("POSTGRES_BIN_DIR") or "/usr/lib/postgresql/15/bin"
        self.dir = scratch.folder("postgres")
        self.data = os.path.join(self.dir, "data")
        self.socket = os.path.join(self.dir, "socket")
        os.chmod(self.dir, 0o711)
        os.makedirs(self.data)
        os.makedirs(self.socket)
        self.prefix = []
        if os.geteuid() == 0:
            pw = pwd.getpwnam("postgres")
            for p in (self.data, self.socket):
                os.chown(p, pw.pw_uid, pw.pw_gid)
            self.prefix = ["/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"]
        self.proc = None
        log = os.path.join(self.dir, "initdb.log")
        with open(log, "w") as out:
            r = subprocess.run(self.prefix + [f"{self.bin}/initdb", "-D", self.data, "-U", "postgres", "--auth=trust",
                                              "-E", "UTF8", "--locale=C", "--no-sync"],
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if r.returncode != 0:
            raise RuntimeError("initdb failed: " + read(log))

    def start(self):
        self.log = open(os.path.join(self.dir, "server.log"), "w")
        self.proc = subprocess.Popen(self.prefix + [f"{self.bin}/postgres", "-D", self.data, "-k", self.socket,
                                                    "-c", "listen_addresses=", "-p", str(self.PORT), "-c", "fsync=off"],
                                     stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        ok = eventually(lambda: self.proc.poll() is not None or subprocess.run(
            [f"{self.bin}/pg_isready", "-h", self.socket, "-p", str(self.PORT), "-q"]).returncode == 0, 60)
        if not ok or self.proc.poll() is not None:
            raise RuntimeError("postgres did not start: " + read(os.path.join(self.dir, "server.log")))

    def connection(self, database, user):
        return f"host={self.socket} port={self.PORT} dbname={database} user={user}"

    def sql(self, statement, database="postgres"):
        r = subprocess.run([f"{self.bin}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-At", "-c", statement,
                            self.connection(database, "postgres")], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"{statement}: {r.stderr.strip()}")
        return r.stdout.strip()

    def stop(self):
        stop(self.proc, signal.SIGINT, 30)


class Certificates:
    """A test certificate authority and a server certificate for 127.0.0.1,
    made with openssl in a folder of the run."""

    def __init__(self, scratch):
        d = scratch.folder("certificates")
        self.ca_file = os.path.join(d, "ca.crt")
        self.cert_file = os.path.join(d, "server.crt")
        self.key_file = os.path.join(d, "server.key")
        ext = os.path.join(d, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        ca_key, csr = os.path.join(d, "ca.key"), os.path.join(d, "server.csr")
        for args in (["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=test authority",
                      "-keyout", ca_key, "-out", self.ca_file],
                     ["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", self.key_file,
                      "-out", csr],
                     ["x509", "-req", "-in", csr, "-CA", self.ca_file, "-CAkey", ca_key, "-CAcreateserial",
                      "-days", "2", "-extfile", ext, "-out", self.cert_file]):
            subprocess.run(["/usr/bin/openssl"] + args, check=True, capture_output=True, stdin=subprocess.DEVNULL)
        # The broker may run as another user: the key readable to it.
        os.chmod(self.key_file, 0o644)


class Users:
    """The centre's logins from one list through scripts/central_users.py:
    the broker's password file and ACL, centrald's users file. logins is
    [(name, role, password)]; a password file per login for the programs
    that read one."""

    def __init__(self, scratch, logins):
        self.dir = scratch.folder("users")
        self.passwords = {name: password for name, _, password in logins}
        listing = os.path.join(self.dir, "users.txt")
        with open(listing, "w", encoding="utf-8") as f:
            f.write("".join(f"{n} {r} {p}\n" for n, r, p in logins))
        subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "central_users.py"), listing, self.dir],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        self.broker_passwords = os.path.join(self.dir, "mosquitto.passwd")
        self.broker_acl = os.path.join(self.dir, "mosquitto.acl")
        self.web_users = os.path.join(self.dir, "centrald.users")
        # The broker may run as another user.
        for p in (self.broker_passwords, self.broker_acl):
            os.chmod(p, 0o644)

    def password_file(self, name):
        path = os.path.join(self.dir, f"{name}.password")
        with open(path, "w") as f:
            f.write(self.passwords[name] + "\n")
        return path


class Broker:
    """mosquitto: MQTT on 127.0.0.1 for the stations and centrald, websockets
    on the loopback interface for the page (over TLS with certificates). With
    users, only their logins, each kept to its topics by the ACL."""

    def __init__(self, scratch, users=None, certificates=None):
        self.dir = scratch.folder("mosquitto")
        self.port = free_port()
        self.ws_port = free_port()
        self.tls = certificates is not None
        ws_tls = [f"certfile {certificates.cert_file}", f"keyfile {certificates.key_file}"] if self.tls else []
        logins = ([f"password_file {users.broker_passwords}", f"acl_file {users.broker_acl}",
                   "allow_anonymous false"] if users else ["allow_anonymous true"])
        conf = [f"listener {self.port} 127.0.0.1", "protocol mqtt",
                f"listener {self.ws_port}", "bind_interface lo", "protocol websockets"] + ws_tls + logins + [
                "persistence false", "log_dest stderr", "log_type all"]
        # Run as root, the broker would change to its own user, which cannot read this folder.
        if os.geteuid() == 0:
            conf.insert(0, "user root")
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join(conf) + "\n")
        self.proc = None

    @property
    def ws_url(self):
        return f"{'wss' if self.tls else 'ws'}://127.0.0.1:{self.ws_port}"

    def start(self):
        self.logfile = os.path.join(self.dir, "mosquitto.log")
        self.log = open(self.logfile, "w")
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

        def listening():
            if self.proc.poll() is not None:
                return True
            try:
                for p in (self.port, self.ws_port):
                    socket.create_connection(("127.0.0.1", p), 0.5).close()
                return True
            except OSError:
                return False
        if not eventually(listening, 20) or self.proc.poll() is not None:
            raise RuntimeError("mosquitto did not start: " + read(self.logfile))

    def stop(self):
        stop(self.proc)


def https_context():
    """For the test's own requests to a centre with a test certificate."""
    import ssl
    c = ssl.create_default_context()
    c.check_hostname = False
    c.verify_mode = ssl.CERT_NONE
    return c


class Centrald:
    """centrald on the cluster and the broker, serving the page from WWW_DIR;
    with users, logins on (and the broker's login "centrald"), with
    certificates, HTTPS."""

    def __init__(self, scratch, postgres, broker, users=None, certificates=None):
        self.exe = program("CENTRALD")
        self.dir = scratch.folder("centrald")
        self.http_port = free_port()
        self.settings = os.path.join(self.dir, "centrald.ini")
        postgres.sql("CREATE DATABASE central")
        www = os.environ.get("WWW_DIR") or os.path.join(SOURCE, "build", "central", "www")
        lines = ["[Settings]", "BrokerHost=127.0.0.1", f"BrokerPort={broker.port}", "ClientId=centrald-page-test",
                 "WriteConnection=" + postgres.connection("central", "central_ingest"),
                 "ReadConnection=" + postgres.connection("central", "central_web"),
                 "InitConnection=" + postgres.connection("central", "postgres"),
                 f"HttpListen=127.0.0.1:{self.http_port}", f"WwwDir={www}", f"WebsocketUrl={broker.ws_url}",
                 "StaleSeconds=30", f"SpoolDir={os.path.join(self.dir, 'spool')}"]
        if users:
            lines += [f"UsersFile={users.web_users}", "BrokerUser=centrald",
                      f"BrokerPasswordFile={users.password_file('centrald')}"]
        self.tls = certificates is not None
        if certificates:
            lines += [f"TlsCertFile={certificates.cert_file}", f"TlsKeyFile={certificates.key_file}"]
        with open(self.settings, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = subprocess.run([self.exe, "--settings", self.settings, "--init-db"], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL, timeout=60)
        if r.returncode != 0:
            raise RuntimeError(f"centrald --init-db: exit {r.returncode}: {r.stderr.strip()}")
        self.proc = None

    @property
    def url(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.http_port}"

    def start(self):
        self.logfile = os.path.join(self.dir, "centrald.log")
        self.log = open(self.logfile, "w")
        self.proc = subprocess.Popen([self.exe, "--settings", self.settings], stdout=self.log,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

        def healthy():
            if self.proc.poll() is not None:
                return True
            try:
                with urllib.request.urlopen(self.url + "/health", timeout=2,
                                            context=https_context() if self.tls else None) as r:
                    return r.status == 200
            except Exception:
                return False
        if not eventually(healthy, 30, 0.2) or self.proc.poll() is not None:
            raise RuntimeError("centrald did not become healthy: " + read(self.logfile))

    def stop(self):
        stop(self.proc)


class Station:
    """orvellod in its own working directory with the demo's channel base,
    reading plantsim over the pseudo-terminal and TCP, publishing to the
    broker under its id. plantsim takes faults as its --fault option;
    signals replaces the demo process's line of a channel ({code: line})."""

    def __init__(self, scratch, broker, station_id, faults=(), seed=7, signals=None, users=None):
        self.id = station_id
        self.dir = scratch.folder(f"station-{station_id}")
        for f in ("chanel.bas", "display.dat"):
            shutil.copy(os.path.join(SOURCE, "demo", f), self.dir)
        with open(os.path.join(SOURCE, "demo", "plant.txt"), encoding="utf-8") as f:
            plant = f.read().splitlines()
        for code, line in (signals or {}).items():
            plant = [l for l in plant if l.split(" ", 1)[0] != code] + [line]
        with open(os.path.join(self.dir, "plant.txt"), "w", encoding="utf-8") as f:
            f.write("\n".join(plant) + "\n")
        self.link = os.path.join(self.dir, "plant.tty")
        self.plant_log = os.path.join(self.dir, "plantsim.log")
        args = [program("PLANTSIM"), "--rtu", self.link, "--tcp", "127.0.0.1:0", "--seed", str(seed)]
        for f in faults:
            args += ["--fault", f]
        self.plant_out = open(self.plant_log, "w")
        self.plant = subprocess.Popen(args, cwd=self.dir, stdin=subprocess.PIPE, stdout=self.plant_out,
                                      stderr=subprocess.STDOUT)
        ready = eventually(lambda: self.plant.poll() is not None or "готов" in read(self.plant_log), 20)
        line = next((l for l in read(self.plant_log).splitlines() if "готов" in l), "")
        m = re.search(r"TCP 127\.0\.0\.1:(\d+)", line)
        if not ready or not m:
            raise RuntimeError("plantsim did not start: " + read(self.plant_log))
        self.settings = os.path.join(self.dir, "station.ini")
        with open(self.settings, "w") as f:
            f.write("\n".join(["[Settings]", "Start_ON=1", "T_period=1", "Source=modbus", f"ComPort={self.link}",
                               "BaudRate=19200", "LanHost=127.0.0.1", f"LanPort={m.group(1)}", "PollPeriod=300",
                               "FailLimit=2", "MqttHost=127.0.0.1", f"MqttPort={broker.port}",
                               f"MqttStation={station_id}", "MqttLive=1", "MqttBackfillDays=0"]
                              + ([f"MqttUser={station_id}", f"MqttPasswordFile={users.password_file(station_id)}",
                                  "MqttAcceptCommands=1"] if users else [])) + "\n")
        self.proc = None

    def start(self):
        self.err = open(os.path.join(self.dir, "orvellod.err"), "w")
        # Commands come on standard input: a pipe kept open for the run.
        self.proc = subprocess.Popen([program("ORVELLOD"), "--settings", self.settings], cwd=self.dir,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.err)

    def kill(self):
        """The station vanishes as on a power loss: SIGKILL, no clean stop."""
        if self.proc and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def day_file(self, day):
        """The day file of a date (YYYY-MM-DD) in this station's folder."""
        y, m, d = day.split("-")
        return os.path.join(self.dir, f"{d}{m}.arh")

    def day_table(self, day):
        """The day file through arkivo: {time: {code: value}} of the
        slots it holds, keyed by "YYYY-MM-DD hh:mm:ss" (an empty cell, no
        value, is left out)."""
        out = os.path.join(self.dir, f"export-{day}.csv")
        r = subprocess.run([program("ARKIVO"), "--table", "--iso-time", "--decimal-point", "-o", out,
                            self.day_file(day)], cwd=self.dir, capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"arkivo: {r.stderr.strip()}")
        with open(out, encoding="utf-8-sig") as f:
            lines = f.read().splitlines()
        codes = [c.split(" ", 1)[0] for c in lines[0].split(";")[1:]]
        table = {}
        for line in lines[1:]:
            cells = line.split(";")
            table[cells[0]] = {c: float(v) for c, v in zip(codes, cells[1:]) if v.strip()}
        return table

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                stop(self.proc)
        stop(self.plant)

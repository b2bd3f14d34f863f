#!/usr/bin/env python3
"""Writes a centre's logins from one list: the broker's password file and
access list, and centrald's file of web users.

    scripts/central_users.py USERS.txt OUTDIR

USERS.txt has one login a line, "NAME ROLE [PASSWORD]"; "#" starts a comment.
ROLE is one of:
  station    a station: writes only station/NAME/#, reads only station/NAME/cmd/#
  historian  centrald: reads station/#, writes the acknowledgements it relays
  viewer     the page and the API, read only: reads station/#
  engineer   as viewer, and may acknowledge: also writes station/+/cmd/ack
  bridge:ID,ID,…
             a site's broker, bridged to the centre's: the login is
             "bridge-SITE"; writes station/ID/# of the site's stations only
             and its notification topic centre/bridge/SITE/state, reads
             their station/ID/cmd/#
A login without a password gets a new random one. OUTDIR receives
"mosquitto.passwd" (hashed by mosquitto_passwd), "mosquitto.acl" and
"centrald.users" (PBKDF2-SHA256, for the page and the API), and with bridges
"centrald-sites.ini" (the group [Sites] for centrald's settings), all readable
by their owner only. Every login is printed as a line "login: NAME PASSWORD
ROLE", so that a script that sets a centre up can hand them on; keep that
output as secret as the passwords.
"""

import base64
import hashlib
import os
import re
import secrets
import subprocess
import sys
import tempfile

ROLES = ("station", "historian", "viewer", "engineer", "bridge:ID,ID,…")
BRIDGE_PREFIX = "bridge-"
# Where a site's bridge says whether it is up (mosquitto's notification
# topic; centrald's SiteTopic is the same with "+" for the site).
NOTIFICATION_TOPIC = "centre/bridge/{site}/state"
# A login is one topic level and one journal word: the station's id in the
# topics, the dispatcher's name in the station's journal.
NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._@-]{0,63}$")
PBKDF2_ITERATIONS = 200_000


def fail(message):
    print(f"central_users: {message}", file=sys.stderr)
    sys.exit(2)


def read_users(path):
    users = []
    seen = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) not in (2, 3):
                fail(f"{path}:{number}: expected \"NAME ROLE [PASSWORD]\"")
            name, role = fields[0], fields[1]
            if not NAME.match(name):
                fail(f"{path}:{number}: unusable login \"{name}\"")
            if role.startswith("bridge:"):
                if not name.startswith(BRIDGE_PREFIX) or len(name) == len(BRIDGE_PREFIX):
                    fail(f"{path}:{number}: a bridge's login is \"{BRIDGE_PREFIX}SITE\", not \"{name}\"")
                ids = role[len("bridge:"):].split(",")
                bad = [i for i in ids if not NAME.match(i)]
                if bad:
                    fail(f"{path}:{number}: unusable station id \"{bad[0]}\" for bridge \"{name}\"")
            elif role not in ROLES:
                fail(f"{path}:{number}: unrecognized role \"{role}\" (one of {', '.join(ROLES)})")
            if name in seen:
                fail(f"{path}:{number}: login \"{name}\" given twice")
            seen.add(name)
            password = fields[2] if len(fields) == 3 else secrets.token_urlsafe(18)
            if ":" in password:
                fail(f"{path}:{number}: a password may not hold \":\"")
            users.append((name, role, password))
    if not users:
        fail(f"{path}: no logins")
    return users


def acl_text(users):
    lines = ["# Written by central_users.py from the centre's list of logins.", ""]
    for name, role, _ in users:
        lines.append(f"user {name}")
        if role == "station":
            lines += [f"topic write station/{name}/#", f"topic read station/{name}/cmd/#"]
        elif role.startswith("bridge:"):
            for station in role[len("bridge:"):].split(","):
                lines += [f"topic write station/{station}/#", f"topic read station/{station}/cmd/#"]
            lines.append("topic write " + NOTIFICATION_TOPIC.format(site=name[len(BRIDGE_PREFIX):]))
        elif role == "historian":
            lines += ["topic read station/#", "topic read centre/bridge/#", "topic write station/+/cmd/ack"]
        elif role == "viewer":
            lines += ["topic read station/#"]
        elif role == "engineer":
            lines += ["topic read station/#", "topic write station/+/cmd/ack"]
        lines.append("")
    return "\n".join(lines)


def web_line(name, role, password):
    salt = secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, PBKDF2_ITERATIONS)
    b64 = lambda b: base64.b64encode(b).decode()
    return f"{name}:{role}:pbkdf2-sha256${PBKDF2_ITERATIONS}${b64(salt)}${b64(digest)}"


def write_private(path, text):
    fd = os.open(path + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".new", path)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    users = read_users(sys.argv[1])
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)

    # The broker's file: the plain "name:password" lines in a private
    # temporary file, hashed in place by mosquitto_passwd -U (passwords
    # never go on a command line).
    fd, plain = tempfile.mkstemp(dir=out, prefix=".passwd-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            # Every login is the broker's too: the page's live feed logs in
            # with the dispatcher's own name, read-only for a viewer.
            for name, _, password in users:
                f.write(f"{name}:{password}\n")
        subprocess.run(["mosquitto_passwd", "-U", plain], check=True)
        os.replace(plain, os.path.join(out, "mosquitto.passwd"))
    finally:
        if os.path.exists(plain):
            os.unlink(plain)

    write_private(os.path.join(out, "mosquitto.acl"), acl_text(users))
    write_private(os.path.join(out, "centrald.users"),
                  "".join(web_line(n, r, p) + "\n" for n, r, p in users if r in ("viewer", "engineer")))
    bridges = [(n[len(BRIDGE_PREFIX):], r[len("bridge:"):]) for n, r, _ in users if r.startswith("bridge:")]
    if bridges:
        write_private(os.path.join(out, "centrald-sites.ini"),
                      "[Sites]\n" + "".join(f"{site}={ids}\n" for site, ids in bridges))
    for name, role, password in users:
        print(f"login: {name} {password} {role}")


if __name__ == "__main__":
    main()

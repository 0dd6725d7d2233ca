#!/usr/bin/env python3
"""Two Syncthing instances on loopback sharing one folder, for tests of notebooks on two machines.

Usage: syncthing_pair.py up WORK | pause WORK | resume WORK | limit WORK SIDE KBPS | wait WORK [SECONDS] | down WORK

up      makes WORK/a and WORK/b (each a Syncthing home and a shared folder WORK/a/folder, WORK/b/folder), starts
        both instances listening on 127.0.0.1 only, with global and local discovery, relays, NAT traversal, crash
        and usage reports off, pairs them and waits until they are connected. WORK/pair.json describes them.
pause   the shared folder is paused on both sides: edits made now stay on their side (both offline).
resume  the folder is resumed on both sides (each then tells the other what changed).
limit   SIDE (a or b) receives at most KBPS kB/s from the other, smallest files first.
wait    waits until both folders hold the same files with the same bytes and both instances are idle.
down    stops the two instances it started.
Exit 0 on success, 1 with a message on stderr.
"""

import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import xml.etree.ElementTree as ET

FOLDER_ID = "caderno"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(side, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{side['gui_port']}{path}", data=data, method=method,
                                 headers={"X-API-Key": side["apikey"], "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=10) as r:
        text = r.read()
        return json.loads(text) if text else None


def until(what, check, seconds):
    end = time.monotonic() + seconds
    last = None
    while time.monotonic() < end:
        try:
            if check():
                return
        except Exception as e:  # not answering yet
            last = e
        time.sleep(0.1)
    sys.exit(f"syncthing_pair: timed out waiting for {what}" + (f" ({last})" if last else ""))


def configure(home, gui_port, listen_port, apikey):
    path = os.path.join(home, "config.xml")
    tree = ET.parse(path)
    root = tree.getroot()
    gui = root.find("gui")
    gui.find("address").text = f"127.0.0.1:{gui_port}"
    key = gui.find("apikey")
    if key is None:
        key = ET.SubElement(gui, "apikey")
    key.text = apikey
    options = root.find("options")
    values = {
        "listenAddress": f"tcp://127.0.0.1:{listen_port}",
        "globalAnnounceEnabled": "false", "localAnnounceEnabled": "false", "relaysEnabled": "false",
        "natEnabled": "false", "announceLANAddresses": "false", "crashReportingEnabled": "false",
        "startBrowser": "false", "stunKeepaliveStartS": "0", "stunKeepaliveMinS": "0", "urAccepted": "-1",
        "autoUpgradeIntervalH": "0", "reconnectionIntervalS": "1",
    }
    for name, value in values.items():
        for old in options.findall(name):
            options.remove(old)
        ET.SubElement(options, name).text = value
    tree.write(path)


def load(work):
    with open(os.path.join(work, "pair.json")) as f:
        return json.load(f)


def connected(sides):
    for me, other in ((sides[0], sides[1]), (sides[1], sides[0])):
        c = api(me, "GET", "/rest/system/connections")["connections"].get(other["id"], {})
        if not c.get("connected") or c.get("paused"):
            return False
    return True


def up(work):
    sides = []
    for name in ("a", "b"):
        home = os.path.join(work, name)
        folder = os.path.join(home, "folder")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["syncthing", "generate", f"--home={home}", "--no-default-folder"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        side = {"name": name, "home": home, "folder": folder, "gui_port": free_port(), "listen_port": free_port(),
                "apikey": secrets.token_hex(16)}
        configure(home, side["gui_port"], side["listen_port"], side["apikey"])
        side["id"] = subprocess.run(["syncthing", "serve", f"--home={home}", "--device-id"], check=True,
                                    capture_output=True, text=True).stdout.strip()
        log = open(os.path.join(home, "syncthing.log"), "w")
        env = dict(os.environ, STNOUPGRADE="1", STNODEFAULTFOLDER="1")
        p = subprocess.Popen(["syncthing", "serve", f"--home={home}", "--no-browser", "--no-restart", "--no-upgrade",
                              "--no-default-folder", f"--logfile={os.path.join(home, 'syncthing.log')}"],
                             stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                             start_new_session=True)
        side["pid"] = p.pid
        sides.append(side)
    with open(os.path.join(work, "pair.json"), "w") as f:
        json.dump(sides, f)
    for side in sides:
        until("the REST API", lambda s=side: api(s, "GET", "/rest/system/ping")["ping"] == "pong", 30)
    for me, other in ((sides[0], sides[1]), (sides[1], sides[0])):
        api(me, "PUT", f"/rest/config/devices/{other['id']}",
            {"deviceID": other["id"], "name": other["name"], "addresses": [f"tcp://127.0.0.1:{other['listen_port']}"],
             "autoAcceptFolders": False})
    for me, other in ((sides[0], sides[1]), (sides[1], sides[0])):
        api(me, "PUT", f"/rest/config/folders/{FOLDER_ID}",
            {"id": FOLDER_ID, "label": FOLDER_ID, "path": me["folder"], "type": "sendreceive",
             "fsWatcherEnabled": True, "fsWatcherDelayS": 1, "rescanIntervalS": 5,
             "devices": [{"deviceID": me["id"]}, {"deviceID": other["id"]}]})
    until("the two to connect", lambda: connected(sides), 60)


# Offline is the shared folder paused on both sides: nothing of it goes either way, while the connection stays up
# (a paused device's reconnection waited up to 20 s here; a folder resumes at once).
def set_paused(sides, paused):
    for s in sides:
        api(s, "PATCH", f"/rest/config/folders/{FOLDER_ID}", {"paused": paused})

    def state_is_set():
        for s in sides:
            if api(s, "GET", f"/rest/config/folders/{FOLDER_ID}")["paused"] != paused:
                return False
            # A paused folder has no state ("" in 1.19).
            st = api(s, "GET", f"/rest/db/status?folder={FOLDER_ID}")["state"]
            if (st in ("", "paused")) != paused:
                return False
        return True

    until("the folders to " + ("pause" if paused else "resume"), state_is_set, 30)


def pause(work):
    set_paused(load(work), True)


def resume(work):
    sides = load(work)
    set_paused(sides, False)
    until("the two to be connected", lambda: connected(sides), 60)


def limit(work, side_name, kbps):
    """SIDE receives from the other at most KBPS kB/s, smallest files first (a notebook before its pictures)."""
    sides = load(work)
    me = next(s for s in sides if s["name"] == side_name)
    other = next(s for s in sides if s["name"] != side_name)
    # Loopback is the local network, which the limits leave alone unless told otherwise.
    api(me, "PATCH", "/rest/config/options", {"limitBandwidthInLan": True})
    api(me, "PATCH", f"/rest/config/devices/{other['id']}", {"maxRecvKbps": kbps})
    api(me, "PATCH", f"/rest/config/folders/{FOLDER_ID}", {"pullOrder": "smallestFirst"})


def files_of(folder):
    out = {}
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not d.startswith(".st")]
        for name in files:
            if name.startswith(".syncthing.") or name.startswith(".st"):
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = f.read()
    return out


def wait(work, seconds):
    sides = load(work)

    def settled():
        for s in sides:
            api(s, "POST", f"/rest/db/scan?folder={FOLDER_ID}")
        if files_of(sides[0]["folder"]) != files_of(sides[1]["folder"]):
            return False
        for s in sides:
            st = api(s, "GET", f"/rest/db/status?folder={FOLDER_ID}")
            if st["state"] != "idle" or st["needTotalItems"] != 0:
                return False
        # Still the same after the scans asked for above have run.
        time.sleep(0.3)
        return files_of(sides[0]["folder"]) == files_of(sides[1]["folder"])

    until("the folders to hold the same files", settled, seconds)


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"  # ended, not yet reaped
    except OSError:
        return True


def down(work):
    sides = load(work)
    for side in sides:
        try:
            api(side, "POST", "/rest/system/shutdown")
        except Exception:
            pass
    for side in sides:
        end = time.monotonic() + 10
        while time.monotonic() < end and not gone(side["pid"]):
            time.sleep(0.05)
        if not gone(side["pid"]):
            try:
                os.killpg(side["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "up":
        up(work)
    elif command == "pause":
        pause(work)
    elif command == "resume":
        resume(work)
    elif command == "limit" and len(sys.argv) == 5:
        limit(work, sys.argv[3], int(sys.argv[4]))
    elif command == "wait":
        wait(work, float(sys.argv[3]) if len(sys.argv) > 3 else 60)
    elif command == "down":
        down(work)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

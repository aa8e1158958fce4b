#!/usr/bin/env python3
"""Crash trials of the `parcelo` program against the reference service.

Each trial starts `parcelo pull`, `parcelo get` or `parcelo send-photo`, kills it with SIGKILL at a
random moment (the moment is drawn over the time an uninterrupted run takes, so kills land during
the fetch, the save, between a save and its deletion batch, mid-download and mid-upload), and then
runs the program to completion. Afterwards: no message lost or doubled, `PRAGMA integrity_check`
ok, no deletion owed to the service, every file byte-equal, every photo on the service once. A last
trial fills the disk (RLIMIT_FSIZE) under a download and expects a clear error and a whole store.

    scripts/crash-trials.py [--build DIR] [--trials N] [--seed S] [--only pull|get|send-photo]

Prints key=value figures; exits 1 when any figure is not 0 (or not ok).
"""
import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Service:
    def __init__(self, build, data):
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin", "parcelo-service"), "--listen", "127.0.0.1:0", "--data", data,
             "--web-sends-per-minute", "0", "--device-requests-per-minute", "0", "--uploads-per-minute", "0",
             "--registrations-per-hour", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        match = re.search(r"listening on http://127\.0\.0\.1:(\d+)", line)
        if not match:
            raise SystemExit("parcelo-service did not start: " + line)
        self.port = int(match.group(1))
        self.host = "127.0.0.1:%d" % self.port

    def stop(self):
        self.proc.terminate()
        self.proc.wait(20)

    def _post(self, path, body, content_type):
        request = urllib.request.Request("http://%s%s" % (self.host, path), data=body, method="POST",
                                         headers={"Content-Type": content_type})
        with urllib.request.urlopen(request, timeout=60) as reply:
            return json.loads(reply.read())

    def send(self, toid, content, name=None, data=None):
        body = {"to": toid, "password": "", "content": content, "signature": ""}
        if data is not None:
            boundary = uuid.uuid4().hex
            parts = []
            for key, value in (("to", toid), ("password", "")):
                parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                             % (boundary.encode(), key.encode(), value.encode()))
            parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n"
                         b"Content-Type: application/octet-stream\r\n\r\n" % (boundary.encode(), name.encode()))
            form = b"".join(parts) + data + b"\r\n--%s--\r\n" % boundary.encode()
            uploaded = self._post("/api/upload", form, "multipart/form-data; boundary=" + boundary)
            body["file"] = {"hash": uploaded["file"]["hash"], "name": uploaded["file"]["name"]}
        sent = self._post("/api/send", json.dumps(body).encode(), "application/json")
        return sent["msgid"], sent["receipt"]

    def states(self, receipts):
        states = {}
        for start in range(0, len(receipts), 100):
            query = urllib.parse.urlencode({"receipts": ",".join(receipts[start:start + 100])})
            with urllib.request.urlopen("http://%s/api/status?%s" % (self.host, query), timeout=60) as reply:
                states.update(json.loads(reply.read())["states"])
        return states

    def photos(self, toid):
        return self._post("/api/photos", json.dumps({"to": toid, "password": ""}).encode(), "application/json")["photos"]


class Client:
    def __init__(self, build, home, service):
        self.binary = os.path.join(build, "bin", "parcelo")
        self.home = home
        self.service = service
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ORVIX_PARCELO_UPLOAD_HOST=service.host)

    def argv(self, *args):
        return [self.binary, "--home", self.home, "--service-host", self.service.host] + list(args)

    def run(self, *args, limit=None):
        def cap():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        done = subprocess.run(self.argv(*args), env=self.env, capture_output=True, text=True, timeout=600,
                              preexec_fn=cap)
        return done.returncode, done.stdout, done.stderr

    def killed_run(self, delay, *args):
        proc = subprocess.Popen(self.argv(*args), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            proc.wait(delay)
            return False  # finished before the kill
        except subprocess.TimeoutExpired:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            return True

    def until_success(self, *args, attempts=20):
        for _ in range(attempts):
            code, out, err = self.run(*args)
            if code == 0:
                return out
        raise SystemExit("parcelo %s kept failing: %s" % (" ".join(args), err.strip()))

    def listed(self):
        return [json.loads(line) for line in self.until_success("list", "--json").splitlines() if line.strip()]

    def store(self, sql):
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(self.home, "Documents", "CoreDataMessages.sqlite"), uri=True)
        try:
            return db.execute(sql).fetchone()[0]
        finally:
            db.close()

    def pull_until_settled(self):
        for _ in range(30):
            code, out, err = self.run("pull")
            if code == 0 and "没有新消息" in out and "could not be sent" not in err:
                return
        raise SystemExit("pull never settled")


def timed(function):
    started = time.monotonic()
    function()
    return time.monotonic() - started


def make_photo(path, rng):
    # A PPM is enough for the client's decoder and needs no imaging library here.
    width, height = 640 + rng.randrange(64), 480
    pixel = bytes(rng.randrange(256) for _ in range(3))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(pixel * (width * height))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--only", choices=["pull", "get", "send-photo"])
    options = parser.parse_args()
    rng = random.Random(options.seed)
    print("seed=%d trials=%d" % (options.seed, options.trials))

    work = tempfile.mkdtemp(prefix="parcelo-crash-")
    service = Service(options.build, os.path.join(work, "service"))
    client = Client(options.build, os.path.join(work, "home"), service)
    failures = 0
    try:
        client.until_success("register")
        toid = client.until_success("number").splitlines()[0].split(" ")[-1]
        sent = {}      # msgid -> (receipt, data or None)
        programs = [options.only] if options.only else ["pull", "get", "send-photo"]

        if "pull" in programs:
            def batch():
                for i in range(4):
                    data = os.urandom(rng.choice([1000, 200000])) if i == 0 else None
                    msgid, receipt = service.send(toid, "crash %d" % rng.randrange(10**9), "f.bin" if data else None, data)
                    sent[msgid] = (receipt, data)
            batch()
            span = timed(lambda: client.run("pull"))
            killed = 0
            for _ in range(options.trials):
                batch()
                killed += client.killed_run(rng.uniform(0, span * 1.2), "pull")
                client.pull_until_settled()
            listed = client.listed()
            ids = [m["id"] for m in listed]
            lost = sum(1 for msgid in sent if msgid not in ids)
            doubled = len(ids) - len(set(ids))
            states = service.states([receipt for receipt, _ in sent.values()])
            undelivered = sum(1 for receipt, _ in sent.values() if states.get(receipt) != "delivered")
            integrity = client.store("PRAGMA integrity_check")
            pending = client.store("SELECT COUNT(*) FROM DeletedMsgLog")
            print("pull_trials=%d pull_killed=%d pull_span_ms=%d pull_messages=%d pull_lost=%d pull_doubled=%d "
                  "pull_undelivered=%d pull_pending_deletions=%d pull_integrity=%s"
                  % (options.trials, killed, span * 1000, len(sent), lost, doubled, undelivered, pending, integrity))
            failures += lost + doubled + undelivered + pending + (integrity != "ok")

        if "get" in programs:
            size = 3 * 1024 * 1024
            def fresh_file():
                data = os.urandom(size)
                msgid, receipt = service.send(toid, "file", "crash.bin", data)
                sent[msgid] = (receipt, data)
                client.pull_until_settled()
                return msgid, data
            msgid, data = fresh_file()
            target = os.path.join(work, "target-calibrate")
            os.makedirs(target)
            span = timed(lambda: client.run("get", str(msgid), "--to", target))
            killed = unequal = stray = 0
            for trial in range(options.trials):
                msgid, data = fresh_file()
                target = os.path.join(work, "target-%d" % trial)
                os.makedirs(target)
                killed += client.killed_run(rng.uniform(0, span * 1.2), "get", str(msgid), "--to", target)
                path = client.until_success("get", str(msgid), "--to", target).strip()
                with open(path, "rb") as f:
                    unequal += f.read() != data
                # The killed run may have copied its file already; the second run then makes a
                # second copy, which is fine; anything else in the folder is not.
                for name in os.listdir(target):
                    with open(os.path.join(target, name), "rb") as f:
                        stray += f.read() != data
            integrity = client.store("PRAGMA integrity_check")
            print("get_trials=%d get_killed=%d get_span_ms=%d get_unequal=%d get_stray_files=%d get_integrity=%s"
                  % (options.trials, killed, span * 1000, unequal, stray, integrity))
            failures += unequal + stray + (integrity != "ok")

            # A full disk under a download: a clear error, a whole store, and the next run completes.
            msgid, data = fresh_file()
            code, out, err = client.run("get", str(msgid), limit=2 * 1024 * 1024 + 4096)
            full_disk_clear = code != 0 and err.strip() != ""
            path = client.until_success("get", str(msgid)).strip()
            with open(path, "rb") as f:
                full_disk_equal = f.read() == data
            integrity = client.store("PRAGMA integrity_check")
            print("full_disk_exit=%d full_disk_error=%r full_disk_then_equal=%s full_disk_integrity=%s"
                  % (code, " | ".join(line for line in err.splitlines() if line.strip() and "%" not in line), full_disk_equal, integrity))
            failures += (not full_disk_clear) + (not full_disk_equal) + (integrity != "ok")

        if "send-photo" in programs:
            photo = os.path.join(work, "photo.ppm")
            make_photo(photo, rng)
            before = len(service.photos(toid))
            span = timed(lambda: client.run("send-photo", photo))
            def lost_originals():
                return len([m for m in client.listed()
                            if m.get("upload") and m["upload"]["name"] == "MsgStateOriginalMissing"])
            killed = resent = original_lost = 0
            for trial in range(options.trials):
                make_photo(photo, rng)
                mine_before = len([m for m in client.listed() if m.get("upload")])
                lost_before = lost_originals()
                killed += client.killed_run(rng.uniform(0, span * 1.2), "send-photo", photo)
                mine_after = len([m for m in client.listed() if m.get("upload")])
                if mine_after == mine_before:
                    # Killed before the photo became a message: the owner sends it again.
                    client.until_success("send-photo", photo)
                    resent += 1
                else:
                    client.until_success("send-photo", "--retry")
                    if lost_originals() > lost_before:
                        # The kill came while the client copied the picture: its copy is gone, the
                        # message says so, and the owner sends the picture again.
                        client.until_success("send-photo", photo)
                        original_lost += 1
            uploads = [m for m in client.listed() if m.get("upload")]
            not_normal = sum(1 for m in uploads if m["upload"]["state"] != 0)
            photos = service.photos(toid)
            # One photo on the service per trial (plus the calibration run), none twice.
            expected = options.trials + 1
            on_service = len(photos) - before
            ids = [p["msgid"] for p in photos]
            print("send_photo_original_lost_by_kill=%d" % original_lost)
            print("send_photo_trials=%d send_photo_killed=%d send_photo_span_ms=%d send_photo_resent_by_owner=%d "
                  "send_photo_messages=%d send_photo_not_normal=%d send_photo_on_service=%d send_photo_expected=%d "
                  "send_photo_doubled=%d"
                  % (options.trials, killed, span * 1000, resent, len(uploads), not_normal, on_service, expected,
                     len(ids) - len(set(ids))))
            for m in uploads:
                if m["upload"]["state"] != 0:
                    print("send_photo_left_in_state=%s id=%s" % (m["upload"]["name"], m["id"]))
            # A message whose picture copy a kill destroyed stays behind in state -202 (the owner
            # sent the picture again); every other message must have ended in state 0.
            failures += (not_normal - original_lost) + abs(on_service - expected) + (len(ids) - len(set(ids)))
            failures += abs(len(uploads) - expected - original_lost)
    finally:
        service.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("failures=%d" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

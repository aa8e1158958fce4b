#!/usr/bin/env python3
"""The service on several instances, against the real set-up of scripts/cluster.sh: a throwaway
PostgreSQL, three parcelo-service processes sharing it and one data folder, HAProxy in front.

Each row of CASES is one case, run in order on one cluster (the rows that kill an instance or
restart the database come late, the one that blocks this address for guessing last).

Usage: cluster_test.py BUILD_DIR [CASE-NAME...]
"""

import hashlib
import http.client
import json
import os
import queue
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
PHONE_SIM = os.path.join(BUILD, "bin", "parcelo-phone-sim")
WAIT = 15.0  # seconds any one thing may take before the case fails (ctest runs others meanwhile)


class Cluster:
    def __init__(self):
        self.proc = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "cluster.sh"), BUILD, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)
        self.instances = []  # (url, pid)
        self.lines = []
        deadline = time.time() + 120
        for line in self.proc.stdout:
            self.lines.append(line)
            m = re.match(r"cluster: instance=(\S+) pid=(\d+)", line)
            if m:
                self.instances.append((m.group(1), int(m.group(2))))
            m = re.match(r"cluster: open (\S+)", line)
            if m:
                self.proxy = m.group(1)
            m = re.match(r"cluster: pgdata=(\S+)", line)
            if m:
                self.pgdata = m.group(1)
            m = re.match(r"cluster: postgres=(\S+)", line)
            if m:
                self.database = m.group(1)
            if line.startswith("cluster: ready") or time.time() > deadline:
                break
        if len(self.instances) != 3 or not line.startswith("cluster: ready"):
            raise SystemExit("the cluster did not start:\n" + "".join(self.lines))
        threading.Thread(target=lambda: [None for _ in self.proc.stdout], daemon=True).start()

    def url(self, i):
        return self.instances[i][0]

    def live(self):
        return [i for i, (_, pid) in enumerate(self.instances) if alive(pid)]

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=60)


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def post_json(base, path, body):
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=WAIT) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"{}")


def web_send(base, to, content, password=""):
    status, answer = post_json(base, "/api/send", {"to": to, "password": password, "content": content})
    check(status == 200 and answer.get("errno") == 0, f"send through {base}: {status} {answer}")
    return answer["msgid"], answer["receipt"]


def phone_sim(base, devid, *args):
    out = subprocess.run([PHONE_SIM, "--service", base, "--devid", devid, *args], capture_output=True, text=True,
                         timeout=30)
    check(out.returncode == 0, f"parcelo-phone-sim {' '.join(args)} through {base}: {out.stderr}")
    return out.stdout.strip()


class Phone:
    """A phone: a device with its number and a push token bound to it."""

    def __init__(self, base):
        self.devid = "%032X" % random.getrandbits(128)
        self.number = phone_sim(base, self.devid, "register")
        status, answer = post_json(base, "/push/register", {})
        check(status == 200, f"push token: {answer}")
        self.token = answer["token"]
        phone_sim(base, self.devid, "bind", self.token)

    def pull(self, base):
        return [int(m["msgid"]) for m in json.loads(phone_sim(base, self.devid, "pull"))]


class Stream:
    """An event stream read on a thread of its own: the ids of its events, in order, and its end."""

    def __init__(self, base, path):
        host, port = base.split("//")[1].split(":")
        self.conn = http.client.HTTPConnection(host, int(port), timeout=3600)
        self.conn.request("GET", path)
        self.response = self.conn.getresponse()
        check(self.response.status == 200, f"stream {path}: {self.response.status}")
        self.served_by = self.response.getheader("X-Served-By")
        self.events = queue.Queue()
        self.closed = threading.Event()
        self.connected = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        check(self.connected.wait(WAIT), "the stream never said it was connected")

    def _read(self):
        try:
            data = []
            while True:
                line = self.response.fp.readline()
                if not line:
                    break
                line = line.decode().rstrip("\n")
                if line.startswith(":"):
                    self.connected.set()
                elif line.startswith("data:") or line.startswith("id:"):
                    data.append(line)
                    self.connected.set()
                elif line == "" and data:
                    self.events.put("\n".join(data))
                    data = []
        except (OSError, ValueError):
            pass
        self.closed.set()

    def wait_for(self, needle, seconds=WAIT):
        deadline = time.time() + seconds
        while time.time() < deadline:
            try:
                event = self.events.get(timeout=max(0.01, deadline - time.time()))
            except queue.Empty:
                break
            if needle in event:
                return event
        raise AssertionError(f"no event with {needle!r} within {seconds} s")

    def close(self):
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()


def listen(base, phone):
    return Stream(base, "/push/listen?token=" + phone.token)


# --- the cases -------------------------------------------------------------------------------

def send_reaches_every_other_instance(c):
    for holder in range(3):
        phone = Phone(c.url(holder))
        stream = listen(c.url(holder), phone)
        for sender in range(3):
            if sender == holder:
                continue
            msgid, _ = web_send(c.url(sender), phone.number, f"from {sender} to {holder}")
            stream.wait_for(f"id: {msgid}")
        stream.close()


def receipt_reaches_a_page_on_another_instance(c):
    phone = Phone(c.url(0))
    _, receipt = web_send(c.url(0), phone.number, "read me")
    page = Stream(c.url(2), "/api/status/events?receipts=" + receipt)
    page.wait_for('"pending"')
    check(len(phone.pull(c.url(1))) == 1, "the phone pulled its message through the second instance")
    page.wait_for('"delivered"')
    page.close()


def third_stream_closes_the_oldest_wherever_it_is(c):
    phone = Phone(c.url(0))
    streams = []
    for i in range(3):
        streams.append(listen(c.url(i), phone))
        # The order of opening is what decides; let each be recorded before the next comes.
        time.sleep(0.5)
    check(streams[0].closed.wait(WAIT), "the oldest stream, on the first instance, was not closed")
    time.sleep(1)
    check(not streams[1].closed.is_set() and not streams[2].closed.is_set(), "a newer stream was closed")
    msgid, _ = web_send(c.url(0), phone.number, "to the two newest")
    streams[1].wait_for(f"id: {msgid}")
    streams[2].wait_for(f"id: {msgid}")
    for s in streams:
        s.close()


def chunks_through_two_instances_download_through_a_third(c):
    phone = Phone(c.url(0))
    body = os.urandom(2 * 1024 * 1024 + 12345)
    status, start = post_json(c.url(0), "/api/resumable",
                              {"to": phone.number, "name": "big.bin", "size": len(body), "type": "application/octet-stream"})
    check(status == 200 and start.get("errno") == 0, f"start: {start}")
    size = start["chunkSize"]
    offset, turn, answer = 0, 0, {}
    while offset < len(body):
        piece = body[offset:offset + size]
        base = c.url(turn % 2)
        host, port = base.split("//")[1].split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=WAIT)
        conn.request("PUT", f"/api/resumable/{start['id']}?offset={offset}", body=piece,
                     headers={"X-Chunk-SHA256": hashlib.sha256(piece).hexdigest(),
                              "Content-Type": "application/octet-stream"})
        r = conn.getresponse()
        answer = json.loads(r.read())
        conn.close()
        check(r.status == 200, f"chunk at {offset} through {base}: {answer}")
        offset, turn = answer["offset"], turn + 1
    check(turn >= 3, "the file went in fewer than three chunks")
    f = answer["file"]
    with urllib.request.urlopen(f"{c.url(2)}/files/{f['hash']}/big.bin", timeout=WAIT) as r:
        got = r.read()
    check(got == body, "the file downloaded through the third instance differs from what was sent")


def kill_the_instance_holding_a_phone(c):
    phone = Phone(c.proxy)
    held = {"stream": listen(c.proxy, phone)}
    seen = []

    def phone_loop():
        # What the phone does: pull on every push, and reconnect through the proxy when cut off.
        while not stop.is_set():
            s = held["stream"]
            try:
                event = s.events.get(timeout=0.1)
                if "id:" in event:
                    seen.extend(phone.pull(c.proxy))
            except queue.Empty:
                if s.closed.is_set():
                    for _ in range(50):
                        try:
                            held["stream"] = listen(c.proxy, phone)
                            break
                        except (AssertionError, OSError, http.client.HTTPException):
                            time.sleep(0.2)

    stop = threading.Event()
    worker = threading.Thread(target=phone_loop, daemon=True)
    worker.start()
    first, _ = web_send(c.proxy, phone.number, "before")
    wait_until(lambda: first in seen, "the first message was not pulled")
    victim = int(held["stream"].served_by[1:]) - 1
    os.kill(c.instances[victim][1], signal.SIGKILL)
    others = [i for i in range(3) if i != victim]
    second, _ = web_send(c.url(others[0]), phone.number, "while it was away")
    wait_until(lambda: second in seen, "the message sent while the phone was cut off was not pulled")
    check(held["stream"].served_by != f"i{victim + 1}", "the phone is held by the killed instance")
    third, _ = web_send(c.url(others[1]), phone.number, "after")
    wait_until(lambda: third in seen, "the message sent after the reconnection was not pulled")
    stop.set()
    worker.join()
    held["stream"].close()
    check(sorted(seen) == sorted([first, second, third]) and len(seen) == 3, f"pulled {seen}")


def postgres_restarted(c):
    holder, sender = c.live()[0], c.live()[1]
    phone = Phone(c.url(holder))
    stream = listen(c.url(holder), phone)
    waiting, _ = web_send(c.url(sender), phone.number, "waiting")
    stream.wait_for(f"id: {waiting}")
    as_db = ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []
    pgbin = sorted(os.listdir("/usr/lib/postgresql"))[-1]
    # The new postmaster keeps whatever output it is given open: a log file, never a pipe to wait on.
    log = os.path.join(os.path.dirname(c.pgdata), "sock", "postgres.log")
    subprocess.run(as_db + [f"/usr/lib/postgresql/{pgbin}/bin/pg_ctl", "-D", c.pgdata, "-l", log, "-m", "fast", "-w",
                            "restart"], check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    # Back on the channel, the instance tells its streams to pull: the waiting message again.
    stream.wait_for(f"id: {waiting}", 30)
    check(not stream.closed.is_set(), "the stream did not outlive the database's restart")
    after = wait_send(c.url(sender), phone.number, "after the restart")
    stream.wait_for(f"id: {after}")
    stream.close()


def wrong_passwords_round_robin_are_throttled_as_one(c):
    live = c.live()
    phone = Phone(c.url(live[0]))
    phone_sim(c.url(live[0]), phone.devid, "permit", "right1")
    # Six wrong tries, two on each instance: none saw more than the five free ones, together they
    # earned a back-off (one second, plenty for the three tries below).
    for i in range(6):
        status, answer = post_json(c.url(live[i % len(live)]), "/api/send",
                                   {"to": phone.number, "password": f"wrong{i}", "content": "x"})
        check(status == 403, f"wrong password {i}: {status} {answer}")
    # The right password now waits, whichever instance it reaches.
    for i in live:
        status, answer = post_json(c.url(i), "/api/send", {"to": phone.number, "password": "right1", "content": "x"})
        check(status == 429, f"the right password after the spread failures: {status} {answer}")


def post_json_from(source, base, path, body):
    """post_json from a chosen loopback address: another client of the proxy."""
    host, port = base.split("//")[1].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=WAIT, source_address=(source, 0))
    conn.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    answer = json.loads(r.read() or b"{}")
    conn.close()
    return r.status, answer


def guesses_behind_the_proxy_count_for_the_client(c):
    # The instances trust HAProxy's X-Forwarded-For: a guesser held back through the proxy does not
    # hold back another client of the same proxy, and talking to an instance directly with a
    # made-up header does not get the guesser out.
    base = c.url(c.live()[0])
    guessed, other = Phone(base), Phone(base)
    phone_sim(base, guessed.devid, "permit", "right1")
    for i in range(6):
        status, answer = post_json_from("127.0.0.31", c.proxy, "/api/send",
                                        {"to": guessed.number, "password": f"wrong{i}", "content": "x"})
        check(status == 403, f"wrong password {i} through the proxy: {status} {answer}")
    status, answer = post_json_from("127.0.0.32", c.proxy, "/api/send", {"to": other.number, "content": "x"})
    check(status == 200, f"another client of the proxy was held back with the guesser: {status} {answer}")
    status, answer = post_json_from("127.0.0.31", c.proxy, "/api/send", {"to": other.number, "content": "x"})
    check(status == 429, f"the guesser was not held back through the proxy: {status} {answer}")
    for i in c.live():
        host, port = c.url(i).split("//")[1].split(":")
        conn = http.client.HTTPConnection(host, int(port), timeout=WAIT, source_address=("127.0.0.31", 0))
        conn.request("POST", "/api/send", body=json.dumps({"to": other.number, "content": "x"}),
                     headers={"Content-Type": "application/json", "X-Forwarded-For": "127.0.0.33"})
        r = conn.getresponse()
        r.read()
        conn.close()
        check(r.status == 429, f"a made-up X-Forwarded-For straight to instance {i} got the guesser out: {r.status}")


def wait_until(condition, what, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(what)


def wait_send(base, to, content):
    # The first requests after a database restart may meet pooled connections it cut.
    deadline = time.time() + WAIT
    while True:
        try:
            return web_send(base, to, content)[0]
        except AssertionError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


def two_sweepers_never_run_at_once(c):
    out = subprocess.run([os.path.join(BUILD, "bin", "cluster_store_test")], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, PARCELO_TEST_DATABASE=c.database))
    check(out.returncode == 0, out.stdout + out.stderr)


def service_api_tests_on_postgres(c):
    # The one-instance API tests, each harness on a fresh database of this server.
    server = re.sub(r":///[^?]*", ":///postgres", c.database)
    for program in ("service_api_test", "web_api_test", "push_channel_test", "resumable_upload_test"):
        out = subprocess.run([os.path.join(BUILD, "bin", program)], capture_output=True, text=True, timeout=300,
                             env=dict(os.environ, PARCELO_TEST_DATABASE_SERVER=server, QT_QPA_PLATFORM="offscreen"))
        check(out.returncode == 0, f"{program} on PostgreSQL:\n" + out.stdout[-4000:] + out.stderr[-2000:])


def sql(c, query):
    """Rows of a query on the cluster's database, each a list of texts."""
    out = subprocess.run(["psql", "-XAtq", "-F", "\t", c.database, "-c", query], capture_output=True, text=True,
                         timeout=WAIT, stdin=subprocess.DEVNULL)
    check(out.returncode == 0, f"psql: {out.stderr}")
    return [line.split("\t") for line in out.stdout.splitlines()]


def png(width, height, seed):
    """A PNG of width x height grey pixels (one of them `seed`): small to send, all of it to decode."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = b"\x00" + b"\x80" * (3 * width)
    deflate = zlib.compressobj(1)
    data = deflate.compress(b"\x00" + bytes([seed % 256]) + b"\x80" * (3 * width - 1))
    for _ in range(height - 1):
        data += deflate.compress(row)
    data += deflate.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))


def thumbnail_served(base, digest):
    try:
        with urllib.request.urlopen(f"{base}/thumbs/{digest}.jpg", timeout=WAIT) as r:
            return r.status == 200 and r.read(3) == b"\xff\xd8\xff"
    except urllib.error.HTTPError:
        return False


def job_of(c, digest):
    rows = sql(c, f"SELECT claimed_by, claims, done_by, made FROM thumbnail_jobs WHERE hash = '{digest}'")
    return rows[0] if rows else None


def picture_thumbnail_claimed_once(c):
    phone = Phone(c.url(0))
    picture = png(640, 480, random.getrandbits(8))
    digest = hashlib.sha256(picture).hexdigest()
    path = os.path.join(os.path.dirname(c.pgdata), f"picture-{digest[:8]}.png")
    with open(path, "wb") as f:
        f.write(picture)
    phone_sim(c.url(0), phone.devid, "photo", path)
    # The upload's answer waited for the thumbnail: the job is done by then, by one instance, once;
    # the other instances meanwhile looked for work every two seconds and found none to take.
    time.sleep(3)
    job = job_of(c, digest)
    check(job is not None, "no thumbnail job for the picture")
    claimed_by, claims, done_by, made = job
    check(claims == "1" and done_by == claimed_by and made == "1",
          f"the job was claimed {claims} times, by {claimed_by}, done by {done_by}, made {made}")
    for i in (1, 2):
        check(thumbnail_served(c.url(i), digest), f"the thumbnail is not served through instance {i}")


def thumbnail_job_of_a_killed_instance_is_done_by_another(c):
    victim, survivor = c.live()[0], c.live()[-1]
    check(victim != survivor, "fewer than two instances left for this case")
    phone = Phone(c.url(victim))
    # The instance must die with the job in hand: a picture big enough to take it a while to
    # decode, bigger again should this machine be quick enough to finish it before we look.
    for width in (5000, 7000, 7900):
        picture = png(width, width, random.getrandbits(8))
        digest = hashlib.sha256(picture).hexdigest()
        path = os.path.join(os.path.dirname(c.pgdata), f"picture-{digest[:8]}.png")
        with open(path, "wb") as f:
            f.write(picture)
        sender = subprocess.Popen([PHONE_SIM, "--service", c.url(victim), "--devid", phone.devid, "photo", path],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + WAIT
        job = None
        while time.time() < deadline:
            job = job_of(c, digest)
            if job and job[0]:
                break
            time.sleep(0.01)
        check(job and job[0], "the instance never claimed the thumbnail job")
        if job[2] == "":
            os.kill(c.instances[victim][1], signal.SIGKILL)
            sender.wait(timeout=WAIT)
            break
        sender.wait(timeout=WAIT)
    else:
        raise AssertionError("every picture was done before the instance could be killed with it in hand")
    first = job[0]
    wait_until(lambda: (job_of(c, digest) or [""] * 4)[2] != "", "nobody did the job the killed instance left")
    claimed_by, claims, done_by, made = job_of(c, digest)
    check(claims == "2" and done_by == claimed_by and done_by != first and made == "1",
          f"claimed {claims} times, first by {first}, done by {done_by}, made {made}")
    check(thumbnail_served(c.url(survivor), digest), "the thumbnail is not served")


CASES = [
    ("a send through every instance reaches a stream held on every other", send_reaches_every_other_instance),
    ("a receipt reaches a page waiting on another instance", receipt_reaches_a_page_on_another_instance),
    ("a third stream of a token closes the oldest wherever it is", third_stream_closes_the_oldest_wherever_it_is),
    ("chunks through two instances, downloaded through a third, are byte-equal",
     chunks_through_two_instances_download_through_a_third),
    ("a picture sent to one instance: its thumbnail job is claimed once, the thumbnail served by all",
     picture_thumbnail_claimed_once),
    ("two sweepers never run at once", two_sweepers_never_run_at_once),
    ("the service API tests pass on PostgreSQL", service_api_tests_on_postgres),
    ("kill -9 of the instance holding a phone: it reconnects and pulls, nothing lost or doubled",
     kill_the_instance_holding_a_phone),
    ("PostgreSQL restarted: instances listen again and their phones pull", postgres_restarted),
    ("wrong passwords spread round-robin are throttled as if sent to one", wrong_passwords_round_robin_are_throttled_as_one),
    ("behind HAProxy the guessing back-off counts for the client, and direct a made-up header is ignored",
     guesses_behind_the_proxy_count_for_the_client),
    # Kills a second instance; the phone's uploads are not held back by the guessing above.
    ("a thumbnail job left by a killed instance is done by another, once",
     thumbnail_job_of_a_killed_instance_is_done_by_another),
]


def main():
    wanted = sys.argv[2:]
    cluster = Cluster()
    failures = 0
    try:
        for name, case in CASES:
            if wanted and not any(w in case.__name__ for w in wanted):
                continue
            started = time.time()
            try:
                case(cluster)
                print(f"ok   {name} ({time.time() - started:.1f} s)", flush=True)
            except Exception as e:  # one failed row must not hide the others
                failures += 1
                print(f"FAIL {name}: {type(e).__name__}: {e}", flush=True)
    finally:
        cluster.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

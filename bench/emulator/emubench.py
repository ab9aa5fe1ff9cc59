#!/usr/bin/env python3
"""Helpers of bench/emulator_wrk.sh: seed, create, sample health, kill -9 under writes.

Talks only to the tess-emulator it is given on 127.0.0.1; every loop is bounded in count
and time.
"""
import http.client
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import urllib.parse


def conn(url):
    u = urllib.parse.urlparse(url)
    return http.client.HTTPConnection(u.hostname, u.port, timeout=30)


def model(i):
    return {"modelMetaData": {"name": "model-%06d" % i, "type": "PYTHON3",
                              "description": "bench model %d" % i}, "modelAssets": None}


def seed(url, n):
    """Replaces the state with n stored models (in random name order) in one import."""
    c = conn(url)
    c.request("GET", "/emulator/state")
    state = json.loads(c.getresponse().read())
    order = list(range(n))
    random.Random(7).shuffle(order)
    stamp = "2026-01-01T00:00:00.000Z"
    state["storedModels"] = [dict(model(i), id="%08x-0000-4000-8000-%012x" % (i, i), createdDate=stamp,
                                  lastModifiedDate=stamp, version=0) for i in order]
    body = json.dumps(state).encode()
    t0 = time.monotonic()
    c.request("PUT", "/emulator/state", body, {"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    if r.status != 204:
        sys.exit("seed: import answered %d" % r.status)
    print("seeded %d models (%.1f MB of JSON) in %.2f s" % (n, len(body) / 1e6, time.monotonic() - t0))


def create(url, n, threads):
    """POSTs n models over `threads` keep-alive connections; prints the time taken."""
    left = [n]
    lock = threading.Lock()
    failures = [0]

    def work():
        c = conn(url)
        while True:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
                i = left[0]
            c.request("POST", "/model-manage/api/storedModels", json.dumps(model(i)),
                      {"Content-Type": "application/json"})
            r = c.getresponse()
            r.read()
            if r.status != 201:
                failures[0] += 1

    t0 = time.monotonic()
    ts = [threading.Thread(target=work) for _ in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    dt = time.monotonic() - t0
    print("created %d models in %.2f s (%.0f/s), %d failed" % (n, dt, n / dt, failures[0]))


def health(url, seconds, out):
    """Times a health check every 100 ms on fresh connections; writes the worst and p99 (ms)."""
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.monotonic()
        try:
            c = conn(url)
            c.request("GET", "/model-manage/actuator/health")
            c.getresponse().read()
            c.close()
            times.append((time.monotonic() - t0) * 1000)
        except OSError:
            times.append(float("inf"))
        time.sleep(0.1)
    times.sort()
    with open(out, "w") as f:
        f.write("%.1f %.1f %d\n" % (times[-1], times[int(len(times) * 0.99) - 1] if times else 0, len(times)))


def start(binary, data):
    p = subprocess.Popen([binary, "--port", "0", "--runtime-port", "0", "--data", data],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    if not line.startswith("platform "):
        sys.exit("emulator did not start: " + p.stderr.read())
    p.stdout.readline()
    return p, line.split()[1]


def killtest(binary, data, seconds):
    """Writes from 8 connections, kill -9 the emulator, restarts it and checks that every
    acknowledged model is there."""
    p, url = start(binary, data)
    acked = []
    lock = threading.Lock()
    stop = [False]

    def work(k):
        c = conn(url)
        i = 0
        while not stop[0]:
            i += 1
            try:
                c.request("POST", "/model-manage/api/storedModels", json.dumps(model(k * 1000000 + i)),
                          {"Content-Type": "application/json"})
                r = c.getresponse()
                body = r.read()
            except OSError:
                return
            if r.status == 201:
                with lock:
                    acked.append(json.loads(body)["id"])

    ts = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in ts:
        t.start()
    time.sleep(seconds)
    os.kill(p.pid, signal.SIGKILL)
    p.wait()
    stop[0] = True
    for t in ts:
        t.join()
    with lock:
        ids = list(acked)
    p, url = start(binary, data)
    c = conn(url)
    missing = 0
    for i in ids:
        c.request("GET", "/model-manage/api/storedModels/" + i)
        r = c.getresponse()
        r.read()
        if r.status != 200:
            missing += 1
    c.request("GET", "/model-manage/api/storedModels/search/countByIdNotNull")
    count = int(c.getresponse().read())
    p.send_signal(signal.SIGTERM)
    p.wait()
    print("kill -9 after %.0f s of writes: %d acknowledged, %d missing after restart, %d stored" %
          (seconds, len(ids), missing, count))
    return 1 if missing else 0


def main():
    cmd = sys.argv[1]
    if cmd == "seed":
        seed(sys.argv[2], int(sys.argv[3]))
    elif cmd == "create":
        create(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif cmd == "health":
        health(sys.argv[2], float(sys.argv[3]), sys.argv[4])
    elif cmd == "killtest":
        sys.exit(killtest(sys.argv[2], sys.argv[3], float(sys.argv[4])))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()

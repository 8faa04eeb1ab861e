#!/usr/bin/env python3
"""The Python peer of the transport benchmark: the same requests as the
library's runs, through http.client with one keep-alive connection per
thread (http.client connections are not shared between threads), each
answer parsed with json. A 429 or 503 is asked again after its Retry-After
(seconds or an HTTP date) or a 0.5 s backoff, at most 3 attempts in all.

usage: peer_transport.py PORT CA_FILE PATHS_FILE THREADS

Prints one JSON object: requests, failed, wall_s, retries.
"""
import email.utils
import http.client
import json
import queue
import ssl
import sys
import threading
import time

ATTEMPTS = 3


def retry_wait(value, attempt):
    if value:
        if value.strip().isdigit():
            return float(value)
        when = email.utils.parsedate_to_datetime(value)
        if when is not None:
            return max(0.0, when.timestamp() - time.time())
    return 0.5 * 2 ** attempt


def main():
    port, ca_file, paths_file, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    with open(paths_file, encoding="utf-8") as f:
        paths = [line.strip() for line in f if line.strip()]
    # Timed from the CA store on, which the library's runs pay for too.
    start = time.monotonic()
    context = ssl.create_default_context(cafile=ca_file)
    work = queue.Queue()
    for p in paths:
        work.put(p)
    lock = threading.Lock()
    totals = {"failed": 0, "retries": 0}

    def worker():
        conn = http.client.HTTPSConnection("127.0.0.1", int(port), context=context, timeout=10)
        failed = retries = 0
        while True:
            try:
                path = work.get_nowait()
            except queue.Empty:
                break
            for attempt in range(ATTEMPTS):
                try:
                    conn.request("GET", path)
                    answer = conn.getresponse()
                    body = answer.read()
                except (OSError, http.client.HTTPException):
                    conn.close()
                    if attempt + 1 == ATTEMPTS:
                        failed += 1
                        break
                    retries += 1
                    continue
                if answer.status in (429, 503) and attempt + 1 < ATTEMPTS:
                    retries += 1
                    time.sleep(retry_wait(answer.getheader("Retry-After"), attempt))
                    continue
                if answer.status != 200:
                    failed += 1
                else:
                    json.loads(body)
                break
        conn.close()
        with lock:
            totals["failed"] += failed
            totals["retries"] += retries

    pool = [threading.Thread(target=worker) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    wall = time.monotonic() - start
    print(json.dumps({"requests": len(paths), "failed": totals["failed"], "wall_s": round(wall, 4),
                      "retries": totals["retries"]}))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The floor for the header-page benchmark: the same commands sent by Python's minimal imaplib.
usage: imaplib_floor.py HOST PORT CAFILE USER PASSWORD RUNS ITEMS; prints the median and p95 in
ms. ITEMS is the list of FETCH items the client sends for a page."""
import imaplib
import ssl
import statistics
import sys
import time

host, port, cafile, user, password, runs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6])
items = sys.argv[7]
context = ssl.create_default_context(cafile=cafile)
imap = imaplib.IMAP4_SSL(host, port, ssl_context=context)
imap.login(user, password)
typ, data = imap.select("INBOX")
exists = int(data[0])
newest = "%d:%d" % (max(1, exists - 49), exists)
times = []
for _ in range(runs):
    start = time.perf_counter()
    imap.fetch(newest, items)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print("%.2f %.2f %d" % (statistics.median(times), times[int(len(times) * 0.95) - 1], exists))
imap.logout()

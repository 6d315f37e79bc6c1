#!/usr/bin/env python3
"""The engine output line parser written plainly in Python with `re`, as the peer the console's
parser is measured against: the same patterns, matched in the same order on the same lines, and the
same fields read from them into a 29-key record.

Usage: parse_baseline.py LINES_FILE [--report-interval N] [--rounds N]
Reads the file as UTF-8 text with its line ends kept (one engine output line per line), parses every
line, and prints one JSON object per round: lines, records, interval and clock-sync records, and the
seconds and lines per second of the parsing alone (reading the file is not timed), both by processor
time (as Google Benchmark counts the C++ side) and by the wall clock.
"""

import argparse
import json
import re
import sys
import time

# The stream group also takes iPerf 2's full-duplex rows "[FD1]" and its starred rows "[ *1]", as
# the console's own pattern does.
INTERVAL_RE = re.compile(
    r"^\s*\[\s*(?P<stream>SUM|FD\d+|\*?\d+)\](?:\[(?P<direction>[^]]+)\])?\s+(?P<start>\d+(?:\.\d+)?)\s*-\s*"
    r"(?P<end>\d+(?:\.\d+)?)\s+sec\s+(?P<transfer>\d+(?:\.\d+)?)\s+(?P<transfer_unit>[KMG]?Bytes?)\s+"
    r"(?P<bandwidth>\d+(?:\.\d+)?)\s+(?P<bandwidth_unit>[KMG]?bits/sec)(?P<rest>.*)$",
    re.IGNORECASE,
)
LOSS_RE = re.compile(r"(?P<lost>\d+)\s*/\s*(?P<total>\d+)\s*\((?P<pct>\d+(?:\.\d+)?)%\)")
JITTER_RE = re.compile(r"(?P<jitter>\d+(?:\.\d+)?)\s+ms\s+\d+\s*/\s*\d+\s*\(")
PPS_RE = re.compile(r"(?P<pps>\d+(?:\.\d+)?)\s+pps", re.IGNORECASE)
RTT_US_RE = re.compile(r"/(?P<rtt>\d+(?:\.\d+)?)(?:\([^)]*\))?\s+us", re.IGNORECASE)
RTT_MS_RE = re.compile(r"(?P<rtt>\d+(?:\.\d+)?)\s+ms", re.IGNORECASE)
RPS_RE = re.compile(r"(?P<rps>\d+(?:\.\d+)?)\s+rps", re.IGNORECASE)
TCP_RETR_CWND_RE = re.compile(
    r"^\s*(?P<retrans>\d+)\s+(?P<cwnd>\d+(?:\.\d+)?)\s+(?P<cwnd_unit>[KMG]?Bytes?)\b", re.IGNORECASE
)
LATENCY_QUAD_RE = re.compile(
    r"(?P<mean>\d+(?:\.\d+)?)\s*/\s*(?P<min>\d+(?:\.\d+)?)\s*/\s*(?P<max>\d+(?:\.\d+)?)\s*/\s*"
    r"(?P<stdev>\d+(?:\.\d+)?)\s+ms",
    re.IGNORECASE,
)
CLOCK_SYNC_ERROR_RE = re.compile(r"Clock sync error count\s*=\s*(\d+)", re.IGNORECASE)
ROLE_RE = re.compile(r"\b(sender|receiver)\b", re.IGNORECASE)

# The parse time is taken once, as the C++ benchmark passes one fixed time to every call.
PARSED_AT = "2026-12-26T12:00:00.123456Z"


def unit_to_bytes(value, unit):
    unit = unit.lower()
    if unit.startswith("k"):
        return value * 1024.0
    if unit.startswith("m"):
        return value * 1048576.0
    if unit.startswith("g"):
        return value * 1073741824.0
    return value * 1.0


def bandwidth_to_bps(value, unit):
    unit = unit.lower()
    if unit.startswith("k"):
        return value * 1000.0
    if unit.startswith("m"):
        return value * 1000000.0
    if unit.startswith("g"):
        return value * 1000000000.0
    return value * 1.0


def parse_iperf_line(line, report_interval=1.0):
    match = INTERVAL_RE.match(line)
    if not match:
        clock = CLOCK_SYNC_ERROR_RE.search(line)
        if not clock:
            return None
        return {
            "timestamp_utc": PARSED_AT, "engine": None, "direction_label": "", "stream": "",
            "interval_start_s": None, "interval_end_s": None, "interval_duration_s": None,
            "transfer_bytes": None, "bandwidth_bps": None, "bandwidth_mbps": None, "jitter_ms": None,
            "lost_packets": None, "total_packets": None, "loss_percent": None, "pps": None, "rtt_ms": None,
            "latency_mean_ms": None, "latency_min_ms": None, "latency_max_ms": None, "latency_stdev_ms": None,
            "rps": None, "retransmits": None, "cwnd_bytes": None, "clock_sync_errors": int(clock.group(1)),
            "is_summary": False, "transfer_value_text": None, "transfer_unit_text": None, "summary_role": None,
            "raw_line": line.rstrip(),
        }

    start = float(match.group("start"))
    end = float(match.group("end"))
    duration = end - start if end - start > 0.0 else 0.0
    transfer = match.group("transfer")
    transfer_unit = match.group("transfer_unit")
    bits_per_second = bandwidth_to_bps(float(match.group("bandwidth")), match.group("bandwidth_unit"))
    rest = match.group("rest")

    loss = LOSS_RE.search(rest)
    jitter = JITTER_RE.search(rest)
    pps = PPS_RE.search(rest)
    rtt_us = RTT_US_RE.search(rest)
    latency = LATENCY_QUAD_RE.search(rest)
    rps = RPS_RE.search(rest)
    retransmits = TCP_RETR_CWND_RE.search(rest)

    rtt_ms = None
    if rtt_us:
        rtt_ms = float(rtt_us.group("rtt")) / 1000.0
    elif rps:
        in_ms = RTT_MS_RE.findall(rest)
        if in_ms:
            rtt_ms = float(in_ms[-1])

    role = ROLE_RE.search(rest)
    return {
        "timestamp_utc": PARSED_AT,
        "engine": None,
        "direction_label": match.group("direction") or "",
        "stream": match.group("stream"),
        "interval_start_s": start,
        "interval_end_s": end,
        "interval_duration_s": duration,
        "transfer_bytes": round(unit_to_bytes(float(transfer), transfer_unit), 3),
        "bandwidth_bps": round(bits_per_second, 3),
        "bandwidth_mbps": round(bits_per_second / 1000000.0, 6),
        "jitter_ms": float(jitter.group("jitter")) if jitter else None,
        "lost_packets": int(loss.group("lost")) if loss else None,
        "total_packets": int(loss.group("total")) if loss else None,
        "loss_percent": float(loss.group("pct")) if loss else None,
        "pps": float(pps.group("pps")) if pps else None,
        "rtt_ms": rtt_ms,
        "latency_mean_ms": float(latency.group("mean")) if latency else None,
        "latency_min_ms": float(latency.group("min")) if latency else None,
        "latency_max_ms": float(latency.group("max")) if latency else None,
        "latency_stdev_ms": float(latency.group("stdev")) if latency else None,
        "rps": float(rps.group("rps")) if rps else None,
        "retransmits": int(retransmits.group("retrans")) if retransmits else None,
        "cwnd_bytes": round(unit_to_bytes(float(retransmits.group("cwnd")), retransmits.group("cwnd_unit")), 3)
        if retransmits
        else None,
        "clock_sync_errors": None,
        "is_summary": start == 0.0 and duration > max(report_interval * 1.5, 1.5),
        "transfer_value_text": transfer,
        "transfer_unit_text": transfer_unit,
        "summary_role": role.group(1).lower() if role else None,
        "raw_line": line.rstrip(),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lines_file")
    parser.add_argument("--report-interval", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=1)
    arguments = parser.parse_args()
    # Only a line feed ends a line, as in the C++ benchmark's reading of the same file.
    with open(arguments.lines_file, encoding="utf-8", errors="replace", newline="") as source:
        lines = [line + "\n" for line in source.read().split("\n")]
    if lines and lines[-1] == "\n":
        lines.pop()
    for _ in range(arguments.rounds):
        records = interval = clock = 0
        began = time.perf_counter()
        began_processor = time.process_time()
        for line in lines:
            record = parse_iperf_line(line, arguments.report_interval)
            if record is not None:
                records += 1
                if record["stream"]:
                    interval += 1
                else:
                    clock += 1
        processor_seconds = time.process_time() - began_processor
        seconds = time.perf_counter() - began
        print(json.dumps({"lines": len(lines), "records": records, "interval_records": interval,
                          "clock_sync_records": clock, "processor_seconds": processor_seconds,
                          "lines_per_second": len(lines) / processor_seconds, "wall_seconds": seconds,
                          "wall_lines_per_second": len(lines) / seconds}))
        sys.stdout.flush()


if __name__ == "__main__":
    main()

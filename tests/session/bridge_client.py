#!/usr/bin/env python3
"""A script that drives the supply through the program's bridge with PyVISA
(pyvisa-py backend), as an operator's test script would. Exits 0 when every
answer belongs to its own query; prints what went wrong otherwise.

    bridge_client.py PORT [QUERIES]
"""
import sys
import threading

import pyvisa


def open_client(rm, port):
    inst = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                            read_termination="\n", write_termination="\n")
    inst.timeout = 10000
    return inst


def expect_volt(answer, volt, what):
    try:
        got = float(answer)
    except ValueError:
        raise AssertionError(f"{what}: answer {answer!r} is not a number")
    if abs(got - volt) > 1e-6:
        raise AssertionError(f"{what}: asked for {volt}, answer {answer!r}")


def run_queries(inst, base, count, tag):
    # Joined lines: the set and its read-back travel as one line, so the
    # answer names the value this client set, whatever the other client does.
    for i in range(count):
        volt = round(base + i * 0.001, 3)
        expect_volt(inst.query(f"sour:volt {volt:.3f};sour:volt?"), volt, f"{tag} query {i}")


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rm = pyvisa.ResourceManager("@py")
    a = open_client(rm, port)

    idn = a.query("*IDN?")
    if "DELTA" not in idn.upper():
        raise AssertionError(f"*IDN? answered {idn!r}")

    # Distinct voltages, each set by a command line and read back by a query.
    for volt in (1.5, 3.25, 7.0, 12.125):
        a.write(f"sour:volt {volt}")
        expect_volt(a.query("sour:volt?"), volt, f"read back of {volt}")

    # Answers that differ, each belonging to its own query.
    run_queries(a, 1.0, count, "client A")

    # Two clients at once.
    b = open_client(rm, port)
    errors = []

    def worker(inst, base, tag):
        try:
            run_queries(inst, base, count // 2, tag)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(f"{tag}: {e}")

    threads = [threading.Thread(target=worker, args=(a, 2.0, "client A")),
               threading.Thread(target=worker, args=(b, 4.0, "client B"))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise AssertionError("; ".join(errors))

    a.close()
    b.close()
    rm.close()
    print("bridge client: all answers matched their queries")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as e:
        print(f"bridge client: {e}", file=sys.stderr)
        sys.exit(1)

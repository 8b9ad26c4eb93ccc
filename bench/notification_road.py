"""How long the notification road takes, beside the floor of a bare socket.

Three measures, each as the median of interleaved rounds:

  import     `import orvik` in a fresh interpreter, beside a fresh interpreter
             that imports nothing;
  latency    from the fake service writing one notification to the
             application's callback (stream read, native parse, acknowledgement
             round trip, callback), beside one thread handing the same bytes to
             Python through a bare loopback socket;
  rate       notifications per second through one stream for a burst, beside
             the same bytes through the bare socket.

Run with PYTHONPATH holding the built module, python/ and examples/.

With `--compare OLD NEW`, two builds are measured instead, each a PYTHONPATH
as above: child processes of this script alternate between them (in the order
OLD NEW NEW OLD, repeated), each child measuring a few rounds with its own
module, example application and fake service, and the table gives each
measure's median over all of a build's rounds and their ratio. The floors are
left out there; the script's own PYTHONPATH still needs one of the builds.
"""

import argparse
import json
import logging
import os
import queue
import socket
import statistics
import subprocess
import sys
import threading
import time

from orvik.client.base.instrumentation import Instrumentation
from orvik.client.base.location import LogLevel
from orvik.client.base.logging import Logger
from orvik.client.proto.status_proto import Status

import notification_client
from testing import fake_messaging_service as fake

_WAIT_SECONDS = 30


def time_fresh_interpreter(code):
    start = time.perf_counter()
    subprocess.run([sys.executable, "-c", code], check=True, env=os.environ)
    return time.perf_counter() - start


class BareSocket:
    """A writer thread takes frames from a queue and sends them over loopback
    TCP; the caller reads them in Python."""

    def __init__(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.reader = socket.create_connection(listener.getsockname())
        self._writer, _ = listener.accept()
        listener.close()
        self._frames = queue.Queue()
        self._thread = threading.Thread(target=self._write, daemon=True)
        self._thread.start()

    def _write(self):
        while True:
            frame = self._frames.get()
            if frame is None:
                return
            self._writer.sendall(frame)

    def carry(self, frames):
        """Seconds from handing the frames to the writer until Python holds
        all their bytes."""
        total = sum(len(frame) for frame in frames)
        start = time.perf_counter()
        for frame in frames:
            self._frames.put(frame)
        received = 0
        while received < total:
            received += len(self.reader.recv(1 << 16))
        return time.perf_counter() - start

    def close(self):
        self._frames.put(None)
        self._thread.join(timeout=5)
        self.reader.close()
        self._writer.close()


class Road:
    """The example application connected to the fake service."""

    def __init__(self, service, transport):
        self.service = service
        self.transport = transport
        self._arrived = threading.Condition()
        self._count = 0
        self.client = notification_client.NotificationClient(
            service.base_uri, transport, on_event=self._on_event).start()
        if not self.client.wait_for(
                lambda events: ("connection", Status.SUCCESS) in events, _WAIT_SECONDS):
            raise RuntimeError("the %s transport did not connect" % transport)

    def _on_event(self, event):
        if event[0] == "notification":
            with self._arrived:
                self._count += 1
                self._arrived.notify_all()

    def carry(self, count):
        """Seconds from pushing `count` notifications until the last callback."""
        with self._arrived:
            target = self._count + count
        start = time.perf_counter()
        for _ in range(count):
            self.service.push("Quilby", version=41, transport=self.transport)
        with self._arrived:
            if not self._arrived.wait_for(lambda: self._count >= target, _WAIT_SECONDS):
                raise RuntimeError("notifications went missing")
        return time.perf_counter() - start

    def close(self):
        self.client.stop()


def frame_of(transport):
    """The bytes one notification puts on the wire, chunk framing included."""
    record = (fake.stream_record({"message_id": "m1", "from": "Quilby",
                                  "data": {"version": "41"}})
              if transport == "stream"
              else fake.downstream_field("m1", "Quilby", {"version": "41"}))
    return b"%x\r\n%s\r\n" % (len(record), record)


def interleaved_samples(rounds, road, floor):
    road_samples, floor_samples = [], []
    for _ in range(rounds):
        road_samples.append(road())
        floor_samples.append(floor())
    return road_samples, floor_samples


def shown(unit, seconds, burst):
    """A median in seconds as the table shows it; a rate is notifications per
    second through a burst."""
    if unit == "rate":
        return "%.0f" % (burst / seconds)
    return "%.1f ms" % (seconds * 1e3) if unit == "ms" else "%.0f us" % (seconds * 1e6)


def measure(args):
    """Returns {measure: (unit, road samples, floor samples)}, every sample in
    seconds (see `shown`)."""
    logging.basicConfig(level=logging.WARNING)
    provider = notification_client.LoggingProvider()
    Instrumentation.Initialize(provider)
    Logger.SetSeverity(LogLevel.kError)

    measures = {}
    measures["import orvik, fresh interpreter"] = ("ms",) + interleaved_samples(
        args.rounds, lambda: time_fresh_interpreter("import orvik"),
        lambda: time_fresh_interpreter("pass"))

    floor = BareSocket()
    try:
        with fake.FakeMessagingService(max_stream_seconds=600) as service:
            for transport in args.transport or ["stream", "connection"]:
                road = Road(service, transport)
                try:
                    frame = frame_of(transport)
                    measures["latency, %s" % transport] = ("us",) + interleaved_samples(
                        args.rounds, lambda: road.carry(1), lambda: floor.carry([frame]))
                    measures["notifications/s, %s" % transport] = (
                        ("rate",) + interleaved_samples(
                            args.rounds, lambda: road.carry(args.burst),
                            lambda: floor.carry([frame] * args.burst)))
                finally:
                    road.close()
    finally:
        floor.close()
        Instrumentation.Cleanup()
    return measures


def print_against_floor(measures, burst):
    print("%-34s %14s %14s %10s" % ("measure (median)", "road", "floor", "ratio"))
    for name, (unit, road, floor) in measures.items():
        road_median, floor_median = statistics.median(road), statistics.median(floor)
        print("%-34s %14s %14s %9.1fx" % (name, shown(unit, road_median, burst),
                                          shown(unit, floor_median, burst),
                                          road_median / floor_median))


def compare(args):
    """Alternates children measuring the two builds; prints the medians of
    each build's pooled road samples and new/old (of rates, for a rate)."""
    child = [sys.executable, os.path.abspath(__file__), "--samples",
             "--rounds", str(args.rounds), "--burst", str(args.burst)]
    for transport in args.transport or []:
        child += ["--transport", transport]
    builds = {"old": args.compare[0], "new": args.compare[1]}
    pooled = {"old": {}, "new": {}}
    for run in range(args.runs):
        for build in ("old", "new") if run % 2 == 0 else ("new", "old"):
            output = subprocess.run(child, check=True, stdout=subprocess.PIPE,
                                    env=dict(os.environ, PYTHONPATH=builds[build])).stdout
            for name, (unit, samples) in json.loads(output).items():
                pooled[build].setdefault(name, (unit, []))[1].extend(samples)

    print("%d runs of %d rounds each, burst %d" % (args.runs, args.rounds, args.burst))
    print("%-34s %14s %14s %10s" % ("measure (median)", "old", "new", "new/old"))
    for name, (unit, old) in pooled["old"].items():
        new = pooled["new"][name][1]
        old_median, new_median = statistics.median(old), statistics.median(new)
        ratio = old_median / new_median if unit == "rate" else new_median / old_median
        print("%-34s %14s %14s %10.3f" % (name, shown(unit, old_median, args.burst),
                                          shown(unit, new_median, args.burst), ratio))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--burst", type=int, default=200)
    parser.add_argument("--quick", action="store_true", help="a short run for CI")
    parser.add_argument("--transport", action="append", choices=["stream", "connection"],
                        help="measure only this transport (repeatable)")
    parser.add_argument("--compare", nargs=2, metavar=("OLD", "NEW"),
                        help="measure two builds, each a PYTHONPATH, in alternating children")
    parser.add_argument("--runs", type=int, default=8,
                        help="children per build with --compare")
    parser.add_argument("--samples", action="store_true",
                        help="print the road samples as JSON (what --compare's children do)")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.burst, args.runs = 3, 20, 2

    if args.compare:
        compare(args)
        return 0
    measures = measure(args)
    if args.samples:
        print(json.dumps({name: (unit, road) for name, (unit, road, _) in measures.items()}))
    else:
        print_against_floor(measures, args.burst)
    return 0


if __name__ == "__main__":
    sys.exit(main())

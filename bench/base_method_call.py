"""What a native delegate event costs when Python calls it, beside a plain
Python method call.

The event is called from a Python function of the same name whose first
argument is the delegate, the shape of an HTTP client that forwards each
event to the native delegate from a method named after it: the bound base
method must reach the native delegate's own method, not take the call for an
override calling its base, at a cost that does not grow with the caller. The
anchor makes the same calls on a plain Python object whose method does
nothing. Each row runs both in interleaved rounds and compares the medians;
the second row gives the callers forty more locals.

Run with PYTHONPATH holding the built module: the native delegate comes from
the test build beside it (python-testing/, as the Python tests use).
"""

import argparse
import importlib.util
import os
import statistics
import sys
import time


def _import_test_build():
    shipped = os.path.dirname(importlib.util.find_spec("orvik").origin)
    sys.path.insert(0, os.path.join(os.path.dirname(shipped), "python-testing"))
    import orvik  # noqa: F401  (the test build, which registers orvik_testing)
    import orvik_testing
    return orvik_testing


class PlainDelegate:
    def OnResponseCodeReceived(self, code):
        pass


def OnResponseCodeReceived(delegate, calls):
    for _ in range(calls):
        delegate.OnResponseCodeReceived(200)


def OnResponseCodeReceivedWithLocals(delegate, calls):
    (a00, a01, a02, a03, a04, a05, a06, a07, a08, a09,
     a10, a11, a12, a13, a14, a15, a16, a17, a18, a19,
     a20, a21, a22, a23, a24, a25, a26, a27, a28, a29,
     a30, a31, a32, a33, a34, a35, a36, a37, a38, a39) = range(40)
    for _ in range(calls):
        delegate.OnResponseCodeReceived(200)


# Named as the event, so that a check of the caller's frame takes it for
# the event's own method.
OnResponseCodeReceivedWithLocals.__code__ = (
    OnResponseCodeReceivedWithLocals.__code__.replace(
        co_name="OnResponseCodeReceived"))


def per_call_seconds(caller, delegate, calls):
    start = time.perf_counter()
    caller(delegate, calls)
    return (time.perf_counter() - start) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=31)
    parser.add_argument("--calls", type=int, default=100000)
    parser.add_argument("--quick", action="store_true", help="a short run for CI")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.calls = 3, 1000

    native = _import_test_build()
    delegate, log = native.make_delegate(b"")
    plain = PlainDelegate()
    rows = []
    for name, caller in (("native event, same-named caller", OnResponseCodeReceived),
                         ("the same, caller with 40 locals",
                          OnResponseCodeReceivedWithLocals)):
        event, anchor = [], []
        for _ in range(args.rounds):
            event.append(per_call_seconds(caller, delegate, args.calls))
            anchor.append(per_call_seconds(caller, plain, args.calls))
        rows.append((name, statistics.median(event), statistics.median(anchor)))
    if log.code != 200:
        raise RuntimeError("the native delegate did not hear the event")

    print("%-34s %10s %16s %8s" % ("per call (median)", "event", "Python method", "ratio"))
    for name, event, anchor in rows:
        print("%-34s %7.0f ns %13.0f ns %7.2fx" % (name, event * 1e9, anchor * 1e9,
                                                  event / anchor))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What native code reports through sys.unraisablehook, as a test sees it.

pytest puts a hook of its own in place for each phase of a test, so a test
installs this one inside its body."""

import contextlib
import sys


@contextlib.contextmanager
def unraisable_reports():
    """Yields a list that gets (exception, object) for each report made
    while the block runs, on any thread; the hook before it is put back."""
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_value, report.object))
    try:
        yield reports
    finally:
        sys.unraisablehook = previous

"""orvik.client.base.logging: the logger's accepted severity.

A native log site keeps the threshold it had when first reached, so each
case runs in a fresh interpreter whose sites have not been reached yet."""

import textwrap

import pytest

from conftest import run_python
from orvik.client.base.logging import Logger

PROVIDER = """
import orvik, orvik_testing
from orvik.client.base.instrumentation import Instrumentation, \\
    InstrumentationProvider
from orvik.client.base.location import LogLevel
from orvik.client.base.logging import Logger

class Lines(InstrumentationProvider):
    def Log(self, log_level, line):
        print(log_level.name, line.rsplit(b" ", 1)[-1].decode())

provider = Lines()
Instrumentation.Initialize(provider)
"""


def run(code):
    result = run_python(PROVIDER + textwrap.dedent(code))
    assert result.returncode == 0, result.stderr
    return result


def test_set_severity_drops_lines_below_it():
    result = run("""
        Logger.SetSeverity(LogLevel.kError)
        for level in (LogLevel.kFine, LogLevel.kInfo, LogLevel.kError):
            orvik_testing.log(level, level.name)
        """)
    assert result.stdout.splitlines() == ["kError kError"]


def test_set_severity_refuses_an_integer_and_keeps_the_severity():
    result = run("""
        try:
            Logger.SetSeverity(2)
        except TypeError:
            print("refused")
        orvik_testing.log(LogLevel.kInfo, "kept")
        """)
    assert result.stdout.splitlines() == ["refused", "kInfo kept"]


def test_set_severity_after_cleanup_warns_and_raises_nothing():
    result = run("""
        Instrumentation.Cleanup()
        Logger.SetSeverity(LogLevel.kError)
        print("done")
        """)
    assert result.stdout.splitlines() == ["done"]
    assert "used after Cleanup" in result.stderr


def test_logger_has_no_constructor():
    with pytest.raises(TypeError, match="No constructor defined!"):
        Logger()

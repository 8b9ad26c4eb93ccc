"""orvik.client.base.location: LogLevel and Location."""

import orvik_testing as native
import pytest

from orvik.client.base import location as location_module
from orvik.client.base.location import Location, LogLevel


def test_log_levels_in_order():
    assert [(name, int(level)) for name, level in
            LogLevel.__members__.items()] == [
        ("kFine", 0), ("kInfo", 1), ("kError", 2), ("kNone", 3),
        ("kUnassigned", 4)]
    assert not hasattr(location_module, "kInfo")


def test_log_levels_compare_only_with_log_levels():
    assert int(LogLevel.kError) == 2
    assert LogLevel.kError != 2
    assert LogLevel(2) == LogLevel.kError
    unnamed = LogLevel(7)
    assert unnamed.name == "???"
    assert int(unnamed) == 7


@pytest.mark.parametrize("argument", ["1", 1.5, 2**31])
def test_log_level_refuses_what_is_not_a_32_bit_integer(argument):
    with pytest.raises(TypeError):
        LogLevel(argument)


def test_location_reads_as_text():
    texts = [location.ToString() for location in native.sample_locations()]
    assert texts == ["task_runner:44:Run", "task_runner:-1:Run", ""]


def test_python_cannot_make_a_location():
    with pytest.raises(TypeError,
                       match="orvik.client.base.location.Location: "
                             "No constructor defined!"):
        Location()


def test_to_string_takes_no_argument():
    with pytest.raises(TypeError):
        native.sample_locations()[0].ToString(1)

"""orvik.client.proto.field_event_proto: FieldEvent values without names."""

import copy
import pickle

import pytest

from orvik.client.proto.field_event_proto import FieldEvent


def test_compares_and_hashes_as_its_integer():
    event = FieldEvent(7)
    assert event == 7 and event == FieldEvent(7)
    assert event != 8 and event != None  # noqa: E711
    assert hash(event) == hash(7)
    assert int(event) == 7


@pytest.mark.parametrize("value", [1, 99])
def test_values_outside_the_native_enumeration_are_accepted(value):
    assert int(FieldEvent(value)) == value


def test_has_no_named_members():
    assert FieldEvent.__members__ == {}
    assert repr(FieldEvent(3)).startswith("<FieldEvent.???")
    assert FieldEvent(3).name == "???"
    assert FieldEvent.__doc__.startswith(
        "Supported orvik timing events (timing metrics) used by orvik to "
        "report application metrics to the application.")


def test_state_is_the_integer():
    assert FieldEvent(3).__getstate__() == 3


@pytest.mark.parametrize("value", [1.5, "3", 2**31])
def test_refuses_what_is_not_a_32_bit_integer(value):
    with pytest.raises(TypeError):
        FieldEvent(value)


def test_setstate_replaces_the_value_of_a_live_object():
    event = FieldEvent(3)
    event.__setstate__(9)
    assert event.__getstate__() == 9 and event == 9


def test_pickles_and_copies_by_value():
    event = FieldEvent(5)
    assert pickle.loads(pickle.dumps(event)) == 5
    duplicate = copy.copy(event)
    duplicate.__setstate__(6)
    assert (event, duplicate) == (5, 6)

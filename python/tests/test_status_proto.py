"""orvik.client.proto.status_proto: the Status enumeration."""

import pytest

from orvik.client.proto import status_proto
from orvik.client.proto.status_proto import Status

NAMED = [
    ("SUCCESS", 1),
    ("UNAVAILABLE_WHILE_OFFLINE", 2),
    ("AUTH_ERROR", 4),
    ("CANCELLED", 8),
    ("TEMPORARILY_UNAVAILABLE", 10),
    ("INVALID_ARGUMENT", 14),
    ("NETWORK_TRANSPORT_ERROR", 58),
    ("TIMEOUT_EXCEEDED", 86),
]


def test_members_in_order_with_their_values():
    assert [(name, int(member)) for name, member in
            Status.__members__.items()] == NAMED
    for name, value in NAMED:
        assert repr(getattr(Status, name)) == "<Status.%s: %d>" % (name, value)


def test_members_are_not_copied_into_the_submodule():
    assert not hasattr(status_proto, "SUCCESS")


def test_compares_and_hashes_as_its_integer():
    assert Status.NETWORK_TRANSPORT_ERROR == 58
    assert Status.SUCCESS != None  # noqa: E711
    assert Status.SUCCESS != "1"
    made = Status(86)
    assert made == Status.TIMEOUT_EXCEEDED
    assert made is not Status.TIMEOUT_EXCEEDED
    assert {Status.AUTH_ERROR: "a"}[4] == "a"
    assert {4: "a"}[Status.AUTH_ERROR] == "a"


def test_unnamed_values_are_full_values():
    status = Status(3)
    assert status.name == "???"
    assert repr(status).startswith("<Status.???")
    assert int(status) == 3
    assert status == 3


@pytest.mark.parametrize("argument", ["1", 1.5, 2**31])
def test_refuses_what_is_not_a_32_bit_integer(argument):
    with pytest.raises(TypeError):
        Status(argument)

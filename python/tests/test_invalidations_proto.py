"""orvik.client.proto.invalidations_proto: the stored credentials' types."""

import pytest

from orvik.client.proto import invalidations_proto
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.invalidations.rlx import RlxAuthData

# A token with value "abc" and creation time 5, in wire format.
TOKEN_BYTES = b"\x0a\x03abc\x10\x05"


def test_module_and_enumeration():
    assert invalidations_proto.__doc__ == "invalidations.proto.h bindings."
    assert int(RlxImplementationType.ZPM_STREAM) == 1
    assert int(RlxImplementationType.ZPM_CONNECTION) == 2
    assert not hasattr(invalidations_proto, "ZPM_STREAM")


@pytest.mark.parametrize("name", ["RlxCredentials", "RlxToken"])
def test_messages_have_no_constructor(name):
    with pytest.raises(TypeError, match="No constructor defined"):
        getattr(invalidations_proto, name)()


def test_token_round_trip_through_bytes():
    token = RlxAuthData().token
    assert token.ParseFromString(TOKEN_BYTES) is True
    assert token.value() == "abc"
    assert token.SerializeAsString() == TOKEN_BYTES

    other = RlxAuthData().token
    assert other.ParseFromString(token.SerializeAsString())
    assert other.SerializeAsString() == TOKEN_BYTES


def test_credentials_round_trip_through_bytes():
    wire = b"\x0a\x02id\x12\x03sec\x1a\x01v"
    credentials = RlxAuthData().credentials
    assert credentials.ParseFromString(wire)
    assert credentials.SerializeAsString() == wire


def test_empty_bytes_clear_the_message():
    token = RlxAuthData().token
    token.ParseFromString(TOKEN_BYTES)
    assert token.ParseFromString(b"") is True
    assert token.SerializeAsString() == b""
    assert token.value() == ""


@pytest.mark.parametrize("malformed", [b"\x0a\x05ab", b"\x10", b"\xff\xff\xff"])
def test_malformed_bytes_report_false_without_raising(malformed):
    assert RlxAuthData().credentials.ParseFromString(malformed) is False


@pytest.mark.parametrize("argument", ["\x0a\x00", None, bytearray(b"\x0a\x00")])
def test_parse_takes_only_bytes(argument):
    with pytest.raises(TypeError):
        RlxAuthData().token.ParseFromString(argument)


def test_token_value_that_is_not_utf8_raises_on_read():
    token = RlxAuthData().token
    assert token.ParseFromString(b"\x0a\x02\xff\xfe")
    with pytest.raises(UnicodeDecodeError):
        token.value()

"""Read-write attributes of the bound structures: a refused assignment names
the attribute, and a field of enumeration type reads as an object of its
own."""

import orvik_testing as native
import pytest

from orvik.client.common.http_client import HttpClient, HttpMethod
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.invalidations.push_notification_manager import PushNotificationManagerOptions
from orvik.invalidations.rlx import RlxAuthData


def _request_context(method=HttpMethod.GET):
    class Keeping(HttpClient):
        def Execute(self, request_context, delegate):
            self.context = request_context

    client = Keeping()
    native.execute(client, method)
    return client.context


def _value(read):
    return read.SerializeAsString() if hasattr(read, "SerializeAsString") else read


# Each object with an attribute, and a value of the wrong type for it.
WRONG_TYPES = [
    (PushNotificationManagerOptions, "rlx_token_ttl_secs", 1.5),
    (PushNotificationManagerOptions, "rlx_web_api_key", 7),
    (PushNotificationManagerOptions, "rlx_implementation_type", 2),
    (PushNotificationManagerOptions, "exponential_backoff_multiplier", 2**63),
    (_request_context, "http_method", None),
    (_request_context, "headers", [("name",)]),
    (_request_context, "max_idle_seconds", "60"),
    (RlxAuthData, "credentials", None),
    (RlxAuthData, "token", b"\x0a\x01t"),
]


@pytest.mark.parametrize("make, attribute, value", WRONG_TYPES,
                         ids=[attribute for _, attribute, _ in WRONG_TYPES])
def test_a_refused_assignment_names_the_attribute(make, attribute, value):
    target = make()
    before = _value(getattr(target, attribute))
    class_name = type(target).__name__
    with pytest.raises(TypeError, match=rf"^{class_name}\.{attribute}\(\): "
                                        r"incompatible function arguments"):
        setattr(target, attribute, value)
    assert _value(getattr(target, attribute)) == before


ENUMERATION_FIELDS = [
    (PushNotificationManagerOptions, "rlx_implementation_type",
     RlxImplementationType.ZPM_STREAM, RlxImplementationType.ZPM_CONNECTION),
    (_request_context, "http_method", HttpMethod.GET, HttpMethod.DELETE),
]


@pytest.mark.parametrize("make, attribute, first, second", ENUMERATION_FIELDS,
                         ids=[attribute for _, attribute, _, _ in ENUMERATION_FIELDS])
def test_an_enumeration_field_reads_as_an_object_of_its_own(make, attribute, first, second):
    target = make()
    setattr(target, attribute, first)
    read = getattr(target, attribute)
    read.__setstate__(12345)  # its own value, not the field's
    assert getattr(target, attribute) == first

    read = getattr(target, attribute)
    setattr(target, attribute, second)
    assert read == first and hash(read) == hash(first)
    assert getattr(target, attribute) == second


def test_an_enumeration_read_outlives_its_structure():
    options = PushNotificationManagerOptions()
    read = options.rlx_implementation_type
    del options
    assert read == RlxImplementationType.ZPM_STREAM

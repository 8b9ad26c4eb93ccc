"""What every bound enumeration shares: its state is its integer value, set
in place on a live object and never on one of the class's own members."""

import copy
import pickle

import orvik_testing as native
import pytest

from orvik.client.base.buffer import Buffer
from orvik.client.base.location import LogLevel
from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient, HttpMethod
from orvik.client.proto.field_event_proto import FieldEvent
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
from orvik.invalidations.push_notification_manager import PushNotificationManagerOptions

# Each enumeration with two values, the second one named when the
# enumeration has names.
ENUMERATIONS = [
    (Status, 1, 4),
    (LogLevel, 0, 3),
    (HttpMethod, 0, 3),
    (RlxImplementationType, 0, 1),
    (FieldEvent, 3, 9),
]
NAMED = [enumeration for enumeration, _, _ in ENUMERATIONS if enumeration.__members__]


@pytest.mark.parametrize("enumeration, first, second", ENUMERATIONS)
def test_setstate_sets_the_value_of_a_live_object(enumeration, first, second):
    value = enumeration(first)
    value.__setstate__(second)
    assert value.__getstate__() == second and value == enumeration(second)
    assert int(value) == second


@pytest.mark.parametrize("enumeration", NAMED)
def test_setstate_refuses_the_class_members(enumeration):
    members = dict(enumeration.__members__)
    values = {name: int(member) for name, member in members.items()}
    for name, member in members.items():
        with pytest.raises(TypeError, match=f"{enumeration.__name__}.{name}"):
            member.__setstate__(values[name] + 1)
    assert {name: int(member) for name, member in enumeration.__members__.items()} == values


# Pickling at protocols 0 and 1 once ended the process, so every round trip
# runs in an interpreter of its own. It prints each pickle, for the test's
# own interpreter to load.
PICKLE_EVERY_VALUE = """
import copy, pickle
from orvik.client.base.location import LogLevel
from orvik.client.common.http_client import HttpMethod
from orvik.client.proto.field_event_proto import FieldEvent
from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.client.proto.status_proto import Status
for enumeration, first, second in %r:
    enumeration = globals()[enumeration]
    for value in [enumeration(first), enumeration(second),
                  *enumeration.__members__.values()]:
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            data = pickle.dumps(value, protocol)
            restored = pickle.loads(data)
            assert type(restored) is enumeration and restored == value, (value, protocol)
            assert restored is not value and int(restored) == int(value)
            print(enumeration.__name__, int(value), protocol, data.hex())
        for duplicate in copy.copy(value), copy.deepcopy(value):
            assert type(duplicate) is enumeration and duplicate == value, value

# One that only __new__ has made has no value to pickle.
try:
    pickle.dumps(HttpMethod.__new__(HttpMethod), 0)
except TypeError as error:
    assert "uninitialised HttpMethod" in str(error), error
else:
    raise AssertionError("pickled")
"""


def test_every_value_pickles_at_every_protocol(fresh_python):
    cases = [(enumeration.__name__, first, second)
             for enumeration, first, second in ENUMERATIONS]
    result = fresh_python(PICKLE_EVERY_VALUE % cases)
    assert result.returncode == 0, result.stderr
    protocols = set()
    for line in result.stdout.splitlines():
        name, value, protocol, data = line.split()
        restored = pickle.loads(bytes.fromhex(data))
        assert (type(restored).__name__, int(restored)) == (name, int(value))
        protocols.add(int(protocol))
    assert protocols == set(range(pickle.HIGHEST_PROTOCOL + 1))


def _pickle_of_earlier_releases(enumeration, value):
    """The protocol 2 pickle the module's earlier releases wrote: the class,
    its __new__ alone, then the state."""
    name = f"{enumeration.__module__}\n{enumeration.__qualname__}\n"
    return b"\x80\x02c" + name.encode() + b")\x81K" + bytes([value]) + b"b."


@pytest.mark.parametrize("enumeration, first, second", ENUMERATIONS)
def test_pickles_of_earlier_releases_still_load(enumeration, first, second):
    restored = pickle.loads(_pickle_of_earlier_releases(enumeration, second))
    assert type(restored) is enumeration and int(restored) == second
    restored.__setstate__(first)
    assert int(restored) == first


@pytest.mark.parametrize("enumeration, first, second", ENUMERATIONS)
def test_a_copy_changes_apart_from_its_original(enumeration, first, second):
    original = enumeration(first)
    for duplicate in (copy.copy(original), copy.deepcopy(original)):
        duplicate.__setstate__(second)
        assert (int(original), int(duplicate)) == (first, second)


@pytest.mark.parametrize("enumeration, first, second", ENUMERATIONS)
def test_setstate_takes_only_an_integer(enumeration, first, second):
    value = enumeration(first)
    with pytest.raises(TypeError):
        value.__setstate__(float(second))
    assert int(value) == first


def test_setstate_signature_names_the_class():
    assert "(self: orvik.client.proto.status_proto.Status, state: int) -> None" in \
        Status.__setstate__.__doc__


def _request_context():
    class Keeping(HttpClient):
        def Execute(self, request_context, delegate):
            self.context = request_context

    client = Keeping()
    native.execute(client, HttpMethod.GET)
    return client.context


# Where a native integer is taken: an enumeration's constructor and state,
# a constructor argument, and integer attributes of two kinds of object.
INTEGER_TAKERS = {
    "Status()": Status,
    "FieldEvent()": FieldEvent,
    "HttpMethod()": HttpMethod,
    "LogLevel.__setstate__": lambda value: LogLevel(0).__setstate__(value),
    "Buffer size": lambda value: Buffer(b"abcdef", value),
    "RequestContext.max_idle_seconds":
        lambda value: setattr(_request_context(), "max_idle_seconds", value),
    "options.rlx_token_ttl_secs":
        lambda value: setattr(PushNotificationManagerOptions(), "rlx_token_ttl_secs", value),
}


@pytest.mark.parametrize("scoped", [LogLevel.kError, HttpMethod.POST])
@pytest.mark.parametrize("taker", INTEGER_TAKERS.values(), ids=INTEGER_TAKERS.keys())
def test_scoped_enumerations_do_not_pass_as_integers(taker, scoped):
    with pytest.raises(TypeError):
        taker(scoped)
    taker(int(scoped))  # an explicit conversion is taken


@pytest.mark.parametrize("taker", INTEGER_TAKERS.values(), ids=INTEGER_TAKERS.keys())
def test_unscoped_enumerations_pass_as_integers(taker):
    taker(RlxImplementationType.ZPM_CONNECTION)


def test_scoped_enumeration_still_passes_as_itself():
    context = _request_context()
    context.http_method = HttpMethod.PUT
    assert context.http_method == HttpMethod.PUT
    with pytest.raises(TypeError):
        context.http_method = 2


class _TwoBoundBases(HttpClient, TaskExecutor):
    def __init__(self):
        HttpClient.__init__(self)
        TaskExecutor.__init__(self)


class _IndexWithTwoBoundBases(_TwoBoundBases):
    def __index__(self):
        return 2


@pytest.mark.parametrize("taker", INTEGER_TAKERS.values(), ids=INTEGER_TAKERS.keys())
def test_objects_of_several_bound_classes_are_integers_only_by_index(taker):
    with pytest.raises(TypeError):
        taker(_TwoBoundBases())
    taker(_IndexWithTwoBoundBases())


@pytest.mark.parametrize("value", [True, 2**31 - 1, -2**31])
def test_plain_integers_still_convert_at_the_edges_of_the_range(value):
    assert int(Status(value)) == value

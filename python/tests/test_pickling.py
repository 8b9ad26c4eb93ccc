"""Copies and pickles of bound objects, and of their Python subclasses, at
every protocol: each has its native value or raises TypeError, and a
subclass's copy has the subclass's attributes too. Protocols 0 and 1 once
ended the process, a copy made by __new__ alone once had no native value,
and a copy once lost the attributes of a subclass without __getstate__."""

import copy
import os
import pickle

import pytest

from conftest import TESTING_DIR, run_python
from orvik.invalidations.rlx import RlxAuthData

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

# Run in an interpreter of its own, where a failure may end the process.
REFUSE_EVERY_PROTOCOL = """
import copy, pickle
from orvik.client.base.buffer import Buffer
from orvik.client.base.chunked_buffer import ChunkedBuffer
from orvik.client.base.task_executor import TaskExecutor
from orvik.client.common.http_client import HttpClient
from orvik.client.common.http_delegate import HttpDelegate
from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.invalidations.push_notification_manager import PushNotificationManagerOptions
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData

class Client(HttpClient):
    def Execute(self, request_context, delegate):
        pass

objects = [Buffer(b"ab"), ChunkedBuffer("ab"), RlxAuthData().credentials,
           RlxAuthData().token, PushNotificationManagerOptions(), TaskExecutor(),
           HttpClient(), Client(), HttpDelegate(), MetricsDelegate(), NetworkDelegate()]
for value in objects:
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        try:
            pickle.dumps(value, protocol)
        except TypeError as error:
            assert str(error).startswith("cannot pickle '"), error
            assert type(value).__qualname__ + "' object" in str(error), error
        else:
            raise AssertionError((value, protocol))
    for duplicate in copy.copy, copy.deepcopy:
        try:
            duplicate(value)
        except TypeError:
            pass
        else:
            raise AssertionError(value)

# A subclass that says how it pickles is pickled so at every protocol.
class Reducing(HttpClient):
    def __reduce__(self):
        return (Reducing, ())

for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
    assert type(pickle.loads(pickle.dumps(Reducing(), protocol))) is Reducing
print("done")
"""


def test_objects_without_pickling_refuse_every_protocol(fresh_python):
    result = fresh_python(REFUSE_EVERY_PROTOCOL)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"



# Every bound class that Python can construct, with the arguments of one
# object and whether its objects copy (the others refuse every copy). The
# rest (RequestContext, the messages, ...) reach Python only as objects that
# native code made, which the test above covers.
CONSTRUCTIBLE = [
    ("orvik.client.base.buffer", "Buffer", "b'ab'", False),
    ("orvik.client.base.chunked_buffer", "ChunkedBuffer", "'ab'", False),
    ("orvik.client.base.instrumentation", "InstrumentationProvider", "", False),
    ("orvik.client.base.location", "LogLevel", "3", True),
    ("orvik.client.base.task_executor", "TaskExecutor", "", False),
    ("orvik.client.common.http_client", "HttpMethod", "3", True),
    ("orvik.client.common.http_client", "HttpClient", "", False),
    ("orvik.client.common.http_delegate", "HttpDelegate", "", False),
    ("orvik.client.common.metrics_delegate", "MetricsDelegate", "", False),
    ("orvik.client.proto.field_event_proto", "FieldEvent", "9", True),
    ("orvik.client.proto.invalidations_proto", "RlxImplementationType", "1", True),
    ("orvik.client.proto.status_proto", "Status", "4", True),
    ("orvik.invalidations.rlx", "RlxAuthData", "", True),
    ("orvik.invalidations.rlx", "NetworkDelegate", "", False),
    ("orvik.invalidations.push_notification_manager",
     "PushNotificationManagerOptions", "", False),
    ("orvik.invalidations.push_notification_manager", "PushNotificationManager",
     "parts.options, parts.network, parts.metrics, parts.executor, parts.client",
     False),
]

# A subclass as applications write them: a mix-in that pickles the
# object's own attributes, and an __init__ of its own, which a copy does not
# run. Run in an interpreter of its own, where a copy without a native value
# may end the process.
COPY_SUBCLASSES = """
import copy, pickle
from %s import %s as Bound
from manager_fixtures import Parts

parts = Parts()

class AttributesPickled:
    def __getstate__(self):
        return dict(self.__dict__)

    def __setstate__(self, state):
        self.__dict__.update(state)

class Plain(Bound):
    pass

class Slotted(Bound):
    __slots__ = ("label",)

class Mixed(AttributesPickled, Bound):
    def __init__(self, label):
        super().__init__(%s)
        self.label = label

def pickled(protocol):
    return lambda value: pickle.loads(pickle.dumps(value, protocol))

copies = [copy.copy, copy.deepcopy] + [
    pickled(protocol) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
originals = [Plain(%s), Slotted(%s), Mixed("kept")]
originals[0].label = originals[1].label = "kept"
if Bound.__name__ == "RlxAuthData":
    for original in originals:
        original.token.ParseFromString(b"\\x0a\\x01t")
for original in originals:
    for make_copy in copies:
        try:
            duplicate = make_copy(original)
        except TypeError as error:
            assert not COPIES, (original, make_copy, error)
            assert str(error).startswith("cannot pickle '"), error
            continue
        assert COPIES, (original, make_copy)
        assert type(duplicate) is type(original) and duplicate is not original
        assert Bound.__getstate__(duplicate) == Bound.__getstate__(original)
        assert object.__getstate__(duplicate) == object.__getstate__(original)
print("done")
"""


@pytest.mark.parametrize("module, name, arguments, copies", CONSTRUCTIBLE,
                         ids=[case[1] for case in CONSTRUCTIBLE])
def test_a_subclass_copies_with_its_native_value_or_raises(module, name, arguments, copies):
    code = "COPIES = %r\n" % copies + COPY_SUBCLASSES % (module, name, arguments, arguments,
                                                       arguments)
    result = run_python(code, env={"PYTHONPATH": os.pathsep.join([TESTING_DIR, TESTS_DIR])})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "done\n"


# Subclasses that keep attributes of their own, in each place Python keeps
# them; at module level, where pickle finds them.
class WithDict(RlxAuthData):
    pass


class WithSlots(RlxAuthData):
    __slots__ = ("label", "me", "__private", "unset")


class WithSlotsAndDict(WithSlots):
    __slots__ = ("__dict__", "extra")


class WithDefaultGetState(RlxAuthData):
    __getstate__ = object.__getstate__


class WithGetState(RlxAuthData):
    def __getstate__(self):
        return {"label": self.label, "me": self.me}

    def __setstate__(self, state):
        self.__dict__.update(state, restored=True)


class WithSetState(RlxAuthData):
    def __setstate__(self, state):
        self.__dict__.update(state, restored=True)


# The class, the attributes an object of it is given besides `me` (the
# object itself), what its copy has besides those, and what it lacks.
SUBCLASSES = [
    (WithDict, {"label": ["kept"]}, {}, ()),
    (WithSlots, {"label": ["kept"], "_WithSlots__private": ["hidden"]}, {}, ("unset",)),
    (WithSlotsAndDict,
     {"label": ["kept"], "_WithSlots__private": ["hidden"], "extra": ["slot"], "note": ["dict"]},
     {}, ("unset",)),
    (WithDefaultGetState, {"label": ["kept"]}, {}, ()),
    (WithGetState, {"label": ["kept"], "cache": ["left out"]}, {"restored": True}, ("cache",)),
    (WithSetState, {"label": ["kept"]}, {"restored": True}, ()),
]


def _pickled(protocol):
    return lambda value: pickle.loads(pickle.dumps(value, protocol))


COPIES = {"copy": copy.copy, "deepcopy": copy.deepcopy}
COPIES.update(("pickle %d" % protocol, _pickled(protocol))
              for protocol in range(pickle.HIGHEST_PROTOCOL + 1))


@pytest.mark.parametrize("make_copy", COPIES.values(), ids=COPIES.keys())
@pytest.mark.parametrize("subclass, given, added, lacking", SUBCLASSES,
                         ids=[case[0].__name__ for case in SUBCLASSES])
def test_a_subclass_copy_keeps_its_attributes(subclass, given, added, lacking, make_copy):
    original = subclass()
    original.token.ParseFromString(b"\x0a\x01t")
    original.me = original
    for name, value in given.items():
        setattr(original, name, value)
    duplicate = make_copy(original)
    assert type(duplicate) is subclass and duplicate is not original
    assert RlxAuthData.__getstate__(duplicate) == RlxAuthData.__getstate__(original)
    shallow = make_copy is copy.copy
    assert duplicate.me is (original if shallow else duplicate)
    for name, value in given.items():
        if name not in lacking:
            assert getattr(duplicate, name) == value, name
            assert (getattr(duplicate, name) is value) is shallow, name
    for name, value in added.items():
        assert getattr(duplicate, name) == value, name
    for name in lacking:
        assert not hasattr(duplicate, name), name

"""orvik.invalidations.rlx: the auth-data pair and the network delegate."""

import pickle

import pytest

from orvik.client.proto.invalidations_proto import RlxImplementationType
from orvik.invalidations import rlx
from orvik.invalidations.rlx import NetworkDelegate, RlxAuthData


def auth_data(token=b"", credentials=b""):
    data = RlxAuthData()
    assert data.token.ParseFromString(token)
    assert data.credentials.ParseFromString(credentials)
    return data


def test_module_doc():
    assert rlx.__doc__ == "rlx.h bindings."


@pytest.mark.parametrize("left, right, equal", [
    (auth_data(), auth_data(), True),
    # A field set to the empty string equals one never set.
    (auth_data(token=b"\x0a\x00"), auth_data(), True),
    (auth_data(token=b"\x0a\x01t\x10\x01"), auth_data(token=b"\x0a\x01t\x10\x02"), False),
    (auth_data(credentials=b"\x0a\x02ab"), auth_data(credentials=b"\x0a\x01a"), False),
])
def test_equality_compares_the_five_values(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("other", [1, None, "x"])
def test_comparison_with_another_type_falls_back(other):
    assert (RlxAuthData() == other) is False
    assert (RlxAuthData() != other) is True


def test_properties_are_views_and_assignment_copies():
    data = RlxAuthData()
    data.token.ParseFromString(b"\x0a\x01t")
    assert data.token.value() == "t"

    source = auth_data(credentials=b"\x0a\x02id")
    data.credentials = source.credentials
    source.credentials.ParseFromString(b"")
    assert data.credentials.SerializeAsString() == b"\x0a\x02id"

    view = RlxAuthData().credentials  # keeps its owner alive
    assert view.ParseFromString(b"\x0a\x01x")
    assert view.SerializeAsString() == b"\x0a\x01x"


@pytest.mark.parametrize("member", ["credentials", "token"])
def test_assigning_none_is_refused(member):
    data = auth_data(token=b"\x0a\x01t", credentials=b"\x0a\x01c")
    before = data.token.SerializeAsString(), data.credentials.SerializeAsString()
    with pytest.raises(TypeError):
        setattr(data, member, None)
    assert (data.token.SerializeAsString(), data.credentials.SerializeAsString()) == before


@pytest.mark.parametrize("method, args", [
    ("IsOnline", ()),
    ("RecordHestraHttpError", (RlxImplementationType.ZPM_STREAM, 503)),
    ("RecordHestraConnectionTimeout", (RlxImplementationType.ZPM_CONNECTION,)),
    ("ListenForNetworkStatusChange", (print,)),
])
def test_method_without_a_python_definition_is_pure(method, args):
    with pytest.raises(RuntimeError,
                       match='pure virtual function "NetworkDelegate::%s"' % method):
        getattr(NetworkDelegate(), method)(*args)


# Pickling at protocols 0 and 1 once ended the process, so the round trips
# run in an interpreter of their own, which prints each pickle for the
# test's own interpreter to load.
PICKLE_AUTH_DATA = """
import copy, pickle
from orvik.invalidations.rlx import RlxAuthData
data = RlxAuthData()
data.credentials.ParseFromString(b"\\x0a\\x02id\\x12\\x03sec")
data.token.ParseFromString(b"\\x0a\\x01t\\x10\\x05")
for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
    pickled = pickle.dumps(data, protocol)
    assert pickle.loads(pickled) == data, protocol
    print(pickled.hex())
for duplicate in copy.copy(data), copy.deepcopy(data):
    assert duplicate == data and duplicate is not data
    duplicate.token.ParseFromString(b"")
assert data.token.value() == "t"
"""


def test_auth_data_pickles_at_every_protocol(fresh_python):
    result = fresh_python(PICKLE_AUTH_DATA)
    assert result.returncode == 0, result.stderr
    pickles = result.stdout.split()
    assert len(pickles) == pickle.HIGHEST_PROTOCOL + 1
    expected = auth_data(token=b"\x0a\x01t\x10\x05", credentials=b"\x0a\x02id\x12\x03sec")
    for pickled in pickles:
        assert pickle.loads(bytes.fromhex(pickled)) == expected


def test_auth_data_state_is_both_messages_and_sets_in_place():
    source = auth_data(token=b"\x0a\x01t", credentials=b"\x0a\x01c")
    assert source.__getstate__() == (b"\x0a\x01c", b"\x0a\x01t")
    for target in RlxAuthData(), RlxAuthData.__new__(RlxAuthData):
        target.__setstate__(source.__getstate__())
        assert target == source


@pytest.mark.parametrize("state, error", [
    ((b"\x0a\x01c", b"\xff"), ValueError),
    ((b"\x0a", b""), ValueError),
    ((b"", b"", b""), TypeError),
    (("c", "t"), TypeError),
    (None, TypeError),
])
def test_bad_auth_data_state_leaves_the_object_as_it_was(state, error):
    data = auth_data(token=b"\x0a\x01t", credentials=b"\x0a\x01c")
    with pytest.raises(error):
        data.__setstate__(state)
    assert data == auth_data(token=b"\x0a\x01t", credentials=b"\x0a\x01c")

"""orvik.invalidations.rlx: the auth-data pair and the network delegate."""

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

"""orvik.client.base.buffer: byte buffers made from Python."""

import orvik_testing as native
import pytest

from orvik.client.base.buffer import Buffer


@pytest.mark.parametrize("args,expected", [
    ((b"abcdef", 3), b"abc"),
    ((b"abc", 0), b""),
    ((None, 0), b""),
    (("\u00e9", 2), b"\xc3\xa9"),
    (("\u00e9",), b"\xc3\xa9"),
    ((b"a\x00b",), b"a\x00b"),
    ((b"a\x00b", 3), b"a\x00b"),
    ((b"",), b""),
])
def test_holds_the_bytes_given(args, expected):
    assert native.buffer_contents(Buffer(*args)) == (
        expected, len(expected), len(expected))


def test_keyword_arguments():
    assert native.buffer_contents(Buffer(buf=b"xyz", size=2))[0] == b"xy"
    assert native.buffer_contents(Buffer(buffer="xyz"))[0] == b"xyz"


@pytest.mark.parametrize("args", [
    (b"abc", 4),
    (b"abc", -1),
    (None, 1),
])
def test_refuses_a_size_the_bytes_given_do_not_cover(args):
    with pytest.raises(ValueError):
        Buffer(*args)


@pytest.mark.parametrize("args", [
    (b"abc", 1.5),
    (3, 1),
    (3,),
    (None,),
    (b"abc", 2**63),
])
def test_refuses_arguments_of_the_wrong_type(args):
    with pytest.raises(TypeError):
        Buffer(*args)


def test_has_no_instance_dictionary():
    with pytest.raises(AttributeError):
        Buffer(b"abc").extra = 1

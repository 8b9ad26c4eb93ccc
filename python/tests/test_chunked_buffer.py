"""orvik.client.base.chunked_buffer: chunked buffers made from Python."""

import orvik_testing as native
import pytest

from orvik.client.base.buffer import Buffer
from orvik.client.base.chunked_buffer import ChunkedBuffer


def test_takes_the_bytes_of_a_buffer_and_leaves_it_empty():
    buffer = Buffer(b"abc")
    assert native.chunks(ChunkedBuffer(buffer)) == [b"abc"]
    assert native.buffer_contents(buffer) == (b"", 0, 0)
    # The emptied buffer is still usable: it gives one empty chunk.
    assert native.chunks(ChunkedBuffer(buffer)) == [b""]


@pytest.mark.parametrize("text,chunk", [
    ("", b""),
    ("abc", b"abc"),
    (b"\xff", b"\xff"),
    ("\u00e9", b"\xc3\xa9"),
])
def test_text_gives_one_chunk_of_its_bytes(text, chunk):
    assert native.chunks(ChunkedBuffer(text)) == [chunk]
    assert native.chunks(ChunkedBuffer(buffer=text)) == [chunk]


@pytest.mark.parametrize("argument", [None, 3, 1.5])
def test_refuses_anything_else(argument):
    with pytest.raises(TypeError):
        ChunkedBuffer(argument)


def test_constructor_names_the_buffer_class():
    assert ("buffer: orvik.client.base.buffer.Buffer"
            in ChunkedBuffer.__init__.__doc__)

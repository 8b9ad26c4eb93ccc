"""orvik.client.proto.trace_event_proto: TraceEvent objects Python receives."""

import gc

import orvik_testing as native
import pytest

from orvik.client.base.instrumentation import InstrumentationProvider
from orvik.client.proto.trace_event_proto import TraceEvent


def test_python_cannot_make_one():
    with pytest.raises(TypeError, match="No constructor defined!"):
        TraceEvent()


def test_received_event_is_a_copy_that_outlives_the_native_one():
    class Keeping(InstrumentationProvider):
        events = []

        def RecordTraceEvent(self, event):
            self.events.append(event)

    provider = Keeping()
    native.record_trace_event(provider, "span")
    gc.collect()
    [event] = provider.events
    assert isinstance(event, TraceEvent)
    assert native.trace_event_name(event) == "span"
    assert TraceEvent.__doc__ == "Trace event information."

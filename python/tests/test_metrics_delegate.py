"""orvik.client.common.metrics_delegate: assertion reports for Python."""

import orvik_testing as native
import pytest

from orvik.client.common.metrics_delegate import MetricsDelegate
from unraisable import unraisable_reports


class Recording(MetricsDelegate):
    def __init__(self):
        super().__init__()
        self.ids = []
        self.locations = []

    def RecordAssertionId(self, id):
        self.ids.append(id)
        return "ignored"

    def RecordAssertion(self, location):
        self.locations.append(location)


@pytest.mark.parametrize("id", [0, 7, 2**31, 2**32 - 1])
def test_ids_arrive_as_non_negative_integers(id):
    delegate = Recording()
    native.record_assertion_id(delegate, id)
    assert delegate.ids == [id]


def test_hooks_python_does_not_define_do_nothing():
    class Silent(MetricsDelegate):
        pass

    for delegate in (MetricsDelegate(), Silent()):
        native.record_assertion_id(delegate, 5)
        native.record_assertion(delegate)
        assert delegate.RecordAssertion(native.sample_locations()[0]) is None


def test_native_assertion_reaches_the_override_with_a_copy():
    delegate = Recording()
    native.record_assertion(delegate)
    native.record_assertion(delegate)
    assert [kept.ToString() for kept in delegate.locations] == [
        "task_runner:44:Run"] * 2


def test_base_record_assertion_from_python_runs_the_empty_hook():
    delegate = Recording()
    location = native.sample_locations()[0]
    assert MetricsDelegate.RecordAssertion(delegate, location) is None
    assert delegate.locations == []
    with pytest.raises(TypeError):
        MetricsDelegate.RecordAssertion(delegate, None)


def test_record_assertion_id_is_not_bound():
    assert not hasattr(MetricsDelegate, "RecordAssertionId")


def test_base_method_from_inside_the_override_does_nothing():
    class CallsBase(Recording):
        def RecordAssertion(self, location):
            self.locations.append(location)
            MetricsDelegate.RecordAssertion(self, location)

    delegate = CallsBase()
    native.record_assertion(delegate)
    assert len(delegate.locations) == 1


class Failing(MetricsDelegate):
    def __init__(self):
        super().__init__()
        self.calls = []

    def RecordAssertionId(self, id):
        self.calls.append(id)
        raise ValueError(id)

    def RecordAssertion(self, location):
        self.calls.append(location.ToString())
        raise ValueError(location.ToString())


@pytest.mark.parametrize("method,report,value", [
    ("RecordAssertionId", lambda delegate: native.record_assertion_id(delegate, 9), 9),
    ("RecordAssertion", native.record_assertion, "task_runner:44:Run"),
])
def test_exception_of_a_hook_is_unraisable_and_the_caller_goes_on(method, report, value):
    delegate = Failing()
    with unraisable_reports() as reports:
        report(delegate)  # returns, as if the hook had
        report(delegate)
    assert delegate.calls == [value, value]
    assert [(type(error), error.args) for error, _ in reports] == [(ValueError, (value,))] * 2
    assert all(context.__func__ is getattr(Failing, method) and context.__self__ is delegate
               for _, context in reports)

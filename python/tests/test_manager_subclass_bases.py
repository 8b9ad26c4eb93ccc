"""A subclass of the push-notification manager is collected whatever else it
derives from, or refused when it is defined: the collector reaches the
manager's references only through the first bound class among its bases."""

import gc
import weakref

import pytest

from orvik.client.common.metrics_delegate import MetricsDelegate
from orvik.invalidations.push_notification_manager import PushNotificationManager

from manager_fixtures import Parts


class Mixin:
    pass


class Tagging:
    def __init_subclass__(cls, tag=None, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.tag = tag


class Manager(PushNotificationManager):
    pass


def test_another_bound_class_listed_first_is_refused():
    with pytest.raises(TypeError, match="App: MetricsDelegate is listed before PushNotificationManager"):
        class App(MetricsDelegate, PushNotificationManager):  # noqa: F841
            pass


def test_another_bound_class_listed_before_a_subclass_is_refused():
    with pytest.raises(TypeError, match="MetricsDelegate is listed before PushNotificationManager"):
        class App(MetricsDelegate, Manager):  # noqa: F841
            pass


@pytest.mark.parametrize("bases", [
    (PushNotificationManager,),
    (Mixin, PushNotificationManager),
    (Mixin, Manager),
    (PushNotificationManager, MetricsDelegate),
], ids=lambda bases: "-".join(base.__name__ for base in bases))
def test_subclass_held_by_what_it_lends_is_collected(bases):
    App = type("App", bases, {})
    parts = Parts()
    app = App.__new__(App)
    if MetricsDelegate in bases:
        MetricsDelegate.__init__(app)
    PushNotificationManager.__init__(app, parts.options, parts.network, parts.metrics,
                                     parts.executor, parts.client)
    parts.network.app = app  # the cycle: app -> network -> app
    collected = weakref.ref(app)
    del app, parts
    gc.collect()
    assert collected() is None


def test_keywords_of_the_class_statement_reach_later_bases():
    class App(PushNotificationManager, Tagging, tag="kept"):
        pass

    assert App.tag == "kept"

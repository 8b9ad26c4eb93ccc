"""Device credentials that the registration refuses, end to end.

The example application's HTTP client talks to the fake messaging service on
127.0.0.1 over the connection transport; every wait is bounded.
"""

import pytest

from orvik.client.proto.status_proto import Status
from orvik.invalidations.rlx import RlxAuthData

import notification_client
from road_fixtures import connected, requests_to, service  # noqa: F401  (a fixture)
from testing import fake_messaging_service as fake

# Refusals beyond what any test here sends.
FOR_GOOD = 1000


def connection_client(service, **options):
    return notification_client.NotificationClient(service.base_uri, "connection", **options)


def failed(events):
    return any(event[0] == "failure" for event in events)


# Device credentials refused as soon as the check-in issued them leave
# nothing to try again with: the application is told, whatever the budget.
@pytest.mark.parametrize("code", [401, 403])
def test_registration_refused_after_a_fresh_check_in_is_final(service, code):
    service.fail_next(fake.REGISTER, code, times=FOR_GOOD)
    with connection_client(service, max_retries=-1) as client:
        assert client.wait_for(failed)
        assert client.statuses("failure") == [Status.AUTH_ERROR]
        # Nothing more is asked of the service, though backoff would have
        # asked again several times by now.
        assert not client.wait_for(lambda events: len(service.requests) > 2 or
                                   len(events) > 1, timeout=1.0)
    assert len(requests_to(service, fake.CHECKIN)) == 1
    assert len(requests_to(service, fake.REGISTER)) == 1


def saved_credentials(service):
    """Device credentials the service issued, without a token."""
    with connection_client(service) as first:
        assert first.wait_for(connected())
        saved = RlxAuthData()
        saved.credentials = first.auth_data.credentials
    return saved


def test_revoked_saved_credentials_are_replaced(service):
    saved = saved_credentials(service)
    service.revoke_credentials()

    with connection_client(service, auth_data=saved) as client:
        # Every registration with the revoked device is refused: only a new
        # check-in gets through.
        assert client.wait_for(connected())
        assert client.statuses("failure") == []
        assert (client.auth_data.credentials.SerializeAsString()
                != saved.credentials.SerializeAsString())
    assert len(requests_to(service, fake.CHECKIN)) == 2
    assert len(requests_to(service, fake.REGISTER)) == 3


# Saved credentials refused lead to one fresh check-in; its credentials
# refused too, the application is told.
def test_saved_and_fresh_credentials_refused_check_in_once(service):
    saved = saved_credentials(service)
    service.fail_next(fake.REGISTER, 401, times=FOR_GOOD)

    with connection_client(service, auth_data=saved) as client:
        assert client.wait_for(failed)
        assert client.statuses("failure") == [Status.AUTH_ERROR]
        assert not client.wait_for(
            lambda events: len(requests_to(service, fake.CHECKIN)) > 2, timeout=1.0)
    assert len(requests_to(service, fake.CHECKIN)) == 2
    assert len(requests_to(service, fake.REGISTER)) == 3

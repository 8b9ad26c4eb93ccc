"""Device credentials that the registration refuses, end to end.

The example application's HTTP client talks to the fake messaging service on
127.0.0.1 over the connection transport; every wait is bounded.
"""

import pytest

from orvik.invalidations.rlx import RlxAuthData

import notification_client
from road_fixtures import connected, requests_to, service  # noqa: F401  (a fixture)
from testing import fake_messaging_service as fake


def connection_client(service, **options):
    return notification_client.NotificationClient(service.base_uri, "connection", **options)


@pytest.mark.parametrize("code", [401, 403])
def test_refused_registration_checks_in_again(service, code):
    service.fail_next(fake.REGISTER, code)
    with connection_client(service) as client:
        assert client.wait_for(connected())
        assert client.statuses("failure") == []
    assert len(requests_to(service, fake.CHECKIN)) == 2
    registrations = requests_to(service, fake.REGISTER)
    assert len(registrations) == 2
    # The second registration carries the second device's credentials.
    assert (registrations[0].headers["Authorization"]
            != registrations[1].headers["Authorization"])


def test_revoked_saved_credentials_are_replaced(service):
    with connection_client(service) as first:
        assert first.wait_for(connected())
        saved = RlxAuthData()
        saved.credentials = first.auth_data.credentials  # the token is left out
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

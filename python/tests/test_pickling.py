"""Bound objects without pickling of their own refuse every pickle protocol
alike: protocols 0 and 1 once ended the process."""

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


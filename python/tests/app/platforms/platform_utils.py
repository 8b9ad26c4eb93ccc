"""Stand-in for the application's lock: records entries and exits."""

import threading


class Lock(object):

  def __init__(self):
    self._lock = threading.Lock()
    self.events = []
    self.swallow = False

  def __enter__(self):
    self._lock.acquire()
    self.events.append('enter')

  def __exit__(self, exc_type, exc_value, traceback):
    self.events.append(('exit', exc_type))
    self._lock.release()
    return self.swallow

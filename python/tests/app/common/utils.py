"""Stand-in for the application's common.utils."""

import time


def GetMonotonicTime():
  return time.monotonic()

"""Stand-in for the application's windows.winwrap: records each call."""

calls = []


def RaiseWindowsError(code=None):
  calls.append(code)
  raise OSError(code, 'system error %s' % code)

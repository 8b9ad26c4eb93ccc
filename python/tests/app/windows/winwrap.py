"""Stand-in for the application's windows.winwrap: records each call."""

calls = []
# Tests set this to see what the caller does when the function returns.
returns = False


def RaiseWindowsError(code=None):
  calls.append(code)
  if returns:
    return
  raise OSError(code, 'system error %s' % code)

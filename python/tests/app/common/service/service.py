"""Stand-in for the application's service decorator: records what it got."""

decorated = []


def Singleton(cls):
  decorated.append(cls)
  return cls

"""Stand-in for the application's volume record."""

import enum


class DeviceType(enum.Enum):
  UNKNOWN = 0
  REMOVABLE = 1
  INTERNAL = 2
  NETWORK = 3
  RAM = 4


class VolumeEntry(object):
  FIELDS = ('volume', 'mountpoint', 'device_file', 'device_number', 'uuid',
            'model', 'device_type', 'label', 'filesystem', 'size')

  def __init__(self, **fields):
    assert set(fields) == set(self.FIELDS), sorted(fields)
    self.__dict__.update(fields)

  def __repr__(self):
    return 'VolumeEntry(%s)' % ', '.join(
        '%s=%r' % (name, getattr(self, name)) for name in self.FIELDS)

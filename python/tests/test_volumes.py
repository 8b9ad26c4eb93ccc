"""The volumes module on this machine, with the application's stand-ins."""

import logging
import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), 'app'))

from windows import volumes  # pylint: disable=g-import-not-at-top
from windows import winwrap  # pylint: disable=g-import-not-at-top
from common import volume_entry  # pylint: disable=g-import-not-at-top
from common.service import service  # pylint: disable=g-import-not-at-top


def test_module_attributes():
  assert volumes.__name__ == 'windows.volumes'
  assert volumes.__doc__ == 'Volume information cache service.'
  assert volumes.LOGGER is logging.getLogger('windows.volumes')
  assert volumes.logging is logging
  assert sorted(volumes.DRIVE_TYPE_MAP) == list(range(7))
  assert all(type(code) is int for code in volumes.DRIVE_TYPE_MAP)
  DeviceType = volume_entry.DeviceType
  assert volumes.DRIVE_TYPE_MAP == {
      0: DeviceType.UNKNOWN, 1: DeviceType.UNKNOWN, 2: DeviceType.REMOVABLE,
      3: DeviceType.INTERNAL, 4: DeviceType.NETWORK, 5: DeviceType.REMOVABLE,
      6: DeviceType.RAM}
  # The decorator's result is what the module publishes.
  assert volumes.VolumeInfo in service.decorated
  for private in ('_FAT_FILESYSTEMS', '_is_fat_cache', 'RaiseWindowsError'):
    assert not hasattr(volumes, private)


@pytest.mark.parametrize('name, uuid', [
    ('\\\\?\\Volume{0a1b2c3d-0000-4000-8000-00000000abcd}\\',
     '0a1b2c3d-0000-4000-8000-00000000abcd'),
    ('\\\\?\\Volume{1234-ABCD}\\', '1234-ABCD'),
    ('\\\\?\\Volume{254:0}\\', None),
    ('\\\\?\\Volume{\u00e9t\u00e9}\\', None),  # \w is ASCII only
    ('/', None),
])
def test_guid_matcher(name, uuid):
  match = volumes.VOLUME_NAME_GUID_MATCHER.match(name)
  assert (match.group(1) if match else None) == uuid


def test_volume_ids_are_interned_text():
  first = volumes._VolumeIDFromSerialNumber(1234)
  assert first == 'serial:1234'
  assert first is volumes._VolumeIDFromSerialNumber(int('1234'))
  assert volumes._VolumeIDFromSerialNumber(2**63 + 1) == 'serial:%d' % (2**63 + 1)


def test_argument_types():
  with pytest.raises(TypeError, match='^Expected str, got None$'):
    volumes.GetVolumeInformation(None)
  with pytest.raises(TypeError, match=r"'path' has incorrect type \(expected str, got bytes\)"):
    volumes.GetVolumeInformation(b'/')
  with pytest.raises(TypeError, match=r"'guid_path' has incorrect type \(expected str, got int\)"):
    volumes._GetVolumePathNamesForVolumeName(5)
  with pytest.raises(TypeError):
    volumes.GetVolumeInformationByHandle('3')
  with pytest.raises(OverflowError):
    volumes.GetVolumeInformationByHandle(2**63)
  with pytest.raises(AttributeError):
    volumes.FindVolumeID(object())


def test_root_volume_matches_stat_and_statvfs():
  status = os.stat('/')
  limits = os.statvfs('/')
  label, serial, component_length, flags, filesystem = (
      volumes.GetVolumeInformation('/'))
  assert serial == status.st_dev
  assert component_length == limits.f_namemax
  assert flags == limits.f_flag
  assert isinstance(label, str) and isinstance(filesystem, str)
  with open(__file__, 'rb') as handle:
    by_handle = volumes.GetVolumeInformationByHandle(handle.fileno())
    assert by_handle[1] == os.fstat(handle.fileno()).st_dev


def test_trailing_slash_is_optional():
  for directory in ('/', os.path.dirname(__file__)):
    assert (volumes.GetVolumeInformation(directory) ==
            volumes.GetVolumeInformation(directory.rstrip('/') + '/'))


def test_failed_calls_go_through_the_application():
  del winwrap.calls[:]
  with pytest.raises(OSError) as raised:
    volumes.GetVolumeInformation('/no/such/folder')
  assert raised.value.errno == 2
  with pytest.raises(OSError):
    volumes._GetVolumePathNamesForVolumeName(None)  # names no volume
  with pytest.raises(OSError) as raised:
    volumes.GetVolumeInformationByHandle(2**31 - 1)
  assert raised.value.errno == 6
  assert winwrap.calls == [2, 123, 6]


def test_cache_finds_the_root_volume_and_agrees_with_the_mount_table():
  info = volumes.VolumeInfo()
  entries = info.AllVolumeEntries(force_update=True)
  root_id = info.FindVolumeID(os.stat('/'))
  assert root_id == volumes.FindVolumeID(os.stat('/'))
  root = entries[root_id]
  assert root.mountpoint == '/'
  assert root.device_number == os.stat('/').st_dev
  assert info.GetVolumeEntryForVolumeID(root_id) is root
  assert info.GetVolumeEntryForDeviceNumber(os.stat('/').st_dev) is root
  with open('/proc/self/mountinfo') as mountinfo:
    mount_points = {line.split()[4].replace('\\040', ' ') for line in mountinfo}
  for entry in entries.values():
    assert entry.mountpoint in mount_points
    limits = os.statvfs(entry.mountpoint)
    assert entry.size == limits.f_blocks * limits.f_frsize
    assert entry.volume == volumes._VolumeIDFromSerialNumber(
        os.stat(entry.mountpoint).st_dev)
  # Callers get a copy of the table.
  entries.clear()
  assert info.AllVolumeEntries()


def test_is_fat_on_this_machine():
  with open(__file__, 'rb') as handle:
    holder = type('Handle', (), {'handle': handle.fileno()})()
    status = os.fstat(handle.fileno())
    filesystem = volumes.GetVolumeInformationByHandle(handle.fileno())[4]
    assert volumes.IsFAT(status.st_dev, holder) is (
        filesystem.lower() in ('fat32', 'exfat'))

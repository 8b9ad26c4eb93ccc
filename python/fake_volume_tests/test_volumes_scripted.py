"""The volumes module over a scripted machine (the test build of the module).

Run with the test build first on the path: build/python-fake.
"""

import ctypes
import logging
import os
import sys

import pytest

sys.path.insert(
    0, os.path.join(os.path.dirname(__file__), os.pardir, 'tests', 'app'))

from windows import volumes  # pylint: disable=g-import-not-at-top
from windows import winwrap  # pylint: disable=g-import-not-at-top
from common import volume_entry  # pylint: disable=g-import-not-at-top

FIXED, REMOTE, OPTICAL, RAM = 3, 4, 5, 6
NO_MORE_FILES, MORE_DATA = 18, 234


class Machine(object):
  """The scripted machine inside the module's own shared object."""

  def __init__(self):
    self._lib = ctypes.CDLL(volumes.__file__)
    self._lib.orvik_fake_volumes_add.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64,
        ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32,
        ctypes.c_uint64]
    self._lib.orvik_fake_volumes_fail.argtypes = [
        ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32, ctypes.c_int]
    self._lib.orvik_fake_volumes_script_path_names.argtypes = [
        ctypes.c_char_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int]
    self._lib.orvik_fake_volumes_bind_handle.argtypes = [
        ctypes.c_int64, ctypes.c_char_p]
    self._lib.orvik_fake_volumes_reset()

  def add(self, uuid, mounts=('/mnt/x',), label='', serial=1, fs='ext4',
          drive=FIXED, size=1000):
    name = '\\\\?\\Volume{%s}\\' % uuid
    self._lib.orvik_fake_volumes_add(
        name.encode(), '\n'.join(mounts).encode(), label.encode(), serial,
        255, 0x1000, fs.encode(), drive, size)
    return name

  def enumerate(self, *names):
    self._lib.orvik_fake_volumes_set_enumeration('\n'.join(names).encode())

  def fail(self, call, error, volume='', count=-1):
    self._lib.orvik_fake_volumes_fail(call.encode(), volume.encode(), error,
                                      count)

  def path_names(self, volume, error, returned_length, count=-1):
    self._lib.orvik_fake_volumes_script_path_names(volume.encode(), error,
                                                   returned_length, count)

  def bind(self, handle, volume):
    self._lib.orvik_fake_volumes_bind_handle(handle, volume.encode())

  def calls(self, call):
    return self._lib.orvik_fake_volumes_calls(call.encode())


class Handle(object):

  def __init__(self, value):
    self.handle = value


@pytest.fixture
def machine():
  winwrap.returns = False
  del winwrap.calls[:]
  yield Machine()
  winwrap.returns = False


@pytest.fixture
def info():
  return volumes.VolumeInfo()


def test_enumeration(machine, caplog):
  a = machine.add('a')
  b = machine.add('b')
  assert volumes._ListVolumeNames() == [a, b]
  assert machine.calls('FindVolumeClose') == 1
  assert volumes._ListVolumeNames.__doc__.startswith(
      'Returns a list of UNC volume names.\n\n  Returns:\n')

  # A repeated name ends the list, also when the repeat is not the last one
  # (a cycle), with one error line.
  machine.enumerate(a, b, a, b, a)
  with caplog.at_level(logging.ERROR, 'windows.volumes'):
    assert volumes._ListVolumeNames() == [a, b]
  assert [r.getMessage() for r in caplog.records] == [
      'FindNextVolume improperly returned same value %s' % a]

  # A machine without volumes has an empty list.
  machine.enumerate()
  assert volumes._ListVolumeNames() == []


@pytest.mark.parametrize('call, code', [
    ('FindFirstVolume', 5), ('FindNextVolume', 21), ('FindNextVolume', 1117)])
def test_enumeration_failures(machine, call, code):
  machine.add('a')
  machine.add('b')
  machine.fail(call, code)
  with pytest.raises(OSError) as raised:
    volumes._ListVolumeNames()
  assert raised.value.errno == code
  assert winwrap.calls == [code]
  # The search is closed on every way out.
  assert machine.calls('FindVolumeClose') == (call == 'FindNextVolume')


def test_path_names(machine, caplog):
  a = machine.add('a', mounts=('C:\\', 'D:\\mnt\\folder'))
  empty = machine.add('empty', mounts=())
  with caplog.at_level(logging.DEBUG, 'windows.volumes'):
    assert volumes._GetVolumePathNamesForVolumeName(a) == [
        'C:\\', 'D:\\mnt\\folder']
    assert [r.getMessage() for r in caplog.records] == [
        "10 isn't big enough, allocating 19 bytes."]
    caplog.clear()
    assert volumes._GetVolumePathNamesForVolumeName(empty) == []
    assert volumes._GetVolumePathNamesForVolumeName(a.encode()) == [
        'C:\\', 'D:\\mnt\\folder']
    assert not [r for r in caplog.records if r.levelno > logging.DEBUG]


def test_path_names_growth_is_bounded(machine, caplog):
  a = machine.add('a')
  # Asked for more each time: grown eight times, then refused.
  for size in range(11, 20):
    machine.path_names(a, MORE_DATA, size, count=1)
  with pytest.raises(OSError) as raised:
    volumes._GetVolumePathNamesForVolumeName(a)
  assert raised.value.errno == MORE_DATA
  assert machine.calls('GetVolumePathNamesForVolumeName') == 9
  assert caplog.records[-1].getMessage() == (
      'Could not write path names into 18-byte buffer.')

  for script in [(MORE_DATA, 10), (MORE_DATA, 5), (MORE_DATA, 65537),
                 (0, 100000)]:
    machine.path_names(a, *script, count=1)
    with pytest.raises(OSError) as raised:
      volumes._GetVolumePathNamesForVolumeName(a)
    assert raised.value.errno == MORE_DATA, script

  # A success that claims more than the buffer it was given is asked again
  # with room for that much.
  machine.path_names(a, 0, 12, count=1)
  assert volumes._GetVolumePathNamesForVolumeName(a) == ['/mnt/x']


def test_path_names_failures(machine, caplog):
  a = machine.add('a')
  # A failure that leaves the length short is still a failure.
  machine.path_names(a, 87, 0, count=1)
  with pytest.raises(OSError) as raised:
    volumes._GetVolumePathNamesForVolumeName(a)
  assert raised.value.errno == 87
  assert caplog.records[-1].getMessage() == (
      'Could not write path names into 10-byte buffer.')
  # A success with a short length is an empty list.
  machine.path_names(a, 0, 1, count=1)
  assert volumes._GetVolumePathNamesForVolumeName(a) == []
  # None names no volume.
  with pytest.raises(OSError):
    volumes._GetVolumePathNamesForVolumeName(None)


@pytest.mark.parametrize('call', [
    'GetVolumeInformation', 'GetVolumeInformationByHandle'])
def test_information_failures(machine, call):
  a = machine.add('a', label='Data', serial=77, fs='NTFS')
  machine.bind(9, a)
  ask = {'GetVolumeInformation': lambda: volumes.GetVolumeInformation(a),
         'GetVolumeInformationByHandle':
             lambda: volumes.GetVolumeInformationByHandle(9)}[call]
  assert ask() == ('Data', 77, 255, 0x1000, 'NTFS')
  machine.fail(call, 5)
  with pytest.raises(OSError) as raised:
    ask()
  assert raised.value.errno == 5


def test_a_returning_error_helper_still_raises(machine):
  winwrap.returns = True
  machine.fail('FindFirstVolume', 31)
  with pytest.raises(OSError) as raised:
    volumes._ListVolumeNames()
  assert raised.value.errno == 31
  assert winwrap.calls == [31]


def test_refresh_builds_the_table(machine, info, caplog):
  DeviceType = volume_entry.DeviceType
  c = machine.add('0a1b-2c3d', mounts=('/media/long/mount', '/m', '/n'),
                  label='Photos', serial=10, fs='FAT32', drive=2, size=5 << 30)
  net = machine.add('net:1', mounts=('/net',), serial=11, fs='nfs4',
                    drive=REMOTE)
  machine.add('cd', mounts=('/cdrom',), serial=12, fs='udf', drive=OPTICAL)
  machine.add('odd', mounts=('/odd',), serial=13, drive=7)
  no_mount = machine.add('none', mounts=(), serial=14)
  broken_mounts = machine.add('broken', mounts=('/broken',), serial=15)
  no_info = machine.add('noinfo', mounts=('/noinfo',), serial=16)
  no_size = machine.add('nosize', mounts=('/nosize',), serial=17)
  machine.fail('GetVolumePathNamesForVolumeName', 21, volume=broken_mounts)
  machine.fail('GetVolumeInformation', 5, volume=no_info)
  machine.fail('GetDiskTotalBytes', 21, volume=no_size)

  with caplog.at_level(logging.DEBUG, 'windows.volumes'):
    entries = info.AllVolumeEntries()
  messages = [r.getMessage() for r in caplog.records]
  assert sorted(entries) == ['serial:10', 'serial:11', 'serial:12',
                             'serial:13', 'serial:17']
  photos = entries['serial:10']
  assert (photos.mountpoint, photos.device_file, photos.device_number,
          photos.uuid, photos.model, photos.device_type, photos.label,
          photos.filesystem, photos.size) == (
              '/m', c, 10, '0a1b-2c3d', None, DeviceType.REMOVABLE, 'Photos',
              'fat32', 5 << 30)
  assert entries['serial:11'].uuid is None  # ':' is no GUID character
  assert entries['serial:11'].device_type == DeviceType.NETWORK
  assert entries['serial:12'].device_type == DeviceType.REMOVABLE
  assert entries['serial:13'].device_type == DeviceType.UNKNOWN
  assert entries['serial:17'].size == 0
  assert "Got multiple mounts for %s: ['/m', '/n', '/media/long/mount']" % c in messages
  assert 'Volume %s has no mount point. Skipping.' % no_mount in messages
  assert 'Could not determine mount point for %s' % broken_mounts in messages
  assert "Unable to fetch volume info for '/noinfo', skipping." in messages
  assert "Could not determine volume capacity for '/nosize'" in messages
  assert messages[0] == 'Refreshing volume information table.'
  assert messages[-1].startswith('Volume information refresh complete in ')
  tracebacks = [r for r in caplog.records if r.exc_info]
  assert len(tracebacks) == 2
  del net


def test_failed_refresh_keeps_table_and_token(machine, info):
  machine.add('a', serial=1)
  info.AllVolumeEntries()
  token, table = info._volume_ids, info._volume_entries
  machine.fail('FindFirstVolume', 5, count=1)
  with pytest.raises(OSError):
    info.AllVolumeEntries(force_update=True)
  assert info._volume_ids is token and info._volume_entries is table
  assert info._lock.events[-1] == ('exit', OSError)
  # A lock that swallows the error makes the refresh return None.
  machine.fail('FindFirstVolume', 5, count=1)
  info._lock.swallow = True
  assert info._PopulateVolumeTable(token) is None
  assert info._volume_ids is token


def test_waiting_refresh_sees_the_new_token(machine, info):
  machine.add('a')
  stale = info._volume_ids
  fresh = info._PopulateVolumeTable(stale)
  assert fresh is not stale
  calls = machine.calls('FindFirstVolume')
  assert info._PopulateVolumeTable(stale) is fresh
  assert machine.calls('FindFirstVolume') == calls


def test_empty_machine_refreshes_every_call(machine, info):
  machine.add('hidden', mounts=())
  for expected_calls in (1, 2, 3):
    assert info.AllVolumeEntries() == {}
    assert machine.calls('FindFirstVolume') == expected_calls


def test_is_fat_cache(machine, info, caplog):
  fat = machine.add('fat', serial=21, fs='FAT32')
  exfat = machine.add('exfat', serial=22, fs='exFAT')
  old_fat = machine.add('fat16', serial=23, fs='FAT')
  ntfs = machine.add('ntfs', serial=24, fs='NTFS')
  for handle, volume in enumerate((fat, exfat, old_fat, ntfs), start=3):
    machine.bind(handle, volume)
  answers = [volumes.IsFAT(serial, Handle(handle))
             for handle, serial in enumerate((21, 22, 23, 24), start=3)]
  assert answers == [True, True, False, False]
  calls = machine.calls('GetVolumeInformationByHandle')
  assert volumes.IsFAT(21, Handle(3)) is True
  assert machine.calls('GetVolumeInformationByHandle') == calls

  # A refresh forgets every answer.
  info.AllVolumeEntries(force_update=True)
  assert volumes.IsFAT(21, Handle(3)) is True
  assert machine.calls('GetVolumeInformationByHandle') == calls + 1

  # A failed query is False, logged, and not remembered.
  machine.fail('GetVolumeInformationByHandle', 6, count=1)
  info.AllVolumeEntries(force_update=True)
  assert volumes.IsFAT(24, Handle(6)) is False
  assert caplog.records[-1].getMessage() == 'WindowsError'
  assert caplog.records[-1].exc_info
  assert volumes.IsFAT(24, Handle(6)) is False
  assert machine.calls('GetVolumeInformationByHandle') == calls + 3
  with pytest.raises(AttributeError):
    volumes.IsFAT(99, object())

# cython: language_level=3
"""Volume information cache service."""

from cpython.mem cimport PyMem_Free, PyMem_Malloc
from libc.stdint cimport int64_t, uint32_t, uint64_t

cdef extern from "Python.h":
  object PyUnicode_DecodeFSDefaultAndSize(const char* text, Py_ssize_t size)
  object PyUnicode_EncodeFSDefault(object text)

cdef extern from "platform/volumes.h":
  cdef struct VolumeSearch "orvik::platform::VolumeSearch"
  enum:
    kErrorNoMoreFiles "orvik::platform::kErrorNoMoreFiles"
    kErrorMoreData "orvik::platform::kErrorMoreData"
  uint32_t _FindFirstVolume "orvik::platform::FindFirstVolume"(
      VolumeSearch** search, char* name, uint32_t name_size)
  uint32_t _FindNextVolume "orvik::platform::FindNextVolume"(
      VolumeSearch* search, char* name, uint32_t name_size)
  void _FindVolumeClose "orvik::platform::FindVolumeClose"(
      VolumeSearch* search)
  uint32_t _GetVolumePathNames "orvik::platform::GetVolumePathNamesForVolumeName"(
      const char* volume_name, char* buffer, uint32_t buffer_size,
      uint32_t* returned_length)
  uint32_t _GetVolumeInformation "orvik::platform::GetVolumeInformation"(
      const char* root_path, char* label, uint32_t label_size,
      uint64_t* serial_number, uint32_t* max_component_length,
      uint32_t* file_system_flags, char* file_system_name,
      uint32_t file_system_name_size)
  uint32_t _GetVolumeInformationByHandle "orvik::platform::GetVolumeInformationByHandle"(
      int64_t handle, char* label, uint32_t label_size,
      uint64_t* serial_number, uint32_t* max_component_length,
      uint32_t* file_system_flags, char* file_system_name,
      uint32_t file_system_name_size)
  uint32_t _GetDriveType "orvik::platform::GetDriveType"(const char* root_path)
  uint32_t _GetDiskTotalBytes "orvik::platform::GetDiskTotalBytes"(
      const char* root_path, uint64_t* total_bytes)

# The platform path limit plus its terminating NUL.
DEF NAME_BUFFER_SIZE = 261
# Room for one drive root ("C:\") with its two terminating NULs: the common
# case needs a single call.
DEF FIRST_PATH_NAMES_SIZE = 10
# A volume whose path list keeps asking for more, or for an absurd amount,
# is reported instead of being chased.
DEF MAX_PATH_NAMES_GROWTHS = 8
DEF MAX_PATH_NAMES_SIZE = 65536

from windows.winwrap import RaiseWindowsError as _RaiseWindowsError
cdef object _raise_windows_error = _RaiseWindowsError
del _RaiseWindowsError

import logging
import re

from common import utils
from common import volume_entry
from common.service import service
from platforms import platform_utils

LOGGER = logging.getLogger(__name__)

DRIVE_TYPE_MAP = {
    0: volume_entry.DeviceType.UNKNOWN,
    1: volume_entry.DeviceType.UNKNOWN,
    2: volume_entry.DeviceType.REMOVABLE,
    3: volume_entry.DeviceType.INTERNAL,
    4: volume_entry.DeviceType.NETWORK,
    5: volume_entry.DeviceType.REMOVABLE,
    6: volume_entry.DeviceType.RAM,
}

VOLUME_NAME_GUID_MATCHER = re.compile(r'\\\\\?\\Volume\{([\w-]+)\}\\', re.ASCII)

cdef object _FAT_FILESYSTEMS = frozenset(('fat32', 'exfat'))
cdef dict _is_fat_cache = {}
cdef object _intern = __import__('sys').intern


cdef _RaiseError(uint32_t code):
  """Raises the OSError of a failed volume call through the application."""
  _raise_windows_error(code)
  # The application's function is expected to raise; the failed call's
  # outputs hold nothing usable, so never carry on with them.
  raise OSError(code, 'system error %d' % code)


cdef str _Decode(const char* text, Py_ssize_t size):
  return PyUnicode_DecodeFSDefaultAndSize(text, size)


cdef bytes _Encode(str text):
  return PyUnicode_EncodeFSDefault(text)


cdef tuple _InformationTuple(char* label, uint64_t serial_number,
                             uint32_t component_length, uint32_t flags,
                             char* filesystem):
  return (_Decode(label, len(label)), serial_number, component_length, flags,
          _Decode(filesystem, len(filesystem)))


def _ListVolumeNames():
  """Returns a list of UNC volume names.

  Returns:
    List of UNC GUID volume names as reported by the system. Not all such
    names will actually correspond to mounted volumes, because Windows.

  Raises:
    WindowsError: If calls to the Windows API fail.
  """
  cdef char name[NAME_BUFFER_SIZE]
  cdef VolumeSearch* search = NULL
  cdef uint32_t error = _FindFirstVolume(&search, name, NAME_BUFFER_SIZE)
  if error == kErrorNoMoreFiles:
    return []
  if error:
    _RaiseError(error)
  try:
    names = [_Decode(name, len(name))]
    seen = set(names)
    while True:
      error = _FindNextVolume(search, name, NAME_BUFFER_SIZE)
      if error == kErrorNoMoreFiles:
        break
      if error:
        _RaiseError(error)
      volume = _Decode(name, len(name))
      # A repeated name would repeat forever (A, B, A, B, ...).
      if volume in seen:
        LOGGER.error('FindNextVolume improperly returned same value %s', volume)
        break
      names.append(volume)
      seen.add(volume)
  finally:
    _FindVolumeClose(search)
  return names


cpdef list _GetVolumePathNamesForVolumeName(guid_path):
  """Retrieves volume paths as per the win32 call of the same name.

  Args:
    guid_path: The GUID path of the volume, of the form:
        "\\\\?\\Volume{ABCDEF-01234...}\\".

  Returns:
    List of unicode mount points (drive letters or otherwise) assigned to this
    volume. Note that some volumes may have no paths assigned. This may even
    happen when the volume actually does have accessible mounts, due to an
    apparent bug in the disk management subsystem.

  Raises:
    WindowsError: If a Windows API returns an error code.
  """
  cdef bytes name
  if guid_path is None:
    name = b'None'
  elif type(guid_path) is str:
    name = _Encode(guid_path)
  elif type(guid_path) is bytes:
    name = guid_path
  else:
    raise TypeError(
        "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)" %
        ('guid_path', 'str', type(guid_path).__name__))

  cdef uint32_t capacity = FIRST_PATH_NAMES_SIZE
  cdef uint32_t returned_length = 0
  cdef uint32_t error
  cdef int growths = 0
  cdef char* buffer = <char*>PyMem_Malloc(capacity)
  if buffer == NULL:
    raise MemoryError('Could not allocate %s bytes.' % capacity)
  try:
    while True:
      error = _GetVolumePathNames(name, buffer, capacity,
                                  &returned_length)
      if error == 0 and returned_length <= capacity:
        if returned_length < 2:
          return []
        break
      # More room asked for, or a success that claims more than it was
      # given: grow, but only upwards and only so far.
      if error == 0 or error == kErrorMoreData:
        if (returned_length <= capacity or growths >= MAX_PATH_NAMES_GROWTHS or
            returned_length > MAX_PATH_NAMES_SIZE):
          LOGGER.error('Could not write path names into %s-byte buffer.',
                       capacity)
          _RaiseError(kErrorMoreData)
        LOGGER.debug("%s isn't big enough, allocating %s bytes.", capacity,
                     returned_length)
        PyMem_Free(buffer)
        buffer = NULL
        capacity = returned_length
        growths += 1
        buffer = <char*>PyMem_Malloc(capacity)
        if buffer == NULL:
          raise MemoryError('Could not allocate %s bytes.' % capacity)
        continue
      LOGGER.error('Could not write path names into %s-byte buffer.', capacity)
      _RaiseError(error)
    paths = _Decode(buffer, returned_length)
  finally:
    PyMem_Free(buffer)
  return [path for path in paths.split('\0') if path]


cpdef tuple GetVolumeInformation(str path):
  """Retrieves volume information as per the win32 call of the same name.

  Args:
    path: Unicode path to the volume mountpoint. Must end in a trailing slash.

  Returns:
    Tuple containing five values. Not coincidentally, this is the same form
    as win32file.GetVolumeInformation, except that the volume label is unicode
    and the serial number doesn't need manipulation to match the stat result.

    volume_label: Unicode volume label.
    serial_number: Integer, matches stat_result.st_dev for this volume.
    component_length: Integer, maximum path component length on this volume.
    flags: Integer. See Microsoft's documentation for flag details.
    filesystem: String, filesystem name.

  Raises:
    TypeError: If input path is not unicode.
    WindowsError: For any error involving the Windows API call.
  """
  if path is None:
    raise TypeError('Expected str, got None')
  if not path.endswith(('/', '\\')):
    path = path + '/'
  cdef bytes encoded = _Encode(path)
  cdef char label[NAME_BUFFER_SIZE]
  cdef char filesystem[NAME_BUFFER_SIZE]
  cdef uint64_t serial_number = 0
  cdef uint32_t component_length = 0
  cdef uint32_t flags = 0
  cdef uint32_t error = _GetVolumeInformation(
      encoded, label, NAME_BUFFER_SIZE, &serial_number, &component_length,
      &flags, filesystem, NAME_BUFFER_SIZE)
  if error:
    _RaiseError(error)
  return _InformationTuple(label, serial_number, component_length, flags,
                           filesystem)


cpdef tuple GetVolumeInformationByHandle(int64_t handle):
  """Retrieves volume information as per the win32 call of the same name.

  Args:
    handle: File handle to a file on the volume you wish to look up.

  Returns:
    Tuple containing five values. Not coincidentally, this is the same form
    as win32file.GetVolumeInformation, except that the volume label is unicode
    and the serial number doesn't need manipulation to match the stat result.

    volume_label: Unicode volume label.
    serial_number: Integer, matches stat_result.st_dev for this volume.
    component_length: Integer, maximum path component length on this volume.
    flags: Integer. See Microsoft's documentation for flag details.
    filesystem: String, filesystem name.

  Raises:
    TypeError: If input path is not unicode.
    WindowsError: For any error involving the Windows API call.
  """
  cdef char label[NAME_BUFFER_SIZE]
  cdef char filesystem[NAME_BUFFER_SIZE]
  cdef uint64_t serial_number = 0
  cdef uint32_t component_length = 0
  cdef uint32_t flags = 0
  cdef uint32_t error = _GetVolumeInformationByHandle(
      handle, label, NAME_BUFFER_SIZE, &serial_number, &component_length,
      &flags, filesystem, NAME_BUFFER_SIZE)
  if error:
    _RaiseError(error)
  return _InformationTuple(label, serial_number, component_length, flags,
                           filesystem)


def _VolumeIDFromSerialNumber(serial_number):
  return _intern('serial:%s' % (serial_number,))


def FindVolumeID(stat_result):
  """Get the volume ID from the VolumeInfo service.

  Args:
    stat_result: Raw stat result of the file.

  Returns:
    Object to be used as volume ID. Generally string-typed.
  """
  return _VolumeIDFromSerialNumber(stat_result.st_dev)


def IsFAT(serial_number, handle):
  """Returns True if the filesystem is of the FAT family.

  Note that once the result has been checked, it will be cached until the next
  time VolumeInfo refreshes its cache.

  Args:
    serial_number: The serial number of the filesystem.
    handle: PyHANDLE to a file on the file system.

  Returns:
    True if this is a FAT filesystem, False otherwise or if no device entry
    could be found for this stat result.
  """
  volume_id = _VolumeIDFromSerialNumber(serial_number)
  cached = _is_fat_cache.get(volume_id)
  if cached is not None:
    return cached
  handle_value = handle.handle
  try:
    filesystem = GetVolumeInformationByHandle(handle_value)[4]
  except OSError:
    LOGGER.exception('WindowsError')
    return False
  is_fat = filesystem.lower() in _FAT_FILESYSTEMS
  _is_fat_cache[volume_id] = is_fat
  return is_fat


cdef uint64_t _DiskTotalBytes(bytes volume_name, object mountpoint):
  cdef uint64_t total_bytes = 0
  if _GetDiskTotalBytes(volume_name, &total_bytes):
    LOGGER.debug('Could not determine volume capacity for %r', mountpoint)
    return 0
  return total_bytes


class VolumeInfo(object):
  """Volume information cache service.

  On Windows this currently does nothing but return the volume
  serial number obtained with the stat, but will eventually handle
  track other volume information to be used in volume mount/dismount
  change handling.
  """

  def __init__(self):
    self._volume_ids = {}
    self._volume_entries = {}
    self._lock = platform_utils.Lock()

  def FindVolumeID(self, stat_result):
    """Get the volume ID from the VolumeInfo service.

    Args:
      stat_result: Raw stat result of the file.

    Returns:
      Object to be used as volume ID. Generally string-typed.
    """
    return FindVolumeID(stat_result)

  def AllVolumeEntries(self, force_update=False):
    """Returns the volume entry dictionary.

    Args:
      force_update: If True, repopulate the volume entry table first.
          Otherwise, uses cached values if available.

    Returns:
      Dictionary mapping volume IDs to volume_entry.VolumeEntry values.
    """
    if not self._volume_entries or force_update:
      self._PopulateVolumeTable(self._volume_ids)
    return dict(self._volume_entries)

  def GetVolumeEntryForVolumeID(self, volume_id):
    return self._volume_entries.get(volume_id)

  def GetVolumeEntryForDeviceNumber(self, st_dev):
    return self.GetVolumeEntryForVolumeID(
        self._FindVolumeIDForDeviceNumber(st_dev))

  def _FindVolumeIDForDeviceNumber(self, st_dev):
    return _VolumeIDFromSerialNumber(st_dev)

  def _PopulateVolumeTable(self, current_volume_ids):
    with self._lock:
      if self._volume_ids is not current_volume_ids:
        # Another caller refreshed while this one waited for the lock.
        return self._volume_ids
      LOGGER.info('Refreshing volume information table.')
      start = utils.GetMonotonicTime()
      volume_ids = {}
      volume_entries = {}
      for guid_path in _ListVolumeNames():
        try:
          mounts = _GetVolumePathNamesForVolumeName(guid_path)
        except Exception:
          LOGGER.exception('Could not determine mount point for %s', guid_path)
          continue
        if not mounts:
          LOGGER.debug('Volume %s has no mount point. Skipping.', guid_path)
          continue
        if len(mounts) > 1:
          mounts.sort(key=len)
          LOGGER.debug('Got multiple mounts for %s: %s', guid_path, mounts)
        mountpoint = mounts[0]
        try:
          label, serial_number, _, _, filesystem = GetVolumeInformation(
              guid_path)
        except Exception:
          LOGGER.exception('Unable to fetch volume info for %r, skipping.',
                           mountpoint)
          continue
        encoded_path = _Encode(guid_path)
        device_type = DRIVE_TYPE_MAP.get(_GetDriveType(encoded_path),
                                         volume_entry.DeviceType.UNKNOWN)
        size = _DiskTotalBytes(encoded_path, mountpoint)
        match = VOLUME_NAME_GUID_MATCHER.match(guid_path)
        uuid = match.group(1) if match else None
        entry = volume_entry.VolumeEntry(
            volume=_VolumeIDFromSerialNumber(serial_number),
            mountpoint=mountpoint,
            device_file=guid_path,
            device_number=serial_number,
            uuid=uuid,
            model=None,
            device_type=device_type,
            label=label,
            filesystem=filesystem.lower(),
            size=size)
        volume_entries[entry.volume] = entry
      self._volume_ids = volume_ids
      self._volume_entries = volume_entries
      LOGGER.info('Got new volume entries: %r', volume_entries)
      end = utils.GetMonotonicTime()
      LOGGER.info('Volume information refresh complete in %gs.', end - start)
      _is_fat_cache.clear()
      return volume_ids


VolumeInfo = service.Singleton(VolumeInfo)

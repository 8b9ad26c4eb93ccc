#!/usr/bin/env python3
"""Time a full refresh of the volume table beside psutil doing the same work.

The anchor lists every mount (disk_partitions(all=True)) and asks each for
its usage, the nearest thing psutil has to a refresh of the table. Runs are
interleaved and the medians compared. Run with build/python on PYTHONPATH.
"""

import argparse
import logging
import os
import statistics
import sys
import time

import psutil

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, 'python',
                                'tests', 'app'))

from windows import volumes  # pylint: disable=g-import-not-at-top


def refresh(info):
  info.AllVolumeEntries(force_update=True)


def psutil_refresh():
  for partition in psutil.disk_partitions(all=True):
    try:
      psutil.disk_usage(partition.mountpoint)
    except OSError:
      pass


def main():
  parser = argparse.ArgumentParser()
  parser.add_argument('--rounds', type=int, default=200)
  args = parser.parse_args()
  logging.disable(logging.CRITICAL)
  info = volumes.VolumeInfo()
  runs = {'volumes': [], 'psutil': []}
  for _ in range(args.rounds):
    for name, run in (('volumes', lambda: refresh(info)),
                      ('psutil', psutil_refresh)):
      start = time.perf_counter()
      run()
      runs[name].append(time.perf_counter() - start)
  medians = {name: statistics.median(times) for name, times in runs.items()}
  for name, median in medians.items():
    print('%-8s median %8.1f us over %d rounds' % (name, median * 1e6,
                                                   args.rounds))
  print('ratio volumes/psutil %.2f' % (medians['volumes'] / medians['psutil']))


if __name__ == '__main__':
  main()

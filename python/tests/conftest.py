"""Imports orvik from the build tree for every test here.

PYTHONPATH names the build's python/ folder, which holds the module as it
ships. Beside it, python-testing/ holds the test build of the same module,
which also registers orvik_testing: native code's side of the tests. The
tests import that build; `shipped_module_dir` points at the other one for
the tests that must see the module exactly as it ships.
"""

import contextlib
import importlib.util
import os
import subprocess
import sys

import pytest


def _find_build_dirs():
    found = importlib.util.find_spec("orvik")
    if found is None or found.origin is None:
        raise RuntimeError(
            "orvik is not on PYTHONPATH: build it and point PYTHONPATH at "
            "the build's python/ folder")
    shipped = os.path.dirname(found.origin)
    testing = os.path.join(os.path.dirname(shipped), "python-testing")
    if not os.path.isdir(testing):
        raise RuntimeError("the test build of orvik is missing: " + testing)
    return shipped, testing


SHIPPED_DIR, TESTING_DIR = _find_build_dirs()
sys.path.insert(0, TESTING_DIR)

import orvik  # noqa: E402  (the test build, from TESTING_DIR)
import orvik_testing  # noqa: E402,F401  (registered by that import)


@pytest.fixture
def shipped_module_dir():
    return SHIPPED_DIR


def run_python(code, module_dir=TESTING_DIR, env=None):
    """Runs `code` in a fresh interpreter that imports orvik from
    `module_dir`; `env` sets variables, or unsets those mapped to None.
    Returns the completed process (text output)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = module_dir
    for name, value in (env or {}).items():
        if value is None:
            full_env.pop(name, None)
        else:
            full_env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=full_env,
                          capture_output=True, text=True, timeout=60)


@pytest.fixture
def fresh_python():
    return run_python


def child_environment():
    """The environment of a child interpreter that imports the test build of
    orvik and the helpers beside this file, then what PYTHONPATH names."""
    env = dict(os.environ)
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    env["PYTHONPATH"] = os.pathsep.join([TESTING_DIR, tests_dir, env.get("PYTHONPATH", "")])
    return env


@contextlib.contextmanager
def steered_python(code):
    """Starts `code` in a fresh interpreter (see child_environment), with
    pipes to its standard streams (text), and yields the process for the
    test to steer; whatever happens, it is ended and reaped once the block
    is left."""
    child = subprocess.Popen([sys.executable, "-c", code], env=child_environment(),
                             stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        yield child
    finally:
        if child.poll() is None:
            child.kill()
        child.communicate()


def await_exit(child, timeout, failure):
    """The output of `child` once it has exited; fails the test with
    `failure` if it is still running after `timeout` seconds."""
    try:
        return child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail(failure)

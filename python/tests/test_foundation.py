"""What importing orvik sets up in the process before its entry runs: the
foundation library's flags in Abseil's registry, its log routing read from
the environment, and its hooks in Abseil's raw logging and the
protocol-buffer library's log handler.

Each case runs in a fresh interpreter. Python has no binding for these, so
the probe calls Abseil and the protocol-buffer library directly (ctypes),
through the copies the module loaded, the way the module's own code and
those libraries' internals reach them.
"""

import os
import re
import subprocess
import textwrap

import pytest

from conftest import TESTING_DIR, run_python

# Loaded into the child, after the module, before the checks.
PROBE = textwrap.dedent(r"""
    import ctypes
    import re
    import subprocess
    import sys

    def loaded_library(part):
        with open("/proc/self/maps") as maps:
            for line in maps:
                path = line.split()[-1]
                if part in path:
                    return path
        raise LookupError(part + " is not loaded")

    def function(library_part, pattern):
        # Abseil's inline namespace and the mangling differ by release:
        # look the function up by its demangled name.
        path = loaded_library(library_part)
        names = [line.split()[-1] for line in subprocess.run(
            ["nm", "-D", "--defined-only", path], capture_output=True,
            text=True, check=True).stdout.splitlines()]
        plain = subprocess.run(["c++filt"], input="\n".join(names),
                               capture_output=True, text=True,
                               check=True).stdout.splitlines()
        for mangled, demangled in zip(names, plain):
            if re.fullmatch(pattern, demangled):
                return getattr(ctypes.CDLL(path), mangled)
        raise LookupError(pattern)

    class StringView(ctypes.Structure):
        _fields_ = [("data", ctypes.c_char_p), ("size", ctypes.c_size_t)]

    def flag_registered(name):
        find = function("libabsl_flags_reflection",
                        r"absl::(\w+::)?FindCommandLineFlag\(.*\)")
        find.restype = ctypes.c_void_p
        data = name.encode()
        return find(StringView(data, len(data))) is not None

    def raw_log(severity, file, line, text):
        log = function("libabsl_raw_logging_internal",
                       r"absl::(\w+::)?raw_logging_internal::RawLog\(.*\)")
        log(ctypes.c_int(severity), file.encode(), ctypes.c_int(line),
            b"%s", text.encode())

    def protobuf_log(level, file, line, text):
        # GOOGLE_LOG(level) << text, as the library's own code writes it.
        prefix = r"google::protobuf::internal::"
        construct = function("libprotobuf.so", prefix +
                             r"LogMessage::LogMessage\(google::protobuf::"
                             r"LogLevel, char const\*, int\)")
        append = function("libprotobuf.so", prefix +
                          r"LogMessage::operator<<\(char const\*\)")
        finish = function("libprotobuf.so", prefix +
                          r"LogFinisher::operator=\(google::protobuf::"
                          r"internal::LogMessage&\)")
        destroy = function("libprotobuf.so",
                           prefix + r"LogMessage::~LogMessage\(\)")
        for call in (construct, append, finish, destroy):
            call.restype = ctypes.c_void_p
        message = ctypes.create_string_buffer(256)
        finisher = ctypes.create_string_buffer(8)
        file_name = file.encode()  # the message keeps the pointer
        construct(message, ctypes.c_int(level), file_name, ctypes.c_int(line))
        append(message, text.encode())
        finish(finisher, message)
        destroy(message)

    WARNING, INFO, FATAL = 1, 0, 3
    """)

# The foundation's line prefix: severity letter, month and day, time with
# microseconds, thread id right-aligned in 7, base name and line. Before the
# start-up sequence runs, raw lines carry zero for the date fields and the
# whole Unix time for the seconds.
LINE = r"{letter}\d{{4}} \d\d:\d\d:\d\d\.\d{{6}} [ \d]{{6}}\d {file}:{line}\] "
RAW_LINE = (r"{letter}0000 00:00:\d+\.\d{{6}} [ \d]{{6}}\d "
            r"{file}:{line}\] RAW: ")

FLAGS = ["logtostderr", "alsologtostderr", "stderrthreshold",
         "symbolize_stacktrace", "skip_address_map", "silent_init",
         "minloglevel", "log_link", "logbuflevel", "threaded_logging",
         "log_backtrace_at", "log_prefix", "v", "vlog_burst", "vmodule",
         "dump_all_maps_on_failure", "chroot", "copy_sharing_threshold"]


def probe(code, module_dir=TESTING_DIR, env=None, prelude="import orvik\n"):
    """Runs the probe, then `code`, in a fresh interpreter, as run_python
    does, after `prelude` (which imports orvik)."""
    program = textwrap.dedent(prelude) + PROBE + textwrap.dedent(code)
    return run_python(program, module_dir, env)


@pytest.fixture(params=["shipped", "testing"])
def module_dir(request, shipped_module_dir):
    return shipped_module_dir if request.param == "shipped" else TESTING_DIR


def test_import_registers_the_foundation_flags(module_dir):
    result = probe("""
        for name in %r:
            print(name, flag_registered(name))
        print("no_such_flag", flag_registered("no_such_flag"))
        """ % FLAGS, module_dir)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == (
        ["%s True" % name for name in FLAGS] + ["no_such_flag False"])


def test_raw_log_lines_carry_the_foundation_prefix(module_dir):
    result = probe("""
        raw_log(WARNING, "dir/probe.cc", 12, "raw probe")
        """, module_dir)
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(RAW_LINE.format(letter="W", file=r"probe\.cc",
                                        line=12) + "raw probe\n",
                        result.stderr), result.stderr


def test_protobuf_log_lines_become_foundation_log_lines(module_dir):
    result = probe("""
        protobuf_log(WARNING, "google/protobuf/probe.cc", 34, "from protobuf")
        """, module_dir)
    assert result.returncode == 0, result.stderr
    assert re.fullmatch(LINE.format(letter="W", file=r"probe\.cc", line=34) +
                        "from protobuf\n", result.stderr), result.stderr


FATALS = [
    # how the FATAL is raised, the line the foundation writes before it ends
    ('protobuf_log(FATAL, "google/protobuf/probe.cc", 35, "protobuf fatal")',
     LINE.format(letter="F", file=r"probe\.cc", line=35) + "protobuf fatal"),
    ('raw_log(FATAL, "dir/probe.cc", 36, "raw fatal")',
     RAW_LINE.format(letter="F", file=r"probe\.cc", line=36) + "raw fatal"),
]


@pytest.mark.parametrize("statement,line", FATALS)
def test_fatal_ends_the_process_through_the_foundation(module_dir, statement,
                                                       line):
    result = probe(statement + "\nprint('survived')\n", module_dir)
    assert result.returncode < 0, result.stdout
    assert "survived" not in result.stdout
    # The line, then the stack, then the end; not the library's own ending,
    # which throws or aborts without a stack.
    assert re.search("^" + line + "$", result.stderr, re.MULTILINE), \
        result.stderr
    assert re.search(r"^    @ 0x[0-9a-f]+ ", result.stderr, re.MULTILINE), \
        result.stderr
    assert "libprotobuf FATAL" not in result.stderr
    assert "FatalException" not in result.stderr


UNSET = {"KORVANE_LOGTOSTDERR": None, "KORVANE_ALSOLOGTOSTDERR": None}

ENVIRONMENTS = [
    # environment, whether an INFO line reaches standard error, the warning
    ({}, True, None),
    ({"KORVANE_LOGTOSTDERR": "false"}, False, None),
    ({"KORVANE_LOGTOSTDERR": "0", "KORVANE_ALSOLOGTOSTDERR": "yes"}, True,
     None),
    ({"KORVANE_LOGTOSTDERR": "maybe"}, True,
     "WARNING: error parsing env variable 'KORVANE_LOGTOSTDERR' with value "
     "'maybe'; keeping the default true"),
    ({"KORVANE_LOGTOSTDERR": "0", "KORVANE_ALSOLOGTOSTDERR": "sometimes"},
     False,
     "WARNING: error parsing env variable 'KORVANE_ALSOLOGTOSTDERR' with "
     "value 'sometimes'; keeping the default false"),
]


@pytest.mark.parametrize("environment,info_written,warning", ENVIRONMENTS)
def test_routing_defaults_come_from_the_environment(environment,
                                                    info_written, warning):
    result = probe("""
        protobuf_log(INFO, "google/protobuf/probe.cc", 56, "info line")
        print("imported")
        """, env={**UNSET, **environment})
    assert result.returncode == 0, result.stderr
    assert result.stdout == "imported\n"
    assert ("probe.cc:56] info line" in result.stderr) == info_written, \
        result.stderr
    warnings = [line for line in result.stderr.splitlines()
                if "error parsing env variable" in line]
    # A bad value is one line naming the variable and its text; the import
    # goes on with the default.
    assert len(warnings) == (0 if warning is None else 1), result.stderr
    if warning is not None:
        assert re.fullmatch(warning, warnings[0]), warnings[0]


def test_a_second_import_after_a_failed_one_keeps_the_hooks():
    # The shared object stays loaded after the failed import, so the second
    # import runs the entry again (and succeeds, the failed one having left
    # nothing behind) but none of the load-time registrations: the process
    # goes on, with the hooks of the first load.
    result = probe("""
        raw_log(WARNING, "dir/again.cc", 78, "after the second import")
        protobuf_log(WARNING, "google/protobuf/again.cc", 79, "protobuf again")
        print(flag_registered("logtostderr"))
        """, prelude="""
        import os
        os.environ["ORVIK_TESTING_FAILING_INITIALIZER"] = "init_logging"
        for attempt in range(2):
            try:
                import orvik
            except ImportError:
                print("failed", flush=True)
            else:
                print("imported", flush=True)
            os.environ.pop("ORVIK_TESTING_FAILING_INITIALIZER", None)
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["failed", "imported", "True"]
    assert re.search("^" + RAW_LINE.format(letter="W", file=r"again\.cc",
                                           line=78) +
                     "after the second import$", result.stderr,
                     re.MULTILINE), result.stderr
    assert re.search("^" + LINE.format(letter="W", file=r"again\.cc",
                                       line=79) + "protobuf again$",
                     result.stderr, re.MULTILINE), result.stderr


INITIALIZERS = ["buffer", "status_proto", "chunked_buffer", "http_delegate",
                "location", "invalidations_proto", "metrics_delegate",
                "http_client", "task_executor", "rlx", "trace_event_proto",
                "field_event_proto", "push_notification_manager", "logging",
                "instrumentation"]


def test_module_exports_only_its_entry_and_the_initializers(module_dir):
    # Anything more (the schemas, protocol-buffer and Abseil templates, the
    # foundation) would let another extension interpose on the module.
    module = [os.path.join(module_dir, name) for name in os.listdir(module_dir)
              if name.startswith("orvik.") and name.endswith(".so")]
    assert len(module) == 1, module
    listing = subprocess.run(["nm", "-D", "--defined-only", "--demangle",
                              module[0]], capture_output=True, text=True,
                             check=True).stdout
    exported = sorted(line.split(" ", 2)[2] for line in listing.splitlines())
    assert exported == sorted(
        ["PyInit_orvik"] +
        ["init_%s(pybind11::module_ const&)" % name for name in INITIALIZERS])

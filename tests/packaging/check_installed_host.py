#!/usr/bin/env python3
"""Starts an installed Quorval Native Host and checks it finds and runs the
installed Quorval Tune, in the host and in its insert worker.

  check_installed_host.py --bundle PATH --separator SEP --worker TEXT [--clean-exit] -- COMMAND...

COMMAND starts the host (its environment gets the token). --bundle is the
installed Quorval Tune bundle as the host names it, SEP the host's path
separator, TEXT a piece of the worker's command line as the host starts it
(the installed worker's path)."""

import argparse
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installed_host  # noqa: E402
from installed_host import check  # noqa: E402


PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes orphans below this process its children rather than init's: Wine
    hands a Windows program's children to init, and the worker must still be
    found among this check's own processes."""
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    check(libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0,
          f"prctl(PR_SET_CHILD_SUBREAPER): errno {ctypes.get_errno()}")


def processes_with(text):
    """This check's own processes (its descendants) whose program (argv[0])
    names text; another host on the machine does not count."""
    parents = {}
    named = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    # "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
                    parents[int(entry)] = int(f.read().rsplit(b")", 1)[1].split()[1])
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if text.encode() in f.read().split(b"\0")[0]:
                        named.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass

    def ours(pid):
        for _ in range(64):  # bounded: a pid reused while /proc is read could close a loop
            pid = parents.get(pid, 0)
            if pid == os.getpid():
                return True
            if pid <= 1:
                return False
        return False

    return [pid for pid in named if ours(pid)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--separator", default="/")
    parser.add_argument("--worker", required=True)
    parser.add_argument("--clean-exit", action="store_true")
    parser.add_argument("--start-seconds", type=float, default=30)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    adopt_orphans()
    token = secrets.token_hex(16)
    env = dict(os.environ, QUORVAL_NATIVE_HOST_TOKEN=token)
    log = tempfile.NamedTemporaryFile(prefix="quorval-installed-host.", suffix=".log", delete=False)
    host = subprocess.Popen(args.command, env=env, stdout=log, stderr=subprocess.STDOUT,
                            cwd=tempfile.gettempdir(), start_new_session=True)
    bridge = installed_host.Bridge(token)
    try:
        check(bridge.wait(args.start_seconds, lambda: host.poll() is None), "the host's bridge did not answer")
        scan = bridge.post("plugin.scan")
        check(scan.get("ok") is True and "failed" not in scan, f"plugin.scan: {scan}")
        plugin_id = installed_host.tune_id(scan, args.bundle, args.separator)
        check(plugin_id is not None, f"plugin.scan did not find Quorval Tune in {args.bundle}: {scan}")
        print(f"plugin.scan found Quorval Tune: {plugin_id}")

        installed_host.check_tune_corrects(bridge, "in-host", plugin_id, "none")
        check(not processes_with(args.worker), "a worker runs before any isolated insert")
        installed_host.check_tune_corrects(bridge, "isolated", plugin_id, "process")
        workers = processes_with(args.worker)
        check(len(workers) == 1, f"{len(workers)} processes run {args.worker}, not one")
        print(f"the isolated insert runs in {args.worker} (pid {workers[0]})")
    except Exception:
        log.flush()
        with open(log.name, errors="replace") as f:
            print("The host printed:\n" + f.read(), file=sys.stderr)
        raise
    finally:
        if host.poll() is None:
            os.killpg(host.pid, signal.SIGTERM)
        try:
            status = host.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(host.pid, signal.SIGKILL)
            status = host.wait()
        os.unlink(log.name)

    if args.clean_exit:
        check(status == 0, f"the host ended with status {status} after SIGTERM")
        deadline = time.monotonic() + 10
        while processes_with(args.worker) and time.monotonic() < deadline:
            time.sleep(0.2)
        check(not processes_with(args.worker), "the worker outlived the host")
    print("the installed host works")


if __name__ == "__main__":
    main()

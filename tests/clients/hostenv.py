#!/usr/bin/env python3
"""Runs a command against a real Quorval Native Host started for it.

    hostenv.py --host EXE --fixtures DIR --faulty DIR --tune BUNDLE --cli EXE
               [--tune-lv2 BUNDLE] [--with FIXTURE]... -- COMMAND...

As root, everything runs in network and mount namespaces of its own: port
32145 is private to this run, and the machine's system-wide plug-in folders
are hidden, so a scan sees only the bundles copied into the temporary home's
.vst3 (and, with --tune-lv2, Quorval Tune's LV2 build in its .lv2, so that
one name has builds of two formats; --with adds fixture bundles by name).
Without root the caller's RESOURCE_LOCK keeps runs apart.

COMMAND runs with HOME set to that home (the host's token is in the token file
there, so a client finds it as it would on a user's machine) and with:
  QUORVAL_TEST_TOKEN          the token
  QUORVAL_TEST_HOME           the home (its .vst3 holds the bundles)
  QUORVAL_TEST_HOST_LOG       the host's output
  QUORVAL_TEST_HOST_PID       the host's process id
  QUORVAL_FIXTURE_VST3_DIR    the fixture bundles
  QUORVAL_FAULTY_FIXTURE_VST3_DIR  the bundles that misbehave while loaded
  QUORVAL_TEST_CLI            the quorval command-line client
The run fails when COMMAND fails or when the host did not outlive it.
"""

import argparse
import ctypes
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PORT = 32145
SYSTEM_PLUGIN_FOLDERS = ["/usr/lib/vst3", "/usr/local/lib/vst3"]
BUNDLES = ["QV Gain", "QV Offset", "QV Crasher", "QV Hang", "QV Thrower"]


def enter_private_namespaces():
    if os.geteuid() != 0:
        return False
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, clone_newnet = 0x00020000, 0x40000000
    if libc.unshare(clone_newns | clone_newnet) != 0:
        return False
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for folder in SYSTEM_PLUGIN_FOLDERS:
        if os.path.isdir(folder):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=16m", "quorval-test-empty", folder],
                           check=True)
    return True


def port_open():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=0.5):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    for option in ("--host", "--fixtures", "--faulty", "--tune", "--cli"):
        parser.add_argument(option, required=True)
    parser.add_argument("--tune-lv2")
    parser.add_argument("--with", dest="extra", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    # The host runs in its home folder: relative paths must not depend on that.
    for option in ("host", "fixtures", "faulty", "tune", "cli"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    if args.tune_lv2:
        args.tune_lv2 = os.path.abspath(args.tune_lv2)

    private = enter_private_namespaces()
    print("private network and plug-in folders:", "yes" if private else "no (not root)", flush=True)
    if port_open():
        print("port %d is already taken" % PORT)
        return 1

    home = tempfile.mkdtemp(prefix="quorval-clients-")
    try:
        vst3 = os.path.join(home, ".vst3")
        os.makedirs(vst3)
        for bundle in BUNDLES + args.extra:
            shutil.copytree(os.path.join(args.fixtures, bundle + ".vst3"),
                            os.path.join(vst3, bundle + ".vst3"), symlinks=True)
        shutil.copytree(args.tune, os.path.join(vst3, os.path.basename(args.tune)), symlinks=True)
        if args.tune_lv2:
            shutil.copytree(args.tune_lv2, os.path.join(home, ".lv2", os.path.basename(args.tune_lv2)),
                            symlinks=True)

        token = secrets.token_hex(16)
        token_dir = os.path.join(home, ".local", "share", "Quorval Studios")
        os.makedirs(token_dir)
        with open(os.path.join(token_dir, "native-host-token.txt"), "w") as f:
            f.write(token + "\n")

        base_env = {k: v for k, v in os.environ.items()
                    if k not in ("QUORVAL_NATIVE_HOST_TOKEN", "LOCALAPPDATA", "XDG_DATA_HOME")}
        base_env["HOME"] = home
        # LV2 from the private home only: the machine's LV2 plug-ins stay out
        # of the catalogue.
        base_env["LV2_PATH"] = os.path.join(home, ".lv2")
        log_path = os.path.join(home, "host.log")
        log = open(log_path, "wb")
        host = subprocess.Popen([args.host], env=dict(base_env, QUORVAL_NATIVE_HOST_TOKEN=token),
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                cwd=home)
        deadline = time.monotonic() + 60
        while not port_open():
            if host.poll() is not None or time.monotonic() > deadline:
                print("the host did not start listening; its output:")
                print(open(log_path, errors="replace").read())
                return 1
            time.sleep(0.05)

        env = dict(base_env,
                   QUORVAL_TEST_TOKEN=token,
                   QUORVAL_TEST_HOME=home,
                   QUORVAL_TEST_HOST_LOG=log_path,
                   QUORVAL_TEST_HOST_PID=str(host.pid),
                   QUORVAL_FIXTURE_VST3_DIR=args.fixtures,
                   QUORVAL_FAULTY_FIXTURE_VST3_DIR=args.faulty,
                   QUORVAL_TEST_CLI=args.cli)
        status = subprocess.call(command, env=env)

        alive = host.poll() is None
        if alive:
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(15)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()
        log.close()
        if status != 0 or not alive:
            print("--- host output")
            print(open(log_path, errors="replace").read())
        if not alive:
            print("the host ended during the tests (status %s)" % host.returncode)
            return 1
        return status
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

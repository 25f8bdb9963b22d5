#!/usr/bin/env python3
"""Starts the Quillmar bridge.

    launch_bridge.py [--host 127.0.0.1] [--port N] [--state-dir DIR]
                     [--agent auto|simulated|codex] [--build N] [--ready-file FILE]

Each option has an environment equivalent (QUILLMAR_BRIDGE_PORT, ..._STATE_DIR,
..._AGENT, ..._BUILD); options on the command line win. Without a state
folder the host folder's rule decides it (see paths.py).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import paths  # noqa: E402
from server import Config, run  # noqa: E402

AGENTS = ("auto", "simulated", "codex")


def _number(text, name, kind=int, minimum=0):
    try:
        value = kind(text)
    except (TypeError, ValueError):
        raise SystemExit("launch_bridge: %s must be a number, not %r" % (name, text))
    if value < minimum:
        raise SystemExit("launch_bridge: %s must be at least %s" % (name, minimum))
    return value


def parse(argv, environ):
    parser = argparse.ArgumentParser(prog="launch_bridge.py", description="Run the Quillmar bridge.")
    parser.add_argument("--host", default=None, help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", default=None, help="port; 0 picks a free one (default 19876)")
    parser.add_argument("--state-dir", default=None, help="folder for tokens and state")
    parser.add_argument("--agent", default=None, choices=AGENTS, help="agent behind the bridge (default auto)")
    parser.add_argument("--build", default=None, help="build number that /health reports")
    parser.add_argument("--ready-file", default=None, help='written as {"port", "pid"} once listening')
    parser.add_argument("--projects-dir", default=None, help="folder in which new projects are made")
    parser.add_argument("--hold-registrations", default=None,
                        help="for tests: this many project registrations stay pending (default 0)")
    parser.add_argument("--pairing-ttl", default=None, help="seconds a pairing code lives (default 180)")
    parser.add_argument("--pairing-lockout", default=None, help="seconds of refusal after wrong codes (default 300)")
    parser.add_argument("--event-capacity", default=None, help="events kept for polls (default 2000)")
    parser.add_argument("--read-timeout", default=None, help="seconds a client may take to send a request (default 15)")
    parser.add_argument("--reload-idle", default=None,
                        help="idle seconds after which updated files are loaded (default 300; 0: never)")
    parser.add_argument("--device-tools", default=None,
                        help="folder of the iPhone device tools (default QUILLMAR_DEVICE_TOOLS, else PATH)")
    args = parser.parse_args(argv)

    def pick(option, variable):
        if option is not None:
            return option
        value = environ.get(variable, "")
        return value if value != "" else None

    config = Config()
    config.host = args.host or "127.0.0.1"
    port = pick(args.port, "QUILLMAR_BRIDGE_PORT")
    if port is not None:
        config.port = _number(port, "the port")
        if config.port > 65535:
            raise SystemExit("launch_bridge: the port must be at most 65535")
    agent = pick(args.agent, "QUILLMAR_BRIDGE_AGENT")
    if agent is not None:
        if agent not in AGENTS:
            raise SystemExit("launch_bridge: the agent must be one of %s" % ", ".join(AGENTS))
        config.agent = agent
    build = pick(args.build, "QUILLMAR_BRIDGE_BUILD")
    if build is not None:
        config.build = _number(build, "the build")
    state_dir = pick(args.state_dir, "QUILLMAR_BRIDGE_STATE_DIR")
    if state_dir is not None:
        config.state_dir = os.path.abspath(state_dir)
    else:
        host = paths.default_host_folder()
        config.state_dir = paths.runtime_state_folder(host)
        if config.state_dir == os.path.join(host, ".state"):
            paths.claim_host_state(host)
    projects = pick(args.projects_dir, "QUILLMAR_BRIDGE_PROJECTS_DIR")
    if projects is not None:
        config.projects_dir = os.path.abspath(projects)
    if args.hold_registrations is not None:
        config.hold_registrations = int(_number(args.hold_registrations, "the held registrations"))
    ttl = pick(args.pairing_ttl, "QUILLMAR_BRIDGE_PAIRING_TTL")
    if ttl is not None:
        config.pairing_ttl = _number(ttl, "the pairing lifetime", float)
    lockout = pick(args.pairing_lockout, "QUILLMAR_BRIDGE_PAIRING_LOCKOUT")
    if lockout is not None:
        config.pairing_lockout = _number(lockout, "the pairing lockout", float)
    if args.event_capacity is not None:
        config.event_capacity = _number(args.event_capacity, "the event capacity", int, 1)
    if args.read_timeout is not None:
        config.read_timeout = _number(args.read_timeout, "the read time-out", float, 0.1)
    reload_idle = pick(args.reload_idle, "QUILLMAR_BRIDGE_RELOAD_IDLE")
    if reload_idle is not None:
        config.reload_idle = _number(reload_idle, "the reload idle time", float)
    tools = pick(args.device_tools, "QUILLMAR_DEVICE_TOOLS")
    if tools is not None:
        config.device_tools = os.path.abspath(tools)
    if args.ready_file:
        config.ready_file = os.path.abspath(args.ready_file)
    return config


def main(argv=None):
    config = parse(sys.argv[1:] if argv is None else argv, os.environ)
    os.umask(0o077)  # every file the bridge writes is private unless it says otherwise
    return run(config)


if __name__ == "__main__":
    sys.exit(main())

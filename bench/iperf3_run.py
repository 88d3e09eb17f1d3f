"""One iperf3 measurement for the benchmarks that compare us with it: a one-off iperf3 server and
its client, the server sending (-R), as ours does."""
import json
import socket
import subprocess
import time

# The port an iperf3 server takes inside a network namespace of its own, where nothing else runs.
IPERF_PORT = 5201


def free_port():
    """A loopback port that was free a moment ago. iperf3 takes its port as given and cannot say
    which one the system chose, so it gets one probed here and is retried when another program took
    it first."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def iperf3_bits_per_second(seconds, omit=0, length=None, streams=1, address="127.0.0.1", fixed_port=False,
                           server_prefix=(), client_prefix=()):
    """iperf3's received bits per second with `streams` connections (-P), over `seconds` after its
    first `omit` seconds (-O). The prefixes run server and client elsewhere (in a namespace, where
    the fixed port is free)."""
    flags = ["-R", "-P", str(streams)] + (["-l", length] if length else [])
    end = iperf3_end(seconds, flags, omit, address, fixed_port, server_prefix, client_prefix)
    return end["sum_received"]["bits_per_second"]


def iperf3_end(seconds, flags, omit=0, address="127.0.0.1", fixed_port=False, server_prefix=(), client_prefix=()):
    """The "end" object of one iperf3 run with the client's `flags` (-R, --bidir, -Z...)."""
    for _ in range(5):
        port = IPERF_PORT if fixed_port else free_port()
        server = subprocess.Popen(list(server_prefix) + ["iperf3", "-s", "-1", "-B", address, "-p", str(port)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # An iperf3 server that cannot listen ends at once; one on another port replaces it.
        time.sleep(0.5)
        if server.poll() is None:
            break
    else:
        raise RuntimeError("iperf3 could not listen")
    try:
        command = list(client_prefix) + ["iperf3", "-c", address, "-p", str(port), "-O", str(omit),
                                         "-t", str(seconds), "-J"] + list(flags)
        result = subprocess.run(command, capture_output=True, text=True, timeout=seconds + omit + 30, check=True)
        return json.loads(result.stdout)["end"]
    finally:
        # The one-off server ends after its test; it is killed if the client never reached it.
        try:
            server.wait(30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()

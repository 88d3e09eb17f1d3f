#!/usr/bin/env python3
"""The Kubernetes manifests in deploy/kubernetes/, checked without a cluster: every kustomization
renders with kubectl; every rendered object validates against the Kubernetes API schemas of the
npm package kubernetes-models (validate.mjs, installed with `npm ci` into --work); and the objects
agree with the program they run: the server's and the mesh clients' arguments are run by the CLI
itself over loopback, the container ports, probes, Prometheus annotations and Service ports are
the ports those arguments give, the mesh target is the Service's name, the image is what
scripts/build-image.sh tags, and the writable folders of the image are volumes."""

import argparse
import filecmp
import json
import os
import re
import shutil
import signal
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "speedtest"))

from cli_support import Checks, ProgramCopy, Running, refusing_port  # noqa: E402

check = Checks()
DEPLOY = os.path.join(ROOT, "deploy", "kubernetes")
KUSTOMIZATIONS = ["base", "overlays/host-network", "overlays/mesh-job", "overlays/mesh-cronjob",
                  "overlays/servicemonitor", "overlays/all-nodes"]
# Kinds the API schemas do not cover: an operator's own resources, checked by shape below.
UNCHECKED_KINDS = {"ServiceMonitor"}
DEFAULT_PORT = 48479
# The most send buffer one client may hold: the kernel's usual tcp_wmem maximum, charged to the pod.
CLIENT_BUFFER_MIB = 4
# kustomize 5 warns about the fields that keep the files readable by kubectl's older built-in
# kustomize (bases, patchesStrategicMerge); any other message is a fault.
DEPRECATION = re.compile(r"^# Warning: '\w+' is deprecated\.")


def render(kubectl, name):
    result = subprocess.run([kubectl, "kustomize", os.path.join(DEPLOY, name)], capture_output=True,
                            text=True, timeout=120)
    others = [line for line in result.stderr.splitlines() if line.strip() and not DEPRECATION.match(line)]
    check(result.returncode == 0 and not others, "kubectl kustomize %s renders cleanly %s" % (name, others[:3]))
    return [item for item in yaml.safe_load_all(result.stdout) if item] if result.returncode == 0 else []


def node_modules(work):
    """kubernetes-models as package-lock.json pins it, installed into `work` once per lock file."""
    os.makedirs(work, exist_ok=True)
    lock = os.path.join(HERE, "package-lock.json")
    installed = os.path.join(work, "node_modules", ".package-lock.json")
    copied = os.path.join(work, "package-lock.json")
    if not (os.path.exists(installed) and os.path.exists(copied) and filecmp.cmp(lock, copied, shallow=False)):
        shutil.copy(os.path.join(HERE, "package.json"), work)
        shutil.copy(lock, work)
        result = subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--prefer-offline"], cwd=work,
                                capture_output=True, text=True, timeout=600)
        if result.returncode != 0:
            raise RuntimeError("npm ci failed:\n" + result.stdout + result.stderr)
    return os.path.join(work, "node_modules")


def validate(modules, name, objects):
    result = subprocess.run(["node", os.path.join(HERE, "validate.mjs"), modules], input=json.dumps(objects),
                            capture_output=True, text=True, timeout=120)
    reports = [json.loads(line) for line in result.stdout.splitlines()]
    check(len(reports) == len(objects), "%s: validate.mjs reports on every object %s" % (name, result.stderr[-300:]))
    for report in reports:
        if report.get("unchecked"):
            check(report["kind"] in UNCHECKED_KINDS, "%s: the API schemas know %s" % (name, report["kind"]))
        else:
            check(not report["errors"], "%s: %s %s is valid %s" % (name, report["kind"], report["name"], report["errors"]))
    check(result.returncode == (1 if any(r["errors"] for r in reports) else 0), "%s: validate.mjs exit code" % name)


def one(objects, kind, name=None):
    found = [o for o in objects if o["kind"] == kind and (name is None or o["metadata"]["name"] == name)]
    if len(found) != 1:
        raise AssertionError("expected one %s %s, found %d" % (kind, name or "", len(found)))
    return found[0]


def pod_spec(workload):
    spec = workload["spec"]
    if workload["kind"] == "CronJob":
        spec = spec["jobTemplate"]["spec"]
    return spec["template"]


def container(template, name):
    return next(c for c in template["spec"]["containers"] if c["name"] == name)


def option(args, name):
    return args[args.index(name) + 1] if name in args else None


def metrics_address(args):
    """(address, port) of --metrics [ADDRESS:]PORT; the address is 127.0.0.1 when not given."""
    value = option(args, "--metrics")
    match = re.fullmatch(r"(?:(\[[^\]]+\]|[^:]+):)?(\d+)", value or "")
    if not match:
        return None, None
    return (match.group(1) or "127.0.0.1"), int(match.group(2))


def port_number(port, ports):
    """A probe's or Service's port, by number or by the container port's name."""
    if isinstance(port, int):
        return port
    return next((p["containerPort"] for p in ports if p.get("name") == port), None)


def with_env(args, env):
    """Kubernetes' $(NAME) references in arguments, replaced as the kubelet does."""
    return [re.sub(r"\$\((\w+)\)", lambda m: env.get(m.group(1), m.group(0)), a) for a in args]


def image_names(objects):
    names = []
    for item in objects:
        if item["kind"] in ("DaemonSet", "Job", "CronJob"):
            names += [c["image"] for c in pod_spec(item)["spec"]["containers"]]
    return names


def expected_image(version):
    script = open(os.path.join(ROOT, "scripts", "build-image.sh"), encoding="utf-8").read()
    name = re.search(r"^image_name=(\S+)$", script, re.M).group(1)
    uid = int(re.search(r"^uid=(\d+)$", script, re.M).group(1))
    return "localhost/%s:%s" % (name, version), uid


def image_writable_folders():
    """The folders the Containerfile gives to the image's user: the only ones it may write."""
    text = open(os.path.join(ROOT, "packaging", "container", "Containerfile"), encoding="utf-8").read()
    return sorted(path.rstrip("/") for path in re.findall(r"^COPY --chown=\S+ \S+ (\S+)$", text, re.M))


def check_security(label, template, uid, folders):
    pod = template["spec"].get("securityContext", {})
    check(pod.get("runAsNonRoot") is True and pod.get("runAsUser") == uid,
          "%s: runs as the image's user %d, never root" % (label, uid))
    check(pod.get("seccompProfile", {}).get("type") == "RuntimeDefault", "%s: the runtime's seccomp profile" % label)
    volumes = {v["name"]: v for v in template["spec"].get("volumes", [])}
    for c in template["spec"]["containers"]:
        context = c.get("securityContext", {})
        check(context.get("allowPrivilegeEscalation") is False and context.get("readOnlyRootFilesystem") is True
              and context.get("capabilities", {}).get("drop") == ["ALL"],
              "%s/%s: read-only root, no privilege escalation, no capabilities" % (label, c["name"]))
        mounts = {m["mountPath"]: m["name"] for m in c.get("volumeMounts", [])}
        check(all(f in mounts and "emptyDir" in volumes.get(mounts[f], {}) for f in folders),
              "%s/%s: every folder the image's user writes (%s) is an emptyDir" % (label, c["name"], ", ".join(folders)))
        limits = c.get("resources", {}).get("limits", {})
        requests = c.get("resources", {}).get("requests", {})
        check({"cpu", "memory"} <= set(limits) and {"cpu", "memory"} <= set(requests),
              "%s/%s: CPU and memory requests and limits" % (label, c["name"]))


def run_server(program, args):
    """The server's arguments, run over loopback on ports the system chooses for one second:
    the listening record it prints."""
    address, _ = metrics_address(args)
    local = list(args)
    local[local.index("--metrics") + 1] = "127.0.0.1:0"
    command = [local[0], "0"] + local[1:] + ["--bind", "127.0.0.1", "--seconds", "1"]
    result = subprocess.run(program.command(*command), capture_output=True, text=True, timeout=60)
    records = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
    listening = next((r for r in records if r.get("type") == "listening"), {})
    check(result.returncode == 0 and listening.get("metrics", "").startswith("http://127.0.0.1:"),
          "the server's arguments start a server with metrics (exit %d) %s" % (result.returncode, result.stderr[-300:]))
    check(address in ("0.0.0.0", "[::]"), "the metrics are served on the pod's addresses, where probes and "
          "Prometheus reach them, not on loopback (%s)" % address)
    return listening


def run_mesh(label, program, args, env, repeating):
    """A mesh client's arguments with a refusing loopback peer in place of the name: they parse,
    the round records the peer as unreachable, and with --every the client repeats until SIGTERM."""
    local = with_env(args, env)
    with refusing_port() as port:
        local[1] = "127.0.0.1:%d," % port
        client = Running(program.command(*local))
        def pair(line):
            return line.startswith("{") and json.loads(line).get("type") == "pair"
        got_pair = client.wait_for_line(pair, 60)
        if repeating:
            check(client.process.poll() is None, "%s: the mesh client keeps running with --every" % label)
            client.signal(signal.SIGTERM)
        code = client.finish(60)
    records = [json.loads(line) for line in client.snapshot() if line.startswith("{")]
    pairs = [r for r in records if r.get("type") == "pair"]
    check(got_pair and pairs and pairs[0]["end"] == "unreachable" and pairs[0]["from"] == env["NODE_NAME"],
          "%s: the mesh client's arguments run a round named by the node: %r" % (label, pairs[:1]))
    expected = 130 if repeating else 1
    check(code == expected, "%s: the mesh client ends with %d (exit %d) %s" % (label, expected, code, client.stderr[-300:]))


def check_mesh_client(label, template, service_name, program):
    mesh = container(template, "mesh")
    args = mesh["args"]
    env = {e["name"]: e for e in mesh.get("env", [])}
    check(env.get("NODE_NAME", {}).get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") == "spec.nodeName"
          and env.get("POD_IP", {}).get("valueFrom", {}).get("fieldRef", {}).get("fieldPath") == "status.podIP",
          "%s: NODE_NAME and POD_IP come from the downward API" % label)
    references = set(re.findall(r"\$\((\w+)\)", " ".join(args)))
    check(references <= set(env), "%s: every $(NAME) in the arguments is an env of the container" % label)
    check(args[0] == "mesh" and args[1] in (service_name, "%s:%d" % (service_name, DEFAULT_PORT)),
          "%s: the mesh client tests the peers Service %s (%s)" % (label, service_name, args[1]))
    check(option(args, "--name") == "$(NODE_NAME)" and option(args, "--self") == "$(POD_IP)",
          "%s: records named by the node, the pod's own address left out" % label)
    run_mesh(label, program, args, {"NODE_NAME": "node-a", "POD_IP": "127.0.0.2"}, "--every" in args)


def check_base(objects, program, image, uid):
    namespace = one(objects, "Namespace")["metadata"]["name"]
    daemonset = one(objects, "DaemonSet", "zanthe-speedtest-server")
    service = one(objects, "Service", "zanthe-speedtest-peers")
    check(all(o["metadata"].get("namespace") == namespace for o in objects if o["kind"] != "Namespace"),
          "every object is in the namespace %s" % namespace)
    template = daemonset["spec"]["template"]
    listen = container(template, "listen")
    args = listen["args"]
    check(args[:2] == ["listen", "--json"], "the server runs listen --json: %s" % args[:2])
    check(not re.fullmatch(r"\d+", args[1]), "the server listens on the image's default port")

    listening = run_server(program, args)
    expected = {"max_clients": int(option(args, "--max-clients") or -1),
                "max_per_address": int(option(args, "--max-per-address") or -1),
                "client_seconds": int(option(args, "--client-seconds") or -1),
                "start_seconds": int(option(args, "--start-seconds") or -1)}
    check({k: listening.get(k) for k in expected} == expected and all(v > 0 for v in expected.values()),
          "the server applies the guardrails of a shared cluster: %s" % expected)
    check(expected["max_per_address"] < expected["max_clients"],
          "one address cannot take every client's place: %s" % expected)
    memory = listen["resources"]["limits"]["memory"]
    memory_mib = int(memory[:-2]) * (1024 if memory.endswith("Gi") else 1) if re.fullmatch(r"\d+[MG]i", memory) else 0
    check(expected["max_clients"] * CLIENT_BUFFER_MIB + 32 <= memory_mib,
          "the memory limit (%s) holds every client's largest send buffer (%d MiB each) and the program"
          % (memory, CLIENT_BUFFER_MIB))
    check("tolerations" not in template["spec"],
          "the base leaves tainted nodes (control plane, dedicated) alone: %s" % template["spec"].get("tolerations"))

    _, metrics_port = metrics_address(args)
    ports = {p["name"]: p for p in listen["ports"]}
    check(ports.get("speedtest", {}).get("containerPort") == DEFAULT_PORT
          and ports.get("metrics", {}).get("containerPort") == metrics_port
          and all(p.get("protocol", "TCP") == "TCP" for p in ports.values()) and len(ports) == 2,
          "the container ports are the server's %d and the metrics' %s" % (DEFAULT_PORT, metrics_port))
    probes = {name: listen.get(name, {}) for name in ("readinessProbe", "livenessProbe")}
    for name, probe in probes.items():
        get = probe.get("httpGet", {})
        check(get.get("path") == "/healthz" and port_number(get.get("port"), listen["ports"]) == metrics_port
              and "tcpSocket" not in probe,
              "the %s asks /healthz on the metrics port, never the test port" % name)
    check(probes["livenessProbe"].get("periodSeconds", 10) > probes["readinessProbe"].get("periodSeconds", 10),
          "the liveness probe runs less often than the readiness probe")
    annotations = template["metadata"].get("annotations", {})
    check(annotations.get("prometheus.io/scrape") == "true" and annotations.get("prometheus.io/port") == str(metrics_port)
          and annotations.get("prometheus.io/path") == "/metrics",
          "the Prometheus annotations name the metrics port and path")
    threads = option(args, "--threads")
    cpu = listen["resources"]["limits"]["cpu"]
    cores = float(cpu[:-1]) / 1000 if cpu.endswith("m") else float(cpu)
    check(threads is not None and listening.get("threads") == int(threads) and int(threads) <= max(1, cores),
          "the server's worker threads (%s) fit its CPU limit (%s)" % (threads, cpu))
    check_security("server", template, uid, image_writable_folders())
    check(image_names(objects) == [image, image], "both containers run %s: %s" % (image, image_names(objects)))

    spec = service["spec"]
    labels = template["metadata"]["labels"]
    check(spec.get("clusterIP") == "None" and spec.get("publishNotReadyAddresses") is False,
          "the peers Service is headless and gives ready servers only")
    check(spec["selector"] and all(labels.get(k) == v for k, v in spec["selector"].items())
          and spec["selector"].items() <= daemonset["spec"]["selector"]["matchLabels"].items(),
          "the peers Service selects the server pods")
    speedtest = [p for p in spec["ports"] if p["port"] == DEFAULT_PORT]
    check(len(speedtest) == 1 and port_number(speedtest[0].get("targetPort", DEFAULT_PORT), listen["ports"]) == DEFAULT_PORT,
          "the peers Service gives port %d of the server" % DEFAULT_PORT)
    service_name = "%s.%s.svc.cluster.local" % (service["metadata"]["name"], namespace)
    check_mesh_client("server pod", template, service_name, program)
    check(not template["spec"].get("hostNetwork"), "the base runs on the pod network")
    check(one(objects, "Namespace")["metadata"].get("labels", {}).get("pod-security.kubernetes.io/enforce")
          == "restricted", "the base's namespace enforces the restricted Pod Security level")
    check_network_policy(objects, daemonset, listen, metrics_port)
    return namespace


def check_network_policy(objects, daemonset, listen, metrics_port):
    """The server pods take the speed test port from every pod of the cluster, and the metrics
    port only from the monitoring namespace."""
    policy = one(objects, "NetworkPolicy")["spec"]
    labels = daemonset["spec"]["template"]["metadata"]["labels"]
    selected = policy.get("podSelector", {}).get("matchLabels", {})
    check(selected and selected.items() <= labels.items() and policy.get("policyTypes") == ["Ingress"],
          "the NetworkPolicy governs the server pods' ingress")
    allowed = {}
    for rule in policy.get("ingress", []):
        for port in rule.get("ports", []):
            allowed.setdefault(port_number(port.get("port"), listen["ports"]), []).extend(rule.get("from", []))
    check(set(allowed) == {DEFAULT_PORT, metrics_port},
          "it opens the speed test port and the metrics port, nothing else: %s" % sorted(allowed, key=str))
    check(allowed.get(DEFAULT_PORT) == [{"namespaceSelector": {}}],
          "the speed test port to every pod of the cluster: %s" % allowed.get(DEFAULT_PORT))
    check(allowed.get(metrics_port) == [{"namespaceSelector": {"matchLabels": {
        "kubernetes.io/metadata.name": "monitoring"}}}],
          "the metrics port to the monitoring namespace only: %s" % allowed.get(metrics_port))


def check_all_nodes(objects):
    spec = one(objects, "DaemonSet", "zanthe-speedtest-server")["spec"]["template"]["spec"]
    check(spec.get("tolerations") == [{"operator": "Exists"}],
          "overlays/all-nodes: the servers tolerate every taint: %s" % spec.get("tolerations"))


def check_host_network(label, objects, base_namespace):
    """The overlay's objects in a namespace of their own, whose Pod Security level allows the
    host's network: the base's namespace keeps its level. The service name the mesh tests."""
    daemonset = one(objects, "DaemonSet", "zanthe-speedtest-server")
    spec = daemonset["spec"]["template"]["spec"]
    check(spec.get("hostNetwork") is True and spec.get("dnsPolicy") == "ClusterFirstWithHostNet",
          "%s: the server pods use the node's network and still the cluster's DNS" % label)
    namespace = one(objects, "Namespace")
    labels = namespace["metadata"].get("labels", {})
    name = namespace["metadata"]["name"]
    check(labels.get("pod-security.kubernetes.io/enforce") == "privileged" and name != base_namespace,
          "%s: a namespace of its own (%s) whose Pod Security level allows the host's network" % (label, name))
    check(all(o["metadata"].get("namespace") == name for o in objects if o["kind"] != "Namespace"),
          "%s: every object is in the namespace %s" % (label, name))
    service = one(objects, "Service", "zanthe-speedtest-peers")
    return "%s.%s.svc.cluster.local" % (service["metadata"]["name"], name)


def check_mesh_workload(label, objects, kind, base_namespace, program, image, uid):
    service_name = check_host_network(label, objects, base_namespace)
    workload = one(objects, kind)
    job = workload["spec"]["jobTemplate"]["spec"] if kind == "CronJob" else workload["spec"]
    template = pod_spec(workload)
    spec = template["spec"]
    check(spec.get("hostNetwork") is True and spec.get("dnsPolicy") == "ClusterFirstWithHostNet",
          "%s: the mesh pods share their node's address with its server" % label)
    check(job.get("completions") == job.get("parallelism") and job.get("completions", 0) >= 2,
          "%s: all pods of a round run at once" % label)
    terms = spec.get("affinity", {}).get("podAntiAffinity", {}).get("requiredDuringSchedulingIgnoredDuringExecution", [])
    labels = template["metadata"].get("labels", {})
    check(any(t.get("topologyKey") == "kubernetes.io/hostname"
              and t.get("labelSelector", {}).get("matchLabels", {}).items() <= labels.items()
              and t.get("labelSelector", {}).get("matchLabels") for t in terms),
          "%s: no two pods of a round on one node" % label)
    check(all(name == image for name in image_names(objects)), "%s: every container runs %s" % (label, image))
    check(workload["metadata"].get("namespace") == one(objects, "Namespace")["metadata"]["name"],
          "%s: the %s is in the mesh's namespace" % (label, kind))
    check_security(label, template, uid, image_writable_folders())
    check_mesh_client(label, template, service_name, program)


def check_service_monitor(objects):
    monitor = one(objects, "ServiceMonitor")
    service = one(objects, "Service", "zanthe-speedtest-peers")
    selector = monitor["spec"]["selector"]["matchLabels"]
    check(selector and selector.items() <= service["metadata"].get("labels", {}).items()
          and monitor["metadata"].get("namespace") == service["metadata"]["namespace"],
          "servicemonitor: selects the peers Service in its namespace")
    names = {p.get("name") for p in service["spec"]["ports"]}
    check(all(e.get("port") in names and e.get("path") == "/metrics" for e in monitor["spec"]["endpoints"]),
          "servicemonitor: scrapes /metrics on a port the Service has")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work", required=True, help="a folder for the npm packages")
    parser.add_argument("--kubectl", default="kubectl")
    options = parser.parse_args()

    rendered = {name: render(options.kubectl, name) for name in KUSTOMIZATIONS}
    modules = node_modules(options.work)
    for name, objects in rendered.items():
        if objects:
            validate(modules, name, objects)
    image, uid = expected_image(options.version)
    with ProgramCopy(options.cli) as program:
        if rendered["base"]:
            namespace = check_base(rendered["base"], program, image, uid)
            if rendered["overlays/host-network"]:
                label = "overlays/host-network"
                objects = rendered[label]
                service_name = check_host_network(label, objects, namespace)
                check_mesh_client(label, pod_spec(one(objects, "DaemonSet")), service_name, program)
            for name, kind in (("overlays/mesh-job", "Job"), ("overlays/mesh-cronjob", "CronJob")):
                if rendered[name]:
                    check_mesh_workload(name, rendered[name], kind, namespace, program, image, uid)
            if rendered["overlays/servicemonitor"]:
                check_service_monitor(rendered["overlays/servicemonitor"])
            if rendered["overlays/all-nodes"]:
                check_all_nodes(rendered["overlays/all-nodes"])
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())

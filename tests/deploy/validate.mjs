// Validates Kubernetes objects against the API schemas that the kubernetes-models package ships,
// with no cluster:
//   node validate.mjs NODE_MODULES_DIR < objects.json
// reads a JSON array of objects on standard input and prints one JSON line per
// object, {"index", "kind", "name", "errors": [...]} ("unchecked": true for a kind the package
// has no model of, such as an operator's resource). Exit 0 when every checked object is valid.
//
// The package's schemas check types, required fields and formats but let unknown fields pass,
// while the API server drops them (or, with strict field validation, refuses the object): a
// misspelt `readinesProbe` would validate and then do nothing. So each object is seen through a
// proxy that records which fields the schema's validator looks at; a field it never reads is
// not in the schema and counts as an error. Maps (labels, annotations) are read key by key by
// the validator, so their keys count as read.

import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const read = new WeakMap();
const proxies = new WeakMap();

function watched(value, path, all) {
  if (value === null || typeof value !== "object") return value;
  if (proxies.has(value)) return proxies.get(value);
  const keys = new Set();
  read.set(value, keys);
  all.push({ value, path });
  const proxy = new Proxy(value, {
    get(target, key, receiver) {
      if (typeof key === "string") keys.add(key);
      const inner = Reflect.get(target, key, receiver);
      if (typeof key === "string" && Object.prototype.hasOwnProperty.call(target, key)) {
        return watched(inner, `${path}/${key}`, all);
      }
      return inner;
    },
    has(target, key) {
      if (typeof key === "string") keys.add(key);
      return Reflect.has(target, key);
    },
    ownKeys(target) {
      for (const key of Reflect.ownKeys(target)) if (typeof key === "string") keys.add(key);
      return Reflect.ownKeys(target);
    },
  });
  proxies.set(value, proxy);
  return proxy;
}

const modules = resolve(process.argv[2] ?? "node_modules");

// "apps/v1" -> kubernetes-models/apps/v1/DaemonSet.mjs; the core group "v1" -> kubernetes-models/v1/...
function modelFile(apiVersion, kind) {
  if (!/^[a-z0-9./]+$/.test(String(apiVersion)) || !/^[A-Za-z0-9]+$/.test(String(kind))) return null;
  const file = join(modules, "kubernetes-models", apiVersion, `${kind}.mjs`);
  return existsSync(file) ? file : null;
}

async function check(object, index) {
  const kind = object?.kind;
  const name = object?.metadata?.name ?? null;
  const file = modelFile(object?.apiVersion, kind);
  if (!file) return { index, kind, name, unchecked: true, errors: [] };
  const model = (await import(pathToFileURL(file).href))[kind];

  const errors = [];
  const all = [];
  const proxy = watched(object, "", all);
  try {
    model.prototype.validate.call(proxy);
  } catch (error) {
    errors.push(String(error.message ?? error));
  }
  for (const { value, path } of all) {
    if (Array.isArray(value)) continue;
    const keys = read.get(value);
    for (const key of Object.keys(value)) {
      if (!keys.has(key)) errors.push(`${path}/${key}: not a field of the schema`);
    }
  }
  return { index, kind, name, errors };
}

let input = "";
for await (const chunk of process.stdin) input += chunk;
const objects = JSON.parse(input);
let failed = false;
for (const [index, object] of objects.entries()) {
  const result = await check(object, index);
  if (result.errors.length) failed = true;
  process.stdout.write(JSON.stringify(result) + "\n");
}
process.exit(failed ? 1 : 0);

#!/usr/bin/env node
// Compares the commands the front end invokes (ui/src/api/client.ts) with the
// native command tables (src/commands/*.cpp): names, argument keys and
// their order, optional versus required, and whether the front end's value
// type fits the native reader. Prints every mismatch and exits with 1 when
// there is one; `--list` prints both sides as read.
//
//   node scripts/command-surface.mjs [--list]

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const read = (p) => readFileSync(join(root, p), "utf8");

// ------------------------------------------------------------------ native

const READERS = {
  text: { type: "string", optional: false },
  boolean: { type: "boolean", optional: false },
  u8: { type: "u8", optional: false },
  u32: { type: "u32", optional: false },
  u64: { type: "u64", optional: false },
  f32: { type: "f32", optional: false },
  f64: { type: "f64", optional: false },
  text_list: { type: "string[]", optional: false },
  f32_list: { type: "f32[]", optional: false },
  opt_text: { type: "string", optional: true },
  opt_boolean: { type: "boolean", optional: true },
  opt_u32: { type: "u32", optional: true },
  opt_u64: { type: "u64", optional: true },
  opt_f64: { type: "f64", optional: true },
  opt_u32_list: { type: "u32[]", optional: true },
};

function nativeCommands() {
  const commands = new Map();
  for (const file of ["library.cpp", "player.cpp", "desktop.cpp"]) {
    const src = read(join("src/commands", file));
    // Free functions used as bodies (`{"nd_login", CommandKind::Async, nd_login}`).
    const fnBodies = new Map();
    for (const m of src.matchAll(/CommandResult\s+(\w+)\s*\(CommandCall&\s*\w*\)\s*\{/g)) {
      fnBodies.set(m[1], bodyFrom(src, m.index + m[0].length - 1));
    }
    const entries = [...src.matchAll(/\{"(\w+)",\s*CommandKind::(Sync|Async),\s*/g)];
    entries.forEach((m, i) => {
      const end = i + 1 < entries.length ? entries[i + 1].index : src.length;
      let body = src.slice(m.index + m[0].length, end);
      const named = body.match(/^(\w+)\s*\}/);
      if (named && fnBodies.has(named[1])) body = fnBodies.get(named[1]);
      const args = [];
      for (const a of body.matchAll(/\.(\w+)\("(\w+)"\)/g)) {
        if (!(a[1] in READERS)) continue;
        if (args.some((x) => x.key === a[2])) continue;
        args.push({ key: a[2], ...READERS[a[1]] });
      }
      const result = /CommandResult::bytes\(/.test(body) ? "bytes" : "json";
      commands.set(m[1], { name: m[1], kind: m[2], file, args, result });
    });
  }
  return commands;
}

function bodyFrom(src, open) {
  let depth = 0;
  for (let i = open; i < src.length; i++) {
    if (src[i] === "{") depth++;
    else if (src[i] === "}" && --depth === 0) return src.slice(open, i + 1);
  }
  return src.slice(open);
}

// ------------------------------------------------------------------ front end

// The balanced text between the bracket at `open` and its partner.
function balanced(src, open) {
  const pairs = { "(": ")", "{": "}", "[": "]", "<": ">" };
  const close = pairs[src[open]];
  let depth = 0;
  for (let i = open; i < src.length; i++) {
    if (src[i] === src[open]) depth++;
    else if (src[i] === close && --depth === 0) return src.slice(open + 1, i);
  }
  throw new Error(`unbalanced ${src[open]} at ${open}`);
}

// Splits on commas that are not nested in brackets.
function topLevel(text, sep = ",") {
  const parts = [];
  let depth = 0;
  let cur = "";
  for (const ch of text) {
    if ("([{<".includes(ch)) depth++;
    if (")]}>".includes(ch)) depth--;
    if (ch === sep && depth === 0) {
      parts.push(cur.trim());
      cur = "";
    } else cur += ch;
  }
  if (cur.trim()) parts.push(cur.trim());
  return parts;
}

// Properties of an interface in types.ts: key -> {type, optional}.
function interfaceFields(types, name) {
  const m = types.match(new RegExp(`interface ${name}\\b(?:\\s+extends\\s+(\\w+))?[^{]*\\{`));
  if (!m) return null;
  const body = balanced(types, m.index + m[0].length - 1);
  const fields = m[1] ? [...(interfaceFields(types, m[1]) ?? [])] : [];
  for (const line of body.split("\n")) {
    const f = line.trim().match(/^(\w+)(\??):\s*([^;]+);/);
    if (f) fields.push({ key: f[1], type: f[3].trim(), optional: f[2] === "?" });
  }
  return fields;
}

// A TypeScript type text reduced to what JSON carries.
function jsonKind(type) {
  const parts = type.split("|").map((t) => t.trim()).filter((t) => t !== "undefined");
  const nullable = parts.includes("null");
  const rest = parts.filter((t) => t !== "null");
  return { kind: rest.join("|"), nullable, undefinable: type.includes("undefined") };
}

function uiCommands() {
  const src = read("ui/src/api/client.ts");
  const types = read("ui/src/api/types.ts");
  const calls = new Map();
  // Each exported wrapper: its parameter list, then the call it makes.
  for (const m of src.matchAll(/export const (\w+) = (async )?\(/g)) {
    const params = balanced(src, m.index + m[0].length - 1);
    const rest = src.slice(m.index + m[0].length + params.length + 1);
    const stop = rest.search(/\nexport /);
    const body = stop < 0 ? rest : rest.slice(0, stop);
    const c = body.match(/call<[^>]*(?:<[^>]*>[^>]*)?>\("(\w+)"(,\s*)?/);
    if (!c) continue;
    const paramTypes = new Map();
    for (const p of topLevel(params)) {
      const pm = p.match(/^(\w+)(\?)?(?::\s*([^=]+?))?(?:\s*=\s*(.+))?$/);
      if (!pm) continue;
      let type = pm[3]?.trim();
      if (!type && pm[4] !== undefined) {
        type = /^["']/.test(pm[4]) ? "string" : /^(true|false)$/.test(pm[4]) ? "boolean" : "number";
      }
      paramTypes.set(pm[1], {
        type: type ?? "unknown",
        optional: pm[2] === "?",
        defaulted: pm[4] !== undefined,
        defaultValue: pm[4],
      });
    }
    const args = [];
    if (c[2]) {
      const obj = balanced(body, c.index + c[0].length);
      for (const entry of topLevel(obj)) {
        if (entry.startsWith("...")) {
          const p = paramTypes.get(entry.slice(3).trim());
          for (const f of interfaceFields(types, p?.type) ?? []) {
            args.push({ key: f.key, ...jsonKind(f.type), optional: f.optional, from: `${p.type}.${f.key}` });
          }
          continue;
        }
        const [key, expr] = entry.includes(":")
          ? [entry.slice(0, entry.indexOf(":")).trim(), entry.slice(entry.indexOf(":") + 1).trim()]
          : [entry, entry];
        const p = paramTypes.get(expr);
        if (p) {
          args.push({ key, ...jsonKind(p.type), optional: p.optional, from: expr, default: p.defaultValue });
        } else if (expr === "folderArg()") {
          args.push({ key, kind: "number[]", nullable: false, optional: true, from: expr });
        } else if (/\?\?\s*""$/.test(expr)) {
          args.push({ key, kind: "string", nullable: false, optional: false, from: expr });
        } else if (/\?\?\s*undefined$/.test(expr)) {
          args.push({ key, kind: "number", nullable: false, optional: true, from: expr });
        } else if (/^song\.(id|title)$/.test(expr)) {
          args.push({ key, kind: "string", nullable: false, optional: false, from: expr });
        } else {
          args.push({ key, kind: "unknown", nullable: false, optional: false, from: expr });
        }
      }
    }
    calls.set(c[1], { wrapper: m[1], name: c[1], args });
  }
  return calls;
}

// ------------------------------------------------------------------ compare

function fits(ui, native) {
  const k = ui.kind;
  switch (native.type) {
    case "string": return k === "string";
    case "boolean": return k === "boolean";
    case "u8": case "u32": case "u64": case "f32": case "f64": return k === "number";
    case "string[]": return k === "string[]";
    case "f32[]": case "u32[]": return k === "number[]";
    default: return false;
  }
}

const native = nativeCommands();
const ui = uiCommands();
const problems = [];

if (process.argv.includes("--list")) {
  for (const c of native.values()) {
    const args = c.args.map((a) => `${a.key}:${a.optional ? "opt " : ""}${a.type}`).join(", ");
    console.log(`native ${c.kind.padEnd(5)} ${c.name}(${args}) -> ${c.result}`);
  }
  for (const c of ui.values()) {
    const args = c.args
      .map((a) => `${a.key}:${a.optional ? "opt " : ""}${a.kind}${a.nullable ? "|null" : ""}`)
      .join(", ");
    console.log(`ui     ${c.wrapper} -> ${c.name}(${args})`);
  }
}

for (const c of ui.values()) {
  const n = native.get(c.name);
  if (!n) {
    problems.push(`${c.name}: invoked by ${c.wrapper} but not in the native tables`);
    continue;
  }
  const uiKeys = c.args.map((a) => a.key);
  const nKeys = n.args.map((a) => a.key);
  for (const a of c.args) {
    const na = n.args.find((x) => x.key === a.key);
    if (!na) {
      problems.push(`${c.name}: the front end sends "${a.key}", which the native side never reads`);
      continue;
    }
    if (!fits(a, na)) problems.push(`${c.name}.${a.key}: front end sends ${a.kind}, native reads ${na.type}`);
    const uiMayOmit = a.optional || a.undefinable;
    if ((uiMayOmit || a.nullable) && !na.optional) {
      problems.push(`${c.name}.${a.key}: front end may send ${a.nullable ? "null" : "nothing"}, native requires it`);
    }
  }
  for (const na of n.args) {
    if (!uiKeys.includes(na.key)) {
      // A spread object may leave a required key out only when its caller adds it.
      problems.push(`${c.name}: native reads "${na.key}"${na.optional ? " (optional)" : ""}, the front end never sends it`);
    }
  }
  const shared = uiKeys.filter((k) => nKeys.includes(k));
  const nativeOrder = nKeys.filter((k) => uiKeys.includes(k));
  if (shared.join() !== nativeOrder.join()) {
    problems.push(`${c.name}: key order differs: front end ${shared.join(",")} / native ${nativeOrder.join(",")}`);
  }
}
for (const n of native.values()) {
  if (!ui.has(n.name)) console.log(`note: ${n.name} has no front-end wrapper`);
}
// Integer readers need whole numbers: list them so callers can be checked.
for (const c of ui.values()) {
  const n = native.get(c.name);
  for (const na of n?.args ?? []) {
    if (/^u(8|32|64)/.test(na.type)) console.log(`integer: ${c.wrapper} -> ${c.name}.${na.key} (${na.type})`);
  }
}

for (const p of problems) console.log(`MISMATCH ${p}`);
console.log(`${ui.size} front-end wrappers, ${native.size} native commands, ${problems.length} mismatches`);
process.exit(problems.length ? 1 : 0);

// Loads one plain TypeScript module of the page (no imports of its own) by
// stripping its types with esbuild, so its logic can be tested in Node.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { transform } from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "snip-ts-"));

export async function loadTs(name) {
  const source = fs.readFileSync(path.join(here, "../src", name), "utf8");
  const { code } = await transform(source, { loader: "ts", format: "esm" });
  const out = path.join(work, name.replace(/\.ts$/, ".mjs"));
  fs.writeFileSync(out, code);
  return import(out);
}

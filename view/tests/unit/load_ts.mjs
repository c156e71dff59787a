// Loads one of the page's TypeScript modules, with what it imports, bundled
// by esbuild, so that its logic can be tested in Node alone.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildSync } from "esbuild";

const here = path.dirname(fileURLToPath(import.meta.url));

export async function loadTs(name) {
  const bundle = buildSync({
    entryPoints: [path.resolve(here, "../../src", name)],
    bundle: true,
    format: "esm",
    write: false,
  });
  const code = Buffer.from(bundle.outputFiles[0].text).toString("base64");
  return import(`data:text/javascript;base64,${code}`);
}

/** Several modules in one bundle, so that they share the modules they
 * import (the formats table, say): `{ exact, formats }` for
 * ["exact.ts", "formats.ts"]. */
export async function loadTsTogether(names) {
  const bundle = buildSync({
    stdin: {
      contents: names
        .map((n) => `export * as ${path.basename(n, ".ts")} from "./${n}";`)
        .join("\n"),
      resolveDir: path.resolve(here, "../../src"),
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    write: false,
  });
  const code = Buffer.from(bundle.outputFiles[0].text).toString("base64");
  return import(`data:text/javascript;base64,${code}`);
}

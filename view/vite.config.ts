import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// One script and one style sheet under /assets/, with fixed names, so that
// the program's build knows which files to embed.
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: "assets/index[extname]",
      },
    },
  },
});

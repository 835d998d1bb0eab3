import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

export default defineConfig({
  plugins: [solid()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: { outDir: "dist", target: "safari16", emptyOutDir: true },
  test: { environment: "jsdom", globals: false, setupFiles: ["tests/setup.ts"] },
});

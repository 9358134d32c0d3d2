import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The pages are embedded into the executable and served from memory: no module preload polyfill
    // (it would be an inline script) and no source maps.
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      input: {
        index: resolve(import.meta.dirname, "index.html"),
        splashscreen: resolve(import.meta.dirname, "splashscreen.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    setupFiles: ["./i18n/testSetup.ts"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
    // Many files drive the real backend and git; on two busy cores a test that takes a second alone
    // can take several. Nothing here asserts on time, so the limit only has to catch a hang.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

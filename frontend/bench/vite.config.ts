// Builds the page used by bench/chat_stream.sh: the real chat panel fed by a stand-in shell.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const dir = (relative: string) => decodeURIComponent(new URL(relative, import.meta.url).pathname);

export default defineConfig({
  root: dir("./chat-stream"),
  base: "./",
  plugins: [react(), tailwindcss()],
  resolve: { alias: { "@": dir("../src") } },
  build: { outDir: dir("../../build/bench-chat-stream"), emptyOutDir: true },
  logLevel: "warn",
});

// Shared pieces of the end-to-end tests: the web-mode server under a throwaway HOME, and
// Debian's Chromium driven by playwright-core.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// Generous bounds that only keep a broken build from hanging the suite; nothing is measured.
export const STARTUP_LIMIT_MS = 30_000;

const CHROMIUM_PATH = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** Rejects with `message` if `promise` has not settled within `ms`. */
export function within(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

/**
 * Starts a web-mode executable (veltrano-web or veltrano-testhost) with HOME in a fresh
 * temporary folder and waits for its first stdout line, the page's URL with the token.
 * The returned object's stderr() gives everything the process logged so far, for failure
 * messages; stop() sends SIGTERM and resolves with the exit code and signal.
 */
export async function startWebServer(bin, args = []) {
  const home = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-home-"));
  const child = spawn(bin, args, {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve({ code, signal }));
  });
  // "close" comes after stdout has been read to its end, so a line printed just before an
  // early exit is still seen.
  const closed = new Promise((resolve) => {
    child.once("close", (code, signal) => resolve({ code, signal }));
  });
  const spawnFailed = new Promise((_, reject) => child.once("error", reject));

  const server = {
    home,
    child,
    url: "",
    stderr: () => stderr,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
      }
      return within(exited, STARTUP_LIMIT_MS, `${bin} did not exit after SIGTERM\n${stderr}`);
    },
    async cleanUp() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGKILL");
        await exited;
      }
      await rm(home, { recursive: true, force: true });
    },
  };

  const lines = createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve, reject) => {
    lines.once("line", resolve);
    closed.then(({ code, signal }) =>
      reject(new Error(`${bin} exited (code ${code}, signal ${signal}) before printing its URL\n${stderr}`)),
    );
  });
  try {
    server.url = (
      await within(Promise.race([firstLine, spawnFailed]), STARTUP_LIMIT_MS, `${bin} printed no URL`)
    ).trim();
  } catch (error) {
    await server.cleanUp();
    throw error;
  }
  // Keep draining stdout so the server never blocks on a full pipe.
  lines.on("line", () => {});
  return server;
}

/**
 * Launches Debian's Chromium headless with a new, empty profile. close() ends the browser
 * and removes the profile.
 */
export async function launchChromium() {
  const profile = await mkdtemp(path.join(tmpdir(), "veltrano-e2e-chromium-"));
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM_PATH,
      headless: true,
      args: CHROMIUM_ARGS,
    });
    return {
      context,
      async close() {
        await context.close();
        await rm(profile, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await rm(profile, { recursive: true, force: true });
    throw error;
  }
}

/** Resolves when the page logs exactly `text` to its console (registered before navigation). */
export function consoleLine(page, text) {
  return new Promise((resolve) => {
    const listener = (message) => {
      if (message.text() === text) {
        page.off("console", listener);
        resolve();
      }
    };
    page.on("console", listener);
  });
}

/**
 * Starts the stand-in model provider (VELTRANO_FAKEPROVIDER_BIN; tests/fakeprovider/README.md)
 * and waits for its base URL. queue() adds replies, requests() reads back what clients sent
 * (waiting for at least `min`), reset() clears both, stop() ends the program.
 */
export async function startFakeProvider(bin = process.env.VELTRANO_FAKEPROVIDER_BIN) {
  assert.ok(bin, "VELTRANO_FAKEPROVIDER_BIN must name the veltrano-fakeprovider executable");
  const child = spawn(bin, [], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const lines = createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve, reject) => {
    lines.once("line", resolve);
    exited.then(({ code, signal }) => reject(new Error(`${bin} exited (code ${code}, signal ${signal})\n${stderr}`)));
  });
  let url;
  try {
    url = (await within(firstLine, STARTUP_LIMIT_MS, `${bin} printed no URL`)).trim();
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  lines.on("line", () => {});

  const control = async (method, route, body) => {
    const response = await fetch(`${url}${route}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(response.status, 200, `${method} ${route}: ${await response.clone().text()}`);
    return response.json();
  };
  return {
    url,
    openaiBase: `${url}/v1`,
    anthropicBase: url,
    stderr: () => stderr,
    queue: (replies) => control("POST", "/control/replies", replies),
    requests: ({ min = 0, timeoutMs = 5000 } = {}) =>
      control("GET", `/control/requests?min=${min}&timeout_ms=${timeoutMs}`),
    reset: () => control("POST", "/control/reset", {}),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      return within(exited, STARTUP_LIMIT_MS, `${bin} did not exit after SIGTERM\n${stderr}`);
    },
  };
}

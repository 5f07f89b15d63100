// Streams one ~10 KB Markdown answer into the chat panel in Chromium, cut into 2,000 and into
// 200 chat:text_delta events, and ten copies of it (~94 KB) into 20,000, and reports the main thread's busy time for each run (the
// renderer's own TaskDuration metric). Rendering that re-parsed the whole answer on every
// piece would cost ten times the pieces times the length; the ratio shows how near-linear
// the panel is. Also checks that the final drawing equals the whole text drawn at once. The
// peer draws the same events by parsing the whole answer on every piece.
//   node bench/chat_stream.mjs PAGE_DIR [ROUNDS]
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";

const require = createRequire(new URL("../tests/e2e/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const pageDir = path.resolve(process.argv[2] ?? "build/bench-chat-stream");
const rounds = Number(process.argv[3] ?? 3);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

const server = createServer(async (request, response) => {
  const name = new URL(request.url, "http://x").pathname;
  const file = path.join(pageDir, name === "/" ? "index.html" : name);
  if (!file.startsWith(pageDir)) return response.writeHead(404).end();
  try {
    const body = await readFile(file);
    response.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/`;

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
});
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.goto(url);
  await page.waitForFunction(() => "chatStreamBench" in window);

  const taskSeconds = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((metric) => metric.name === "TaskDuration").value;
  };
  const measure = async (deltas, peer = false, repeat = 1) => {
    await page.evaluate((p) => (p ? window.chatStreamBench.mountPeer() : window.chatStreamBench.mount()), peer);
    const before = await taskSeconds();
    await page.evaluate(([n, r]) => window.chatStreamBench.feed(n, r), [deltas, repeat]);
    const after = await taskSeconds();
    const { same, length } = await page.evaluate(() => window.chatStreamBench.check());
    if (!same) throw new Error(`the streamed answer (${deltas} pieces) differs from the whole text drawn at once`);
    return { ms: (after - before) * 1000, length };
  };

  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const few = [];
  const many = [];
  const long = [];
  let length = 0;
  let longLength = 0;
  await measure(200); // warm-up: code loaded and compiled
  for (let round = 0; round < rounds; round++) {
    few.push((await measure(200)).ms);
    const run = await measure(2000);
    many.push(run.ms);
    length = run.length;
    // Ten times the answer in ten times the pieces: the cost may grow ten times, no more.
    const longRun = await measure(20000, false, 10);
    long.push(longRun.ms);
    longLength = longRun.length;
  }
  // The peer, once: every piece parses the whole answer again.
  const peerFew = (await measure(200, true)).ms;
  const peerMany = (await measure(2000, true)).ms;
  const f = median(few);
  const m = median(many);
  console.log(`chat stream, main-thread time to stream a ${length}-byte Markdown answer (median of ${rounds}):`);
  console.log(`  200 chat:text_delta events:   ${f.toFixed(0)} ms   [${few.map((v) => v.toFixed(0)).join(" ")}]`);
  console.log(`  2,000 chat:text_delta events: ${m.toFixed(0)} ms   [${many.map((v) => v.toFixed(0)).join(" ")}]`);
  const l = median(long);
  console.log(`  20,000 events, a ${longLength}-byte answer: ${l.toFixed(0)} ms   [${long.map((v) => v.toFixed(0)).join(" ")}]`);
  console.log(`  ratio 2,000 / 200: ${(m / f).toFixed(2)} (target at most 15)`);
  console.log(`  ratio 20,000 (10x the answer) / 2,000: ${(l / m).toFixed(2)} (target at most 10: no faster than the length)`);
  console.log("  final drawing identical to the whole text drawn at once: yes");
  console.log(`  peer, whole answer re-parsed per piece (one run): 200: ${peerFew.toFixed(0)} ms, 2,000: ${peerMany.toFixed(0)} ms, ratio ${(peerMany / peerFew).toFixed(2)}`);
  console.log(`  against the peer: 200: ${(f / peerFew).toFixed(2)}x, 2,000: ${(m / peerMany).toFixed(2)}x (target at most 0.15x)`);
} finally {
  await browser.close();
  server.close();
}

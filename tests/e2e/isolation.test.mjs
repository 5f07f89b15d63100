// The page cannot reach anywhere but its own origin: scripts, images and connections to any
// other address are refused by the page's Content-Security-Policy, so a script that found
// its way into the page (through rendered model output, say) could not load more code or
// send data out. A counted local server stands in for "elsewhere".
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";
import { openApp } from "./support.mjs";

async function startCountedServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.end(req.url.endsWith(".js") ? "window.__outsideScriptRan = true;" : "ok");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

test("the page loads nothing from elsewhere and connects nowhere else", async () => {
  const outside = await startCountedServer();
  const app = await openApp();
  try {
    // The counter itself works: a request from here is seen.
    await fetch(`${outside.base}/probe`);
    assert.deepEqual(outside.seen, ["GET /probe"]);
    outside.seen.length = 0;

    const response = await fetch(app.server.url);
    const policy = response.headers.get("content-security-policy") ?? "";
    for (const directive of ["script-src 'self'", "img-src 'self' data:", "connect-src 'self'", "frame-src 'none'", "object-src 'none'"]) {
      assert.ok(policy.includes(directive), `the policy lacks ${directive}: ${policy}`);
    }

    await app.load();
    const { page } = app;
    // The page itself runs whole under the policy: the bridge's inline runtime, the bundle,
    // the style sheet and the event stream all pass.
    assert.equal(app.pageLog.filter((line) => /Content Security Policy/i.test(line)).length, 0, app.explain());

    const outcome = await page.evaluate(async (base) => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      const settle = (element) =>
        new Promise((resolve) => {
          element.onload = () => resolve("loaded");
          element.onerror = () => resolve("refused");
          setTimeout(() => resolve("no answer"), 3000);
        });
      const img = document.createElement("img");
      img.src = `${base}/pixel.png`;
      const imgDone = settle(img);
      document.body.appendChild(img);
      const script = document.createElement("script");
      script.src = `${base}/code.js`;
      const scriptDone = settle(script);
      document.head.appendChild(script);
      const frame = document.createElement("iframe");
      frame.src = `${base}/frame.html`;
      document.body.appendChild(frame);
      const object = document.createElement("object");
      object.data = `${base}/object.bin`;
      document.body.appendChild(object);
      let fetched;
      try {
        await fetch(`${base}/data?secret=1`, { method: "POST", body: "x", mode: "no-cors" });
        fetched = "sent";
      } catch {
        fetched = "refused";
      }
      const beacon = navigator.sendBeacon(`${base}/beacon`, "x");
      let inline = "refused";
      try {
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true;";
        document.head.appendChild(s);
        if (window.__inlineRan) inline = "ran";
      } catch {}
      const result = {
        img: await imgDone,
        script: await scriptDone,
        fetched,
        beacon,
        inline,
        outsideScriptRan: window.__outsideScriptRan === true,
      };
      await new Promise((resolve) => setTimeout(resolve, 500));
      return { ...result, violations: [...new Set(violations)].sort() };
    }, outside.base);

    // Give any request that slipped through time to arrive before counting.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.deepEqual(outside.seen, [], `requests reached the outside server: ${outside.seen.join(", ")}`);
    assert.equal(outcome.img, "refused");
    assert.equal(outcome.script, "refused");
    assert.equal(outcome.fetched, "refused");
    assert.equal(outcome.inline, "refused");
    assert.equal(outcome.outsideScriptRan, false);
    for (const directive of ["connect-src", "img-src", "script-src-elem"]) {
      assert.ok(outcome.violations.includes(directive), `no ${directive} violation: ${outcome.violations}`);
    }
    // Data images stay allowed (icons may use them).
    const dataImage = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("refused");
          img.src =
            "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
        }),
    );
    assert.equal(dataImage, "loaded");
  } finally {
    await app.close();
    await outside.close();
  }
});

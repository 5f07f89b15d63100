// The stand-in model provider can be driven from Node: a queued reply comes back as a real
// Chat Completions stream, and the request is recorded as the client sent it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startFakeProvider } from "./support.mjs";

test("the fake provider streams a queued reply and records the request", async () => {
  const fake = await startFakeProvider();
  try {
    await fake.queue([{ text: "Hi there", usage: { input: 3, output: 2 } }]);
    const response = await fetch(`${fake.openaiBase}/chat/completions`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer sk-node" },
      body: JSON.stringify({ model: "gpt-4o", messages: [], stream: true, stream_options: { include_usage: true } }),
    });
    assert.equal(response.headers.get("content-type"), "text/event-stream");
    const events = (await response.text())
      .split("\n\n")
      .filter((block) => block.startsWith("data: "))
      .map((block) => block.slice("data: ".length));
    assert.equal(events.at(-1), "[DONE]");
    const chunks = events.slice(0, -1).map((data) => JSON.parse(data));
    const text = chunks.map((c) => c.choices[0]?.delta?.content ?? "").join("");
    assert.equal(text, "Hi there");
    assert.deepEqual(chunks.at(-1).usage, { prompt_tokens: 3, completion_tokens: 2, total_tokens: 5 });

    const [request] = await fake.requests({ min: 1 });
    assert.equal(request.path, "/v1/chat/completions");
    assert.equal(request.headers.authorization, "Bearer sk-node");
    assert.equal(request.json.model, "gpt-4o");
  } finally {
    assert.equal((await fake.stop()).code, 0);
  }
});

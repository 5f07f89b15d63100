// The user's own OpenAI-compatible server, set up in Settings against the real store, and
// asked in a chat with the fake model provider standing in for it.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { CUSTOM, openApp, setUpCustomServer, shootBothThemes } from "./support.mjs";

test("Settings: a custom server is set up with its key and models; bad URLs are refused with the reason", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page, server } = app;
    const { dialog, entry } = await setUpCustomServer(page, {
      baseUrl: "http://admin:hunter2@127.0.0.1:8080/v1",
      key: "sk-local-e2e",
      models: ["llama3.1:8b"],
    });
    await entry
      .getByRole("alert")
      .getByText("base URL must not contain a user name or password; put the key in the API key field")
      .waitFor();
    for (const [url, reason] of [
      ["ftp://127.0.0.1/v1", "base URL must start with http:// or https://"],
      ["http://127.0.0.1:8080/v1#frag", "base URL must not contain a fragment (#...)"],
    ]) {
      await entry.getByLabel("Base URL").fill(url);
      await entry.getByRole("button", { name: "Save" }).click();
      await entry.getByRole("alert").getByText(reason).waitFor();
    }

    await entry.getByLabel("Base URL").fill("http://127.0.0.1:8080/v1");
    await entry.getByLabel("Model names").fill("llama3.1:8b\n\n  qwen2.5-coder:7b \nllama3.1:8b");
    await entry.getByRole("button", { name: "Save" }).click();
    await entry.getByText("Configured").waitFor();
    assert.equal(await entry.getByTestId("custom-summary").textContent(), "http://127.0.0.1:8080/v1 · 2 models");
    await page.mouse.move(5, 5);
    await dialog.evaluate((element) => element.scrollTo(0, element.scrollHeight));
    await shootBothThemes(page, "settings-custom");

    const App = (method, ...args) => page.evaluate(([m, a]) => window.veltranoBindings.app.App[m](...a), [method, args]);
    assert.deepEqual(await App("GetCustomProvider"), {
      baseUrl: "http://127.0.0.1:8080/v1",
      models: ["llama3.1:8b", "qwen2.5-coder:7b"],
    });
    assert.equal(await App("GetApiKey", "custom"), "sk-local-e2e");
    const keyFile = await readFile(path.join(server.home, ".veltrano", "api-keys.json"), "utf8");
    assert.ok(keyFile.includes("veltrano_api_key_custom") && !keyFile.includes("sk-local-e2e"), "kept encrypted");
    assert.ok(!server.stderr().includes("hunter2"), "a refused URL's password is never logged");

    // Editing shows what is kept; the stored key stays when its field is left empty.
    await entry.getByRole("button", { name: "Edit Server" }).click();
    assert.equal(await entry.getByLabel("Base URL").inputValue(), "http://127.0.0.1:8080/v1");
    assert.equal(await entry.getByLabel("Model names").inputValue(), "llama3.1:8b\nqwen2.5-coder:7b");
    await shootBothThemes(page, "settings-custom-editing");
    await entry.getByRole("button", { name: "Save" }).click();
    await entry.getByText("Configured").waitFor();
    assert.equal(await App("GetApiKey", "custom"), "sk-local-e2e");
  } finally {
    await app.close();
  }
});

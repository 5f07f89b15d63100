// The Settings dialog against the real key store: add, replace and delete a provider's key.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { test } from "node:test";
import { openApp, shootBothThemes } from "./support.mjs";

test("Settings: add a key, replace it, delete it; a key of spaces cannot be saved", async () => {
  const app = await openApp();
  try {
    await app.load();
    const { page, server } = app;
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByTestId("settings-dialog");
    await dialog.getByText("Configure your AI provider API keys").waitFor();
    await dialog.getByTestId("app-version").getByText("Veltrano v2.0.0").waitFor();
    await page.mouse.move(5, 5);
    await shootBothThemes(page, "settings");

    const anthropic = dialog.getByRole("region", { name: "Anthropic" });
    await anthropic.getByRole("button", { name: "Add Key" }).click();
    const field = anthropic.getByLabel("Anthropic API key");
    await field.fill("    ");
    assert.equal(await anthropic.getByRole("button", { name: "Save" }).isDisabled(), true);
    await field.fill("  sk-ant-first  ");
    await shootBothThemes(page, "settings-editing");
    await anthropic.getByRole("button", { name: "Save" }).click();
    await anthropic.getByText("Configured").waitFor();

    const read = () => page.evaluate(() => window.veltranoBindings.app.App.GetApiKey("anthropic"));
    assert.equal(await read(), "sk-ant-first", "stored trimmed");
    const file = await readFile(path.join(server.home, ".veltrano", "api-keys.json"), "utf8");
    assert.ok(!file.includes("sk-ant-first"), "the key is stored encrypted");

    await anthropic.getByRole("button", { name: "Update Key" }).click();
    assert.equal(await anthropic.getByLabel("Anthropic API key").inputValue(), "", "a stored key is never shown");
    await anthropic.getByLabel("Anthropic API key").fill("sk-ant-second");
    await anthropic.getByRole("button", { name: "Save" }).click();
    await anthropic.getByText("Configured").waitFor();
    assert.equal(await read(), "sk-ant-second");
    await shootBothThemes(page, "settings-configured");

    await anthropic.getByRole("button", { name: "Delete Anthropic key" }).click();
    await anthropic.getByRole("button", { name: "Add Key" }).waitFor();
    assert.equal(await read(), "");

    // Closing and reopening asks the store again.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByTestId("settings-dialog").getByRole("region", { name: "Anthropic" }).getByRole("button", { name: "Add Key" }).waitFor();
  } finally {
    await app.close();
  }
});

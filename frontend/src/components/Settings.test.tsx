import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, type FakeApp } from "../test/fakeShell";
import { Settings } from "./Settings";
import type { CustomProviderConfig } from "../lib/bridge";

const CUSTOM = "Custom (OpenAI-compatible)";

let App: FakeApp;
let keys: Map<string, string>;
let custom: CustomProviderConfig;

const box = (name: string) => screen.getByRole("region", { name });
const inBox = (name: string, button: string | RegExp) =>
  within(box(name)).getByRole("button", { name: button }) as HTMLButtonElement;

async function openSettings(onKeysChanged = vi.fn()) {
  const view = render(<Settings open onOpenChange={vi.fn()} onKeysChanged={onKeysChanged} />);
  await waitFor(() => expect(App.GetAppInfo).toHaveBeenCalled());
  return { view, onKeysChanged };
}

describe("Settings", () => {
  beforeEach(() => {
    const fake = makeFakeApp();
    App = fake.App;
    keys = fake.keys;
    custom = fake.custom;
    installShell({ bindings: fake.bindings });
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("marks the providers with a stored key and shows the version", async () => {
    keys.set("anthropic", "sk-ant-1");
    await openSettings();
    expect(await within(box("Anthropic")).findByText("Configured")).toBeTruthy();
    expect(inBox("Anthropic", "Update Key")).toBeTruthy();
    expect(inBox("OpenAI", "Add Key")).toBeTruthy();
    expect(screen.getByTestId("app-version").textContent).toBe("Veltrano v2.0.0");
    // One provider after another, in the listed order (the custom server's entry asks on its own).
    expect(App.GetApiKey.mock.calls.map(([provider]) => provider).filter((provider) => provider !== "custom")).toEqual([
      "openai",
      "anthropic",
      "moonshot",
      "openrouter",
    ]);
  });

  it("stores a key trimmed; a key of only spaces cannot be saved", async () => {
    const { onKeysChanged } = await openSettings();
    fireEvent.click(inBox("OpenAI", "Add Key"));
    const field = within(box("OpenAI")).getByLabelText("OpenAI API key") as HTMLInputElement;
    expect(field.type).toBe("password");
    expect(field.placeholder).toBe("sk-...");
    fireEvent.change(field, { target: { value: "   " } });
    expect(inBox("OpenAI", "Save").disabled).toBe(true);

    fireEvent.change(field, { target: { value: "  sk-test-1  " } });
    fireEvent.click(inBox("OpenAI", "Save"));
    expect(await within(box("OpenAI")).findByText("Configured")).toBeTruthy();
    expect(App.StoreApiKey).toHaveBeenCalledWith("openai", "sk-test-1");
    expect(onKeysChanged).toHaveBeenCalledTimes(1);
  });

  it("opening another provider's field closes the first and drops its text", async () => {
    await openSettings();
    fireEvent.click(inBox("OpenAI", "Add Key"));
    fireEvent.change(screen.getByLabelText("OpenAI API key"), { target: { value: "sk-typed" } });
    fireEvent.click(inBox("Moonshot", "Add Key"));
    expect(screen.queryByLabelText("OpenAI API key")).toBeNull();
    fireEvent.click(inBox("OpenAI", "Add Key"));
    expect((screen.getByLabelText("OpenAI API key") as HTMLInputElement).value).toBe("");
  });

  it("a failed store keeps the field open with the typed key", async () => {
    App.StoreApiKey.mockRejectedValue("encrypt key for openai: no key");
    await openSettings();
    fireEvent.click(inBox("OpenAI", "Add Key"));
    fireEvent.change(screen.getByLabelText("OpenAI API key"), { target: { value: "sk-x" } });
    fireEvent.click(inBox("OpenAI", "Save"));
    await waitFor(() => expect(inBox("OpenAI", "Save").disabled).toBe(false));
    expect((screen.getByLabelText("OpenAI API key") as HTMLInputElement).value).toBe("sk-x");
    expect(within(box("OpenAI")).queryByText("Configured")).toBeNull();
  });

  it("deletes a key at once; a failed delete changes nothing", async () => {
    keys.set("openrouter", "sk-or-1");
    keys.set("openai", "sk-1");
    await openSettings();
    await within(box("OpenRouter")).findByText("Configured");
    fireEvent.click(inBox("OpenRouter", "Delete OpenRouter key"));
    expect(await within(box("OpenRouter")).findByRole("button", { name: "Add Key" })).toBeTruthy();
    expect(keys.has("openrouter")).toBe(false);

    App.DeleteApiKey.mockRejectedValue("rename key store: read-only");
    fireEvent.click(inBox("OpenAI", "Delete OpenAI key"));
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to delete API key:", "rename key store: read-only"));
    expect(within(box("OpenAI")).getByText("Configured")).toBeTruthy();
  });

  it("shows the fallback version when the app info cannot be had", async () => {
    App.GetAppInfo.mockRejectedValue("app not started");
    await openSettings();
    await waitFor(() => expect(screen.getByTestId("app-version").textContent).toBe("Veltrano v0.1.0"));
  });

  describe("custom server", () => {
    const field = (label: string) => within(box(CUSTOM)).getByLabelText(label) as HTMLInputElement;

    it("sets up a server with an optional key and one model per line", async () => {
      const { onKeysChanged } = await openSettings();
      fireEvent.click(inBox(CUSTOM, "Set Up"));
      fireEvent.change(field("Base URL"), { target: { value: "  http://127.0.0.1:8080/v1 " } });
      fireEvent.change(field(`${CUSTOM} API key`), { target: { value: " sk-local " } });
      fireEvent.change(field("Model names"), { target: { value: "llama3.1:8b\n\n qwen2.5 \n" } });
      fireEvent.click(inBox(CUSTOM, "Save"));

      expect(await within(box(CUSTOM)).findByText("Configured")).toBeTruthy();
      expect(App.SaveCustomProvider).toHaveBeenCalledWith({
        baseUrl: "http://127.0.0.1:8080/v1",
        models: ["llama3.1:8b", "", " qwen2.5 ", ""],
      });
      expect(keys.get("custom")).toBe("sk-local");
      expect(screen.getByTestId("custom-summary").textContent).toBe("http://127.0.0.1:8080/v1 · 2 models");
      expect(onKeysChanged).toHaveBeenCalledTimes(1);
    });

    it("without a key stores none, and an empty key field keeps a stored key", async () => {
      custom.baseUrl = "http://127.0.0.1:8080/v1";
      custom.models = ["llama3"];
      keys.set("custom", "sk-old");
      await openSettings();
      fireEvent.click(await within(box(CUSTOM)).findByRole("button", { name: "Edit Server" }));
      expect(field("Base URL").value).toBe("http://127.0.0.1:8080/v1");
      expect(field("Model names").value).toBe("llama3");
      expect(field(`${CUSTOM} API key`).value).toBe("");
      fireEvent.change(field("Model names"), { target: { value: "llama3\nmistral" } });
      fireEvent.click(inBox(CUSTOM, "Save"));
      await within(box(CUSTOM)).findByText("Configured");
      expect(App.StoreApiKey).not.toHaveBeenCalled();
      expect(keys.get("custom")).toBe("sk-old");
      expect(custom.models).toEqual(["llama3", "mistral"]);
    });

    it("shows the backend's reason for a refused URL and keeps the form", async () => {
      App.SaveCustomProvider.mockRejectedValueOnce("base URL must not contain a user name or password; put the key in the API key field");
      await openSettings();
      fireEvent.click(inBox(CUSTOM, "Set Up"));
      fireEvent.change(field("Base URL"), { target: { value: "http://me:pw@127.0.0.1/v1" } });
      fireEvent.click(inBox(CUSTOM, "Save"));
      expect((await within(box(CUSTOM)).findByRole("alert")).textContent).toBe(
        "base URL must not contain a user name or password; put the key in the API key field",
      );
      expect(field("Base URL").value).toBe("http://me:pw@127.0.0.1/v1");
      expect(within(box(CUSTOM)).queryByText("Configured")).toBeNull();
    });

    it("opening it closes a provider's key field, and the bin removes server and key", async () => {
      custom.baseUrl = "https://gateway.example.com/v1";
      keys.set("custom", "sk-gw");
      await openSettings();
      fireEvent.click(inBox("OpenAI", "Add Key"));
      fireEvent.click(await within(box(CUSTOM)).findByRole("button", { name: "Edit Server" }));
      expect(screen.queryByLabelText("OpenAI API key")).toBeNull();
      fireEvent.click(inBox(CUSTOM, "Cancel"));
      fireEvent.click(inBox(CUSTOM, `Delete ${CUSTOM}`));
      expect(await within(box(CUSTOM)).findByRole("button", { name: "Set Up" })).toBeTruthy();
      expect(custom.baseUrl).toBe("");
      expect(keys.has("custom")).toBe(false);
    });
  });
});

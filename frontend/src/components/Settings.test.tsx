import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, type FakeApp } from "../test/fakeShell";
import { Settings } from "./Settings";

let App: FakeApp;
let keys: Map<string, string>;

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
    // One provider after another, in the listed order.
    expect(App.GetApiKey.mock.calls.map(([provider]) => provider)).toEqual(["openai", "anthropic", "moonshot", "openrouter"]);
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
});

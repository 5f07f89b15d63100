import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell, type FakeApp } from "@/test/fakeShell";
import type { SavedChat } from "@/lib/bridge";
import { useTables } from "./useTables";
import { useSavedChats } from "./useSavedChats";
import { useCustomServer } from "./useSettings";
import { useConnectionForm } from "./useConnectionForm";
import { useWorkspaceTabs } from "./useWorkspaceTabs";
import { INITIAL_TABLE_VIEW } from "@/components/table/tableView";

/** A promise the test settles when it chooses, to hold a bridge call's answer back. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let fake: ReturnType<typeof makeFakeApp>;
let App: FakeApp;

beforeEach(() => {
  fake = makeFakeApp();
  App = fake.App;
  installShell({ bindings: fake.bindings });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeShell();
  vi.restoreAllMocks();
});

function savedChat(id: string, label: string, updatedAt: number): SavedChat {
  return {
    id,
    connectionId: 1,
    label,
    messages: [{ id: `${id}-1`, role: "user", parts: [{ type: "text", text: `about ${label}` }] }],
    usage: null,
    createdAt: updatedAt,
    updatedAt,
  };
}

describe("useTables", () => {
  it("drops the answer for a session that was left before it came", async () => {
    const slow = deferred<string[] | null>();
    App.ListTables.mockImplementation(async (sessionId: string) => (sessionId === "old" ? slow.promise : ["fresh"]));
    const onLoaded = vi.fn();
    const { result, rerender } = renderHook(({ id }) => useTables(id, onLoaded), { initialProps: { id: "old" } });
    rerender({ id: "new" });
    const fresh = [{ schema: "public", name: "fresh", kind: "table" }];
    await waitFor(() => expect(result.current.objects).toEqual(fresh));
    await act(async () => slow.resolve(["stale"]));
    expect(result.current).toEqual({ objects: fresh, loading: false, error: null });
    expect(onLoaded.mock.calls).toEqual([[["fresh"]]]);
  });
});

describe("useSavedChats", () => {
  it("reads the list again after a save and after a delete", async () => {
    fake.chats.set("a", savedChat("a", "Orders", 1));
    const { result, rerender } = renderHook(({ version }) => useSavedChats(1, "", version), { initialProps: { version: 0 } });
    await waitFor(() => expect(result.current.chats.map((chat) => chat.id)).toEqual(["a"]));

    fake.chats.set("b", savedChat("b", "Refunds", 2));
    rerender({ version: 1 });
    await waitFor(() => expect(result.current.chats.map((chat) => chat.id)).toEqual(["b", "a"]));

    await act(() => result.current.remove("b"));
    await waitFor(() => expect(result.current.chats.map((chat) => chat.id)).toEqual(["a"]));
    // A delete the backend refuses reads nothing again.
    const reads = App.ListSavedChats.mock.calls.length;
    await act(() => result.current.remove("missing"));
    expect(App.ListSavedChats.mock.calls.length).toBe(reads);
  });

  it("keeps the answer to the newest search when an older one comes last", async () => {
    fake.chats.set("a", savedChat("a", "Orders", 1));
    const slow = deferred<null>();
    App.ListSavedChats.mockImplementationOnce(async () => slow.promise);
    const { result, rerender } = renderHook(({ search }) => useSavedChats(1, search, 0), { initialProps: { search: "" } });
    rerender({ search: "  orders " });
    await waitFor(() => expect(result.current.chats.map((chat) => chat.id)).toEqual(["a"]));
    expect(App.ListSavedChats).toHaveBeenLastCalledWith(1, "orders");
    await act(async () => slow.resolve(null));
    expect(result.current.chats.map((chat) => chat.id)).toEqual(["a"]);
  });
});

describe("useCustomServer", () => {
  const change = { baseUrl: " http://127.0.0.1:8080/v1 ", modelsText: "llama\n", key: " sk-1 " };

  it("keeps the saved server when its key cannot be stored, and says so", async () => {
    App.StoreApiKey.mockRejectedValue("keyring locked");
    const { result } = renderHook(() => useCustomServer(true));
    await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("custom"));
    let saved = true;
    await act(async () => {
      saved = await result.current.save(change);
    });
    expect(saved).toBe(false);
    expect(App.SaveCustomProvider).toHaveBeenCalledWith({ baseUrl: "http://127.0.0.1:8080/v1", models: ["llama", ""] });
    expect(result.current.config).toEqual({ baseUrl: "http://127.0.0.1:8080/v1", models: ["llama"] });
    expect(result.current.hasKey).toBe(false);
    expect(result.current.error).toBe("The key could not be stored");
    expect(result.current.saving).toBe(false);
  });

  it("a refused removal keeps the server and its key", async () => {
    fake.custom.baseUrl = "http://127.0.0.1:8080/v1";
    fake.keys.set("custom", "sk-1");
    const { result } = renderHook(() => useCustomServer(true));
    await waitFor(() => expect(result.current.hasKey).toBe(true));
    App.SaveCustomProvider.mockRejectedValueOnce("database is locked");
    let removed = true;
    await act(async () => {
      removed = await result.current.remove();
    });
    expect(removed).toBe(false);
    expect(App.DeleteApiKey).not.toHaveBeenCalled();
    expect(result.current.config.baseUrl).toBe("http://127.0.0.1:8080/v1");
    expect(result.current.hasKey).toBe(true);
  });
});

describe("useConnectionForm", () => {
  const options = { connection: null, onSave: vi.fn(), onOpenChange: vi.fn() };
  const fill = (control: ReturnType<typeof useConnectionForm>) =>
    act(() => control.change({ name: "Orders", host: "db", database: "orders" }));

  it.each([
    ["a field changed while the test ran", (control: ReturnType<typeof useConnectionForm>) => control.change({ host: "other" }), null],
    ["only the name changed while the test ran", (control: ReturnType<typeof useConnectionForm>) => control.change({ name: "Shop" }), true],
  ])("%s: the passed test lets Save through only for what it tested", async (_case, edit, outcome) => {
    const answer = deferred<null>();
    App.TestConnectionInput.mockImplementation(async () => answer.promise);
    const { result } = renderHook(() => useConnectionForm({ open: true, ...options }));
    fill(result.current);
    let running!: Promise<void>;
    act(() => {
      running = result.current.runTest();
    });
    act(() => edit(result.current));
    await act(async () => {
      answer.resolve(null);
      await running;
    });
    expect(result.current.testing).toBe(false);
    expect(result.current.savable).toBe(outcome === true);
  });

  it("drops a test's failure that comes after the form was opened again", async () => {
    const answer = deferred<null>();
    App.TestConnectionInput.mockImplementation(async () => answer.promise);
    const { result, rerender } = renderHook(({ open }) => useConnectionForm({ open, ...options }), { initialProps: { open: true } });
    fill(result.current);
    let running!: Promise<void>;
    act(() => {
      running = result.current.runTest();
    });
    rerender({ open: false });
    rerender({ open: true });
    await act(async () => {
      answer.reject("connection refused");
      await running;
    });
    expect(result.current.gate.outcome).toBeNull();
    expect(result.current.form.name).toBe("");
  });
});

describe("useWorkspaceTabs", () => {
  it("opens a saved chat once: again it activates its tab, also the tab whose save made it", async () => {
    fake.chats.set("s1", savedChat("s1", "Orders", 1));
    const { result } = renderHook(() => useWorkspaceTabs());
    const first = result.current.tabs.activeId;

    await act(() => result.current.openSaved("s1"));
    const opened = result.current.tabs.activeId;
    expect(opened).not.toBe(first);
    act(() => result.current.activate(first));
    await act(() => result.current.openSaved("s1"));
    expect(result.current.tabs.activeId).toBe(opened);
    expect(App.LoadSavedChat).toHaveBeenCalledTimes(1);

    act(() => result.current.chatSaved(first, savedChat("s2", "Refunds", 2)));
    expect(result.current.savedVersion).toBe(1);
    expect(result.current.openSavedIds).toEqual(new Set(["s1", "s2"]));
    expect(result.current.chatTexts[first]).toContain("about Refunds");
    await act(() => result.current.openSaved("s2"));
    expect(result.current.tabs.activeId).toBe(first);
    expect(App.LoadSavedChat).toHaveBeenCalledTimes(1);
  });

  it("a saved chat that cannot be loaded leaves the tabs as they were", async () => {
    const { result } = renderHook(() => useWorkspaceTabs());
    const before = result.current.tabs;
    await act(() => result.current.openSaved("gone"));
    expect(result.current.tabs).toBe(before);
    expect(console.error).toHaveBeenCalledWith("Failed to open saved chat:", "chat gone not found");
  });

  it("closing a table tab forgets its place; opening the table again starts at the top", () => {
    const { result } = renderHook(() => useWorkspaceTabs());
    act(() => result.current.openTable("orders"));
    const tab = result.current.tabs.activeId;
    const view = { ...result.current.viewOf(tab), page: 3, filter: "x" };
    act(() => result.current.setView(tab, view));
    expect(result.current.viewOf(tab)).toEqual(view);
    act(() => result.current.close(tab));
    act(() => result.current.openTable("orders"));
    expect(result.current.viewOf(result.current.tabs.activeId)).toEqual(INITIAL_TABLE_VIEW);
  });
});

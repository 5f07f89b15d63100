import { describe, expect, it } from "vitest";
import {
  activeTab,
  addChat,
  addQuery,
  closeTab,
  initialTabs,
  makeTabId,
  openTable,
  restoreQueries,
  type TabsState,
} from "./workspaceTabs";

/** Ids that are easy to read in assertions: chat-1, table-2, ... */
function counter() {
  let n = 0;
  return (prefix: string) => `${prefix}-${++n}`;
}

const labels = (state: TabsState) => state.tabs.map((tab) => tab.label);

describe("workspace tabs", () => {
  it("makes ids of a prefix, the time and five base-36 characters", () => {
    expect(makeTabId("chat", 1734300000000, 0.123456789)).toMatch(/^chat-1734300000000-[0-9a-z]{5}$/);
    expect(makeTabId("table")).toMatch(/^table-\d+-[0-9a-z]{5}$/);
  });

  it("starts with one active chat and numbers new chats on, even after closes", () => {
    const id = counter();
    let state = initialTabs(id);
    expect(labels(state)).toEqual(["New session 1"]);
    state = addChat(state, undefined, id);
    expect(labels(state)).toEqual(["New session 1", "New session 2"]);
    expect(activeTab(state).label).toBe("New session 2");
    state = closeTab(state, state.activeId);
    state = addChat(state, "SELECT * FROM t LIMIT 100", id);
    expect(labels(state)).toEqual(["New session 1", "New session 3"]);
    expect(activeTab(state)).toMatchObject({ type: "chat", initialInput: "SELECT * FROM t LIMIT 100" });
  });

  it("opens a table once; opening it again activates the existing tab", () => {
    const id = counter();
    let state = openTable(initialTabs(id), "products", id);
    const products = state.activeId;
    state = openTable(state, "orders", id);
    state = openTable(state, "products", id);
    expect(labels(state)).toEqual(["New session 1", "products", "orders"]);
    expect(state.activeId).toBe(products);
  });

  it.each([
    ["the active middle tab gives way to its right neighbour", "b", "b", "c"],
    ["the active last tab gives way to the new last tab", "c", "c", "b"],
    ["an inactive tab leaves the active one", "c", "a", "c"],
  ])("closing: %s", (_name, active, closed, expected) => {
    const id = counter();
    let state = initialTabs(id);
    for (const name of ["a", "b", "c"]) state = openTable(state, name, id);
    const idOf = (label: string) => state.tabs.find((tab) => tab.label === label)!.id;
    state = { ...state, activeId: idOf(active) };
    const after = closeTab(state, idOf(closed));
    expect(labels(after)).not.toContain(closed);
    expect(activeTab(after).label).toBe(expected);
  });

  it("numbers query tabs apart from chats, each new one active and holding its text", () => {
    const id = counter();
    let state = addQuery(initialTabs(id), "", id);
    state = addChat(state, undefined, id);
    state = addQuery(state, "SELECT 1", id);
    expect(labels(state)).toEqual(["New session 1", "Query 1", "New session 2", "Query 2"]);
    expect(activeTab(state)).toMatchObject({ type: "query", label: "Query 2", sql: "SELECT 1" });
  });

  it("brings kept query tabs back after the open ones, without taking the focus or doubling a tab", () => {
    const id = counter();
    let state = addQuery(initialTabs(id), "", id); // "Query 1", id query-2
    const active = state.activeId;
    state = restoreQueries(state, [
      { id: "query-2", title: "Query 1", sql: "" },
      { id: "kept-a", title: "Query 7", sql: "SELECT 7" },
      { id: "kept-b", title: "Monthly report", sql: "SELECT 2" },
    ]);
    expect(labels(state)).toEqual(["New session 1", "Query 1", "Query 7", "Monthly report"]);
    expect(state.activeId).toBe(active);
    expect(activeTab(addQuery(state, "", id)).label).toBe("Query 8");
  });

  it("never closes the last tab", () => {
    const state = initialTabs(counter());
    expect(closeTab(state, state.activeId)).toBe(state);
  });
});

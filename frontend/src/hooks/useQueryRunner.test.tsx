import { afterEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { installShell, makeFakeApp, removeShell } from "@/test/fakeShell";
import { splitStatements } from "@/lib/query/statements";
import { useQueryRunner } from "./useQueryRunner";

const SESSION = "s-1";
const result = (rows: unknown[][]) => ({ columns: [{ name: "x", type: "INTEGER" }], rows, rowCount: rows.length, rowsAffected: 0, elapsedMs: 1, truncated: false });

function setUp() {
  const fake = makeFakeApp();
  installShell({ bindings: fake.bindings });
  const hook = renderHook(() => useQueryRunner(SESSION));
  return { ...fake, hook };
}

describe("useQueryRunner", () => {
  afterEach(removeShell);

  it("runs a script one statement after another, each under its own id, and stops at the first failure", async () => {
    const { App, hook } = setUp();
    App.RunQuery.mockImplementation(async (_s, _id, sql) => {
      if (sql.includes("nope")) throw "no such table: nope";
      return result([[1]]);
    });
    let failed: Awaited<ReturnType<typeof hook.result.current.run>> = null;
    await act(async () => {
      failed = await hook.result.current.run(splitStatements("SELECT 1; SELECT * FROM nope; SELECT 3", "sqlite"), 500);
    });
    expect(App.RunQuery.mock.calls.map(([session, , sql, limit]) => [session, sql, limit])).toEqual([
      [SESSION, "SELECT 1", 500],
      [SESSION, "SELECT * FROM nope", 500],
    ]);
    const ids = App.RunQuery.mock.calls.map(([, id]) => id);
    expect(new Set(ids).size).toBe(2);
    expect(failed).toMatchObject({ title: "Result 2", error: "no such table: nope", statement: { text: "SELECT * FROM nope" } });
    expect(hook.result.current.entries.map((entry) => [entry.title, entry.state])).toEqual([
      ["Result 1", "done"],
      ["Result 2", "error"],
    ]);
    expect(hook.result.current.running).toBe(false);
  });

  it("cancels the running statement by its id, and the rest of the command does not run", async () => {
    const { App, hook } = setUp();
    let fail!: (reason: string) => void;
    App.RunQuery.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    let done!: Promise<unknown>;
    act(() => {
      done = hook.result.current.run(splitStatements("SELECT sleep(); SELECT 2", "mysql"), 10);
    });
    await waitFor(() => expect(hook.result.current.running).toBe(true));
    act(() => hook.result.current.cancel());
    const runningId = App.RunQuery.mock.calls[0][1];
    expect(App.CancelQuery).toHaveBeenCalledWith(runningId);
    await act(async () => {
      fail("query cancelled");
      await done;
    });
    expect(App.RunQuery).toHaveBeenCalledTimes(1);
    expect(hook.result.current.entries).toMatchObject([{ state: "error", error: "query cancelled" }]);
    expect(hook.result.current.running).toBe(false);
  });

  it("a second command waits for the first; closing the tab cancels what runs", async () => {
    const { App, hook } = setUp();
    App.RunQuery.mockImplementationOnce(() => new Promise(() => {}));
    act(() => void hook.result.current.run(splitStatements("SELECT 1", "postgres"), 10));
    await waitFor(() => expect(hook.result.current.running).toBe(true));
    await act(async () => {
      expect(await hook.result.current.run(splitStatements("SELECT 2", "postgres"), 10)).toBeNull();
    });
    expect(App.RunQuery).toHaveBeenCalledTimes(1);
    hook.unmount();
    expect(App.CancelQuery).toHaveBeenCalledWith(App.RunQuery.mock.calls[0][1]);
  });

  it("explains one statement as a plan", async () => {
    const { App, hook } = setUp();
    await act(async () => {
      await hook.result.current.explain(splitStatements("SELECT * FROM t", "sqlite")[0]);
    });
    expect(App.ExplainQuery).toHaveBeenCalledWith(SESSION, expect.any(String), "SELECT * FROM t");
    expect(App.RunQuery).not.toHaveBeenCalled();
    expect(hook.result.current.entries).toMatchObject([{ title: "Plan", explain: true, state: "done" }]);
  });
});

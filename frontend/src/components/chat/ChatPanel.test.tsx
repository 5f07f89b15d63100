import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installShell, makeFakeApp, makeRuntime, removeShell, type FakeApp, type FakeRuntime } from "@/test/fakeShell";
import type { ChatRequest } from "@/lib/bridge";
import { AGENT_CHARTS_STORAGE_KEY } from "@/lib/chat/agentCharts";
import { ChatPanel } from "./ChatPanel";

let App: FakeApp;
let keys: Map<string, string>;
let runtime: FakeRuntime;

const TABLES = ["users", "user_roles", "orders"];
const field = () => screen.getAllByLabelText("Message")[0] as HTMLTextAreaElement;

function type(text: string, target = field()) {
  fireEvent.change(target, { target: { value: text, selectionStart: text.length } });
}

/** Sends a question from the given panel and returns the request it made. */
async function ask(text: string, panel?: HTMLElement): Promise<ChatRequest> {
  const scope = panel ? within(panel) : screen;
  const input = scope.getByLabelText("Message") as HTMLTextAreaElement;
  type(text, input);
  const calls = App.StartChat.mock.calls.length;
  fireEvent.keyDown(input, { key: "Enter" });
  await waitFor(() => expect(App.StartChat.mock.calls.length).toBe(calls + 1));
  return App.StartChat.mock.calls[calls][0] as ChatRequest;
}

function emit(name: string, payload: object) {
  act(() => runtime.emit(name, payload));
}

describe("ChatPanel", () => {
  beforeEach(() => {
    const fake = makeFakeApp();
    App = fake.App;
    keys = fake.keys;
    runtime = makeRuntime();
    installShell({ bindings: fake.bindings, runtime });
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });

  it("sends the question with the history, the model, the key and the mentioned tables, and draws the answer", async () => {
    keys.set("openai", "sk-open");
    render(<ChatPanel connectionId={7} tables={TABLES} />);
    // The default model's provider has no key: the first model with one is chosen.
    await waitFor(() => expect(screen.getByRole("button", { name: /GPT-4o/ })).toBeTruthy());
    await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("openai"));

    const request = await ask("Describe @users and @nope");
    expect(request).toMatchObject({
      connectionId: 7,
      provider: "openai",
      model: "gpt-4o",
      apiKey: "sk-open",
      contextTables: ["users"],
      messages: [{ role: "user", text: "Describe @users and @nope" }],
    });
    expect(field().value).toBe("");
    expect(field().readOnly).toBe(true);
    expect(screen.getByTestId("thinking")).toBeTruthy();

    const sessionId = request.sessionId;
    emit("chat:text_delta", { sessionId, text: "Here is a **table**:\n\n| a |\n| - |\n| 1 |" });
    emit("chat:text_delta", { sessionId: "another-chat", text: "not mine" });
    emit("chat:usage", { sessionId, inputTokens: 1234, outputTokens: 56, contextWindow: 128000 });
    emit("chat:done", { sessionId });

    const answer = screen.getByTestId("assistant-message");
    expect(within(answer).getByText("table").tagName).toBe("STRONG");
    expect(answer.querySelector("table")).not.toBeNull();
    expect(answer.textContent).not.toContain("not mine");
    expect(screen.getByTestId("token-usage").textContent).toBe("1,234 in · 56 out · 128K ctx");
    expect(field().readOnly).toBe(false);

    const second = await ask("And orders?");
    expect(second.sessionId).toBe(sessionId);
    expect(second.messages.map((m) => m.role)).toEqual(["user", "assistant", "user"]);
  });

  it("draws tool rows, the approval card and its decision, and opens the result pane", async () => {
    render(<ChatPanel connectionId={1} tables={TABLES} />);
    const { sessionId } = await ask("List all tables");
    emit("chat:tool_start", { sessionId, toolCallId: "t1", toolName: "list_tables" });
    emit("chat:tool_result", {
      sessionId,
      toolCallId: "t1",
      toolName: "list_tables",
      input: "{}",
      output: JSON.stringify({ tables: ["a", "b", "c", "d", "e"], success: true }),
      error: "",
    });
    expect(screen.getByText("List Tables")).toBeTruthy();
    expect(screen.getByText("5 tables")).toBeTruthy();

    emit("chat:tool_start", { sessionId, toolCallId: "t2", toolName: "run_query" });
    emit("chat:approval_request", { sessionId, callId: "call-1", query: "SELECT * FROM users", toolName: "run_query" });
    const card = screen.getByTestId("query-approval");
    expect(within(card).getByText("Query Approval Required")).toBeTruthy();
    expect(within(card).getByTestId("sql-text").textContent).toBe("SELECT * FROM users");

    // A failed decision leaves the card for another try.
    App.SubmitApproval.mockRejectedValueOnce("no pending approval");
    fireEvent.click(within(card).getByText("Approve"));
    await waitFor(() => expect(App.SubmitApproval).toHaveBeenCalledWith("call-1", true));
    expect(screen.getByTestId("query-approval")).toBeTruthy();
    fireEvent.click(within(screen.getByTestId("query-approval")).getByText("Approve"));
    await waitFor(() => expect(screen.queryByTestId("query-approval")).toBeNull());

    const rows = Array.from({ length: 12 }, (_, i) => ({ id: i + 1, name: `user ${i + 1}` }));
    emit("chat:tool_result", {
      sessionId,
      toolCallId: "t2",
      toolName: "run_query",
      input: JSON.stringify({ sql: "SELECT * FROM users" }),
      output: JSON.stringify({ rows, rowCount: 12, truncated: false, success: true }),
      error: "",
    });
    expect(screen.getByText("12 rows")).toBeTruthy();
    const preview = screen.getByTestId("result-table");
    expect(preview.querySelectorAll("tbody tr")).toHaveLength(5);
    fireEvent.click(within(preview).getByText("+7 more rows"));
    const pane = screen.getByTestId("result-pane");
    expect(within(pane).getByText("Run Query")).toBeTruthy();
    expect(within(pane).getByText("12 rows")).toBeTruthy();
    expect(pane.querySelectorAll("tbody tr")).toHaveLength(12);
    fireEvent.click(screen.getByTestId("result-pane-backdrop"));
    expect(screen.queryByTestId("result-pane")).toBeNull();

    fireEvent.click(screen.getByTitle("Show query"));
    expect(screen.getByTitle("Hide query")).toBeTruthy();
  });

  it("shows a skipped call as an error pill and a failed turn in the error box, keeping the answer", async () => {
    render(<ChatPanel tables={[]} />);
    const { sessionId } = await ask("Delete things");
    emit("chat:tool_start", { sessionId, toolCallId: "t1", toolName: "run_mutation" });
    emit("chat:approval_request", { sessionId, callId: "c", query: "DELETE FROM t", toolName: "run_mutation" });
    expect(screen.getByText("Mutation Query - Approval Required")).toBeTruthy();
    fireEvent.click(screen.getByText("Skip"));
    await waitFor(() => expect(App.SubmitApproval).toHaveBeenCalledWith("c", false));
    emit("chat:tool_result", { sessionId, toolCallId: "t1", toolName: "run_mutation", input: "{}", output: "", error: "skipped by user" });
    expect(screen.getByTestId("tool-error").textContent).toBe("Run Mutation— skipped by user");
    emit("chat:error", { sessionId, message: "stream error: boom" });
    expect(screen.getByTestId("chat-error-text").textContent).toBe("OpenRouter reported an error.");
    expect(screen.getByTestId("chat-error-detail").textContent).toBe("Boom");
    expect(screen.getByTestId("assistant-message")).toBeTruthy();
    expect(field().readOnly).toBe(false);
  });

  it("stops a running turn from the Stop button or Escape, keeps the partial answer marked Stopped, and sends it along next time", async () => {
    render(<ChatPanel />);
    const { sessionId } = await ask("long story");
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    emit("chat:text_delta", { sessionId, text: "Once upon" });
    emit("chat:tool_start", { sessionId, toolCallId: "t1", toolName: "list_tables" });
    emit("chat:tool_result", { sessionId, toolCallId: "t1", toolName: "list_tables", input: "{}", output: '{"tables":["a"]}', error: "" });
    emit("chat:tool_start", { sessionId, toolCallId: "t2", toolName: "run_query" });
    emit("chat:approval_request", { sessionId, callId: "c2", query: "SELECT 1", toolName: "run_query" });
    expect(screen.getByText("Query Approval Required")).toBeTruthy();

    fireEvent.keyDown(field(), { key: "Escape" });
    await waitFor(() => expect(App.StopChat).toHaveBeenCalledWith(sessionId));
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(App.StopChat).toHaveBeenCalledTimes(2);
    expect(App.StartChat).toHaveBeenCalledTimes(1);

    emit("chat:stopped", { sessionId });
    expect(screen.queryByText("Query Approval Required")).toBeNull();
    emit("chat:done", { sessionId });
    const answer = screen.getByTestId("assistant-message");
    expect(answer.textContent).toContain("Once upon");
    expect(within(answer).getByTestId("stopped-mark").textContent).toBe("Stopped");
    expect(field().readOnly).toBe(false);
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();

    const next = await ask("go on");
    expect(next.messages).toEqual([
      { role: "user", text: "long story" },
      {
        role: "assistant",
        text: "Once upon",
        toolCalls: [
          { id: "t1", name: "list_tables", input: "{}" },
          { id: "t2", name: "run_query", input: "{}" },
        ],
      },
      {
        role: "tool",
        toolResults: [
          { toolCallId: "t1", content: '{"tables":["a"]}' },
          { toolCallId: "t2", content: "Stopped by user" },
        ],
      },
      { role: "user", text: "go on" },
    ]);
  });

  it("Escape only closes the table list while it is open, and does nothing when no turn runs", async () => {
    render(<ChatPanel tables={TABLES} />);
    type("show @us");
    fireEvent.keyDown(field(), { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(App.StopChat).not.toHaveBeenCalled();
  });

  it("keeps its own 'Run read-only queries without asking' switch, off at first, and sends it with each question", async () => {
    render(
      <>
        <div data-testid="one">
          <ChatPanel />
        </div>
        <div data-testid="two">
          <ChatPanel />
        </div>
      </>,
    );
    const one = screen.getByTestId("one");
    const two = screen.getByTestId("two");
    const toggle = (panel: HTMLElement) => within(panel).getByRole("switch", { name: "Run read-only queries without asking" });
    expect(toggle(one).getAttribute("aria-checked")).toBe("false");
    expect((await ask("first", one)).autoApproveReads).toBe(false);
    fireEvent.click(toggle(two));
    expect(toggle(two).getAttribute("aria-checked")).toBe("true");
    expect(toggle(one).getAttribute("aria-checked")).toBe("false");
    expect((await ask("second", two)).autoApproveReads).toBe(true);
  });

  it("asks for charts only with the setting on, and draws the agent's chart in place of its row only from a result it has", async () => {
    keys.set("openai", "sk-open");
    render(<ChatPanel connectionId={1} />);
    await waitFor(() => expect(screen.getByRole("button", { name: /GPT-4o/ })).toBeTruthy());
    const first = await ask("plain");
    expect("drawCharts" in first).toBe(false);
    emit("chat:done", { sessionId: first.sessionId });

    window.localStorage.setItem(AGENT_CHARTS_STORAGE_KEY, "on");
    try {
      const { sessionId, drawCharts } = await ask("as a chart");
      expect(drawCharts).toBe(true);
      const rows = [{ city: "Oslo", n: 3 }];
      emit("chat:tool_start", { sessionId, toolCallId: "q1", toolName: "run_query" });
      emit("chat:tool_result", { sessionId, toolCallId: "q1", toolName: "run_query", input: '{"sql":"SELECT 1"}', output: JSON.stringify({ rows, columns: ["city", "n"], success: true }), error: "" });
      for (const [id, resultOf] of [["c1", "q1"], ["c2", "q9"]]) {
        const input = JSON.stringify({ resultOf, type: "bar", x: "city", y: ["n"], title: "<img src=x>" });
        emit("chat:tool_start", { sessionId, toolCallId: id, toolName: "draw_chart" });
        emit("chat:tool_result", { sessionId, toolCallId: id, toolName: "draw_chart", input, output: '{"success":true}', error: "" });
      }
      expect(screen.getAllByTestId("agent-chart")).toHaveLength(1);
      expect(screen.queryAllByTestId("tool-row").filter((row) => row.textContent?.includes("Draw Chart"))).toHaveLength(0);
      // A plan the page cannot draw from its own rows says why, as the backend would have.
      expect(screen.getByTestId("tool-error").textContent).toBe('Draw Chart— no run_query result with id "q9" in this chat');
      expect(document.querySelector("img")).toBeNull();
    } finally {
      window.localStorage.removeItem(AGENT_CHARTS_STORAGE_KEY);
    }
  });

  it("says a refused key in plain words, opens Settings, and asks the same question again on Retry", async () => {
    keys.set("openai", "sk-open");
    const openSettings = vi.fn();
    render(<ChatPanel tables={[]} onOpenSettings={openSettings} />);
    await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("openai"));
    const first = await ask("How many users?");
    emit("chat:error", {
      sessionId: first.sessionId,
      message: "stream error: POST https://api.openai.com/v1/chat/completions: HTTP 401: Incorrect API key provided",
    });
    expect(screen.getByTestId("chat-error-text").textContent).toBe("The API key for OpenAI was refused. Check it in Settings.");
    expect(screen.getByTestId("chat-error-detail").textContent).toBe("Incorrect API key provided");
    // The answer that never came leaves no empty bubble.
    expect(screen.queryByTestId("assistant-message")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect(openSettings).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(App.StartChat).toHaveBeenCalledTimes(2));
    const again = App.StartChat.mock.calls[1][0] as ChatRequest;
    expect(again.messages).toEqual([{ role: "user", text: "How many users?" }]);
    expect(screen.getAllByTestId("user-message")).toHaveLength(1);
    expect(screen.queryByTestId("chat-error")).toBeNull();
  });

  it("answers the approval card from the keyboard, and the card takes the focus only from an empty input", async () => {
    const waiting = vi.fn();
    render(<ChatPanel tables={[]} onWaitingChange={waiting} />);
    const { sessionId } = await ask("Delete things");
    emit("chat:tool_start", { sessionId, toolCallId: "t1", toolName: "run_mutation" });
    emit("chat:approval_request", { sessionId, callId: "c1", query: "DELETE FROM t", toolName: "run_mutation", toolCallId: "t1" });
    const card = screen.getByTestId("query-approval");
    expect(document.activeElement).toBe(card);
    expect(waiting).toHaveBeenLastCalledWith(true);
    fireEvent.keyDown(card, { key: "Enter" });
    await waitFor(() => expect(App.SubmitApproval).toHaveBeenCalledWith("c1", true));
    await waitFor(() => expect(screen.queryByTestId("query-approval")).toBeNull());
    expect(waiting).toHaveBeenLastCalledWith(false);

    // The user is typing: the next card leaves the focus where it is; Escape skips it.
    type("and then");
    field().focus();
    emit("chat:tool_start", { sessionId, toolCallId: "t2", toolName: "run_mutation" });
    emit("chat:approval_request", { sessionId, callId: "c2", query: "DELETE FROM u", toolName: "run_mutation", toolCallId: "t2" });
    expect(document.activeElement).toBe(field());
    fireEvent.keyDown(within(screen.getByTestId("query-approval")).getByText("Approve"), { key: "Escape" });
    await waitFor(() => expect(App.SubmitApproval).toHaveBeenCalledWith("c2", false));
  });

  /** Asks a question whose answer is one run_query call of `sql` with the given outcome. */
  async function answeredByQuery(sql: string, outcome: { output?: object; error?: string }) {
    render(<ChatPanel tables={[]} />);
    const { sessionId } = await ask("q");
    emit("chat:tool_start", { sessionId, toolCallId: "t1", toolName: "run_query" });
    const output = outcome.output ? JSON.stringify(outcome.output) : "";
    emit("chat:tool_result", { sessionId, toolCallId: "t1", toolName: "run_query", input: JSON.stringify({ sql }), output, error: outcome.error ?? "" });
  }

  it("draws a query's columns in the query's order", async () => {
    await answeredByQuery("SELECT name, id FROM t", {
      output: { rows: [{ id: 1, name: "Ada" }], columns: ["name", "id"], rowCount: 1, truncated: false, success: true },
    });
    const headers = [...screen.getByTestId("result-table").querySelectorAll("th")].map((th) => th.querySelector(".font-mono")?.textContent);
    expect(headers.slice(1)).toEqual(["name", "id"]);
  });

  it("shows the statement of a failed query, said once", async () => {
    await answeredByQuery("SELECT nope FROM t", { error: "query failed: no such column: nope" });
    expect(screen.getByTestId("tool-error").textContent).toBe("Run Query— query failed: no such column: nope");
    fireEvent.click(screen.getByTitle("Show query"));
    expect(screen.getByTestId("assistant-message").textContent).toContain("SELECT nope FROM t");
  });

  it("ends the turn with an error when the turn cannot be started", async () => {
    App.StartChat.mockRejectedValueOnce("bridge closed");
    render(<ChatPanel />);
    await ask("hello");
    await waitFor(() => expect(screen.getByTestId("chat-error-text").textContent).toBe("Bridge closed"));
    expect(field().readOnly).toBe(false);
  });

  it("offers tables after @, inserts with Tab and shows the pill", async () => {
    render(<ChatPanel tables={TABLES} />);
    type("show @us");
    const options = screen.getAllByRole("option").map((o) => o.textContent);
    expect(options).toEqual(["users", "user_roles"]);
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(screen.getAllByRole("option")[1].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(field(), { key: "Tab" });
    expect(field().value).toBe("show @user_roles ");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByTestId("context-pills").textContent).toBe("user_roles");
    expect(App.StartChat).not.toHaveBeenCalled();
  });

  it("lists models with a key first and keeps the others dimmed with 'No API key'", async () => {
    keys.set("anthropic", "sk-ant");
    render(<ChatPanel />);
    await waitFor(() => expect(screen.getByRole("button", { name: /Claude 3.5 Sonnet/ })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: /Claude 3.5 Sonnet/ }));
    const items = screen.getAllByRole("menuitem") as HTMLButtonElement[];
    expect(items[0].textContent).toBe("Claude 3.5 SonnetAnthropic");
    expect(items[0].disabled).toBe(false);
    expect(items.slice(1).every((item) => item.disabled && item.textContent?.endsWith("No API key"))).toBe(true);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("learns of a key added elsewhere when the window next gains focus", async () => {
    render(<ChatPanel />);
    await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("openrouter"));
    keys.set("moonshot", "sk-moon");
    fireEvent.click(screen.getByRole("button", { name: /GPT-4o/ }));
    const kimi = () => screen.getAllByRole("menuitem").find((item) => item.textContent?.startsWith("Kimi K1.5")) as HTMLButtonElement;
    expect(kimi().disabled).toBe(true);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(kimi().disabled).toBe(false));
    // With a key now present, the selection moved to that provider's first model.
    expect(screen.getByRole("button", { name: /^Kimi K2.5/ })).toBeTruthy();
    const request = await ask("hi");
    expect(request).toMatchObject({ provider: "moonshot", model: "kimi-k2.5", apiKey: "sk-moon" });
  });

  it("keeps two chats apart while one streams in the background", async () => {
    render(
      <>
        <div data-testid="one">
          <ChatPanel />
        </div>
        <div data-testid="two">
          <ChatPanel />
        </div>
      </>,
    );
    const first = await ask("first question", screen.getByTestId("one"));
    const second = await ask("second question", screen.getByTestId("two"));
    expect(first.sessionId).not.toBe(second.sessionId);
    emit("chat:text_delta", { sessionId: first.sessionId, text: "answer one" });
    emit("chat:text_delta", { sessionId: second.sessionId, text: "answer two" });
    emit("chat:done", { sessionId: second.sessionId });
    const one = screen.getByTestId("one");
    const two = screen.getByTestId("two");
    expect(one.textContent).toContain("answer one");
    expect(one.textContent).not.toContain("answer two");
    expect(two.textContent).toContain("answer two");
    expect((within(one).getByLabelText("Message") as HTMLTextAreaElement).readOnly).toBe(true);
    expect((within(two).getByLabelText("Message") as HTMLTextAreaElement).readOnly).toBe(false);
  });

  it("removes exactly its own subscriptions when it goes away", () => {
    const first = render(<ChatPanel />);
    render(<ChatPanel />);
    expect(runtime.listenerCount("chat:text_delta")).toBe(2);
    first.unmount();
    expect(runtime.listenerCount("chat:text_delta")).toBe(1);
  });

  describe("kept across restarts", () => {
    it("saves the chat when a turn ends and again when it goes away, never with the key", async () => {
      keys.set("openai", "sk-never-saved");
      const onSaved = vi.fn();
      const view = render(<ChatPanel connectionId={7} tables={TABLES} label="New session 1" onSaved={onSaved} />);
      await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("openai"));
      const request = await ask("How many orders?");
      expect(App.SaveChat).not.toHaveBeenCalled();
      emit("chat:tool_start", { sessionId: request.sessionId, toolCallId: "c1", toolName: "list_tables" });
      emit("chat:tool_result", {
        sessionId: request.sessionId, toolCallId: "c1", toolName: "list_tables", input: "{}", output: '["orders"]', error: "",
      });
      emit("chat:text_delta", { sessionId: request.sessionId, text: "Five." });
      emit("chat:usage", { sessionId: request.sessionId, inputTokens: 9, outputTokens: 1, contextWindow: 128000 });
      emit("chat:done", { sessionId: request.sessionId });
      await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
      const [saved] = App.SaveChat.mock.calls[0] as [Record<string, unknown>];
      expect(saved).toMatchObject({
        id: request.sessionId,
        connectionId: 7,
        label: "How many orders?",
        usage: { inputTokens: 9, outputTokens: 1, contextWindow: 128000 },
      });
      expect(JSON.stringify(saved)).not.toContain("sk-never-saved");

      // Going away in the middle of the next turn saves the chat as it stands.
      await ask("And customers?");
      view.unmount();
      await waitFor(() => expect(App.SaveChat).toHaveBeenCalledTimes(2));
      expect((App.SaveChat.mock.calls[1][0] as { messages: unknown[] }).messages).toHaveLength(4);
    });

    it("opens a saved chat whole and a follow-up carries its history under the same id", async () => {
      keys.set("openai", "sk-open");
      const saved = {
        id: "saved-chat-1",
        connectionId: 7,
        label: "Top customers",
        usage: { inputTokens: 30, outputTokens: 4, contextWindow: 128000 },
        messages: [
          { id: "m1", role: "user" as const, parts: [{ type: "text", text: "Top customers?", state: "done" }] },
          {
            id: "m2",
            role: "assistant" as const,
            model: "GPT-4o",
            parts: [
              {
                type: "tool-run_query", toolCallId: "c1", toolName: "run_query", state: "output-available",
                input: { sql: "SELECT name FROM customers" }, output: [{ name: "Ada" }], errorText: "",
                outputNote: "Output shortened when the chat was saved: the first 1 of 2 rows are kept (1.2 MB in all, above the 1 MB limit).",
              },
              { type: "text", text: "Ada leads.", state: "streaming" },
            ],
          },
        ],
      };
      render(<ChatPanel connectionId={7} tables={TABLES} saved={saved} />);
      expect(screen.getByText("Ada leads.")).toBeTruthy();
      expect(screen.getByTestId("tool-output-note").textContent).toContain("the first 1 of 2 rows are kept");
      expect(screen.getByTestId("token-usage").textContent).toBe("30 in · 4 out · 128K ctx");
      await waitFor(() => expect(App.GetApiKey).toHaveBeenCalledWith("openai"));

      const request = await ask("And the second?");
      expect(request.sessionId).toBe("saved-chat-1");
      expect(request.messages).toEqual([
        { role: "user", text: "Top customers?" },
        { role: "assistant", toolCalls: [{ id: "c1", name: "run_query", input: '{"sql":"SELECT name FROM customers"}' }] },
        { role: "tool", toolResults: [{ toolCallId: "c1", content: '[{"name":"Ada"}]' }] },
        // The text came after the call's result, and goes after it.
        { role: "assistant", text: "Ada leads." },
        { role: "user", text: "And the second?" },
      ]);
    });
  });
});

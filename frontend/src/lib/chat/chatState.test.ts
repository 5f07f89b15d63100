import { describe, expect, it } from "vitest";
import { chatReducer, initialChatState, type ChatEvent, type ChatState } from "./chatState";
import { serializeMessages, type ChatMessageData } from "./messages";

const SID = "chat-a";
const user = (text: string, id = "u1"): ChatMessageData => ({ id, role: "user", parts: [{ type: "text", text, state: "done" }] });
const assistant = (id = "a1"): ChatMessageData => ({ id, role: "assistant", parts: [], model: "GPT-4o" });

function run(state: ChatState, ...events: ChatEvent[]): ChatState {
  return events.reduce((s, event) => chatReducer(s, { type: "event", event }), state);
}
function sent(text = "hi"): ChatState {
  return chatReducer(initialChatState(SID), { type: "send", user: user(text), assistant: assistant() });
}
const delta = (text: string, sessionId = SID): ChatEvent => ({ name: "chat:text_delta", payload: { sessionId, text } });
const toolStart = (toolCallId: string, toolName: string): ChatEvent => ({
  name: "chat:tool_start",
  payload: { sessionId: SID, toolCallId, toolName },
});
const toolResult = (toolCallId: string, fields: { input?: string; output?: string; error?: string }): ChatEvent => ({
  name: "chat:tool_result",
  payload: { sessionId: SID, toolCallId, toolName: "", input: "", output: "", error: "", ...fields },
});

describe("chat events", () => {
  it("shows the question and an empty answer at once, busy and without the old error", () => {
    const state = chatReducer(
      { ...initialChatState(SID), error: "old" },
      { type: "send", user: user("q"), assistant: assistant() },
    );
    expect(state.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(state.status).toBe("streaming");
    expect(state.error).toBeNull();
  });

  it("grows the first text part of the answer, also across tool calls", () => {
    const state = run(sent(), delta("Hel"), delta("lo"), toolStart("t1", "list_tables"), delta(" again"));
    const parts = state.messages[1].parts;
    expect(parts).toHaveLength(2);
    expect(parts[0]).toEqual({ type: "text", text: "Hello again", state: "streaming" });
    expect(parts[1]).toMatchObject({ type: "tool-list_tables", toolCallId: "t1", state: "input-streaming", input: {} });
  });

  it("starts a text part after a tool part when the answer has none yet", () => {
    const state = run(sent(), toolStart("t1", "list_tables"), delta("x"));
    expect(state.messages[1].parts.map((p) => p.type)).toEqual(["tool-list_tables", "text"]);
  });

  it("ignores events of another chat", () => {
    const before = sent();
    const after = run(
      before,
      delta("x", "chat-b"),
      { name: "chat:usage", payload: { sessionId: "chat-b", inputTokens: 1, outputTokens: 1, contextWindow: 1 } },
      { name: "chat:error", payload: { sessionId: "chat-b", message: "boom" } },
      { name: "chat:done", payload: { sessionId: "chat-b" } },
      { name: "chat:approval_request", payload: { sessionId: "chat-b", callId: "c", query: "q", toolName: "run_query" } },
    );
    expect(after).toBe(before);
  });

  it("drops deltas and tool starts that arrive after a user message", () => {
    const state = { ...initialChatState(SID), messages: [user("q")] };
    expect(run(state, delta("late"), toolStart("t", "run_query"))).toBe(state);
  });

  it("fills the tool part from its result: input, decoded output, raw text, or error", () => {
    const base = run(sent(), toolStart("t1", "run_query"), toolStart("t2", "run_query"), toolStart("t3", "run_query"));
    const state = run(
      base,
      toolResult("t1", { input: '{"sql":"SELECT 1"}', output: '{"rows":[{"a":1}],"rowCount":1}' }),
      toolResult("t2", { input: "not json", output: "plain words" }),
      toolResult("t3", { error: "skipped by user" }),
    );
    const [t1, t2, t3] = state.messages[1].parts.slice(0);
    expect(t1).toMatchObject({ state: "output-available", input: { sql: "SELECT 1" }, output: { rows: [{ a: 1 }], rowCount: 1 } });
    expect(t2).toMatchObject({ state: "output-available", input: {}, output: "plain words" });
    expect(t3).toMatchObject({ state: "error", errorText: "skipped by user" });
  });

  it("keeps approvals in first-arrival order, replaces a repeated call id in place, and removes decided ones", () => {
    const request = (callId: string, query: string): ChatEvent => ({
      name: "chat:approval_request",
      payload: { sessionId: SID, callId, query, toolName: "run_query" },
    });
    let state = run(sent(), request("a", "q1"), request("b", "q2"), request("a", "q3"));
    expect(state.pendingApprovals.map((p) => [p.callId, p.query])).toEqual([
      ["a", "q3"],
      ["b", "q2"],
    ]);
    state = chatReducer(state, { type: "approval-decided", callId: "a" });
    expect(state.pendingApprovals.map((p) => p.callId)).toEqual(["b"]);
  });

  it.each(["chat:done", "chat:error"] as const)("drops the approvals still pending when %s ends the turn", (name) => {
    const request: ChatEvent = {
      name: "chat:approval_request",
      payload: { sessionId: SID, callId: "a", query: "q", toolName: "run_query" },
    };
    const end = { name, payload: { sessionId: SID, message: "approval timed out" } } as ChatEvent;
    expect(run(sent(), request, end).pendingApprovals).toEqual([]);
  });

  it("ends the turn on done and on error, keeping the answer built so far", () => {
    expect(run(sent(), { name: "chat:done", payload: { sessionId: SID } }).status).toBe("idle");
    const failed = run(sent(), { name: "chat:error", payload: { sessionId: SID, message: "stream error: x" } });
    expect(failed.status).toBe("idle");
    expect(failed.error).toBe("stream error: x");
    expect(failed.messages[1]).toEqual(assistant());
  });

  it("replaces the usage", () => {
    const usage = { inputTokens: 5, outputTokens: 6, contextWindow: 128000 };
    const state = run(sent(), { name: "chat:usage", payload: { sessionId: SID, ...usage } });
    expect(state.tokenUsage).toEqual(usage);
  });
});

describe("serializeMessages", () => {
  it("sends texts joined, tool calls with their input, and a tool message answering every call", () => {
    let state = sent("List tables");
    state = run(
      state,
      delta("Looking"),
      toolStart("t1", "list_tables"),
      toolStart("t2", "run_query"),
      toolStart("t3", "run_query"),
      toolStart("t4", "get_schema"),
      toolStart("t5", "run_query"),
      delta(" done"),
      toolResult("t1", { input: "{}", output: '{"tables":["a"]}' }),
      toolResult("t2", { input: '{"sql":"SELECT 1"}', error: "skipped by user" }),
      toolResult("t3", { input: '{"sql":"SELECT x"}', error: "query failed: no such column: x" }),
      toolResult("t4", { input: '{"table_name":"a"}', output: "not json" }),
    );
    expect(serializeMessages(state.messages)).toEqual([
      { role: "user", text: "List tables" },
      {
        role: "assistant",
        text: "Looking done",
        toolCalls: [
          { id: "t1", name: "list_tables", input: "{}" },
          { id: "t2", name: "run_query", input: '{"sql":"SELECT 1"}' },
          { id: "t3", name: "run_query", input: '{"sql":"SELECT x"}' },
          { id: "t4", name: "get_schema", input: '{"table_name":"a"}' },
          { id: "t5", name: "run_query", input: "{}" },
        ],
      },
      {
        role: "tool",
        toolResults: [
          { toolCallId: "t1", content: '{"tables":["a"]}' },
          { toolCallId: "t2", content: "Query was not approved by user" },
          { toolCallId: "t3", content: "query failed: no such column: x" },
          { toolCallId: "t4", content: "not json" },
          { toolCallId: "t5", content: "Tool call did not complete" },
        ],
      },
    ]);
  });

  it("leaves out text for a message without text parts and adds no tool message without tools", () => {
    const messages: ChatMessageData[] = [user("a"), assistant(), user("b", "u2")];
    expect(serializeMessages(messages)).toEqual([{ role: "user", text: "a" }, { role: "assistant" }, { role: "user", text: "b" }]);
  });
});

describe("a stopped turn", () => {
  it("keeps what arrived, ends waiting calls as stopped, drops the pending cards and stays busy until chat:done", () => {
    let state = run(
      sent(),
      delta("Partial"),
      toolStart("t1", "list_tables"),
      toolResult("t1", { output: '{"tables":null}' }),
      toolStart("t2", "run_query"),
      { name: "chat:approval_request", payload: { sessionId: SID, callId: "c2", query: "SELECT 1", toolName: "run_query" } },
    );
    state = run(state, { name: "chat:stopped", payload: { sessionId: SID } });
    const answer = state.messages[1];
    expect(answer.stopped).toBe(true);
    expect(answer.parts[0]).toEqual({ type: "text", text: "Partial", state: "done" });
    expect(answer.parts[1]).toMatchObject({ state: "output-available" });
    expect(answer.parts[2]).toMatchObject({ state: "error", errorText: "Stopped by user" });
    expect(state.pendingApprovals).toEqual([]);
    expect(state.status).toBe("streaming");
    expect(run(state, { name: "chat:done", payload: { sessionId: SID } }).status).toBe("idle");
  });

  it("an answer stopped before anything arrived is left out of the next request", () => {
    const state = run(sent("first"), { name: "chat:stopped", payload: { sessionId: SID } }, { name: "chat:done", payload: { sessionId: SID } });
    expect(state.messages[1].stopped).toBe(true);
    expect(serializeMessages([...state.messages, user("second", "u2")])).toEqual([
      { role: "user", text: "first" },
      { role: "user", text: "second" },
    ]);
  });
});

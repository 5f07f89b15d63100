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

  it("grows the text part, and starts a new one after a tool part, keeping arrival order", () => {
    const state = run(sent(), delta("Hel"), delta("lo"), toolStart("t1", "list_tables"), delta(" again"), delta("!"));
    const parts = state.messages[1].parts;
    expect(parts).toHaveLength(3);
    expect(parts[0]).toEqual({ type: "text", text: "Hello", state: "streaming" });
    expect(parts[1]).toMatchObject({ type: "tool-list_tables", toolCallId: "t1", state: "input-streaming", input: {} });
    expect(parts[2]).toEqual({ type: "text", text: " again!", state: "streaming" });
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

  it("ends the turn on done and on error, keeping the answer built so far but no empty one", () => {
    const done = run(sent(), delta("Hi"), { name: "chat:done", payload: { sessionId: SID } });
    expect(done.status).toBe("idle");
    expect(done.messages[1].parts).toEqual([{ type: "text", text: "Hi", state: "streaming" }]);
    const failed = run(sent(), { name: "chat:error", payload: { sessionId: SID, message: "stream error: x" } });
    expect(failed.status).toBe("idle");
    expect(failed.error).toBe("stream error: x");
    expect(failed.messages.map((m) => m.role)).toEqual(["user"]);
    expect(run(sent(), { name: "chat:done", payload: { sessionId: SID } }).messages).toHaveLength(1);
  });

  it("ends the calls a failed turn left waiting, keeping the finished ones", () => {
    const failed = run(
      sent(),
      toolStart("t1", "list_tables"),
      toolResult("t1", { output: '{"tables":[]}' }),
      toolStart("t2", "run_query"),
      { name: "chat:error", payload: { sessionId: SID, message: "stream error: cut" } },
    );
    expect(failed.messages[1].parts.map((p) => p.type !== "text" && [p.state, p.errorText])).toEqual([
      ["output-available", undefined],
      ["error", "Tool call did not complete"],
    ]);
  });

  it("asks the last question again after a failure, without repeating it", () => {
    const failed = run(sent("q"), { name: "chat:error", payload: { sessionId: SID, message: "HTTP 500" } });
    const again = chatReducer(failed, { type: "retry", assistant: assistant("a2") });
    expect(again.messages.map((m) => m.id)).toEqual(["u1", "a2"]);
    expect(again.status).toBe("streaming");
    expect(again.error).toBeNull();
  });

  it("replaces the usage", () => {
    const usage = { inputTokens: 5, outputTokens: 6, contextWindow: 128000 };
    const state = run(sent(), { name: "chat:usage", payload: { sessionId: SID, ...usage } });
    expect(state.tokenUsage).toEqual(usage);
  });
});

describe("an answer's record", () => {
  // A finished first answer whose one call has the id the next answer's server repeats.
  function secondTurn(): ChatState {
    const first = run(sent("first"), toolStart("call_0", "list_tables"), toolResult("call_0", { output: '{"tables":["a"]}' }), {
      name: "chat:done",
      payload: { sessionId: SID },
    });
    return chatReducer(first, { type: "send", user: user("second", "u2"), assistant: assistant("a2") });
  }
  const summary = (message: ChatMessageData) =>
    message.parts.map((p) => (p.type === "text" ? `text ${p.text}` : `${p.toolCallId} ${p.state} ${p.errorText ?? p.outputText ?? ""}`));

  it.each([
    {
      what: "a result for a repeated id fills the waiting call of this answer",
      events: [toolStart("call_0", "run_query"), toolResult("call_0", { error: "skipped by user" })],
      second: ["call_0 error skipped by user"],
    },
    {
      what: "two calls of one answer under one id take their results in order",
      events: [
        toolStart("call_0", "run_query"),
        toolStart("call_0", "run_query"),
        toolResult("call_0", { output: "A" }),
        toolResult("call_0", { output: "B" }),
      ],
      second: ["call_0 output-available A", "call_0 output-available B"],
    },
    {
      what: "a result for a call this answer never started changes nothing",
      events: [toolStart("call_1", "run_query"), toolResult("call_0", { output: "stray" })],
      second: ["call_1 input-streaming "],
    },
    {
      what: "text, call, text keep their order",
      events: [delta("Checking."), toolStart("call_0", "list_tables"), toolResult("call_0", { output: "{}" }), delta("Five tables.")],
      second: ["text Checking.", "call_0 output-available {}", "text Five tables."],
    },
    {
      what: "events after the turn ended change nothing",
      events: [
        toolStart("call_0", "run_query"),
        { name: "chat:done", payload: { sessionId: SID } } as ChatEvent,
        toolResult("call_0", { output: "late" }),
        delta("late"),
        toolStart("late", "run_query"),
      ],
      second: ["call_0 input-streaming "],
    },
  ])("$what; the earlier answer stays as it was", ({ events, second }) => {
    const before = secondTurn();
    const after = run(before, ...events);
    expect(after.messages[1]).toBe(before.messages[1]);
    expect(summary(after.messages[3])).toEqual(second);
  });

  it("takes a card down once its call has a result, as when the wait timed out", () => {
    const state = run(
      sent(),
      toolStart("t1", "run_mutation"),
      { name: "chat:approval_request", payload: { sessionId: SID, callId: "c1", query: "DELETE", toolName: "run_mutation", toolCallId: "t1" } },
      { name: "chat:approval_request", payload: { sessionId: SID, callId: "c2", query: "SELECT", toolName: "run_query" } },
      toolResult("t1", { error: "approval timed out after 5 minutes" }),
    );
    expect(state.pendingApprovals.map((p) => p.callId)).toEqual(["c2"]);
    expect(state.messages[1].parts[0]).toMatchObject({ state: "error", errorText: "approval timed out after 5 minutes" });
  });
});

describe("serializeMessages", () => {
  it("sends each reply's text before its calls, then a tool message answering every call", () => {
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
        text: "Looking",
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
      { role: "assistant", text: " done" },
    ]);
  });

  it("cuts an answer into the model's replies where text follows a call", () => {
    const state = run(
      sent("q"),
      delta("A"),
      toolStart("t1", "list_tables"),
      toolResult("t1", { output: "1" }),
      delta("B"),
      toolStart("t2", "run_query"),
      toolResult("t2", { error: "approval timed out after 5 minutes" }),
      toolStart("t3", "get_schema"),
      toolResult("t3", { output: "3" }),
      delta("C"),
    );
    expect(serializeMessages(state.messages)).toEqual([
      { role: "user", text: "q" },
      { role: "assistant", text: "A", toolCalls: [{ id: "t1", name: "list_tables", input: "{}" }] },
      { role: "tool", toolResults: [{ toolCallId: "t1", content: "1" }] },
      {
        role: "assistant",
        text: "B",
        toolCalls: [
          { id: "t2", name: "run_query", input: "{}" },
          { id: "t3", name: "get_schema", input: "{}" },
        ],
      },
      {
        role: "tool",
        toolResults: [
          { toolCallId: "t2", content: "Query was not approved by user" },
          { toolCallId: "t3", content: "3" },
        ],
      },
      { role: "assistant", text: "C" },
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

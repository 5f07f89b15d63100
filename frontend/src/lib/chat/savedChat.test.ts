import { describe, expect, it } from "vitest";
import { chatLabel, chatSearchText, fromSavedChat, toSavedChat } from "./savedChat";
import { serializeMessages, type ChatMessageData } from "./messages";

const conversation: ChatMessageData[] = [
  { id: "u1", role: "user", parts: [{ type: "text", text: "  How many\norders   last week? ", state: "done" }] },
  {
    id: "a1",
    role: "assistant",
    model: "GPT-4o",
    parts: [
      {
        type: "tool-run_query",
        toolCallId: "call_1",
        toolName: "run_query",
        state: "output-available",
        input: { sql: "SELECT count(*) FROM orders" },
        output: [{ count: 12 }],
        outputText: '[{"count":12}]',
      },
      { type: "tool-run_mutation", toolCallId: "call_2", state: "error", input: { sql: "DELETE FROM orders" }, errorText: "skipped by user" },
      { type: "tool-list_tables", toolCallId: "call_3", state: "input-streaming", input: {} },
      { type: "text", text: "Twelve orders.", state: "streaming" },
    ],
  },
];

describe("saved chats", () => {
  it("label the chat by its first question on one line, shortened, else the tab's label", () => {
    expect(chatLabel(conversation, "New session 1")).toBe("How many orders last week?");
    expect(chatLabel([], "New session 3")).toBe("New session 3");
    const long = [{ id: "u", role: "user" as const, parts: [{ type: "text" as const, text: "x".repeat(80), state: "done" as const }] }];
    expect(chatLabel(long, "")).toBe(`${"x".repeat(59)}…`);
  });

  it("keep only the conversation's own fields", () => {
    const withExtras = conversation.map((message) => ({ ...message, apiKey: "sk-secret" }));
    const saved = toSavedChat("chat-1", 4, "label", withExtras, { inputTokens: 10, outputTokens: 2, contextWindow: 128000 });
    expect(JSON.stringify(saved)).not.toContain("sk-secret");
    expect(saved.messages?.[1].parts?.[0]).toEqual({
      type: "tool-run_query",
      toolCallId: "call_1",
      toolName: "run_query",
      state: "output-available",
      input: { sql: "SELECT count(*) FROM orders" },
      output: [{ count: 12 }],
      errorText: "",
    });
  });

  it("open again whole; an unfinished call reads as not completed; follow-ups carry every result", () => {
    const saved = toSavedChat("chat-1", 4, "label", conversation, null);
    const { messages, tokenUsage } = fromSavedChat(JSON.parse(JSON.stringify(saved)));
    expect(tokenUsage).toBeNull();
    expect(messages[0]).toEqual({ ...conversation[0] });
    const parts = messages[1].parts;
    expect(parts[1]).toMatchObject({ state: "error", errorText: "skipped by user" });
    expect(parts[2]).toMatchObject({ state: "error", errorText: "Tool call did not complete" });
    expect(parts[3]).toEqual({ type: "text", text: "Twelve orders.", state: "streaming" });
    expect(serializeMessages(messages)).toEqual([
      { role: "user", text: "  How many\norders   last week? " },
      {
        role: "assistant",
        toolCalls: [
          { id: "call_1", name: "run_query", input: '{"sql":"SELECT count(*) FROM orders"}' },
          { id: "call_2", name: "run_mutation", input: '{"sql":"DELETE FROM orders"}' },
          { id: "call_3", name: "list_tables", input: "{}" },
        ],
      },
      {
        role: "tool",
        toolResults: [
          { toolCallId: "call_1", content: '[{"count":12}]' },
          { toolCallId: "call_2", content: "Query was not approved by user" },
          { toolCallId: "call_3", content: "Tool call did not complete" },
        ],
      },
      // The text came after the calls, and goes after them.
      { role: "assistant", text: "Twelve orders." },
    ]);
    expect(chatSearchText(messages)).toBe("  How many\norders   last week? \nTwelve orders.");
  });

  it("keep a shortened output's note and a stopped mark", () => {
    const saved = toSavedChat("c", 1, "l", [{ ...conversation[1], stopped: true }], null);
    saved.messages![0].parts![0].outputNote = "Output shortened when the chat was saved: the first 1 MB of 1.5 MB is kept.";
    const [message] = fromSavedChat(saved).messages;
    expect(message.stopped).toBe(true);
    expect(message.parts[0]).toMatchObject({ outputNote: expect.stringContaining("Output shortened") });
  });
});

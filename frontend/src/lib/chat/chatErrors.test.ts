import { describe, expect, it } from "vitest";
import { describeChatError } from "./chatErrors";

const OPENAI = "POST https://api.openai.com/v1/chat/completions";
const ANTHROPIC = "POST https://api.anthropic.com/v1/messages";

describe("describeChatError", () => {
  it.each([
    [
      "a refused OpenAI key",
      `stream error: ${OPENAI}: HTTP 401: Incorrect API key provided`,
      "openai",
      { text: "The API key for OpenAI was refused. Check it in Settings.", detail: "Incorrect API key provided", settings: true },
    ],
    [
      "a refused Anthropic key without a message",
      `stream error: ${ANTHROPIC}: HTTP 401`,
      "anthropic",
      { text: "The API key for Anthropic was refused. Check it in Settings.", detail: null, settings: true },
    ],
    [
      "a rate limit",
      `stream error: ${OPENAI}: HTTP 429: Rate limit reached`,
      "openrouter",
      { text: "OpenRouter is limiting requests (rate limit or quota). Wait a moment and try again.", detail: "Rate limit reached", settings: false },
    ],
    [
      "an overloaded Anthropic",
      `stream error: ${ANTHROPIC}: HTTP 529: Overloaded`,
      "anthropic",
      { text: "Anthropic is overloaded right now. Try again in a moment.", detail: "Overloaded", settings: false },
    ],
    [
      "a server failure",
      `stream error: ${OPENAI}: HTTP 503: upstream down`,
      "moonshot",
      { text: "Moonshot had a problem answering (HTTP 503). Try again in a moment.", detail: "upstream down", settings: false },
    ],
    [
      "an unknown model",
      `stream error: ${OPENAI}: HTTP 404: The model does not exist`,
      "openai",
      { text: "OpenAI does not offer the chosen model. Choose another model.", detail: "The model does not exist", settings: false },
    ],
    [
      "a key without access",
      `stream error: ${OPENAI}: HTTP 403: forbidden`,
      "custom",
      {
        text: "The custom server refused the request: the API key may not have access to this model. Check it in Settings.",
        detail: "forbidden",
        settings: true,
      },
    ],
    [
      "another refusal",
      `stream error: ${OPENAI}: HTTP 400: messages: too many`,
      "openai",
      { text: "OpenAI refused the request (HTTP 400).", detail: "messages: too many", settings: false },
    ],
    [
      "an unreachable server",
      `stream error: ${OPENAI}: Could not resolve host: api.openai.com`,
      "openai",
      { text: "Could not reach OpenAI. Check the network connection and try again.", detail: "Could not resolve host: api.openai.com", settings: false },
    ],
    [
      "a stalled stream",
      `stream error: ${OPENAI}: stream stalled: nothing received for 60s`,
      undefined,
      { text: "The model provider stopped answering. Try again.", detail: "Stream stalled: nothing received for 60s", settings: false },
    ],
    [
      "an error inside the stream",
      "stream error: upstream model crashed",
      "openrouter",
      { text: "OpenRouter reported an error.", detail: "Upstream model crashed", settings: false },
    ],
    [
      "a custom server without its address",
      "failed to create LLM client: custom server is not set up: enter its base URL in Settings",
      "custom",
      { text: "Failed to create LLM client: custom server is not set up: enter its base URL in Settings", detail: null, settings: true },
    ],
    ["the program's own error", "connection 7 not found", "openai", { text: "Connection 7 not found", detail: null, settings: false }],
    ["no text at all", "", "openai", { text: "An error occurred", detail: null, settings: false }],
  ])("%s", (_what, message, provider, view) => {
    expect(describeChatError(message, provider)).toEqual(view);
  });
});

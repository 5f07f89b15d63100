import { describe, expect, it } from "vitest";
import { DEFAULT_MODEL, MODELS, customModels, formatUsage, groupModels, reconcileSelection } from "./models";

const byId = (id: string) => MODELS.find((model) => model.id === id)!;

describe("model menu", () => {
  it("puts models with a configured provider first, each group in list order", () => {
    const entries = groupModels(new Set(["anthropic", "moonshot"]));
    expect(entries.map((entry) => [entry.model.id, entry.available])).toEqual([
      ["claude-3-5-sonnet-20241022", true],
      ["kimi-k2.5", true],
      ["kimi-k1.5", true],
      ...MODELS.filter((m) => m.provider !== "anthropic" && m.provider !== "moonshot").map((m) => [m.id, false]),
    ]);
  });

  it("shows every model without a key when nothing is configured", () => {
    const entries = groupModels(new Set());
    expect(entries.map((entry) => entry.model)).toEqual(MODELS);
    expect(entries.every((entry) => !entry.available)).toBe(true);
  });

  it.each([
    ["keeps a model whose provider has a key", byId("gpt-4o"), ["openai"], "gpt-4o"],
    ["keeps the selection when nothing is configured", DEFAULT_MODEL, [], DEFAULT_MODEL.id],
    ["moves to the first model with a key", DEFAULT_MODEL, ["moonshot", "openai"], "gpt-4o"],
  ])("%s", (_name, current, configured, expected) => {
    expect(reconcileSelection(current, new Set(configured)).id).toBe(expected);
  });
});

describe("model menu with the user's own server", () => {
  const mine = customModels(["llama3.1:8b", "gpt-4o"]);
  const all = [...MODELS, ...mine];

  it("lists its models under Custom, usable without a key, after the fixed list's usable ones", () => {
    const entries = groupModels(new Set(["openai", "custom"]), all);
    expect(entries.filter((entry) => entry.available).map((entry) => `${entry.model.providerName}:${entry.model.id}`)).toEqual([
      "OpenAI:gpt-4o",
      "OpenAI:gpt-4o-mini",
      "Custom:llama3.1:8b",
      "Custom:gpt-4o",
    ]);
  });

  it.each([
    ["keeps a custom model that is still offered", mine[0], ["custom"], all, "custom:llama3.1:8b"],
    ["leaves a custom model no longer offered", mine[0], ["openai"], MODELS, "openai:gpt-4o"],
    ["tells a custom model from a service's of the same name", mine[1], ["openai"], [...MODELS, mine[1]], "openai:gpt-4o"],
    ["moves to a custom model when only it is usable", DEFAULT_MODEL, ["custom"], all, "custom:llama3.1:8b"],
  ])("%s", (_name, current, configured, models, expected) => {
    const chosen = reconcileSelection(current, new Set(configured), models);
    expect(`${chosen.provider}:${chosen.id}`).toBe(expected);
  });
});

describe("usage line", () => {
  it.each([
    [{ inputTokens: 1234, outputTokens: 56, contextWindow: 128000 }, "1,234 in · 56 out · 128K ctx"],
    [{ inputTokens: 10, outputTokens: 2, contextWindow: 0 }, "10 in · 2 out"],
    [{ inputTokens: 0, outputTokens: 0, contextWindow: 200500 }, "0 in · 0 out · 201K ctx"],
  ])("%o reads %j", (usage, text) => {
    expect(formatUsage(usage)).toBe(text);
  });
});

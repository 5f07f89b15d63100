import { describe, expect, it } from "vitest";
import { safeLinkUrl, splitMarkdownBlocks } from "./markdown";

describe("link addresses", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"],
    ["mailto:me@example.com", "mailto:me@example.com"],
    ["HTTPS://EXAMPLE.COM", "HTTPS://EXAMPLE.COM"],
    ["javascript:alert(1)", ""],
    ["data:text/html,<b>x</b>", ""],
    ["file:///etc/passwd", ""],
    ["irc://irc.example.com", ""],
    ["/relative/path", ""],
    ["#anchor", ""],
    ["", ""],
  ])("%s keeps %j", (url, kept) => {
    expect(safeLinkUrl(url)).toBe(kept);
  });
});

describe("splitMarkdownBlocks", () => {
  it.each([
    ["paragraphs", "a\n\nb\n\nc", ["a\n\n", "b\n\n", "c"]],
    ["a loose list stays whole", "- a\n\n- b\n\nafter", ["- a\n\n- b\n\n", "after"]],
    ["indented continuation stays", "- a\n\n  more\n\nnext", ["- a\n\n  more\n\n", "next"]],
    ["a fence with blank lines stays", "```sql\nSELECT 1\n\nFROM t\n```\n\nafter", ["```sql\nSELECT 1\n\nFROM t\n```\n\n", "after"]],
    ["an unclosed fence is one open block", "intro\n\n```\ncode\n\nmore", ["intro\n\n", "```\ncode\n\nmore"]],
    ["a table splits from its neighbours", "x\n\n| a |\n| - |\n| 1 |\n\ny", ["x\n\n", "| a |\n| - |\n| 1 |\n\n", "y"]],
    ["definitions keep the text whole", "see [x]\n\n[x]: https://e.com", ["see [x]\n\n[x]: https://e.com"]],
    ["footnotes keep the text whole", "a[^1]\n\n[^1]: note", ["a[^1]\n\n[^1]: note"]],
    ["html comments keep the text whole", "<!--\n\n-->\n\nx", ["<!--\n\n-->\n\nx"]],
    ["numbered items stay with the list", "1. a\n\n2. b", ["1. a\n\n2. b"]],
  ])("%s", (_name, text, blocks) => {
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
    expect(splitMarkdownBlocks(text).join("")).toBe(text);
  });
});

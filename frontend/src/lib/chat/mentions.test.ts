import { describe, expect, it } from "vitest";
import { inputKeyAction, insertMention, mentionQuery, mentionedTables, suggestTables, highlightSegments } from "./mentions";

const TABLES = ["users", "user_roles", "orders", "order-items", "public.products"];

describe("mentionedTables", () => {
  it.each([
    ["ask about @users and @orders", ["users", "orders"]],
    ["@users twice @users", ["users", "users"]],
    ["case counts: @Users", []],
    ["hyphen and dot never match: @order-items @public.products", []],
    ["an unknown @nobody and an email a@b.com", []],
    ["@user_roles,@users.", ["user_roles", "users"]],
  ])("%s", (text, expected) => {
    expect(mentionedTables(text, TABLES)).toEqual(expected);
  });

  it("is empty when no tables are loaded", () => {
    expect(mentionedTables("@users", [])).toEqual([]);
  });
});

describe("autocomplete", () => {
  it.each([
    ["show @us", "us"],
    ["show @", ""],
    ["show @Us", "Us"],
    ["show @us now", null],
    ["no mention", null],
  ])("the query of %j is %j", (before, query) => {
    expect(mentionQuery(before)).toBe(query);
  });

  it("suggests tables starting with the query in any case, in loaded order, at most eight", () => {
    expect(suggestTables("us", TABLES)).toEqual(["users", "user_roles"]);
    expect(suggestTables("US", TABLES)).toEqual(["users", "user_roles"]);
    expect(suggestTables("order", TABLES)).toEqual(["orders", "order-items"]);
    const many = Array.from({ length: 12 }, (_, i) => `t${i}`);
    expect(suggestTables("t", many)).toEqual(many.slice(0, 8));
  });

  it("replaces the typed piece with the table and a space, keeping the text after the cursor", () => {
    expect(insertMention("show @us", 8, "users")).toEqual({ text: "show @users ", cursor: 12 });
    expect(insertMention("show @us and more", 8, "users")).toEqual({ text: "show @users  and more", cursor: 12 });
    expect(insertMention("@", 1, "order-items")).toEqual({ text: "@order-items ", cursor: 13 });
    expect(insertMention("no mention", 10, "users")).toBeNull();
  });

  it("marks only mentions of loaded tables in the highlight layer", () => {
    expect(highlightSegments("a @users b @nope @orders", TABLES)).toEqual([
      { text: "a ", mention: false },
      { text: "@users", mention: true },
      { text: " b @nope ", mention: false },
      { text: "@orders", mention: true },
    ]);
  });
});

describe("inputKeyAction", () => {
  const key = (k: string, shiftKey = false) => ({ key: k, shiftKey });
  it.each([
    // [key, suggestions shown, highlighted, action]
    [key("ArrowDown"), 3, -1, { kind: "highlight", index: 0 }],
    [key("ArrowDown"), 3, 2, { kind: "highlight", index: 2 }],
    [key("ArrowUp"), 3, -1, { kind: "highlight", index: 0 }],
    [key("ArrowUp"), 3, 2, { kind: "highlight", index: 1 }],
    [key("ArrowUp"), 3, 0, { kind: "highlight", index: 0 }],
    [key("Enter"), 3, 1, { kind: "insert", index: 1 }],
    [key("Enter"), 3, -1, { kind: "submit" }],
    [key("Tab"), 3, -1, { kind: "insert", index: 0 }],
    [key("Tab"), 3, 2, { kind: "insert", index: 2 }],
    [key("Escape"), 3, 1, { kind: "close" }],
    [key("Enter", true), 3, 1, { kind: "none" }],
    [key("Enter"), 0, -1, { kind: "submit" }],
    [key("Enter", true), 0, -1, { kind: "none" }],
    [key("Tab"), 0, -1, { kind: "none" }],
    [key("ArrowDown"), 0, -1, { kind: "none" }],
  ])("%o with %i suggestions, highlight %i", (k, shown, highlighted, action) => {
    expect(inputKeyAction(k, shown, highlighted)).toEqual(action);
  });
});

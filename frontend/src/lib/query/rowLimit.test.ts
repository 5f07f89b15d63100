import { afterEach, describe, expect, it } from "vitest";
import { DEFAULT_ROW_LIMIT, ROW_LIMIT_STORAGE_KEY, parseRowLimit, readRowLimit, storeRowLimit } from "./rowLimit";

describe("the query row limit", () => {
  afterEach(() => localStorage.clear());

  it.each([
    ["1", 1],
    ["10000", 10_000],
    [" 1,000,000 ", 1_000_000],
    ["250 000", 250_000],
  ])("takes %j as %i", (text, value) => {
    expect(parseRowLimit(text)).toEqual({ value });
  });

  it.each(["", "0", "-5", "1000001", "12.5", "1e3", "lots"])("refuses %j", (text) => {
    expect(parseRowLimit(text)).toEqual({ error: "Enter a whole number from 1 to 1,000,000" });
  });

  it("reads the default until a valid limit is kept, and ignores a stored one that is not", () => {
    expect(readRowLimit()).toBe(DEFAULT_ROW_LIMIT);
    storeRowLimit(500);
    expect(readRowLimit()).toBe(500);
    localStorage.setItem(ROW_LIMIT_STORAGE_KEY, "99999999");
    expect(readRowLimit()).toBe(DEFAULT_ROW_LIMIT);
  });
});

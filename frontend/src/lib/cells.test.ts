import { describe, expect, it } from "vitest";
import {
  csvField,
  csvFileName,
  cutText,
  filterRows,
  inferType,
  isTruthyCell,
  numberText,
  rowsToCsv,
  rowsToTsv,
  shortUuid,
  splitDateTime,
  valueText,
  type ColumnType,
} from "./cells";

describe("inferType", () => {
  const cases: Array<[string, unknown[], ColumnType]> = [
    ["no values", [], "text"],
    ["only nulls", [null, undefined, null], "text"],
    ["booleans with nulls", [true, null, false], "boolean"],
    ["numbers", [1, 2.5, -3], "number"],
    ["ones and zeros are numbers, not booleans", [1, 0, 1], "number"],
    ["numbers mixed with texts", [1, "2"], "text"],
    ["booleans mixed with numbers", [true, 1], "text"],
    ["date shapes, even impossible ones", ["2024-01-05", "2024-13-99 10:00", "1999-12-31T23:59:59Z"], "datetime"],
    ["a date shape that is not at the start", ["x2024-01-05"], "text"],
    ["uuids in either letter case", ["0f8fad5b-d9cb-469f-a165-70867728950e", "7C9E6679-7425-40DE-944B-E07FC1F90AE7"], "uuid"],
    ["a uuid beside a plain text", ["0f8fad5b-d9cb-469f-a165-70867728950e", "hello"], "text"],
    ["JSON lists and objects", [[1, 2], { a: 1 }], "text"],
    ["a JSON list among dates", ["2024-01-05", ["2024-01-05"]], "text"],
  ];
  it.each(cases)("%s", (_name, values, expected) => {
    expect(inferType(values)).toBe(expected);
  });
});

describe("cell text forms", () => {
  it("writes values as text: JSON compactly, null as empty", () => {
    expect(valueText("a b")).toBe("a b");
    expect(valueText(12.5)).toBe("12.5");
    expect(valueText(false)).toBe("false");
    expect(valueText(null)).toBe("");
    expect(valueText(undefined)).toBe("");
    expect(valueText({ tags: ["x", "y"], n: 1 })).toBe('{"tags":["x","y"],"n":1}');
    expect(valueText([1, null, "z"])).toBe('[1,null,"z"]');
  });

  it("splits a date at its T, else at its first space, keeping 8 characters of the time", () => {
    expect(splitDateTime("2024-01-05T10:20:30.123Z")).toEqual({ date: "2024-01-05", time: "10:20:30" });
    expect(splitDateTime("2024-01-05 10:20:30+00")).toEqual({ date: "2024-01-05", time: "10:20:30" });
    expect(splitDateTime("2024-01-05")).toEqual({ date: "2024-01-05", time: null });
  });

  it("shortens uuids, groups numbers, counts true values", () => {
    expect(shortUuid("0f8fad5b-d9cb-469f-a165-70867728950e")).toBe("0f8fad5b…");
    expect(numberText(1234567)).toBe((1234567).toLocaleString());
    expect(numberText("12.50")).toBe("12.50");
    expect([true, "true", 1, false, "false", 0, "yes"].map(isTruthyCell)).toEqual([
      true,
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
  });

  it("cuts only texts longer than the limit", () => {
    expect(cutText("x".repeat(36), 36)).toBeNull();
    expect(cutText("x".repeat(37), 36)).toBe("x".repeat(36));
  });
});

const COLUMNS = ["id", "name", "note"];
const ROWS = [
  { id: 1, name: "Alpha", note: null },
  { id: 2, name: "beta", note: "tab\there" },
  { id: 3, name: null, note: { alpha: true } },
];

describe("filterRows", () => {
  it.each([
    ["a blank filter keeps every row", "   ", [1, 2, 3]],
    ["ignores case", "ALPHA", [1, 3]],
    ["matches numbers by their text", "2", [2]],
    ["never matches a null as text", "null", []],
    ["trims the filter", "  beta ", [2]],
  ])("%s", (_name, filter, ids) => {
    expect(filterRows(ROWS, COLUMNS, filter).map((row) => row.id)).toEqual(ids);
  });
});

describe("copy and export", () => {
  it("copies as tab-separated text with NULL for nulls and no quoting", () => {
    expect(rowsToTsv(COLUMNS, ROWS)).toBe(
      'id\tname\tnote\n1\tAlpha\tNULL\n2\tbeta\ttab\there\n3\tNULL\t{"alpha":true}',
    );
    expect(rowsToTsv(["a"], [])).toBe("a");
  });

  it.each([
    ["plain", "plain"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["cr\rhere", '"cr\rhere"'],
    ["", ""],
  ])("quotes the CSV field %j as %j", (text, field) => {
    expect(csvField(text)).toBe(field);
  });

  it("exports CSV with a header, CR LF line ends and empty fields for nulls", () => {
    const rows = [
      { id: 1, name: 'O"Neil, Pat', note: null },
      { id: 2, name: "two\nlines", note: { a: [1, 2] } },
    ];
    expect(rowsToCsv(COLUMNS, rows)).toBe(
      'id,name,note\r\n1,"O""Neil, Pat",\r\n2,"two\nlines","{""a"":[1,2]}"\r\n',
    );
  });

  it("names the file after the table, without path characters", () => {
    expect(csvFileName("order_items")).toBe("order_items.csv");
    expect(csvFileName("../etc/passwd")).toBe("__etc_passwd.csv");
    expect(csvFileName("")).toBe("table.csv");
  });
});

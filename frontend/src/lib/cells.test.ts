import { describe, expect, it } from "vitest";
import {
  columnsOf,
  csvField,
  csvFileName,
  cutText,
  filterRows,
  inferType,
  isTruthyCell,
  numberText,
  rowsToCsv,
  rowsToTsv,
  tsvField,
  binaryBytes,
  binaryEncoding,
  fullValue,
  hexDump,
  hexPreview,
  splitDateTime,
  uuidText,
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
    ["JSON lists and objects", [[1, 2], { a: 1 }], "json"],
    ["a JSON list among dates", ["2024-01-05", ["2024-01-05"]], "json"],
    ["PostgreSQL uuids: lists of 16 bytes", [Array.from({ length: 16 }, (_, i) => i * 16)], "uuid"],
    ["a list of 16 numbers that are not all bytes", [Array.from({ length: 16 }, (_, i) => i * 100)], "json"],
  ];
  it.each(cases)("%s", (_name, values, expected) => {
    expect(inferType(values)).toBe(expected);
  });

  // The schema's declared type wins where the values alone cannot tell (Base64 looks like text).
  const declared: Array<[string, unknown[], ColumnType]> = [
    ["bytea", ["iVBORw0KGgo="], "binary"],
    ["BLOB", ["abc"], "binary"],
    ["varbinary(16)", ["abc"], "binary"],
    ["longblob", [null], "binary"],
    ["uuid", [null], "uuid"],
    ["jsonb", ["[1]"], "json"],
    ["integer", [1], "number"],
    ["blobby_text", ["abc"], "text"],
  ];
  it.each(declared)("declared %s", (type, values, expected) => {
    expect(inferType(values, type)).toBe(expected);
  });
});

describe("binary values", () => {
  const png = "iVBORw0KGgo="; // the 8 bytes that start every PNG file, as bytea arrives

  it("shows bytea's Base64 as hex with the size", () => {
    expect(binaryEncoding("bytea")).toBe("base64");
    expect(hexPreview(binaryBytes(png, "base64"))).toBe("0x89504E47… (8 bytes)");
  });

  it("shows short values whole and counts one byte as a byte", () => {
    expect(hexPreview(new Uint8Array([0xab]))).toBe("0xAB (1 byte)");
    expect(hexPreview(new Uint8Array([]))).toBe("0x (0 bytes)");
    expect(hexPreview(new Uint8Array([1, 2, 3, 4]))).toBe("0x01020304 (4 bytes)");
  });

  it("reads a BLOB that came as text through its UTF-8 bytes", () => {
    expect(Array.from(binaryBytes("A\u0000é", "raw"))).toEqual([0x41, 0x00, 0xc3, 0xa9]);
  });

  it("dumps 16 bytes a line with offsets", () => {
    const bytes = Uint8Array.from({ length: 18 }, (_, i) => i);
    expect(hexDump(bytes)).toBe(
      "00000000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n00000010  10 11",
    );
  });
});

describe("fullValue", () => {
  it("opens JSON values and JSON text as a tree, pretty-printed for Copy", () => {
    expect(fullValue({ a: [1] }, "json")).toEqual({ kind: "json", json: { a: [1] }, text: '{\n  "a": [\n    1\n  ]\n}' });
    expect(fullValue(' {"a":1}', "text")).toMatchObject({ kind: "json", json: { a: 1 } });
  });

  it("keeps text that only looks like JSON as text", () => {
    expect(fullValue("{not json", "text")).toEqual({ kind: "text", text: "{not json" });
  });

  it("opens bytes as a hex dump, and text full of control bytes too", () => {
    expect(fullValue("iVBORw0KGgo=", "binary", "base64")).toEqual({
      kind: "hex",
      text: "00000000  89 50 4E 47 0D 0A 1A 0A",
      summary: "0x89504E47… (8 bytes)",
    });
    expect(fullValue("\ufffdPNG\r\n\u001a\n", "text").kind).toBe("hex");
  });

  it("writes a uuid that came as bytes in its usual form", () => {
    const bytes = [0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e];
    expect(uuidText(bytes)).toBe("0f8fad5b-d9cb-469f-a165-70867728950e");
    expect(fullValue(bytes, "uuid")).toEqual({ kind: "text", text: "0f8fad5b-d9cb-469f-a165-70867728950e" });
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

  it("splits a date at its T, else at its first space, keeping milliseconds and zone", () => {
    expect(splitDateTime("2024-01-05T10:20:30.123Z")).toEqual({ date: "2024-01-05", time: "10:20:30.123Z" });
    expect(splitDateTime("2024-01-05T10:20:30.5+05:30")).toEqual({ date: "2024-01-05", time: "10:20:30.5+05:30" });
    expect(splitDateTime("2024-01-05 10:20:30+00")).toEqual({ date: "2024-01-05", time: "10:20:30+00" });
    expect(splitDateTime("2024-01-05")).toEqual({ date: "2024-01-05", time: null });
  });

  it("groups numbers, counts true values", () => {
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
  it("copies as tab-separated text with NULL for nulls, quoting only what would spill", () => {
    expect(rowsToTsv(COLUMNS, ROWS)).toBe(
      'id\tname\tnote\n1\tAlpha\tNULL\n2\tbeta\t"tab\there"\n3\tNULL\t{"alpha":true}',
    );
    expect(rowsToTsv(["a"], [])).toBe("a");
  });

  it.each([
    ["plain", "plain"],
    ['{"a":1}', '{"a":1}'],
    ["tab\there", '"tab\there"'],
    ["two\nlines", '"two\nlines"'],
    ["cr\rhere", '"cr\rhere"'],
    ['"quoted" and\tmore', '"""quoted"" and\tmore"'],
    ['"lead', '"""lead"'],
    ["", ""],
  ])("writes the TSV field %j as %j", (text, field) => {
    expect(tsvField(text)).toBe(field);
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

describe("columnsOf", () => {
  it("takes every key of every row in first-seen order", () => {
    expect(columnsOf([{ a: 1 }, { b: 2, a: 3 }, { c: null }])).toEqual(["a", "b", "c"]);
  });

  it("puts the query's own column order first, then keys it does not name", () => {
    expect(columnsOf([{ a: 1, b: 2, z: 3, extra: 4 }], ["z", "b", "a"])).toEqual(["z", "b", "a", "extra"]);
    // An empty result still has its columns.
    expect(columnsOf([], ["z", "a"])).toEqual(["z", "a"]);
  });
});

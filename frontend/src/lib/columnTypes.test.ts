import { describe, expect, it } from "vitest";
import { colTypeIcon, shortenType, type ColTypeIcon } from "./columnTypes";

describe("colTypeIcon", () => {
  const cases: Array<[string, ColTypeIcon]> = [
    ["bigint", "hash"],
    ["tinyint(1)", "hash"],
    ["point", "hash"],
    ["uuid", "hash"],
    ["character varying", "letter"],
    ["VARCHAR(255)", "letter"],
    ["text", "letter"],
    ["boolean", "toggle"],
    ["timestamp with time zone", "calendar"],
    ["date", "calendar"],
    ["numeric(10,2)", "hash"],
    ["double precision", "hash"],
    ["jsonb", "letter"],
    ["", "letter"],
  ];
  it.each(cases)("%j shows the %s icon", (type, icon) => {
    expect(colTypeIcon(type)).toBe(icon);
  });
});

describe("shortenType", () => {
  it.each([
    ["varchar(255)", "varchar"],
    ["numeric(10,2)", "numeric"],
    ["decimal(10,2) unsigned", "decimal unsigned"],
    ["enum('a)','b')", "enum"],
    ["integer", "integer"],
    ["odd)(", "odd)("],
  ])("%j reads %j", (type, short) => {
    expect(shortenType(type)).toBe(short);
  });
});

import { describe, expect, it } from "vitest";
import { savedConnection } from "../test/fakeShell";
import { filterConnections, hostLine, savedCountText, summaryLine } from "./connections";

const orders = savedConnection({ id: 1, name: "Orders", host: "db.internal", port: 5432, database: "orders" });
const shop = savedConnection({ id: 2, name: "Shop", type: "sqlite", database: "/home/me/Shop.db" });
const analytics = savedConnection({ id: 3, name: "Analytics", host: "WAREHOUSE", database: "events" });
const all = [orders, shop, analytics];

describe("filterConnections", () => {
  it.each<[string, string, number[]]>([
    ["an empty search", "", [1, 2, 3]],
    ["a blank search", "   ", [1, 2, 3]],
    ["the name, in any letter case", "ORD", [1]],
    ["the host", "warehouse", [3]],
    ["the database", "shop.db", [2]],
    ["an untrimmed text", "shop ", []],
    ["nothing", "zzz", []],
  ])("matches %s", (_, search, ids) => {
    expect(filterConnections(all, search).map((connection) => connection.id)).toEqual(ids);
  });
});

describe("address lines", () => {
  it.each<[string, object, string]>([
    ["host and port", { host: "h", port: 5432 }, "h:5432"],
    ["host with port 0", { host: "h", port: 0 }, "h"],
    ["no host: the database", { host: "", database: "/a.db" }, "/a.db"],
    ["no host, no database", { host: "", database: undefined }, "—"],
  ])("host line with %s", (_, fields, line) => {
    expect(hostLine(savedConnection({ id: 9, name: "n", ...fields }))).toBe(line);
  });

  it.each<[string, object, string]>([
    ["every part", { host: "h", port: 5432, database: "d", ssl: true }, "h:5432/d · SSL encrypted"],
    ["host alone", { host: "h", port: 0, database: "" }, "h · No SSL"],
    ["a connection string", { connectionString: "postgres://h/d", host: "h" }, "Connection string · No SSL"],
    ["no host", { host: "", database: "/a.db" }, "No connection details · No SSL"],
  ])("summary with %s", (_, fields, line) => {
    expect(summaryLine(savedConnection({ id: 9, name: "n", ...fields }))).toBe(line);
  });

  it.each([
    [0, "0 saved connections"],
    [1, "1 saved connection"],
    [2, "2 saved connections"],
  ])("counts %i", (count, text) => {
    expect(savedCountText(count)).toBe(text);
  });
});

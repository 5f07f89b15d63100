import { describe, expect, it } from "vitest";
import type { DbObject, DbObjectKind } from "@/lib/bridge";
import { groupObjects, objectRef } from "@/lib/dbObjects";

const object = (schema: string, name: string, kind: DbObjectKind = "table"): DbObject => ({ schema, name, kind });

describe("objectRef", () => {
  it.each<[string, DbObject, string, string]>([
    ["public stays bare, whatever it holds", object("public", "Order Items"), "postgres", "Order Items"],
    ["a plain name in another schema", object("sales", "orders"), "postgres", "sales.orders"],
    ["mixed case and spaces are quoted", object("Sales", "Order Items"), "postgres", '"Sales"."Order Items"'],
    ["a dot and a quote inside a part", object("a.b", 'say "hi"'), "postgres", '"a.b"."say ""hi"""'],
    ["MariaDB names its one database bare", object("shop", "orders"), "mysql", "orders"],
    ["SQLite's main stays bare", object("main", "v", "view"), "sqlite", "v"],
  ])("%s", (_, given, dbType, ref) => {
    expect(objectRef(given, dbType)).toBe(ref);
  });
});

describe("groupObjects", () => {
  it("puts public first, keeps the rest in order and views apart from tables", () => {
    const groups = groupObjects(
      [
        object("archive", "orders"),
        object("archive", "old_totals", "materialized view"),
        object("public", "orders"),
        object("public", "recent", "view"),
        object("public", "remote", "foreign table"),
        object("sales", "orders"),
      ],
      "postgres",
    );
    expect(groups.map((group) => group.schema)).toEqual(["public", "archive", "sales"]);
    const [pub, archive] = groups;
    expect(pub.tables.map((o) => o.ref)).toEqual(["orders", "remote"]);
    expect(pub.views.map((o) => o.ref)).toEqual(["recent"]);
    expect(archive.tables.map((o) => o.ref)).toEqual(["archive.orders"]);
    expect(archive.views.map((o) => [o.ref, o.kind])).toEqual([["archive.old_totals", "materialized view"]]);
  });

  it("gives nothing for no objects", () => {
    expect(groupObjects([], "postgres")).toEqual([]);
  });
});

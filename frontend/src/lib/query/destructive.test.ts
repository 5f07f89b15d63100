import { describe, expect, it } from "vitest";
import type { SqlDialect } from "@/lib/sqlLexer";
import { changesSchema, isDestructive } from "./destructive";

describe("isDestructive", () => {
  it.each<[SqlDialect, string, boolean]>([
    ["postgres", "DROP TABLE orders", true],
    ["sqlite", "drop index i", true],
    ["mysql", "TRUNCATE TABLE logs", true],
    ["postgres", "ALTER TABLE t DROP COLUMN c", true],
    ["postgres", "ALTER TABLE t ADD COLUMN c int", false],
    ["sqlite", "DELETE FROM t", true],
    ["sqlite", "DELETE FROM t WHERE id = 1", false],
    ["postgres", "UPDATE t SET a = 1", true],
    ["postgres", "update t set a = 1 where b", false],
    // A WHERE inside a subquery does not limit the change.
    ["postgres", "UPDATE t SET a = (SELECT x FROM u WHERE u.id = 1)", true],
    ["postgres", "DELETE FROM t WHERE id IN (SELECT id FROM u)", false],
    ["postgres", "WITH old AS (SELECT id FROM t WHERE d < now()) DELETE FROM t", true],
    ["postgres", "WITH old AS (SELECT 1) DELETE FROM t WHERE id IN (SELECT * FROM old)", false],
    ["postgres", "WITH x AS (SELECT 1) SELECT * FROM x", false],
    // Keywords in strings, quoted names and comments are not statements.
    ["postgres", "SELECT 'DROP TABLE t'", false],
    ["postgres", 'SELECT "drop" FROM t', false],
    ["postgres", "/* DROP TABLE t */ SELECT 1", false],
    ["postgres", "-- nothing\nDROP TABLE t", true],
    ["mysql", "SELECT 1 # DELETE FROM t", false],
    // MariaDB/MySQL run the inside of an executable comment.
    ["mysql", "/*!50000 DROP TABLE t */", true],
    ["mysql", "/*!40101 SET NAMES utf8 */", false],
    ["sqlite", "SELECT * FROM t", false],
    ["sqlite", "INSERT INTO t VALUES (1)", false],
  ])("%s: %s → %s", (dialect, sql, expected) => {
    expect(isDestructive(sql, dialect)).toBe(expected);
  });
});

describe("changesSchema", () => {
  it.each<[string, boolean]>([
    ["CREATE TABLE t (a int)", true],
    ["/* x */ drop view v", true],
    ["ALTER TABLE t ADD b int", true],
    ["RENAME TABLE a TO b", true],
    ["SELECT 'CREATE TABLE'", false],
    ["INSERT INTO t VALUES (1)", false],
  ])("%s → %s", (sql, expected) => {
    expect(changesSchema(sql, "mysql")).toBe(expected);
  });
});

import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SqlText } from "./SqlText";

// What the statement looks like on screen: coloured tokens as <tone:text>, plain text as
// itself, badges as [their text], a line break after a lone CR as ⏎.
function picture(sql: string, dbType: string): string {
  const { container } = render(<SqlText sql={sql} dbType={dbType} />);
  const pre = container.querySelector("pre")!;
  const draw = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
    const element = node as HTMLElement;
    if (element.tagName === "BR") return "⏎";
    if (element.classList.contains("sql-badge")) return `[${element.textContent}]`;
    return Array.from(element.childNodes).map(draw).join("");
  };
  return Array.from(pre.children)
    .map((span) => {
      const tone = span.className.replace(/^sql-/, "");
      const text = draw(span);
      return tone === "plain" || tone === "operator" ? text : `<${tone}:${text}>`;
    })
    .join("");
}

describe("SqlText", () => {
  // Each engine's own reading decides what is a comment or a string.
  const cases: Array<[string, string, string, string]> = [
    [
      "PostgreSQL nests block comments",
      "postgres",
      "DELETE FROM t /* a /* */ WHERE id = 5; -- */",
      "<keyword:DELETE> <keyword:FROM> t <comment:/* a /* */ WHERE id = 5; -- */>",
    ],
    [
      "SQLite does not",
      "sqlite",
      "DELETE FROM t /* a /* */ WHERE id = 5",
      "<keyword:DELETE> <keyword:FROM> t <comment:/* a /* */> <keyword:WHERE> id = <number:5>",
    ],
    [
      "a lone CR is marked; it ends a PostgreSQL line comment",
      "postgres",
      "SELECT 1 -- note\rDELETE FROM t",
      "<keyword:SELECT> <number:1> <comment:-- note>[CR ↵]⏎<keyword:DELETE> <keyword:FROM> t",
    ],
    [
      "but not a SQLite one",
      "sqlite",
      "SELECT 1 -- note\rDELETE FROM t",
      "<keyword:SELECT> <number:1> <comment:-- note[CR ↵]⏎DELETE FROM t>",
    ],
    [
      "PostgreSQL standard strings end at the quote after a backslash",
      "postgres",
      "SELECT 'fix\\' OR id > 0 --'",
      "<keyword:SELECT> <string:'fix\\'> <keyword:OR> id > <number:0> <comment:--'>",
    ],
    [
      "MariaDB runs executable comments",
      "mysql",
      "UPDATE t SET a = 1 WHERE id = 2 /*! OR 1=1 */",
      "<keyword:UPDATE> t <keyword:SET> a = <number:1> <keyword:WHERE> id = <number:2> <executableComment:/*! OR 1=1 */>",
    ],
    [
      "MariaDB: # comments, backslash escapes, backquoted names",
      "mysql",
      "SELECT `a b`, 'it\\'s' # done",
      "<keyword:SELECT> <quotedIdentifier:`a b`>, <string:'it\\'s'> <comment:# done>",
    ],
    [
      "escapes inside strings keep the string's colour",
      "sqlite",
      "UPDATE users SET role='admin' WHERE name='bob\u200b'",
      "<keyword:UPDATE> users <keyword:SET> role=<string:'admin'> <keyword:WHERE> name=<string:'bob[U+200B]'>",
    ],
  ];
  it.each(cases)("%s", (_, dbType, sql, expected) => {
    expect(picture(sql, dbType)).toBe(expected);
  });

  it("draws in its own left-to-right block, each token isolated, with labelled escapes", () => {
    const { container } = render(<SqlText sql={"SELECT '\u202e'"} dbType="sqlite" />);
    const pre = container.querySelector("pre")!;
    expect(pre.getAttribute("dir")).toBe("ltr");
    expect(pre.textContent).toBe("SELECT 'U+202E'");
    const badge = pre.querySelector('[role="img"]')!;
    expect(badge.getAttribute("aria-label")).toBe("U+202E right-to-left override");
    // The character itself never reaches the document, so it cannot reorder anything.
    expect(pre.innerHTML).not.toContain("\u202e");
  });
});

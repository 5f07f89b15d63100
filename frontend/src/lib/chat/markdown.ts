// The rules that keep a model's Markdown from reaching outside the page, and the split of a
// streamed answer into blocks that can be rendered once each.

/** Link addresses that may leave the page: they open in the user's browser. */
const OPENABLE = /^(https?:|mailto:)/i;

/**
 * The address a link may carry, or an empty text. The model's text is not trusted (a table's
 * data can carry instructions), so only web and mail addresses survive; relative addresses
 * would point into the page itself and are dropped too.
 */
export function safeLinkUrl(url: string | null | undefined): string {
  const trimmed = (url ?? "").trim();
  return OPENABLE.test(trimmed) ? trimmed : "";
}

interface MdNode {
  type: string;
  value?: string;
  children?: MdNode[];
}

const BLOCK_CONTAINERS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

/**
 * A remark plugin that turns raw HTML into literal text: an HTML block becomes a paragraph
 * holding its source, inline HTML a text run. Nothing the model writes becomes markup.
 */
export function remarkLiteralHtml() {
  const walk = (node: MdNode) => {
    if (!node.children) {
      return;
    }
    const asBlock = BLOCK_CONTAINERS.has(node.type);
    node.children = node.children.map((child) => {
      if (child.type !== "html") {
        walk(child);
        return child;
      }
      const text: MdNode = { type: "text", value: child.value ?? "" };
      return asBlock ? { type: "paragraph", children: [text] } : text;
    });
  };
  return (tree: MdNode) => walk(tree);
}

// Constructs that reach across blank lines or refer to each other from afar: with any of
// them the text is rendered as one block, which is always right.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;
const MULTILINE_HTML = /^ {0,3}<(?:script|pre|style|textarea|!|\?)/im;
const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;

/**
 * The Markdown text cut at blank lines into blocks that parse the same alone as within the
 * whole text. A cut is made only before a line that cannot continue what precedes it: not
 * indented, not a list item (so loose lists and indented continuations stay whole), and not
 * inside a fenced code block. Joined, the blocks give back the text.
 */
export function splitMarkdownBlocks(text: string): string[] {
  if (DEFINITION.test(text) || MULTILINE_HTML.test(text)) {
    return [text];
  }
  const blocks: string[] = [];
  let blockStart = 0;
  let fence: { char: string; length: number } | null = null;
  let afterBlank = false;
  let lineStart = 0;
  while (lineStart < text.length) {
    const newline = text.indexOf("\n", lineStart);
    const lineEnd = newline < 0 ? text.length : newline;
    const line = text.slice(lineStart, lineEnd);
    if (fence) {
      const match = FENCE.exec(line);
      if (match && match[1][0] === fence.char && match[1].length >= fence.length && match[2].trim() === "") {
        fence = null;
      }
      afterBlank = false;
    } else if (line.trim() === "") {
      afterBlank = true;
    } else {
      if (afterBlank && lineStart > blockStart && !/^[\s\-*+\d]/.test(line)) {
        blocks.push(text.slice(blockStart, lineStart));
        blockStart = lineStart;
      }
      afterBlank = false;
      const match = FENCE.exec(line);
      if (match && !(match[1][0] === "`" && match[2].includes("`"))) {
        fence = { char: match[1][0], length: match[1].length };
      }
    }
    if (newline < 0) {
      break;
    }
    lineStart = newline + 1;
  }
  blocks.push(text.slice(blockStart));
  return blocks;
}

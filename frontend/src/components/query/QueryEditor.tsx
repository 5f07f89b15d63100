// The SQL editor itself: CodeMirror with the connection's dialect. It comes with the query
// tab's module, which the page loads on demand, so the first script does not carry it.
import { useEffect, useRef } from "react";
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap, type CompletionSource } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { MariaSQL, PostgreSQL, SQLite, keywordCompletionSource, sql, type SQLDialect } from "@codemirror/lang-sql";
import { HighlightStyle, bracketMatching, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { EditorState, Prec, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  placeholder,
} from "@codemirror/view";
import { tags } from "@lezer/highlight";
import type { SqlDialect } from "@/lib/sqlLexer";
import type { EditorHandle } from "./editorHandle";

export interface QueryEditorProps {
  initialText: string;
  dialect: SqlDialect;
  /** The page's completion of table and column names, tried before the keywords. */
  completeNames: CompletionSource;
  onChange: (text: string) => void;
  onRun: () => void;
  onRunAll: () => void;
  /** Filled with the editor's controls once it exists. */
  handle: React.MutableRefObject<EditorHandle | null>;
  /** Take the keyboard focus when the editor appears (a tab the user just opened). */
  autoFocus?: boolean;
}

const DIALECTS: Record<SqlDialect, SQLDialect> = { postgres: PostgreSQL, mysql: MariaSQL, sqlite: SQLite };

// Colours from the page's own SQL palette (globals.css), so the light and dark looks follow
// the theme without the editor being set up again.
const highlight = HighlightStyle.define([
  { tag: [tags.keyword, tags.operatorKeyword, tags.modifier, tags.bool, tags.null], color: "var(--sql-keyword)" },
  { tag: [tags.string], color: "var(--sql-string)" },
  // The SQL grammar tags a quoted name as a special string; it is drawn as a name.
  { tag: [tags.special(tags.string)], color: "var(--sql-identifier)" },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "var(--sql-comment)", fontStyle: "italic" },
  { tag: [tags.number], color: "var(--sql-number)" },
  { tag: [tags.special(tags.name)], color: "var(--sql-parameter)" },
  { tag: [tags.typeName, tags.standard(tags.name)], color: "var(--sql-identifier)" },
  { tag: [tags.operator, tags.punctuation, tags.paren, tags.brace, tags.squareBracket], color: "var(--sql-operator)" },
]);

const look = EditorView.theme({
  "&": { height: "100%", fontSize: "13px", backgroundColor: "var(--surface)", color: "var(--ink)" },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": { fontFamily: "var(--font-mono, ui-monospace, monospace)", lineHeight: "1.55" },
  ".cm-content": { caretColor: "var(--ink)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--ink)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
    backgroundColor: "color-mix(in srgb, var(--primary) 22%, transparent)",
  },
  ".cm-gutters": { backgroundColor: "var(--surface-sunken)", color: "var(--ink-faint)", borderRight: "1px solid var(--line)" },
  ".cm-activeLine": { backgroundColor: "color-mix(in srgb, var(--surface-hover) 70%, transparent)" },
  ".cm-activeLineGutter": { backgroundColor: "var(--surface-hover)", color: "var(--ink-soft)" },
  "&.cm-focused .cm-matchingBracket": { backgroundColor: "color-mix(in srgb, var(--primary) 25%, transparent)", outline: "none" },
  ".cm-searchMatch": { backgroundColor: "rgb(245 158 11 / 0.3)" },
  ".cm-panels": { backgroundColor: "var(--surface-muted)", color: "var(--ink)", borderColor: "var(--line)" },
  ".cm-panels input, .cm-panels button": { color: "var(--ink)" },
  ".cm-textfield": { backgroundColor: "var(--surface)", border: "1px solid var(--line)", borderRadius: "4px" },
  ".cm-button": { backgroundImage: "none", backgroundColor: "var(--surface)", border: "1px solid var(--line)", borderRadius: "4px" },
  ".cm-tooltip": { backgroundColor: "var(--surface)", color: "var(--ink)", border: "1px solid var(--line)", borderRadius: "6px" },
  ".cm-tooltip-autocomplete > ul > li[aria-selected]": { backgroundColor: "var(--primary)", color: "#fff" },
  ".cm-completionDetail": { color: "var(--ink-faint)", fontStyle: "normal", marginLeft: "0.75em" },
  ".cm-tooltip-autocomplete > ul > li[aria-selected] .cm-completionDetail": { color: "rgb(255 255 255 / 0.75)" },
  ".cm-error-mark": { textDecoration: "underline wavy var(--sql-escape)", backgroundColor: "var(--sql-escape-bg)" },
  ".cm-placeholder": { color: "var(--ink-faint)" },
});

// The spot an error points at, underlined until the text changes or another run starts.
const setErrorMark = StateEffect.define<{ from: number; to: number } | null>();
const errorMark = StateField.define({
  create: () => Decoration.none,
  update(marks, transaction) {
    let next = transaction.docChanged ? Decoration.none : marks;
    for (const effect of transaction.effects) {
      if (!effect.is(setErrorMark)) continue;
      next = effect.value
        ? Decoration.set([Decoration.mark({ class: "cm-error-mark", attributes: { "data-testid": "error-mark" } }).range(effect.value.from, effect.value.to)])
        : Decoration.none;
    }
    return next;
  },
  provide: (field) => EditorView.decorations.from(field),
});

/** A CodeMirror editor of one query tab: the dialect's highlighting, completion, search and run keys. */
export default function QueryEditor({
  initialText,
  dialect,
  completeNames,
  onChange,
  onRun,
  onRunAll,
  handle,
  autoFocus = false,
}: QueryEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  // The latest callbacks, read by the editor's key bindings and listener set up once.
  const latest = useRef({ onChange, onRun, onRunAll, completeNames });
  latest.current = { onChange, onRun, onRunAll, completeNames };

  useEffect(() => {
    const language = DIALECTS[dialect];
    const extensions: Extension[] = [
      Prec.highest(
        keymap.of([
          { key: "Mod-Enter", preventDefault: true, run: () => (latest.current.onRun(), true) },
          { key: "Shift-Mod-Enter", preventDefault: true, run: () => (latest.current.onRunAll(), true) },
        ]),
      ),
      lineNumbers(),
      highlightActiveLineGutter(),
      history(),
      drawSelection(),
      indentOnInput(),
      bracketMatching(),
      closeBrackets(),
      highlightActiveLine(),
      highlightSelectionMatches(),
      search({ top: true }),
      sql({ dialect: language, upperCaseKeywords: true }),
      syntaxHighlighting(highlight),
      autocompletion({
        override: [(context) => latest.current.completeNames(context), keywordCompletionSource(language, true)],
        icons: false,
      }),
      keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...searchKeymap, ...historyKeymap, ...completionKeymap, indentWithTab]),
      placeholder("Write SQL here · Ctrl+Enter runs the statement under the cursor"),
      errorMark,
      look,
      EditorView.contentAttributes.of({ "aria-label": "SQL editor" }),
      EditorView.updateListener.of((update) => {
        if (update.docChanged) latest.current.onChange(update.state.doc.toString());
      }),
    ];
    const view = new EditorView({ state: EditorState.create({ doc: initialText, extensions }), parent: host.current! });
    handle.current = {
      text: () => view.state.doc.toString(),
      selection: () => ({ from: view.state.selection.main.from, to: view.state.selection.main.to }),
      replaceText: (text) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } }),
      markError: (range) => {
        const length = view.state.doc.length;
        const clamped = range && { from: Math.min(range.from, length), to: Math.min(Math.max(range.to, range.from + 1), length) };
        view.dispatch({ effects: setErrorMark.of(clamped && clamped.to > clamped.from ? clamped : null) });
      },
      focus: () => view.focus(),
    };
    if (autoFocus) view.focus();
    return () => {
      handle.current = null;
      view.destroy();
    };
    // The editor is made once per tab; its text lives in the editor from then on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dialect]);

  return <div ref={host} data-testid="query-editor" className="h-full min-h-0 overflow-hidden" />;
}

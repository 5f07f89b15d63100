// What a query tab may ask of its editor, whichever editor sits behind it.
export interface EditorHandle {
  text: () => string;
  /** The main selection; from === to when nothing is selected (the cursor). */
  selection: () => { from: number; to: number };
  /** Replaces the whole text as one undoable change. */
  replaceText: (text: string) => void;
  /** Underlines [from, to) as the spot an error points at; null takes the mark away. */
  markError: (range: { from: number; to: number } | null) => void;
  focus: () => void;
}

import { act, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { useEscapeLayer } from "./useEscapeLayer";

function Overlay({ name, onClosed }: { name: string; onClosed: (name: string) => void }) {
  const [open, setOpen] = useState(true);
  useEscapeLayer(open, () => {
    setOpen(false);
    onClosed(name);
  });
  return open ? <button type="button">{name}</button> : null;
}

describe("useEscapeLayer", () => {
  it("closes the overlay opened last, one per Escape, and ignores an Escape already handled", () => {
    const closed: string[] = [];
    const onClosed = (name: string) => closed.push(name);
    render(
      <>
        <Overlay name="pane" onClosed={onClosed} />
        <Overlay name="menu" onClosed={onClosed} />
      </>,
    );
    const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    handled.preventDefault();
    act(() => {
      document.body.dispatchEvent(handled);
    });
    expect(closed).toEqual([]);
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    expect(closed).toEqual(["menu"]);
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape" });
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    expect(closed).toEqual(["menu", "pane"]);
  });

  it("gives the focus back to where it was when the overlay took it with it", () => {
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const view = render(<Overlay name="pane" onClosed={() => {}} />);
    view.getByRole("button", { name: "pane" }).focus();
    act(() => {
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});

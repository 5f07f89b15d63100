import { Copy, Plus, Trash2 } from "lucide-react";
import { cn } from "@/lib/utils";

export interface EditToolbarProps {
  /** Why the table cannot be edited; null when it can. */
  reason: string | null;
  /** Whether rows are selected for Delete and Duplicate. */
  hasSelection: boolean;
  /** Whether the selected rows are all marked for deletion already. */
  selectionDeleted: boolean;
  onAdd: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

/**
 * The viewer's editing buttons, as icons named on hover so that the toolbar keeps its room.
 * On a table that cannot be edited they stay in place, dimmed, and say why on hover.
 */
export function EditToolbar({ reason, hasSelection, selectionDeleted, onAdd, onDuplicate, onDelete }: EditToolbarProps) {
  const disabled = reason !== null;
  return (
    <div role="group" aria-label="Edit rows" title={reason ?? undefined} data-testid="edit-toolbar" className="flex items-center gap-0.5">
      <EditButton label="Add row" disabled={disabled} onClick={onAdd}>
        <Plus className="size-3.5" />
      </EditButton>
      <EditButton label="Duplicate" disabled={disabled || !hasSelection} onClick={onDuplicate}>
        <Copy className="size-3.5" />
      </EditButton>
      <EditButton label="Delete" pressed={selectionDeleted} disabled={disabled || !hasSelection} onClick={onDelete}>
        <Trash2 className="size-3.5" />
      </EditButton>
    </div>
  );
}

function EditButton({
  label,
  disabled,
  pressed,
  onClick,
  children,
}: {
  label: string;
  disabled: boolean;
  pressed?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      onClick={onClick}
      className={cn(
        "flex size-7 shrink-0 items-center justify-center rounded-md text-ink-soft hover:bg-surface-hover hover:text-ink disabled:pointer-events-none disabled:opacity-45",
        pressed && "bg-red-500/10 text-[#dc2626] dark:text-red-300",
      )}
    >
      {children}
    </button>
  );
}

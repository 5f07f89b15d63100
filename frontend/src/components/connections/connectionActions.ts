import { Pencil, Trash2, type LucideIcon } from "lucide-react";

export type ConnectionAction = "edit" | "delete";

/**
 * Edit and delete, as the card and the preview both offer them. The hover colours belong to
 * the fixed light palette, so they hold in the dark theme too.
 */
export const CONNECTION_ACTIONS: ReadonlyArray<{
  action: ConnectionAction;
  label: string;
  icon: LucideIcon;
  hover: string;
}> = [
  { action: "edit", label: "Edit", icon: Pencil, hover: "hover:bg-[#f5f5f9] hover:text-[#111118] dark:hover:bg-[#f5f5f9]" },
  { action: "delete", label: "Delete", icon: Trash2, hover: "hover:bg-[#fef2f2] hover:text-[#c45d4d] dark:hover:bg-[#fef2f2]" },
];

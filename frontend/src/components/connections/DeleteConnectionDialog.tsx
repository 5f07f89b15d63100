import { useEffect, useState } from "react";
import { Trash2 } from "lucide-react";
import type { Connection } from "@/lib/bridge";
import { getEnvLabel } from "@/lib/envLabels";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";

export interface DeleteConnectionDialogProps {
  /** The connection the user asked to delete; none while the dialog is closed. */
  connection: Connection | null;
  onCancel: () => void;
  onConfirm: (connection: Connection) => void;
}

/** Whether deleting needs the connection's name typed: a Production connection does. */
export function needsTypedName(connection: Connection): boolean {
  return getEnvLabel(connection.metadata) === "production";
}

/**
 * Asks before a saved connection is deleted, naming it. A Production connection is deleted
 * only once its name has been typed exactly, so a slip of the pointer cannot remove it.
 */
export function DeleteConnectionDialog({ connection, onCancel, onConfirm }: DeleteConnectionDialogProps) {
  const [typed, setTyped] = useState("");
  useEffect(() => setTyped(""), [connection]);

  const guarded = connection !== null && needsTypedName(connection);
  const confirmed = connection !== null && (!guarded || typed === connection.name);
  const confirm = () => {
    if (connection && confirmed) onConfirm(connection);
  };

  return (
    <Dialog open={connection !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="gap-4 sm:max-w-[440px]" data-testid="delete-connection-dialog">
        <DialogHeader>
          <DialogTitle className="[overflow-wrap:anywhere]">Delete “{connection?.name}”?</DialogTitle>
          <DialogDescription>
            The saved connection and its password are removed from Veltrano. The database itself is not
            touched.
          </DialogDescription>
        </DialogHeader>
        {guarded && connection && (
          <form
            className="grid gap-2"
            onSubmit={(event) => {
              event.preventDefault();
              confirm();
            }}
          >
            <Label htmlFor="delete-connection-name" className="block leading-snug">
              This is a Production connection. Type{" "}
              <span className="font-mono font-semibold [overflow-wrap:anywhere]">{connection.name}</span> to confirm.
            </Label>
            <Input id="delete-connection-name" autoComplete="off" value={typed} onChange={(e) => setTyped(e.target.value)} />
          </form>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={!confirmed} onClick={confirm}>
            <Trash2 />
            Delete
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

import { AlertTriangle } from "lucide-react";
import { SqlText } from "@/components/chat/SqlText";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";

export interface ConfirmRunDialogProps {
  /** The statements that would destroy data; none while the dialog is closed. */
  statements: readonly string[] | null;
  dbType: string;
  onCancel: () => void;
  onConfirm: () => void;
}

/**
 * Asks before statements that throw data away run, showing each exactly as it will run (with
 * the approval card's rendering, so nothing hidden can slip through). Nothing runs until
 * "Run anyway".
 */
export function ConfirmRunDialog({ statements, dbType, onCancel, onConfirm }: ConfirmRunDialogProps) {
  const count = statements?.length ?? 0;
  return (
    <Dialog open={statements !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="gap-4 sm:max-w-[560px]" data-testid="confirm-run-dialog">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <AlertTriangle className="size-4 text-amber-500" />
            {count === 1 ? "Run a statement that destroys data?" : "Run statements that destroy data?"}
          </DialogTitle>
          <DialogDescription>
            {count === 1 ? "This statement" : "These statements"} can drop, empty or change data beyond recovery.
          </DialogDescription>
        </DialogHeader>
        <div className="grid max-h-[40vh] gap-2 overflow-y-auto">
          {statements?.map((statement, index) => (
            <SqlText key={index} sql={statement} dbType={dbType} className="rounded-md border border-line bg-(--sql-bg) p-2 text-xs" />
          ))}
        </div>
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="destructive" onClick={onConfirm}>
            Run anyway
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

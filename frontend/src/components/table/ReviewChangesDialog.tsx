import { SqlText } from "@/components/chat/SqlText";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { ChangesReview } from "@/hooks/useTableEditing";

export interface ReviewChangesDialogProps {
  review: ChangesReview | null;
  dbType: string;
  onCancel: () => void;
  onApply: () => void;
}

/**
 * The statements the pending changes make, each exactly as it will run (values written in
 * for reading; they are sent as parameters), drawn as the approval card draws SQL. Nothing
 * is written until "Apply", and then all of it or none.
 */
export function ReviewChangesDialog({ review, dbType, onCancel, onApply }: ReviewChangesDialogProps) {
  const statements = review?.statements ?? [];
  return (
    <Dialog open={review !== null} onOpenChange={(open) => !open && onCancel()}>
      <DialogContent className="gap-4 sm:max-w-[680px]" data-testid="review-changes">
        <DialogHeader>
          <DialogTitle>Review changes</DialogTitle>
          <DialogDescription>
            {statements.length === 1 ? "This statement runs" : `These ${statements.length} statements run`} in one
            transaction: if any fails, none is kept.
          </DialogDescription>
        </DialogHeader>
        <ol className="grid max-h-[50vh] gap-2 overflow-y-auto">
          {statements.map((statement, index) => (
            <li key={index} data-testid="review-statement" className="grid gap-1">
              <SqlText sql={statement.sql} dbType={dbType} className="rounded-md border border-line bg-(--sql-bg) p-2 text-xs" />
              {review?.errorIndex === index && review.error && (
                <p role="alert" className="text-[12px] text-[#dc2626] dark:text-red-300">
                  {review.error}
                </p>
              )}
            </li>
          ))}
        </ol>
        {review?.error && review.errorIndex === null && (
          <p role="alert" data-testid="review-error" className="text-[12px] text-[#dc2626] dark:text-red-300">
            {review.error}
          </p>
        )}
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            Cancel
          </Button>
          <Button onClick={onApply} disabled={!review || review.busy || statements.length === 0}>
            Apply
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

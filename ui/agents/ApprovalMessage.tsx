// A text an agent wrote for its change, clipped to a few lines so that nothing it holds can push the
// rest of the request out of the dialog; the whole text on demand, still in a box of its own.
import { useLayoutEffect, useRef, useState } from "react";
import { useTranslations } from "../i18n";

export function ApprovalMessage({ text }: { text: string }) {
  const { t } = useTranslations();
  const box = useRef<HTMLPreElement>(null);
  const [clipped, setClipped] = useState(false);
  const [whole, setWhole] = useState(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (el && !whole) setClipped(el.scrollHeight > el.clientHeight + 1);
  }, [text, whole]);
  return (
    <div className="agent-approval-message">
      <pre ref={box} className={whole ? "agent-approval-message-text whole" : "agent-approval-message-text"}>
        {text}
      </pre>
      {(clipped || whole) && (
        <button type="button" className="btn small agent-approval-message-toggle" aria-expanded={whole} onClick={() => setWhole(!whole)}>
          {t(whole ? "modals.mcpApproval.lessMessage" : "modals.mcpApproval.wholeMessage")}
        </button>
      )}
    </div>
  );
}

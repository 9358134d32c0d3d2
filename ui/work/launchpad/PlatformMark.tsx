// The small mark of where a launchpad row comes from: GitHub and GitLab by their logos, Jira and
// Trello by a board, any other service by a generic mark.
import { GitBranch, KanbanSquare, SquareKanban } from "lucide-react";
import { ProviderLogo } from "../../accounts/ProviderLogo";

export function PlatformMark({ platform }: { platform: string }) {
  const Icon = platform === "jira" ? KanbanSquare : platform === "trello" ? SquareKanban : GitBranch;
  return (
    <span className="lp-mark" role="img" aria-label={platform} title={platform} data-platform={platform}>
      {platform === "github" || platform === "gitlab" ? <ProviderLogo provider={{ platform, color: "currentColor" }} size={13} /> : <Icon size={13} />}
    </span>
  );
}

// Services of the pull-request area that the work area reads: the day's pull-request activity and the
// inbox of the hosting accounts. That area registers them here; until then the work area runs without
// them: no pull-request events in the day's drafts, an empty inbox.

export type PrRole = "author" | "reviewer";

/** One pull-request event of a day of the active profile's hosting accounts. */
export type PrActivityEvent = {
  /** Epoch milliseconds. */
  at: number;
  role: PrRole;
  /** Owner and repository, "owner/repo". */
  repo: string;
  number: number;
  title: string;
  sourceBranch: string | null;
};

export type InboxItem = {
  key: string;
  title: string;
  repo: string;
  url: string;
  draft: boolean;
  updatedAt: number;
  roles: PrRole[];
  author?: { login?: string; name?: string; avatarUrl?: string };
  /** Where the pull request lives; an item of the hosting area carries all of it. */
  ref?: { number: number; platform?: string; apiBase?: string; owner?: string; repo?: string; project?: string };
  accountId?: string;
};

export type HostingAccountRef = { id: string; platform: string; username: string };

export type WorkNeighbours = {
  /** Pull-request events of the day over the active profile's accounts; a failing account gives none. */
  prActivityForDay?: (day: Date) => Promise<PrActivityEvent[]>;
  /** The open pull requests of one account; null when the account has no provider configuration. */
  listInbox?: (account: HostingAccountRef) => Promise<InboxItem[] | null>;
};

export const workNeighbours: WorkNeighbours = {};

export function registerWorkNeighbours(services: WorkNeighbours): void {
  Object.assign(workNeighbours, services);
}

export type FakeProfile = { login: string; email: string; avatar?: string; bbUser?: string };
export type RouteAnswer = { status?: number; body?: unknown; text?: string };
export type HostingFake = {
  base: string;
  gitlabApi: string;
  bitbucketApi: string;
  azureOrg: (org: string) => string;
  accept: (token: string, profile: FakeProfile) => void;
  refuse: (token: string) => void;
  requests: { method: string; path: string; query?: string; body?: string; accept?: string; user: string | null; token: string }[];
  route: (key: string, answer: RouteAnswer | ((req: unknown, url: URL, body: any) => RouteAnswer | Promise<RouteAnswer> | undefined) | unknown) => void;
  clearRoutes: () => void;
  device: { approved: boolean; hold: boolean; token: string };
  gitlab: { token: string; refresh: string; expiresIn: number; forms: Record<string, string>[] };
  outsideAddresses: () => Record<string, string>;
  close: () => Promise<void>;
};
export function startHostingFake(options?: { cors?: boolean }): Promise<HostingFake>;

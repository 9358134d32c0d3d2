export type FakeProfile = { login: string; email: string; avatar?: string; bbUser?: string };
export type HostingFake = {
  base: string;
  gitlabApi: string;
  bitbucketApi: string;
  azureOrg: (org: string) => string;
  accept: (token: string, profile: FakeProfile) => void;
  refuse: (token: string) => void;
  requests: { method: string; path: string; user: string | null; token: string }[];
  device: { approved: boolean; hold: boolean; token: string };
  gitlab: { token: string; refresh: string; expiresIn: number };
  outsideAddresses: () => Record<string, string>;
  close: () => Promise<void>;
};
export function startHostingFake(): Promise<HostingFake>;

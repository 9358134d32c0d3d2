// Which local branches are open git-flow branches, by the configured prefixes.
export type FlowKind = "feature" | "release" | "hotfix";
export const FLOW_KINDS: FlowKind[] = ["feature", "release", "hotfix"];

export type GitFlowConfig = { master: string; develop: string; feature: string; release: string; hotfix: string; version_tag: string };
export type FlowBranch = { kind: FlowKind; name: string; branch: string };

/** The longest prefix wins, so "rel/fix/2" is a hotfix when the prefixes are "rel/" and "rel/fix/"; a
 * branch named exactly like a prefix is no open branch. */
export function listFlowBranches(branchNames: string[], config: GitFlowConfig): FlowBranch[] {
  const pairs = FLOW_KINDS.map((kind) => ({ kind, prefix: config[kind] }))
    .filter((p) => p.prefix !== "")
    .sort((a, b) => b.prefix.length - a.prefix.length);
  const found: FlowBranch[] = [];
  for (const branch of branchNames) {
    const pair = pairs.find((p) => branch.startsWith(p.prefix) && p.prefix.length < branch.length);
    if (pair) found.push({ kind: pair.kind, name: branch.slice(pair.prefix.length), branch });
  }
  return found;
}

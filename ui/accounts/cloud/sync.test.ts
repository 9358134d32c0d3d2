// The account flows and the sync engine with the real client against the loopback service, and the
// real backend's SSH file commands in a temporary home.
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startCloudFake, type CloudFake, type FakeDocument } from "../../e2e/lib/cloudFake.mjs";
import { installCliHost, type CliHost } from "../../shell/testing/cliHost";
import { sandboxGitEnv } from "../../shell/testing/gitSandbox";
import { useSettingsStore } from "../../shell/stores/settings";
import { useProfileStore } from "../../workspace/profiles";
import { useRecentReposStore } from "../../workspace/tabStore";
import { setCredentialHelperSetting } from "../tokenStorage";
import { LINKS_COLLECTION, SYNC_COLLECTION } from "./backend";
import { configureCloud } from "./config";
import { applySection, collectSection, rebaseSshPath, SECTIONS } from "./sections";
import {
  changeVaultPassphrase,
  completeGuestWizard,
  createAccount,
  login,
  logout,
  pullAndDetectConflicts,
  resetAccountStoreForTests,
  resolveConflicts,
  restoreBackupFromDevice,
  retireGuestLinks,
  signInWithPassword,
  startAccount,
  syncNow,
  useAccountStore,
} from "./store";
import { checksum, listSectionDocs, planSync, pullSections, thisDevice, type Snapshot } from "./sync";
import { decryptVault, MIN_ITERATIONS, parseEnvelope, setVaultIterationsForTests } from "./vault";

// Each SSH file call starts the real backend once.
vi.setConfig({ testTimeout: 60_000 });

let fake: CloudFake;
let home: string;
let host: CliHost;

beforeAll(async () => {
  fake = await startCloudFake();
});
afterAll(() => fake.close());

beforeEach(async () => {
  home = mkdtempSync(join(tmpdir(), "dovrelan-cloud-"));
  mkdirSync(join(home, ".ssh"), { mode: 0o700 });
  host = installCliHost({ env: sandboxGitEnv(home), commands: ["ssh_dir", "ssh_read_text_file", "ssh_write_text_file", "ssh_write_config"] });
  host.handle("plugin:os|platform", () => "linux");
  host.handle("biometric_available", () => false);
  localStorage.clear();
  setVaultIterationsForTests(MIN_ITERATIONS);
  await setCredentialHelperSetting("store");
  fake.outage = null;
  fake.down = false;
  configureCloud({ endpoint: fake.endpoint, projectId: fake.project });
  resetAccountStoreForTests();
});
afterEach(() => {
  host.stop();
  configureCloud(null);
  setVaultIterationsForTests(null);
  rmSync(home, { recursive: true, force: true });
});

const state = () => useAccountStore.getState();
const docsOf = (userId: string) => fake.documents(SYNC_COLLECTION).filter((d) => d.userId === userId);
const docByKey = (userId: string, key: string) => docsOf(userId).find((d) => d.section === key);
const openAll = async (docs: FakeDocument[], passphrase: string) =>
  Promise.all(docs.filter((d) => /^(ssh_vault|credentials)@/.test(d.section) && !d.deleted).map((d) => decryptVault(parseEnvelope(d.payload), passphrase)));

async function guest(passphrase = "guest pass 1"): Promise<string> {
  await completeGuestWizard(passphrase, passphrase);
  return state().user!.id;
}

describe("guest set-up and backup", () => {
  it("refuses short or mismatched passphrases, then backs up the six sections under this device and its catalog", async () => {
    await expect(completeGuestWizard("1234567", "1234567")).rejects.toThrow("Passphrase must be at least 8 characters");
    await expect(completeGuestWizard("12345678", "12345679")).rejects.toThrow("Passphrases do not match");
    const id = await guest();
    const { deviceId } = await thisDevice();
    expect(docsOf(id).map((d) => d.section).sort()).toEqual(SECTIONS.map((s) => `${s}@${deviceId}`).sort());
    expect(docByKey(id, `credentials@${deviceId}`)?.payload).toContain('"ciphertextB64"');
    expect(docByKey(id, "devices")).toBeUndefined();

    await syncNow();
    expect(state().syncStatus).toBe("idle");
    const catalog = JSON.parse(docByKey(id, "devices")!.payload) as { devices: { deviceId: string }[] };
    expect(catalog.devices.map((d) => d.deviceId)).toEqual([deviceId]);
    expect(state().backupDevices.map((d) => d.deviceId)).toEqual([deviceId]);
  });

  it("pushes a settings change one revision above both sides, and changes on both sides become conflicts resolved by choice", async () => {
    const id = await guest();
    const { deviceId } = await thisDevice();
    await syncNow();
    const cloudRevision = docByKey(id, `settings@${deviceId}`)!.revision;
    const localRevision = state().sectionMeta.settings!.revision;
    useSettingsStore.setState({ tabSize: 7 });
    await pullAndDetectConflicts();
    const after = docByKey(id, `settings@${deviceId}`)!;
    expect(after.revision).toBe(Math.max(cloudRevision, localRevision) + 1);
    expect(JSON.parse(after.payload).tabSize).toBe(7);

    // The same change on both sides: nothing to write.
    fake.patchDocument(SYNC_COLLECTION, after.$id, { revision: after.revision + 1 });
    const writes = fake.requests.length;
    await pullAndDetectConflicts();
    expect(fake.requests.slice(writes).filter((r) => r.method !== "GET" && r.path.includes("/documents"))).toEqual([]);

    // Different changes: a conflict, and nothing written until a choice is made.
    useSettingsStore.setState({ tabSize: 3 });
    const cloudPayload = JSON.stringify({ ...JSON.parse(after.payload), tabSize: 5 });
    fake.patchDocument(SYNC_COLLECTION, after.$id, { payload: cloudPayload, revision: after.revision + 5 });
    await pullAndDetectConflicts();
    expect(state().syncStatus).toBe("conflicts");
    expect(state().conflicts.map((c) => c.section)).toEqual(["settings"]);
    await expect(resolveConflicts({})).rejects.toThrow("Choose Local or Cloud for every conflicting section");
    await resolveConflicts({ settings: "local" });
    expect(state().syncStatus).toBe("idle");
    expect(JSON.parse(docByKey(id, `settings@${deviceId}`)!.payload).tabSize).toBe(3);
    await syncNow();
    expect(state().conflicts).toEqual([]);
  });

  it("fails a section over the size limit with its size, keeping the sections written before it", async () => {
    const key = join(home, ".ssh", "id_big");
    writeFileSync(key, `-----BEGIN KEY-----\n${"A".repeat(70_000)}\n-----END KEY-----\n`, { mode: 0o600 });
    const profiles = useProfileStore.getState().profiles;
    useProfileStore.getState().updateProfileSSHConfig(profiles[0].id, { ...profiles[0].sshConfig, hosts: [{ host: "github.com", identityFile: key }] });
    const id = await guest();
    expect(state().syncStatus).toBe("error");
    expect(state().syncError).toMatch(/^The ssh_vault backup is \d+ KB; the limit is 64 KB\.$/);
    const { deviceId } = await thisDevice();
    expect(docByKey(id, `workspace@${deviceId}`)).toBeDefined();
  });
});

describe("the vault passphrase", () => {
  it("re-keys the cloud vault when a guest changes the passphrase, also when the service refused at first", async () => {
    const id = await guest("first passphrase");
    await syncNow();
    expect(await changeVaultPassphrase("first passphrase", "second")).toBe(true);
    await expect(openAll(docsOf(id), "second")).resolves.toHaveLength(2);
    await syncNow();
    expect([state().syncStatus, state().syncError]).toEqual(["idle", null]);

    fake.outage = { status: 503 };
    expect(await changeVaultPassphrase("second", "third one")).toBe(true);
    expect(state().vaultRekeyPendingFor).toBe(id);
    fake.outage = null;
    await syncNow();
    expect([state().syncStatus, state().vaultRekeyPendingFor]).toEqual(["idle", null]);
    await expect(openAll(docsOf(id), "third one")).resolves.toHaveLength(2);
  });

  it("keeps the guest's id when registering and seals the vault with the account password", async () => {
    const id = await guest("guest pass 1");
    const result = await createAccount("new@example.test", "account pw", "account pw");
    expect(result).toEqual({ backedUp: true, verificationSent: true });
    expect([state().mode, state().user?.id]).toEqual(["authenticated", id]);
    await expect(openAll(docsOf(id), "account pw")).resolves.toHaveLength(2);
    fake.seedUser({ email: "taken@example.test", password: "whatever1" });
    await logout();
    await guest();
    await expect(createAccount("taken@example.test", "account pw", "account pw")).rejects.toThrow(
      "This email may already have a Dovrelan account. Sign in instead.",
    );
  });
});

describe("signing in", () => {
  it("refuses a locked guest before any request, and merges an open guest into another account", async () => {
    const account = fake.seedUser({ email: "owner@example.test", password: "owner pw 1" });
    const guestId = await guest();
    useAccountStore.setState({ vaultUnlocked: false, sessionPassphrase: null });
    const seen = fake.requests.length;
    await expect(login("owner@example.test", "owner pw 1")).rejects.toThrow("Unlock the guest vault with its passphrase first");
    expect(fake.requests.length).toBe(seen);

    useAccountStore.setState({ vaultUnlocked: true, sessionPassphrase: "guest pass 1" });
    await login("owner@example.test", "owner pw 1");
    expect([state().mode, state().user?.id, state().syncStatus]).toEqual(["authenticated", account.$id, "idle"]);
    const links = fake.documents("identity_links").filter((l) => l.anonUserId === guestId);
    expect(links.map((l) => [l.accountUserId, l.status])).toEqual([[account.$id, "soft_deleted"]]);
    await expect(openAll(docsOf(account.$id), "owner pw 1")).resolves.toHaveLength(2);
  });

  it("does not see a false conflict after a sign-in pushed a changed section", async () => {
    const account = fake.seedUser({ email: "pull@example.test", password: "pull pw 12" });
    await login("pull@example.test", "pull pw 12");
    await syncNow();
    await logout();
    useSettingsStore.setState({ wordWrap: !useSettingsStore.getState().wordWrap });
    await login("pull@example.test", "pull pw 12");
    useSettingsStore.setState({ tabSize: 9 });
    await syncNow();
    expect([state().syncStatus, state().conflicts]).toEqual(["idle", []]);
    const { deviceId } = await thisDevice();
    expect(JSON.parse(docByKey(account.$id, `settings@${deviceId}`)!.payload).tabSize).toBe(9);
  });

  it("ends the session when the service no longer accepts it or the password changed elsewhere", async () => {
    const a = fake.seedUser({ email: "s@example.test", password: "session pw" });
    for (const [cut, message] of [
      [() => fake.endSessions(a.$id), "You were signed out"],
      [() => fake.changePassword(a.$id, "session pw"), "Your account password was changed"],
    ] as const) {
      await login("s@example.test", "session pw");
      cut();
      await pullAndDetectConflicts();
      expect([state().mode, state().user, state().sessionEnded]).toEqual(["none", null, true]);
      expect(state().syncError).toContain(message);
    }
  });

  it("retires only the guest's links that are still merged", async () => {
    const account = fake.seedUser({ email: "links@example.test", password: "links pw 1" });
    const permissions = ["read", "update", "delete"].map((action) => `${action}("user:${account.$id}")`);
    const link = (anonUserId: string, status: string) =>
      fake.seedDocument(LINKS_COLLECTION, { anonUserId, accountUserId: account.$id, status, mergedAt: "2026-01-01T00:00:00.000Z" }, { permissions });
    const [merged, retired, otherGuest] = [link("guest-1", "merged"), link("guest-1", "soft_deleted"), link("guest-2", "merged")];
    await signInWithPassword("links@example.test", "links pw 1");
    expect(await retireGuestLinks("guest-1")).toBe(1);
    expect([merged.status, merged.mergedAt > "2026-01-01T00:00:00.000Z"]).toEqual(["soft_deleted", true]);
    expect([retired.status, retired.mergedAt]).toEqual(["soft_deleted", "2026-01-01T00:00:00.000Z"]);
    expect(otherGuest.status).toBe("merged");
  });

  it("keeps mode and user when the service is unreachable at start-up", async () => {
    const id = await guest();
    await useAccountStore.persist.rehydrate();
    fake.down = true;
    useAccountStore.setState({ vaultUnlocked: false, sessionPassphrase: null });
    await startAccount();
    expect([state().mode, state().user?.id]).toEqual(["guest", id]);
  });
});

describe("device backups", () => {
  it("restores another device's keys under this SSH folder, keeping a differing key beside it", async () => {
    const id = await guest();
    const other = "other-device";
    const material = { "/home/someone/.ssh/id_work": { privateKey: "NEW KEY\r\n", publicKey: "ssh-ed25519 AAAA new" } };
    const { encryptVault, serializeEnvelope } = await import("./vault");
    const sealed = serializeEnvelope(await encryptVault(JSON.stringify({ sshByProfile: {}, keyMaterial: material }), "guest pass 1"));
    fake.seedDocument(SYNC_COLLECTION, { userId: id, section: `ssh_vault@${other}`, revision: 1, updatedAt: "2026-01-01T00:00:00Z", checksum: "", payload: sealed, deleted: false }, { permissions: [`read("user:${id}")`] });
    writeFileSync(join(home, ".ssh", "id_work"), "OLD KEY\n", { mode: 0o600 });

    await restoreBackupFromDevice(other);
    expect(readFileSync(join(home, ".ssh", "id_work"), "utf8")).toBe("NEW KEY\n");
    expect(statSync(join(home, ".ssh", "id_work")).mode & 0o777).toBe(0o600);
    expect(readFileSync(join(home, ".ssh", "id_work.pub"), "utf8")).toBe("ssh-ed25519 AAAA new");
    const kept = readdirSync(join(home, ".ssh")).filter((f) => f.startsWith("id_work.dovrelan-old-"));
    expect(kept.map((f) => readFileSync(join(home, ".ssh", f), "utf8"))).toEqual(["OLD KEY\n"]);

    fake.seedDocument(SYNC_COLLECTION, { userId: id, section: "settings@gone", deleted: true, payload: "" }, { permissions: [`read("user:${id}")`] });
    await expect(restoreBackupFromDevice("gone")).rejects.toThrow("No backup sections found for that device");
  });

  it("backs up half-written commit messages without their secret lines, and closed tabs' messages not at all", async () => {
    const secret = ['password = "', "Xk9mP2", 'qL7vR"'].join("");
    const closed = { "/work/app": { summary: "wip", description: `notes\n${secret}` } };
    const snapshot = { commitSummaryDraft: "Fix login", commitDescriptionDraft: `Rotate the key\n${secret}\nsee the ticket`, graphScrollTop: 40 };
    const tabBundle = { tabs: [], activeTabId: null, uiSnapshots: { tab1: snapshot }, commitDrafts: closed };
    useProfileStore.setState((s) => ({ profileWorkspaces: { ...s.profileWorkspaces, work: { recentRepos: [], favorites: [], tabBundle } } }));
    const id = await guest();
    const { deviceId } = await thisDevice();
    const payload = docByKey(id, `profiles@${deviceId}`)!.payload;
    expect(payload).not.toContain("Xk9mP2");
    const sent = JSON.parse(payload).profileWorkspaces.work.tabBundle;
    expect(sent.commitDrafts).toBeUndefined();
    expect(sent.uiSnapshots).toEqual({ tab1: { ...snapshot, commitDescriptionDraft: "Rotate the key\nsee the ticket" } });

    // A backup laid back here keeps this computer's messages of closed tabs.
    await applySection("profiles", payload);
    expect(useProfileStore.getState().profileWorkspaces.work?.tabBundle?.commitDrafts).toEqual(closed);
  });

  it("reads every page of a large account and prefers this device's documents over legacy ones", async () => {
    const id = await guest();
    const { deviceId } = await thisDevice();
    for (let n = 0; n < 205; n += 1) {
      fake.seedDocument(SYNC_COLLECTION, { userId: id, section: `x${n}`, deleted: false }, { permissions: [`read("user:${id}")`] });
    }
    fake.seedDocument(SYNC_COLLECTION, { userId: id, section: "workspace", revision: 40, updatedAt: "", checksum: "", payload: "{}", deleted: false }, { permissions: [`read("user:${id}")`] });
    fake.seedDocument(SYNC_COLLECTION, { userId: id, section: "notification_reads", revision: 41, updatedAt: "", checksum: "", payload: "{}", deleted: false }, { permissions: [`read("user:${id}")`] });
    const seen = fake.requests.length;
    expect((await listSectionDocs(id)).length).toBe(docsOf(id).length);
    const pages = fake.requests.slice(seen).filter((r) => r.method === "GET");
    expect(pages.length).toBe(Math.floor(docsOf(id).length / 100) + 1);
    expect(decodeURIComponent(pages[1].query)).toContain('"cursorAfter"');
    // The legacy workspace loses to this device's own; a legacy section it lacks stands in.
    const own = docByKey(id, `notification_reads@${deviceId}`)!;
    fake.patchDocument(SYNC_COLLECTION, own.$id, { deleted: true });
    const pulled = await pullSections(id, "guest pass 1", deviceId);
    expect([pulled.workspace?.key, pulled.notification_reads?.key]).toEqual([`workspace@${deviceId}`, "notification_reads"]);
  });
});

describe("legacy documents", () => {
  it("stand in only where this device has no document of its own, and stay as they were written", async () => {
    const owner = fake.seedUser({ email: "legacy@example.test", password: "legacy pw 1" });
    const { deviceId } = await thisDevice();
    const seed = async (section: string, payload: string, revision: number) =>
      fake.seedDocument(
        SYNC_COLLECTION,
        { userId: owner.$id, section, revision, updatedAt: "2025-01-01T00:00:00.000Z", checksum: await checksum(payload), payload, deleted: false },
        { permissions: [`read("user:${owner.$id}")`, `update("user:${owner.$id}")`] },
      );
    const mine = await collectSection("settings");
    const legacySettings = await seed("settings", JSON.stringify({ ...JSON.parse(mine), tabSize: 2, wordWrap: true }), 9);
    await seed(`settings@${deviceId}`, mine, 3);
    const legacyRepos = JSON.stringify({ recentRepos: [{ path: "/legacy/repo", name: "repo", lastOpened: 1 }], favorites: [] });
    const legacyWorkspace = await seed("workspace", legacyRepos, 4);
    const otherProfiles = await seed("profiles@other-device", JSON.stringify({ profiles: [], activeProfileId: "x", profileWorkspaces: {} }), 5);
    const before = [legacySettings, legacyWorkspace, otherProfiles].map((d) => ({ ...d }));

    // The legacy settings lose to this device's own (equal to local: no conflict); the legacy
    // workspace is the only cloud copy of that section; the other device's profiles are not read.
    await login("legacy@example.test", "legacy pw 1");
    expect(state().conflicts.map((c) => c.section)).toEqual(["workspace"]);
    await resolveConflicts({ workspace: "cloud" });
    expect(useRecentReposStore.getState().recentRepos.map((r) => r.path)).toEqual(["/legacy/repo"]);
    expect(useProfileStore.getState().profiles.length).toBeGreaterThan(0);

    await syncNow();
    expect(state().syncStatus).toBe("idle");
    expect(JSON.parse(docByKey(owner.$id, `workspace@${deviceId}`)!.payload).recentRepos[0].path).toBe("/legacy/repo");
    expect(docByKey(owner.$id, `profiles@${deviceId}`)).toBeDefined();
    expect([legacySettings, legacyWorkspace, otherProfiles].map((d) => [d.revision, d.payload])).toEqual(before.map((d) => [d.revision, d.payload]));
  });
});

describe("restored key paths", () => {
  it.each([
    ["/home/ann/.ssh/id_work", "/home/bob/.ssh/", "/home/bob/.ssh/id_work"],
    ["/home/ann/.ssh/keys/id_work", "/home/bob/.ssh", "/home/bob/.ssh/keys/id_work"],
    ["C:\\Users\\ann\\.ssh\\id_work", "/home/bob/.ssh", "/home/bob/.ssh/id_work"],
    ["/home/ann/.ssh/id_work", "C:\\Users\\bob\\.ssh", "C:\\Users\\bob\\.ssh\\id_work"],
    ["/opt/keys/id_work", "/home/bob/.ssh", "/opt/keys/id_work"],
    ["/home/ann/.sshkeys/id_work", "/home/bob/.ssh", "/home/ann/.sshkeys/id_work"],
  ])("%s under %s", (path, dir, expected) => {
    expect(rebaseSshPath(path, dir)).toBe(expected);
  });
});

describe("planning", () => {
  const snap = (revision: number, checksum: string): Snapshot => ({ revision, updatedAt: "t", checksum });
  it.each([
    ["nowhere", undefined, undefined, undefined, [], []],
    ["only local changed", snap(2, "b"), snap(1, "a"), snap(1, "a"), ["push-local"], []],
    ["only cloud changed", snap(1, "a"), snap(3, "c"), snap(1, "a"), ["apply-cloud"], []],
    ["both changed alike", snap(2, "b"), snap(3, "b"), snap(1, "a"), [], []],
    ["both changed apart", snap(2, "b"), snap(3, "c"), snap(1, "a"), [], ["settings"]],
    ["never synced, local only", snap(1, "a"), undefined, undefined, ["push-local"], []],
    ["never synced, cloud only", undefined, snap(1, "a"), undefined, ["apply-cloud"], []],
    ["unchanged", snap(1, "a"), snap(1, "a"), snap(1, "a"), [], []],
  ])("%s", (_name, local, cloud, synced, steps, conflicts) => {
    const plan = planSync(local ? { settings: local } : {}, cloud ? { settings: cloud } : {}, synced ? { settings: synced } : {});
    expect(plan.steps.map((s) => s.action)).toEqual(steps);
    expect(plan.conflicts.map((c) => c.section)).toEqual(conflicts);
  });
});

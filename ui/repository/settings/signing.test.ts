import { describe, expect, it } from "vitest";
import { canApplySigning, signingKeyLabel, signingKeysOf } from "./signing";

describe("signing keys", () => {
  it("reads gpg's keys in order and labels each with the last 16 characters of its id", () => {
    const keys = signingKeysOf([
      { fingerprint: "F1", key_id: "0123456789ABCDEF0123456789ABCDEF", uid: "Ann Example <ann@example.com>", expires: null },
      { fingerprint: "F2", key_id: "SHORTID", uid: "Bo <bo@x>", expires: "1900000000" },
    ]);
    expect(keys.map(signingKeyLabel)).toEqual(["Ann Example <ann@example.com> (0123456789ABCDEF)", "Bo <bo@x> (SHORTID)"]);
    expect(keys[1]).toEqual({ fingerprint: "F2", keyId: "SHORTID", uid: "Bo <bo@x>", expires: "1900000000" });
  });

  it("treats an answer that is not a list as no keys", () => {
    expect(signingKeysOf(null)).toEqual([]);
    expect(signingKeysOf({ keys: [] })).toEqual([]);
  });
});

describe("canApplySigning", () => {
  it.each([
    [false, true, "ABCD1234", true],
    [false, true, "", false],
    [false, false, "", true],
    [false, false, "ABCD1234", true],
    [true, false, "", false],
    [true, true, "ABCD1234", false],
  ])("busy=%j enabled=%j key=%j → %j", (busy, enabled, key, expected) => {
    expect(canApplySigning(busy, enabled, key)).toBe(expected);
  });
});

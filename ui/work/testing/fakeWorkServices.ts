// The work services' loopback fake lives with the end-to-end helpers so that the real window's tests
// and the interface tests drive one and the same server.
export { startWorkFake, rawIssue } from "../../e2e/lib/workFake.mjs";
export type { FakeRequest, FakeReply, FakeRoute, WorkFake } from "../../e2e/lib/workFake.mjs";

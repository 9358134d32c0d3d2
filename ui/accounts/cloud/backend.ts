// The cloud back end's web client, wrapped: the only module that speaks to the SDK. Everything
// else sees the operations below, plain records and `CloudError`s with the service's code and type.
import type { Account, Client, Databases, Functions } from "appwrite";

/** One run of a cloud function, as the back end's client reports it. */
export type CloudExecution = { status: string; responseStatusCode: number; responseBody: string };

export type CloudFunctionRun = {
  functionId: string;
  body: string;
  async: boolean;
  path: string;
  method: string;
  headers: Record<string, string>;
};

export const CLOUD_DATABASE = "dovrelanv2_db";
export const SYNC_COLLECTION = "sync_sections";
export const LINKS_COLLECTION = "identity_links";
export const ANNOUNCEMENTS_COLLECTION = "announcements";

export type CloudConfig = { endpoint: string; projectId: string };

export type CloudUser = {
  id: string;
  email: string;
  name: string;
  /** Time of the last password change; absent when there was none. */
  passwordUpdate?: string;
  emailVerified: boolean;
};

export type CloudDocument = Record<string, unknown> & { $id: string };

export type ListOptions = {
  equal?: Record<string, string>;
  limit?: number;
  cursorAfter?: string;
  orderDesc?: string;
};

/** A failed call: `code` 401 is no valid session, 409 a conflict; `type` names the failure. */
export class CloudError extends Error {
  constructor(
    message: string,
    readonly code: number,
    readonly type: string,
  ) {
    super(message);
    this.name = "CloudError";
  }
}

export type CloudBackend = {
  getUser: () => Promise<CloudUser>;
  createAnonymousSession: () => Promise<void>;
  createPasswordSession: (email: string, password: string) => Promise<void>;
  deleteSession: () => Promise<void>;
  /** Gives the current user an e-mail address and password; the id stays. */
  setEmailAndPassword: (email: string, password: string) => Promise<CloudUser>;
  requestVerification: (url: string, locale: string) => Promise<void>;
  listDocuments: (collection: string, options?: ListOptions) => Promise<CloudDocument[]>;
  /** Creates a document readable, changeable and deletable by `ownerId` only. */
  createDocument: (collection: string, data: Record<string, unknown>, ownerId: string) => Promise<CloudDocument>;
  updateDocument: (collection: string, id: string, data: Record<string, unknown>) => Promise<CloudDocument>;
  subscribe: (collection: string, onEvent: (events: string[], payload: Record<string, unknown>) => void) => () => void;
  createExecution: (run: CloudFunctionRun) => Promise<CloudExecution>;
};

export const collectionChannel = (collection: string): string =>
  `databases.${CLOUD_DATABASE}.collections.${collection}.documents`;

type Sdk = typeof import("./sdk");

function asCloudError(sdk: Sdk, error: unknown): unknown {
  if (error instanceof sdk.AppwriteException) return new CloudError(error.message, error.code, error.type);
  return error;
}

function userOf(raw: { $id: string; email: string; name: string; passwordUpdate: string; emailVerification: boolean }): CloudUser {
  return {
    id: raw.$id,
    email: raw.email ?? "",
    name: raw.name ?? "",
    ...(raw.passwordUpdate ? { passwordUpdate: raw.passwordUpdate } : {}),
    emailVerified: raw.emailVerification === true,
  };
}

type Connection = { sdk: Sdk; client: Client; account: Account; databases: Databases; functions: Functions };

/**
 * A client for the configured endpoint (a hosted instance under "/v1") and project. The SDK is
 * loaded at the first operation, not with the page: most starts never reach the cloud back end.
 */
export function createCloudBackend(config: CloudConfig): CloudBackend {
  let connection: Promise<Connection> | null = null;
  const connect = () =>
    (connection ??= import("./sdk").then((sdk) => {
      const client = new sdk.Client().setEndpoint(config.endpoint).setProject(config.projectId);
      return { sdk, client, account: new sdk.Account(client), databases: new sdk.Databases(client), functions: new sdk.Functions(client) };
    }));
  const call = async <T>(run: (c: Connection) => Promise<T>): Promise<T> => {
    const c = await connect();
    try {
      return await run(c);
    } catch (error) {
      throw asCloudError(c.sdk, error);
    }
  };
  return {
    getUser: () => call(async ({ account }) => userOf(await account.get())),
    createAnonymousSession: () => call(async ({ account }) => void (await account.createAnonymousSession())),
    createPasswordSession: (email, password) =>
      call(async ({ account }) => void (await account.createEmailPasswordSession({ email, password }))),
    deleteSession: () => call(async ({ account }) => void (await account.deleteSession({ sessionId: "current" }))),
    setEmailAndPassword: (email, password) => call(async ({ account }) => userOf(await account.updateEmail({ email, password }))),
    requestVerification: (url, locale) =>
      call(async ({ client, account }) => {
        client.setLocale(locale);
        await account.createEmailVerification({ url });
      }),
    listDocuments: (collection, options = {}) =>
      call(async ({ sdk, databases }) => {
        const queries = Object.entries(options.equal ?? {}).map(([key, value]) => sdk.Query.equal(key, value));
        if (options.orderDesc) queries.push(sdk.Query.orderDesc(options.orderDesc));
        if (options.cursorAfter) queries.push(sdk.Query.cursorAfter(options.cursorAfter));
        if (options.limit !== undefined) queries.push(sdk.Query.limit(options.limit));
        const list = await databases.listDocuments({ databaseId: CLOUD_DATABASE, collectionId: collection, queries });
        return list.documents as unknown as CloudDocument[];
      }),
    createDocument: (collection, data, ownerId) =>
      call(async ({ sdk, databases }) => {
        const owner = sdk.Role.user(ownerId);
        const doc = await databases.createDocument({
          databaseId: CLOUD_DATABASE,
          collectionId: collection,
          documentId: sdk.ID.unique(),
          data,
          permissions: [sdk.Permission.read(owner), sdk.Permission.update(owner), sdk.Permission.delete(owner)],
        });
        return doc as unknown as CloudDocument;
      }),
    updateDocument: (collection, id, data) =>
      call(async ({ databases }) => {
        const doc = await databases.updateDocument({ databaseId: CLOUD_DATABASE, collectionId: collection, documentId: id, data });
        return doc as unknown as CloudDocument;
      }),
    subscribe: (collection, onEvent) => {
      let ended = false;
      let stop: (() => void) | null = null;
      connect().then(
        ({ client }) => {
          if (ended) return;
          try {
            stop = client.subscribe(collectionChannel(collection), (message) => {
              onEvent(message.events ?? [], (message.payload ?? {}) as Record<string, unknown>);
            });
          } catch {
            // Without realtime the subscriber simply hears nothing.
          }
        },
        () => undefined, // the SDK did not load: nothing to hear either
      );
      return () => {
        ended = true;
        try {
          stop?.();
        } catch {
          // Ending a subscription never fails for the caller.
        }
      };
    },
    createExecution: (run) =>
      call(async ({ functions }) => {
        const execution = await functions.createExecution({
          functionId: run.functionId,
          body: run.body,
          async: run.async,
          xpath: run.path,
          method: run.method as never,
          headers: run.headers,
        });
        return {
          status: String(execution.status),
          responseStatusCode: execution.responseStatusCode,
          responseBody: execution.responseBody,
        };
      }),
  };
}

// The parts of the cloud back end's SDK that the client uses, loaded apart from the page (see backend.ts).
export { Account, AppwriteException, Client, Databases, Functions, ID, Permission, Query, Role } from "appwrite";

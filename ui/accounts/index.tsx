// Importing this module hands the account views to the frame: the Git hosting page of the
// integrations settings and the credential storage group at the bottom of the SSH & Auth page.
import { registerAuthSettingsSlot } from "../remotes/AuthSettingsPage";
import { registerSettingsPage } from "../shell/layout/registry";
import { AccountSettingsPage } from "./cloud/AccountPage";
import { CredentialStorageSettings } from "./CredentialStorageSettings";
import { GitHostingSettings } from "./GitHostingSettings";
import "./accounts.css";
import "./cloud/setup";

registerSettingsPage("integrations", GitHostingSettings);
registerSettingsPage("account", AccountSettingsPage);
registerAuthSettingsSlot(CredentialStorageSettings);

export { ExternalLink, installExternalLinkHandler, openExternal } from "./links";
export { ModalButton, ModalCheckbox, ModalField, ModalFrame, PasswordInput } from "./modal";
export { finishOnboarding, isOnboardingComplete, OnboardingWizard } from "./OnboardingWizard";
export { ProviderSignIn } from "./ProviderSignIn";
export * from "./providers";
export { checkAccountConnection, providerPageUrl } from "./hostingPages";
export { ConnectedAccountPage, GitHostingSettings, ProviderConnectPage } from "./GitHostingSettings";

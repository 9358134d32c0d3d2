// Checking and saving the profile form of the settings page.
import { t } from "../i18n";
import { deriveInitials, switchProfile, useProfileStore } from "./profiles";

export type ProfileForm = { name: string; email: string; alias: string; initials: string; color: string };

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const COLOR = /^#[0-9a-fA-F]{6}$/;

/** The first problem of the form in the order the page reports them, or null. */
export function validateProfileForm(form: ProfileForm): string | null {
  const name = form.name.trim().replace(/\s+/g, " ");
  if (!name) return t("utils.profile.nameRequired");
  if (name.length > 64) return t("utils.profile.nameTooLong");
  if (form.alias.trim().length > 24) return t("utils.profile.aliasTooLong");
  if (form.email.trim() && !EMAIL.test(form.email.trim())) return t("utils.profile.emailInvalid");
  if (!COLOR.test(form.color)) return t("utils.profile.colorInvalid");
  return null;
}

/** Creates the profile and switches to it; the text says what failed, null on success. */
export async function createProfileFromForm(form: ProfileForm): Promise<string | null> {
  const problem = validateProfileForm(form);
  if (problem) return problem;
  const name = form.name.trim().replace(/\s+/g, " ");
  const store = useProfileStore.getState();
  const id = store.addProfile(name, form.email.trim());
  store.updateProfile(id, {
    alias: form.alias,
    color: form.color.toLowerCase(),
    initials: (form.initials.trim() || deriveInitials(name)).slice(0, 2).toUpperCase(),
  });
  const switched = await switchProfile({ targetProfileId: id });
  return switched.success ? null : t("settings.profiles.createdSwitchFailed");
}

/** Deletes a profile, moving to the built-in one first when it is the active one. */
export async function deleteProfile(id: string): Promise<string | null> {
  const store = useProfileStore.getState();
  const profile = store.profiles.find((p) => p.id === id);
  if (!profile) return null;
  if (profile.isDefault) return t("settings.profiles.defaultNoDelete");
  if (store.activeProfileId === id) {
    const switched = await switchProfile({ targetProfileId: "default" });
    if (!switched.success) return t("settings.profiles.switchDefaultFailed");
  }
  useProfileStore.getState().removeProfile(id);
  return null;
}

// The announcements feed reads the cloud back end's "announcements" collection: newest first, at
// most 50, and live as new ones are published. Without a configured back end there is no source.
import { registerAnnouncementSource, type AnnouncementSource } from "../../shell/notifications/announcements";
import { ANNOUNCEMENTS_COLLECTION, type CloudBackend } from "./backend";

export const ANNOUNCEMENT_LIMIT = 50;

export function announcementSource(backend: CloudBackend): AnnouncementSource {
  return {
    list: (ordered) =>
      backend.listDocuments(ANNOUNCEMENTS_COLLECTION, ordered ? { orderDesc: "publishedAt", limit: ANNOUNCEMENT_LIMIT } : { limit: ANNOUNCEMENT_LIMIT }),
    subscribe: (_channel, onMessage) => backend.subscribe(ANNOUNCEMENTS_COLLECTION, onMessage),
  };
}

export function registerCloudAnnouncements(backend: CloudBackend | null): void {
  registerAnnouncementSource(backend ? announcementSource(backend) : null);
}

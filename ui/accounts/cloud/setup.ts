// Joins the cloud account to the boot: the build's configuration, the stored account with its
// start-up checks, the announcements source and the automatic sync.
import { bootHooks } from "../../shell/boot";
import { useAnnouncementStore } from "../../shell/notifications/announcements";
import { registerCloudAnnouncements } from "./announcements";
import { startAutoSync } from "./autosync";
import { loadCloudConfiguration } from "./config";
import { cloudBackend } from "./index";
import { startAccount } from "./store";

let stopAutoSync: (() => void) | null = null;

bootHooks.startCloudAccount = async () => {
  await loadCloudConfiguration();
  const backend = cloudBackend();
  registerCloudAnnouncements(backend);
  await startAccount().catch(() => undefined);
  if (backend) {
    const feed = useAnnouncementStore.getState();
    void feed.fetch();
    feed.subscribe();
  }
  stopAutoSync?.();
  stopAutoSync = startAutoSync();
};

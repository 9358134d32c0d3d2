// The interface side of the host's native services (menu, tray, telemetry, deep links, updates),
// mounted once the boot has finished.
export function HostBridges(): null {
  return null;
}

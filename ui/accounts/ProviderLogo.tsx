// Small marks of the hosting services, drawn in the entry's colour.
import type { ProviderEntry } from "./providers";

const MARKS: Record<string, string> = {
  // A cat's head with ears.
  github: "M12 2a10 10 0 0 0-3.2 19.5c.5 0 .7-.2.7-.5v-1.8c-2.8.6-3.4-1.2-3.4-1.2-.4-1.2-1.1-1.5-1.1-1.5-.9-.6.1-.6.1-.6 1 .1 1.5 1 1.5 1 .9 1.5 2.3 1.1 2.9.8 0-.6.3-1.1.6-1.3-2.2-.3-4.6-1.1-4.6-5 0-1.1.4-2 1-2.7 0-.2-.4-1.3.1-2.7 0 0 .8-.3 2.7 1a9.4 9.4 0 0 1 5 0c1.9-1.3 2.7-1 2.7-1 .5 1.4.2 2.5.1 2.7.6.7 1 1.6 1 2.7 0 3.9-2.3 4.7-4.6 5 .4.3.7.9.7 1.8V21c0 .3.2.6.7.5A10 10 0 0 0 12 2z",
  // A fox face made of facets.
  gitlab: "M12 21.5 15.7 10H8.3L12 21.5zM3 10l-1 3.2c-.1.3 0 .6.3.8L12 21.5 3 10zm0 0h5.3L6 3.1c-.1-.4-.6-.4-.7 0L3 10zm18 0 1 3.2c.1.3 0 .6-.3.8L12 21.5 21 10zm0 0h-5.3L18 3.1c.1-.4.6-.4.7 0L21 10z",
  // A bucket seen from the side.
  bitbucket: "M2.7 3a.7.7 0 0 0-.7.8l2.8 17a1 1 0 0 0 1 .8h12.5a.7.7 0 0 0 .7-.6l2.9-17.2a.7.7 0 0 0-.7-.8H2.7zm11.5 12.2h-4.3L8.7 8.8h6.6l-1.1 6.4z",
  // Two sloping planes.
  azure: "M13.1 3 6.6 8.6 1 18.4h5L13.1 3zm.9 1.3-2.8 7.8 5.3 6.6L6.3 20.5H23L14 4.3z",
};

export function ProviderLogo({ provider, size = 16 }: { provider: Pick<ProviderEntry, "platform" | "color">; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="provider-logo" fill={provider.color}>
      <path d={MARKS[provider.platform] ?? MARKS.github} />
    </svg>
  );
}

import { createContext } from "react";

/** Turns a server image path into a URL the page can display (for example a local object URL). */
export type AssetResolver = (path: string) => Promise<string>;

/** Pages that show server images provide a resolver; without one, image paths are used as they are. */
export const AssetResolverContext = createContext<AssetResolver | null>(null);

import { createContext } from "react";

/** Opens the transcript's screenshot gallery at one screenshot. */
export const GalleryContext = createContext<{ open: (fileAssetId: string) => void } | null>(null);

import type { SxProps, Theme } from "@mui/material/styles";

/** Combines style layers, later ones winning; `sx` from a caller always goes last. */
export function mergeSx(...layers: Array<SxProps<Theme> | false | undefined>): SxProps<Theme> {
  return layers.flatMap((layer) => (!layer ? [] : Array.isArray(layer) ? layer : [layer])) as SxProps<Theme>;
}

import Box from "@mui/material/Box";
import Skeleton from "@mui/material/Skeleton";
import Typography from "@mui/material/Typography";
import { useContext, useEffect, useState } from "react";
import { AssetResolverContext, type AssetResolver } from "../AssetResolverContext";
import { desktopTokens } from "../tokens";

export const IMAGE_UNAVAILABLE_TEXT = "Image preview unavailable";

export interface ResolvedImageProps {
  src: string;
  alt: string;
}

type LoadState = "loading" | "loaded" | "failed";

/** An image whose path goes through the page's asset resolver, with a skeleton until it has loaded. */
export function ResolvedImage({ src, alt }: ResolvedImageProps) {
  const resolver = useContext(AssetResolverContext);
  // A new path starts over, so nothing of the previous image's state or late answer carries across.
  return <ResolvedImageBody key={src} src={src} alt={alt} resolver={resolver} />;
}

function ResolvedImageBody({ src, alt, resolver }: ResolvedImageProps & { resolver: AssetResolver | null }) {
  const [resolvedUrl, setResolvedUrl] = useState("");
  const [state, setState] = useState<LoadState>("loading");
  const url = resolver ? resolvedUrl : src;

  useEffect(() => {
    if (!resolver) return;
    let current = true;
    setResolvedUrl("");
    setState("loading");
    resolver(src).then(
      (resolved) => current && setResolvedUrl(resolved),
      () => current && setState("failed"),
    );
    return () => {
      current = false;
    };
  }, [resolver, src]);

  if (state === "failed") {
    return (
      <Typography sx={{ fontSize: 12, color: desktopTokens.text.secondary, p: 2 }}>{IMAGE_UNAVAILABLE_TEXT}</Typography>
    );
  }
  const loaded = state === "loaded";
  return (
    <Box sx={{ position: "relative", minHeight: loaded ? undefined : 180 }}>
      {!loaded && (
        <Skeleton
          variant="rectangular"
          sx={{ position: "absolute", inset: 0, width: "100%", height: "100%", bgcolor: "rgba(255,255,255,0.1)" }}
        />
      )}
      {url && (
        <Box
          component="img"
          src={url}
          alt={alt}
          decoding="async"
          onLoad={() => setState("loaded")}
          onError={() => setState("failed")}
          sx={{
            display: "block",
            width: "100%",
            maxHeight: "min(40vh, 360px)",
            objectFit: "contain",
            visibility: loaded ? "visible" : "hidden",
          }}
        />
      )}
    </Box>
  );
}

// The kit every page imports: theme, tokens and style presets, presentational components (the loading
// view, the error boundary and the on-demand view among them) and the small helpers for JSON objects,
// profiles, initials and avatar colours. It imports nothing of the page's own above it.
export { desktopTheme } from "./theme";
export {
  accentGradients,
  cardSurface,
  desktopTokens,
  maskPresets,
  maskStyle,
  scanlineOverlay,
  statusColours,
  textureOverlay,
  withAlpha,
  type CardVariant,
  type StatusVariant,
} from "./tokens";
export { mergeSx } from "./sx";
export { isDesktopProfile, type DesktopProfile } from "./profile";
export { isJsonObject } from "./json";
export { avatarColorsOf, initialsOf, textHash32, type AvatarColours } from "./identity";
export { AssetResolverContext, type AssetResolver } from "./AssetResolverContext";
export { SelectableRow, SurfaceCard, type SelectableRowProps, type SurfaceCardProps } from "./components/surfaces";
export { StatusChip, type StatusChipProps } from "./components/StatusChip";
export {
  EmptyState,
  PageHeader,
  SectionHeader,
  type EmptyStateProps,
  type IconVariant,
  type PageHeaderProps,
  type SectionHeaderProps,
} from "./components/headers";
export { LetterAvatar, type LetterAvatarProps } from "./components/LetterAvatar";
export { PrimaryButton, SecondaryButton, type DesktopButtonProps } from "./components/buttons";
export { ListRowSkeleton, type ListRowSkeletonProps } from "./components/ListRowSkeleton";
export { IMAGE_UNAVAILABLE_TEXT, ResolvedImage, type ResolvedImageProps } from "./components/ResolvedImage";
export { ScreenshotViewer, type ScreenshotViewerLabels, type ScreenshotViewerProps } from "./components/ScreenshotViewer";
export { DesktopLoadingView } from "./components/DesktopLoadingView";
export { ViewErrorBoundary } from "./components/ViewErrorBoundary";
export { lazyView } from "./components/lazyView";
